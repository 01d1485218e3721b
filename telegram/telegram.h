#pragma once
// The protocol-independent telegram: the bytes of one telegram without its
// framing, a header of fixed size followed by the data part. Everything
// outside the codecs handles telegrams through this interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "telegram/array.h"
#include "telegram/device_address.h"

namespace quelnet {

// Type values with a shared meaning.
inline constexpr std::uint8_t kTypeInfoZ = 'Z';  // information telegram
inline constexpr std::uint8_t kTypeInfoW = 'w';  // information telegram
inline constexpr std::uint8_t kInfoHeaderSize = 4;

// How telegrams are written in logs, by the setting `TlgDecodeType`
// ("DECODE", "LONG" or "ALL"; compared case-sensitively; anything else: none).
enum class DecodeStyle { None, Decode, Long };
DecodeStyle currentDecodeStyle();

class CTelegram {
public:
    virtual ~CTelegram() = default;
    CTelegram& operator=(const CTelegram&) = delete;

    virtual Protocol protocol() const = 0;
    virtual std::unique_ptr<CTelegram> clone() const = 0;
    // 5 (Qor, Wum) or 12 (EQor).
    virtual int headerSize() const = 0;

    // ---- header fields; "or 255" where the telegram is too short ----
    virtual int getGroup() const { return -1; }
    virtual int getKey() const { return -1; }
    virtual int getFC() const = 0;
    virtual int getType() const = 0;
    virtual int getGK() const = 0;
    virtual int getDN() const = 0;

    // ---- addresses ----
    virtual std::string addressText() const = 0;
    Array addressPrefix() const;  // bytes 0-1
    virtual std::string addressHex() const = 0;
    virtual int addressNumber() const;  // byte0 * 256 + byte1 + 1
    std::string addressNumberText() const;
    virtual std::string sourceHex() const = 0;
    virtual Array sourceBytes() const = 0;
    virtual Array destinationBytes() const = 0;
    virtual std::string sourceTextReversed() const = 0;
    virtual std::string sourceTextBytesReversed() const = 0;
    virtual std::string destinationTextReversed() const = 0;

    // ---- one-field texts ----
    virtual std::string fcText() const = 0;
    virtual std::string typeText() const = 0;
    virtual std::string gkText() const = 0;
    virtual std::string dnText() const { return {}; }

    // ---- information telegrams ('Z', 'w') ----
    virtual int infoKind() const;
    virtual std::string infoIpText() const;
    virtual std::string infoSixBytesText() const;
    virtual std::string infoDecimalText() const = 0;
    std::string infoRestText() const;
    Array infoSixBytes() const;

    // ---- bytes and texts ----
    std::string hexText() const;
    // hexText for log lines: secrets (passwords of configuration telegrams) masked.
    virtual std::string logHexText() const { return hexText(); }
    // Writes the transmission frame into `out`; 0 when `out` is smaller than needed.
    virtual std::size_t buildFrame(std::span<std::uint8_t> out) const = 0;
    // A buffer of this size always holds the frame.
    virtual std::size_t frameCapacity() const = 0;
    // The telegram as the setting `TlgDecodeType` wants it in a log line.
    std::string decodeText() const { return styledText(false); }
    // The same with the parameter decoder (EQor configuration telegrams); empty for the others.
    std::string decodeTextParameters() const { return hasParameterText() ? styledText(true) : std::string(); }
    std::string dataHexRange(int first, int count) const;
    std::string dataHexText() const;
    std::string dataHeadText() const { return dataHexRange(0, 2); }
    std::uint8_t dataByte(int i) const;  // 0 past the end
    std::uint8_t dataByteAt(int i) const { return dataByte(i); }
    std::uint8_t firstDataByte() const { return dataByte(0); }
    std::uint8_t byteAt(int i) const;  // 0 past the end
    int size() const { return static_cast<int>(bytes_.size()); }
    int dataLength() const { return size() - headerSize(); }
    bool hasDataByte(int i) const { return dataLength() >= i + 1; }
    int tailWord() const;
    const Array& bytes() const { return bytes_; }
    Array dataBytes() const;
    // Copies all bytes into `out`: false (nothing copied) / -1 when it is too small.
    bool copyTo(std::span<std::uint8_t> out) const;
    int copyToCounted(std::span<std::uint8_t> out) const;
    // True when the data part is not empty and equals `data`.
    bool dataEquals(const Array& data) const;

    // ---- setters; those of a header byte return false and write nothing
    // when the telegram is too short to hold it ----
    void setAddress(const Array& address);
    virtual bool setFC(std::uint8_t fc) = 0;
    void setFCNext(int n);
    virtual bool setGK(std::uint8_t gk) = 0;
    virtual bool setDN(std::uint8_t) { return true; }
    virtual void setSource(const Array& source) = 0;
    void setDataBytes(const Array& data);
    virtual void setDataText(std::string_view hex) = 0;
    void appendBytes(const Array& more) { bytes_.append(more); }
    // Replaces every byte; the object keeps its protocol.
    void assignBytes(const Array& all) { bytes_ = all; }
    virtual void setFromText(std::string_view hex) = 0;
    virtual void removeInfoMarker() = 0;
    virtual void removeByteAfterAddress() = 0;

    // ---- tests ----
    virtual bool isType(std::uint8_t type) const = 0;
    virtual bool isFirstData(std::uint8_t) const { return false; }
    virtual bool isTypeVWithGKZero() const = 0;
    virtual bool isDataZero() const = 0;
    virtual bool hasType() const = 0;
    virtual bool isConfigAnswer3() const { return false; }

protected:
    CTelegram() = default;
    explicit CTelegram(Array bytes) : bytes_(std::move(bytes)) {}
    CTelegram(const CTelegram&) = default;

    // The byte that marks information telegrams: FT, or GROUP for Wum.
    virtual int infoSelector() const { return getType(); }
    bool isInfoTelegram() const { return infoSelector() == kTypeInfoZ || infoSelector() == kTypeInfoW; }
    // Start of the information value within the data part (4 or 0).
    int infoOffset() const { return isInfoTelegram() ? kInfoHeaderSize : 0; }
    // Every data byte from infoOffset() on is 0.
    bool dataZeroFromInfoOffset() const;
    // Byte i, or `otherwise` when the telegram is too short.
    int byteOr(int i, int otherwise) const { return i >= 0 && i < size() ? bytes_[static_cast<std::size_t>(i)] : otherwise; }
    std::string slice(int start, int count) const;
    // Sets byte `index`; reports a program error instead when it does not exist.
    bool setHeaderByte(int index, std::uint8_t value, const char* operation);
    // " %02X %02X %02X %02X" of bytes 7, 6, 5, 4.
    std::string bytes7to4Text() const;
    std::string decimalInfoText() const;
    // Removes the first data byte (or, with `wholeDataPart`, all of them)
    // when there is a data part, then appends `data`.
    void replaceData(const Array& data, bool wholeDataPart);
    // The field-by-field form of the "DECODE" style.
    virtual std::string fieldText(bool parameters) const = 0;
    virtual bool hasParameterText() const { return false; }

    Array bytes_;

private:
    std::string styledText(bool parameters) const;
};

}  // namespace quelnet

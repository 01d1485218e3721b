#pragma once
// EQor telegrams: AN(4) VON(4) FC FT GK DN, then data. Framed as DLE SOH,
// content with DLE doubled, DLE EOT, CRC-15/CAN (low byte first).
// Configuration telegrams (FT 's') carry an inner header and may carry a
// password; every log text of this class masks it.
#include "telegram/telegram.h"

namespace quelnet {

inline constexpr std::uint8_t kTypeConfig = 's';

// The four sender bytes of the gateway from its `PC_UID` text ' 12 34 56 78'
// (groups at characters 1, 4, 7, 10, stored last byte first: 78 56 34 12).
Array pcUidBytes(std::string_view pcUidText);

class EQorTelegram final : public CTelegram {
public:
    static constexpr int kHeaderSize = 12;

    // Bare header: nine zero bytes, FT, 00 00.
    explicit EQorTelegram(std::uint8_t type);
    EQorTelegram(const std::uint8_t* bytes, std::size_t count) : CTelegram(Array(bytes, count)) {}
    explicit EQorTelegram(Array bytes) : CTelegram(std::move(bytes)) {}
    explicit EQorTelegram(std::string_view hex);

    Protocol protocol() const override { return Protocol::EQor; }
    std::unique_ptr<CTelegram> clone() const override { return std::make_unique<EQorTelegram>(*this); }
    int headerSize() const override { return kHeaderSize; }

    int getFC() const override { return byteOr(8, 255); }
    int getType() const override { return byteOr(9, 255); }
    int getGK() const override { return byteOr(10, 255); }
    // Sub-device number; 0 reads as 1.
    int getDN() const override;

    std::string addressText() const override { return slice(0, 4); }
    std::string addressHex() const override { return slice(0, 4); }
    std::string sourceHex() const override { return slice(4, 4); }
    Array sourceBytes() const override;
    Array destinationBytes() const override;
    std::string sourceTextReversed() const override { return bytes7to4Text(); }
    std::string sourceTextBytesReversed() const override { return bytes7to4Text(); }
    std::string destinationTextReversed() const override;
    std::string fcText() const override { return slice(8, 1); }
    std::string typeText() const override { return slice(9, 1); }
    std::string gkText() const override { return slice(10, 1); }
    std::string dnText() const override { return slice(11, 1); }

    std::string infoSixBytesText() const override;
    std::string infoDecimalText() const override { return size() <= 10 ? std::string() : decimalInfoText(); }

    std::string logHexText() const override { return maskedSlice(0, size()); }
    std::size_t buildFrame(std::span<std::uint8_t> out) const override;
    std::size_t frameCapacity() const override;

    bool setFC(std::uint8_t fc) override { return setHeaderByte(8, fc, "EQorTelegram::setFC"); }
    bool setGK(std::uint8_t gk) override { return setHeaderByte(10, gk, "EQorTelegram::setGK"); }
    bool setDN(std::uint8_t dn) override { return setHeaderByte(11, dn, "EQorTelegram::setDN"); }
    void setSource(const Array& source) override { bytes_.replace(source, 4); }
    void setDataText(std::string_view hex) override;
    // Parses the text and overwrites the bytes from index 0 (never grows).
    void setFromText(std::string_view hex) override;
    void removeInfoMarker() override;
    void removeByteAfterAddress() override;

    bool isType(std::uint8_t type) const override { return size() >= 10 && bytes_[9] == type; }
    bool isTypeVWithGKZero() const override { return size() > 12 && bytes_[9] == 'V' && bytes_[10] == 0; }
    bool isDataZero() const override { return size() > headerSize() + infoOffset() && dataZeroFromInfoOffset(); }
    bool hasType() const override { return size() > 9; }
    bool isConfigAnswer3() const override { return size() > 13 && bytes_[9] == 'N' && bytes_[13] == 3; }
    bool isTypeZ() const { return byteOr(9, 0) == kTypeInfoZ; }

    // CRC-15/CAN of the bytes as they are.
    std::uint16_t crcOfBytes() const;
    // Replaces the bytes by their DLE-stuffed form when they hold a 0x10.
    void stuffInPlace();

    // Positions [first, end) of a password in a configuration telegram
    // (first == end when there is none).
    struct ByteRange {
        int first = 0;
        int end = 0;
        bool contains(int i) const { return i >= first && i < end; }
    };
    ByteRange secretRange() const;

protected:
    std::string fieldText(bool parameters) const override;
    bool hasParameterText() const override { return true; }

private:
    // Hex text of `count` bytes from `start` (empty past the end) with the
    // secret bytes shown as "**".
    std::string maskedSlice(int start, int count) const;
    // The same without leading blanks.
    std::string field(int start, int count) const;
    std::string headerDecodeText() const;
    std::string configHeaderText() const;
    std::string parameterText() const;
};

}  // namespace quelnet

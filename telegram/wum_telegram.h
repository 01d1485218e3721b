#pragma once
// Wum telegrams: AN VON LEN GROUP KEY, then LEN data bytes. Framed as STX,
// the bytes unchanged, CRC-16/ARC over STX and bytes (low byte first).
#include "telegram/telegram.h"

namespace quelnet {

inline constexpr std::uint8_t kWumGroupQ = 'Q';
inline constexpr std::uint8_t kWumTypeCode = 0x31;

class WumTelegram final : public CTelegram {
public:
    static constexpr int kHeaderSize = 5;

    // 00 00 00 'Q' type.
    explicit WumTelegram(std::uint8_t type);
    WumTelegram(const std::uint8_t* bytes, std::size_t count) : CTelegram(Array(bytes, count)) {}
    explicit WumTelegram(Array bytes) : CTelegram(std::move(bytes)) {}
    explicit WumTelegram(std::string_view hex);
    // 00 00 00 group key and eight zero data bytes (the acknowledgement form).
    static WumTelegram withGroupAndKey(std::uint8_t group, std::uint8_t key);

    Protocol protocol() const override { return Protocol::Wum; }
    std::unique_ptr<CTelegram> clone() const override { return std::make_unique<WumTelegram>(*this); }
    int headerSize() const override { return kHeaderSize; }

    int getGroup() const override { return byteOr(3, 255); }
    int getKey() const override { return byteOr(4, 255); }
    int getFC() const override { return -1; }
    int getType() const override { return byteOr(4, 255); }
    int getGK() const override { return kWumTypeCode; }
    int getDN() const override { return 255; }

    std::string addressText() const override { return slice(0, 1); }
    std::string addressHex() const override { return slice(0, 1); }
    int addressNumber() const override { return byteAt(0) * 257 + 1; }
    std::string sourceHex() const override { return slice(1, 1); }
    Array sourceBytes() const override;       // VON
    Array destinationBytes() const override;  // AN
    std::string sourceTextReversed() const override { return bytes7to4Text(); }
    std::string sourceTextBytesReversed() const override { return {}; }
    std::string destinationTextReversed() const override { return slice(1, 1); }
    std::string fcText() const override { return {}; }
    std::string typeText() const override { return {}; }
    std::string gkText() const override { return " 31"; }
    std::string keyText() const { return slice(4, 1); }
    std::string groupText() const { return slice(3, 1); }
    std::string lenText() const { return slice(2, 1); }

    int infoKind() const override;
    std::string infoIpText() const override;
    std::string infoSixBytesText() const override;
    std::string infoDecimalText() const override { return size() <= 10 ? std::string() : decimalInfoText(); }
    // For GROUP 'Z' or 'w': the IP text for information kind 6, the six-byte
    // text for kind 5; otherwise empty.
    std::string infoText() const;

    std::size_t buildFrame(std::span<std::uint8_t> out) const override;
    std::size_t frameCapacity() const override;

    bool setFC(std::uint8_t) override { return true; }
    bool setGK(std::uint8_t) override { return true; }
    void setSource(const Array& source) override { bytes_.replace(source, 1); }
    void setDataText(std::string_view hex) override;
    // Takes the parsed text as the telegram's bytes.
    void setFromText(std::string_view hex) override;
    void removeInfoMarker() override {}
    void removeByteAfterAddress() override;
    // LEN := data length (set before sending).
    bool setLenFromData();
    bool setGroup(std::uint8_t group) { return setHeaderByte(3, group, "WumTelegram::setGroup"); }

    bool isType(std::uint8_t type) const override;
    bool isTypeVWithGKZero() const override { return false; }
    bool isDataZero() const override { return size() > infoOffset() && dataZeroFromInfoOffset(); }
    bool hasType() const override { return size() > 4; }
    bool isGroupZ() const { return byteOr(3, 0) == kTypeInfoZ; }

protected:
    int infoSelector() const override { return getGroup(); }
    std::string fieldText(bool parameters) const override;
};

}  // namespace quelnet

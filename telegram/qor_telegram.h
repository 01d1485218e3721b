/*
 * Maps fixed positions of CTelegram's byte array to the Qor fields, with data starting at index 5.
 * The getters read the array afresh on each call, so a change made by a setter shows at once. FC,
 * type and GK fall back to 255 when their byte is missing, and the type tests check the length
 * before they index. Header setters go through setHeaderByte, which refuses a byte that does not
 * exist.
 */
#pragma once
// Qor telegrams: AN(2) FC FT GK, then data. Framed as DLE STX, content with
// DLE doubled, DLE ETX, XOR check.
#include "telegram/telegram.h"

namespace quelnet {

class QorTelegram final : public CTelegram {
public:
    static constexpr int kHeaderSize = 5;

    // Bare header 00 00 00 FT 01.
    explicit QorTelegram(std::uint8_t type);
    QorTelegram(const std::uint8_t* bytes, std::size_t count) : CTelegram(Array(bytes, count)) {}
    explicit QorTelegram(Array bytes) : CTelegram(std::move(bytes)) {}
    // From canonical hex text.
    explicit QorTelegram(std::string_view hex);

    Protocol protocol() const override { return Protocol::Qor; }
    std::unique_ptr<CTelegram> clone() const override { return std::make_unique<QorTelegram>(*this); }
    int headerSize() const override { return kHeaderSize; }

    int getFC() const override { return byteOr(2, 255); }
    // 255 can also be a stored byte FF; hasType tells a missing type from a real one.
    int getType() const override { return byteOr(3, 255); }
    int getGK() const override { return byteOr(4, 255); }
    int getDN() const override { return 0; }

    std::string addressText() const override;
    std::string addressHex() const override { return slice(0, 2); }
    std::string sourceHex() const override { return {}; }
    // A Qor telegram holds a single address, so source and destination both return bytes 0-1,
    // while the source texts stay empty.
    Array sourceBytes() const override { return addressPrefix(); }
    Array destinationBytes() const override { return addressPrefix(); }
    std::string sourceTextReversed() const override { return {}; }
    std::string sourceTextBytesReversed() const override { return {}; }
    std::string destinationTextReversed() const override { return {}; }
    std::string fcText() const override { return slice(2, 1); }
    std::string typeText() const override { return slice(3, 1); }
    std::string gkText() const override { return slice(4, 1); }

    // decimalInfoText prints five values from byte 9 on. At exactly 12 bytes, bytes 9 to 11 are
    // real and the last two values print as 00.
    std::string infoDecimalText() const override { return size() < 12 ? std::string() : decimalInfoText(); }

    std::size_t buildFrame(std::span<std::uint8_t> out) const override;
    std::size_t frameCapacity() const override;

    bool setFC(std::uint8_t fc) override { return setHeaderByte(2, fc, "QorTelegram::setFC"); }
    bool setGK(std::uint8_t gk) override { return setHeaderByte(4, gk, "QorTelegram::setGK"); }
    // There is no separate source field to write, so the call changes nothing.
    void setSource(const Array&) override {}
    void setDataText(std::string_view hex) override;
    void setFromText(std::string_view hex) override;
    void removeInfoMarker() override;
    void removeByteAfterAddress() override { removeInfoMarker(); }

    bool isType(std::uint8_t type) const override { return size() >= 4 && bytes_[3] == type; }
    bool isFirstData(std::uint8_t b) const override { return size() >= 6 && bytes_[5] == b; }
    // Needs a sixth byte although only bytes 3 and 4 are compared: the bare header 00 00 00 56 00
    // answers false.
    bool isTypeVWithGKZero() const override { return size() > 5 && bytes_[3] == 'V' && bytes_[4] == 0; }
    // The check starts at byte 9 for types 'Z' and 'w' and at byte 5 for the others. Having no
    // bytes there counts as zero, so a bare header answers true.
    bool isDataZero() const override { return dataZeroFromInfoOffset(); }
    bool hasType() const override { return size() > 3; }

protected:
    std::string fieldText(bool parameters) const override;
};

}  // namespace quelnet

/*
 * Implements the Wum side of CTelegram, where source and destination are one byte each and GROUP,
 * not the type, marks information telegrams. Text input is parsed into the shared byte array, and
 * the frame functions read that array as it stands. Changing the data does not update LEN, so
 * setLenFromData has to run after the last data change and before buildFrame.
 */
#include "telegram/wum_telegram.h"

#include "telegram/frame.h"
#include "telegram/hex_text.h"

namespace quelnet {

WumTelegram::WumTelegram(std::uint8_t type) : CTelegram(Array{0, 0, 0, kWumGroupQ, type}) {}

WumTelegram::WumTelegram(std::string_view hex) : CTelegram(hexTextBytes(hex)) {}

WumTelegram WumTelegram::withGroupAndKey(std::uint8_t group, std::uint8_t key) {
    return WumTelegram(Array{0, 0, 0, group, key, 0, 0, 0, 0, 0, 0, 0, 0});
}

Array WumTelegram::sourceBytes() const { return size() > 1 ? Array{bytes_[1]} : Array{}; }

Array WumTelegram::destinationBytes() const { return size() > 0 ? Array{bytes_[0]} : Array{}; }

// The kind is byte 7 (header of 5 plus 2), read for groups 'Z' and 'Q'. Other groups, and
// telegrams too short for that byte, give 0.
int WumTelegram::infoKind() const {
    const int g = getGroup();
    return g == kTypeInfoZ || g == kWumGroupQ ? dataByte(2) : 0;
}

// The base method checks only the length, so the group is tested here; otherwise plain data would
// be shown as an address.
std::string WumTelegram::infoIpText() const { return isInfoTelegram() ? CTelegram::infoIpText() : std::string(); }

std::string WumTelegram::infoSixBytesText() const {
    return isInfoTelegram() ? CTelegram::infoSixBytesText() : std::string();
}

// The value starts at byte 9: kind 6 needs 13 bytes in all and kind 5 needs 15, and a shorter
// telegram gives empty text.
std::string WumTelegram::infoText() const {
    if (!isInfoTelegram()) return {};
    switch (infoKind()) {
        case 6: return infoIpText();
        case 5: return infoSixBytesText();
        default: return {};
    }
}

std::size_t WumTelegram::buildFrame(std::span<std::uint8_t> out) const { return buildWumFrame(bytes_.span(), out); }

std::size_t WumTelegram::frameCapacity() const { return wumFrameCapacity(bytes_.size()); }

std::string WumTelegram::fieldText(bool) const {
    return "  AN:" + withoutLeadingBlanks(slice(0, 1)) + "  VON:" + withoutLeadingBlanks(slice(1, 1)) +
           "  LEN:" + lenText() + "  GROUP:" + groupText() + "  KEY:" + keyText() +
           "  DATA:" + withoutLeadingBlanks(dataHexText());
}

// Passes true so that the whole old data part goes, not just its first byte.
void WumTelegram::setDataText(std::string_view hex) { replaceData(hexTextBytes(hex), true); }

// Assigns a newly parsed array because parseHexText itself only appends.
void WumTelegram::setFromText(std::string_view hex) { bytes_ = hexTextBytes(hex); }

void WumTelegram::removeByteAfterAddress() {
    if (size() > 2) bytes_.removeAt(2);
}

// A telegram of 3 or 4 bytes has a negative data length and gets LEN 0; below 3 bytes there is no
// LEN byte and the result is false. Only the low 8 bits fit: 300 data bytes give 44.
bool WumTelegram::setLenFromData() {
    return setHeaderByte(2, static_cast<std::uint8_t>(dataLength() < 0 ? 0 : dataLength()), "WumTelegram::setLenFromData");
}

// 'Z' is looked up in GROUP (byte 3), every other value in KEY (byte 4). A telegram with 'Z' only
// in KEY therefore does not match 'Z'.
bool WumTelegram::isType(std::uint8_t type) const {
    if (type == kTypeInfoZ) return size() >= 4 && bytes_[3] == kTypeInfoZ;
    return size() >= 5 && bytes_[4] == type;
}

}  // namespace quelnet

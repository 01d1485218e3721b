/*
 * Turns the hexadecimal texts of a service job into bytes and formats its log lines.
 * setDataFromRow fills the data text that itemDataBytes and nvLine read later. resultLine shows
 * the result stored at that moment, so the result has to be set before the line is made.
 */
#include "telegram/service_item.h"

#include <cstdio>
#include <cstdlib>

#include "telegram/hex_text.h"

namespace quelnet {

Array serviceTextBytes(std::string_view text) {
    Array out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        // strtol needs a terminated string, which a string_view does not promise. A piece without
        // hex digits still adds a byte 0, and 1FF adds FF.
        const std::string token(text.substr(start, i - start));
        out.add(static_cast<std::uint8_t>(std::strtol(token.c_str(), nullptr, 16) & 0xFF));
    }
    return out;
}

Array ServiceItem::nodeAddressBytes() const { return serviceTextBytes(nodeAddressText); }
Array ServiceItem::itemDataBytes() const { return serviceTextBytes(dataText); }

// One byte group is three characters, so " 10 0A 0B" leaves " 0A 0B"; a text of three characters
// or fewer leaves nothing.
void ServiceItem::setDataFromRow(std::string_view telegramText) {
    dataText = telegramText.size() > 3 ? std::string(telegramText.substr(3)) : std::string();
}

namespace {
std::string head(int addressNumber, const std::string& node) {
    char number[32];
    std::snprintf(number, sizeof number, "An :%05d ", addressNumber);
    return number + node;
}
}  // namespace

std::string ServiceItem::resultLine() const {
    std::string line = head(addressNumber, nodeAddressText) + ":xxxxx  Tlg:";
    // An empty result counts as NACK; testing for it first keeps result[0] from being read.
    line += !result.empty() && result[0] == kServiceAck ? "ACK" : "NACK";
    line += std::string(18, ' ');
    line += toHexText(result.span());
    return line;
}

std::string ServiceItem::nvLine() const {
    return head(addressNumber, nodeAddressText) + ":xxxxx  Tlg:NV_xxx" + std::string(15, ' ') + dataText;
}

}  // namespace quelnet

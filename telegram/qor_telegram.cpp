/*
 * Implements the Qor side of CTelegram over the shared byte array: hex text is parsed into it,
 * field texts are cut from it, and the frame functions wrap it for sending.
 */
#include "telegram/qor_telegram.h"

#include <cstdio>

#include "telegram/frame.h"
#include "telegram/hex_text.h"

namespace quelnet {

QorTelegram::QorTelegram(std::uint8_t type) : CTelegram(Array{0x00, 0x00, 0x00, type, 0x01}) {}

QorTelegram::QorTelegram(std::string_view hex) : CTelegram(hexTextBytes(hex)) {}

// Reads through byteAt, so missing bytes print as 00 and an empty telegram still gives two groups.
std::string QorTelegram::addressText() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %02X %02X", byteAt(0), byteAt(1));
    return buf;
}

std::size_t QorTelegram::buildFrame(std::span<std::uint8_t> out) const { return buildQorFrame(bytes_.span(), out); }

std::size_t QorTelegram::frameCapacity() const { return qorFrameCapacity(bytes_.size()); }

std::string QorTelegram::fieldText(bool) const {
    return "  AN:" + withoutLeadingBlanks(slice(0, 2)) + "                         FC:" + withoutLeadingBlanks(fcText()) + "  FT:" + withoutLeadingBlanks(typeText()) +
           "  GK:" + withoutLeadingBlanks(gkText()) + "         DATA:" + withoutLeadingBlanks(dataHexText());
}

void QorTelegram::setDataText(std::string_view hex) { replaceData(hexTextBytes(hex), false); }

void QorTelegram::setFromText(std::string_view hex) { parseHexText(hex, bytes_); }

// Index 7 is data byte 2 (header of 5 plus 2), the byte infoKind reads. Later bytes move down one,
// so a second call removes another byte.
void QorTelegram::removeInfoMarker() {
    if (size() > 7) bytes_.removeAt(7);
}

}  // namespace quelnet

/*
 * Reduces the status word and data bytes of a main status telegram to an alarm, with masks chosen
 * by the device's type code, and formats that alarm as hex text. The status word is data byte 0
 * times 256 plus data byte 1. A type code without a branch yields an all-zero alarm, not an empty
 * result. The parsed firmware number decides whether some types also report the alarm byte.
 */
#include "db/alarm_derivation.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "telegram/device_address.h"
#include "telegram/telegram.h"

namespace quelnet {
std::string DerivedAlarm::text() const {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, " %02X %02X", (word >> 8) & 0xFF, word & 0xFF);
    // One non-zero value brings in both bytes: word 0x0102 with extra 0x40 gives " 01 02 00 40".
    if (byte != 0 || extra != 0) std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %02X %02X", byte & 0xFF, extra & 0xFF);
    return buf;
}

double firmwareNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    double value = 0.0;
    // Without a number at this place value stays 0; text behind the number is ignored, so "4.2b"
    // gives 4.2.
    std::from_chars(text.data() + i, text.data() + text.size(), value);
    return value;
}

std::optional<DerivedAlarm> deriveAlarm(const CTelegram& t, const AlarmInputs& in) {
    if (t.size() < 6 || !t.hasDataByte(1)) return std::nullopt;
    const int q = t.dataByte(0);
    const int r = t.dataByte(1);
    const int u = q * 256 + r;
    // Bit 3 does not count while any of bits 9 to 11 is set.
    const int w = (u & 0x0E00) != 0 ? (u & ~0x0008) : u;
    const bool firmware42 = in.firmware >= 4.2 && t.hasDataByte(2);
    const bool nack = t.isType('N');

    DerivedAlarm a;
    const int type = in.typeCode;
    if (oneOf(type, {2, 3, 16})) {
        a.word = w & 0xE0FB;
        if (firmware42) a.byte = t.dataByte(2) & 0x45;
    } else if (oneOf(type, {14, 19})) {
        a.word = w & 0xA0CB;
        if (firmware42) a.byte = t.dataByte(2) & 0x57;
    } else if (oneOf(type, {61, 62, 63, 64})) {
        a.word = w & 0xA0CB;
        a.byte = t.dataByte(2) & 0x57;
        a.extra = t.dataByte(3) & 0x40;
    } else if (type == 5) {
        // Bit 14 cancels bit 8: 0x4102 ends as 0x0002 after the mask, while 0x0102 stays 0x0102.
        const int v = (u & 0x4000) != 0 ? (u & ~0x0100) : u;
        a.word = v & 0x190E;
    } else if (type == 6) {
        a.word = u & 0x1F00 & in.notifyMask;
    } else if (type == 8) {
        a.word = u & 0x0100;
    } else if (type == 15) {
        a.word = u & 0x0E00;
    } else if (oneOf(type, {4, 12, 13, 18, 27, 28})) {
        const Array& ext = in.extendedIndex3;
        if (ext.size() >= 11) a.word = ext[10] & 0x33;
        if (!ext.empty()) a.byte = ext[0];
    } else if (oneOf(type, {32, 33, 54})) {
        if (nack) {
            a.word = u;
            a.source = kAlertSourceNack;
        } else {
            a.word = w & 0xE0FB;
            if (t.hasDataByte(3)) a.byte = t.dataByte(2) & 0x44;
            // 0x08 lies outside the mask 0x44, so it cannot collide with a bit taken from data
            // byte 2.
            if (t.hasDataByte(5) && (t.dataByte(4) & 0x40) != 0) a.byte |= 0x08;
        }
    } else if (type == 35) {
        if (nack) {
            a.word = u;
            a.source = kAlertSourceNack;
        } else {
            a.word = r & 0xC0;
        }
    }
    return a;
}

}  // namespace quelnet

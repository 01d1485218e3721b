#pragma once
// The alarm that a device's main status telegram reports: a 16-bit alarm
// word, an alarm byte and an extra byte, by the device's type code, and the
// text under which it is kept in `Historie.Alarmart`.
#include <optional>
#include <string>
#include <string_view>

#include "telegram/array.h"

namespace quelnet {

class CTelegram;

// `Historie.AlertSource` of the gateway's own entries.
inline constexpr int kAlertSourceStatus = 260;   // derived from a status telegram
inline constexpr int kAlertSourceNack = 258;     // NACK answer of an EQor device
inline constexpr int kAlertSourceOffline = 261;  // the device stopped answering
// `Alarmart` of the offline alarm.
inline constexpr std::string_view kOfflineAlarmText = " 00 00";

struct DerivedAlarm {
    int word = 0;   // A
    int byte = 0;   // B
    int extra = 0;  // E
    int source = kAlertSourceStatus;

    bool none() const { return word == 0 && byte == 0 && extra == 0; }
    // " %02X %02X" of the word (high byte first), then " %02X %02X" of byte
    // and extra byte when either is not 0.
    std::string text() const;
};

// What the device needs to give for the derivation.
struct AlarmInputs {
    int typeCode = 0;
    double firmware = 0.0;   // the `Firmware` text as a decimal number
    Array extendedIndex3;    // data part of the device's extended status with index 3
    int notifyMask = 0;      // `visual.notify` (type 6 only)
};

// Nothing when the telegram carries no status word (fewer than 6 bytes, or
// no data byte 1).
std::optional<DerivedAlarm> deriveAlarm(const CTelegram& status, const AlarmInputs& inputs);

// The leading decimal number of a firmware text ("4.2" -> 4.2; 0 when none).
double firmwareNumber(std::string_view text);

}  // namespace quelnet

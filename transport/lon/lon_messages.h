#pragma once
// The bytes of the LON library channel, without any I/O: the explicit
// message a device's telegram is sent as, the service type, the LON id of a
// device's text, the decode of a received explicit message and the telegram
// a service-pin record becomes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "telegram/array.h"

namespace quelnet {

// Message code of EQor telegrams on receipt (the default code base + 3).
inline constexpr std::uint8_t kLonEqorCode = 0x10;
// Message code of messages that are not for the gateway.
inline constexpr std::uint8_t kLonIgnoredCode = 0x33;
// Message code of a Qor telegram in the old layout.
inline constexpr std::uint8_t kLonQorOldCode = 0x01;
// The default of the "LDV" parameter `LonCodeBase`.
inline constexpr int kDefaultLonCodeBase = 13;
// Most data bytes one explicit message carries after its code.
inline constexpr std::size_t kLonMaxMessage = 228;
inline constexpr std::size_t kLonIdLength = 6;
inline constexpr std::size_t kServicePinRecordLength = 14;
inline constexpr std::size_t kServicePinTelegramLength = 19;

enum class LonLayout {
    Eqor,      // code base + 3: length + 2, telegram, CRC-15 of its stuffed bytes (low byte first)
    QorNewer,  // code base: length + 1, telegram, XOR of its stuffed bytes
    QorOld,    // 1: count of what follows, telegram with 0x10 doubled, XOR of those bytes
};

// The data of the explicit message (message code first) that carries
// `telegram` in `layout`; nothing when the message would be longer than LON carries.
std::optional<Array> lonMessageData(LonLayout layout, int codeBase, std::span<const std::uint8_t> telegram);

// The service type: `TlgType` when it lies in 0..3, else 2; 0 for a connect telegram.
int lonServiceType(int tlgType, bool connect);

// The LON id of a device's text form (pairs of hex digits, blanks between
// them or not), at most 6 bytes. Usable only with 6 bytes not all zero.
Array lonIdOfText(std::string_view text);
bool isUsableLonId(const Array& id);

struct LonReceipt {
    enum class Kind {
        TooShort,  // fewer bytes than the message's checks need
        Ignored,   // code 0x33
        Eqor,      // `telegram`: the EQor telegram without its check
        Qor,       // `telegram`: the Qor telegram, doubled 0x10 reduced, without its check
        BadCheck,  // neither check matched: `computed`, `received`
    };
    Kind kind = Kind::TooShort;
    Array telegram;
    unsigned computed = 0;
    unsigned received = 0;
};

// What a received explicit message with `code` and `data` (after the code) is.
LonReceipt decodeExplicitMessage(std::uint8_t code, std::span<const std::uint8_t> data);

// The 'S' telegram of a service-pin record: 00 00 00 53 01 and the record's
// 14 bytes; nothing when the record is shorter.
std::optional<Array> servicePinTelegram(std::span<const std::uint8_t> record);

}  // namespace quelnet

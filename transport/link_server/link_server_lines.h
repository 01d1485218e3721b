#pragma once
// The pure core of the link-server channel: what each event of the server
// means for the gateway (its report lines, the telegram to hand on) and the
// layouts of the explicit messages the gateway sends. No I/O, no locks.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telegram/array.h"
#include "transport/link_server/link_server.h"

namespace quelnet::linkserver {

// At most this many bytes of an explicit message are read or shown.
inline constexpr std::size_t kMaxMessageBytes = 228;
// The longest frame a data message can carry (length byte and trailing 0 besides).
inline constexpr std::size_t kMaxFrame = kMaxMessageBytes - 2;
inline constexpr std::uint16_t kCodeQor = 0;
inline constexpr std::uint16_t kCodeAnnouncement = 0x7F;

// Error name of EvError (with its leading blank); " unknown" outside the table.
std::string errorName(std::uint32_t code);
// Texts of EvErrorExpMessage; "unknown" outside their tables.
std::string expErrorText(std::uint32_t code);
std::string completionText(std::uint32_t code);
// "%02X" for every byte (at most kMaxMessageBytes), or "no data".
std::string bytesText(const OptionalBytes& bytes);

// What an EvExpMsg asks of the gateway.
struct ExpMsgAction {
    enum Kind { Empty, Qor, Announcement, UnknownCode, Dropped } kind = Empty;
    Array telegram;    // Qor, Announcement: the telegram for the received-telegram processing
    std::string line;  // Empty, UnknownCode, Dropped: the line to write
};
ExpMsgAction decodeExpMsg(std::uint16_t messageCode, const OptionalBytes& data);

// The lines of the events that only write lines. EvDouble remembers the last
// value (one value for all data points, starting at 0.0).
class EventLines {
public:
    std::string string(std::uint32_t a, std::uint32_t b, const std::string& text) const;
    std::optional<std::string> doubleValue(std::uint32_t a, std::uint32_t b, double value);
    std::string boolValue(std::uint32_t a, std::uint32_t b, bool value) const;
    std::string raw(std::uint32_t a, std::uint32_t b, const OptionalBytes& bytes) const;
    std::string status(std::uint32_t a, std::uint32_t b, std::uint32_t status) const;
    std::string error(std::uint32_t a, std::uint32_t b, std::uint32_t code) const;
    std::string property(std::uint32_t a, const OptionalBytes& bytes) const;
    std::vector<std::string> errorExpMessage(std::uint16_t errorCode, std::uint16_t completion,
                                             const ExpMessage& message) const;

private:
    double lastDouble_ = 0.0;
};

// ---- messages the gateway sends ----
// 02 00 00 00 00 03 05 05 and the six bytes of the node id.
std::vector<std::uint8_t> address(std::span<const std::uint8_t> nodeId);
// The connect message: own LON id, destination bytes, frame counter.
std::vector<std::uint8_t> connectData(std::span<const std::uint8_t> ownLonId, std::span<const std::uint8_t> destination,
                                      std::uint8_t frameCounter);
// Any other telegram: frame length, frame, 00. Nullopt when the frame is
// longer than kMaxFrame.
std::optional<std::vector<std::uint8_t>> frameData(std::span<const std::uint8_t> frame);
// A node id counts as empty unless it has 6 bytes that are not all 0.
bool nodeIdEmpty(std::span<const std::uint8_t> nodeId);
// The lines of a refused send ("SendExpMessageError", the fields, address, data).
std::vector<std::string> sendErrorLines(std::int32_t result, const ExpMessage& message);

}  // namespace quelnet::linkserver

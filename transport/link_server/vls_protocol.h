#pragma once
// Our local message protocol between the gateway and the link server. Every
// call, every result and every event is one message: a 4-byte length (big
// endian, 1 to kMaxPayload) followed by that many payload bytes. README.md
// ("Link server protocol") describes the payloads byte by byte. Pure: bytes
// in, messages out, and back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "transport/link_server/link_server.h"

namespace quelnet::vls {

inline constexpr std::size_t kMaxPayload = 65536;
inline constexpr std::size_t kHeaderSize = 4;

enum Kind : std::uint8_t { kCall = 1, kResult = 2, kEvent = 3 };

// Members of a call: the five of the server and the subscription.
enum Member : std::uint8_t {
    kAdvise = 1,
    kUnadvise = 2,
    kStart = 25,
    kSendExpMessage = 26,
    kLonId = 27,
    kWaitingCount = 28,
    kStop = 29,
};
bool isMember(std::uint8_t member);

enum EventId : std::uint8_t {
    kEvString = 1,
    kEvDouble = 2,
    kEvBool = 3,
    kEvRaw = 4,
    kEvStatus = 5,
    kEvError = 6,
    kEvProperty = 7,
    kEvInit = 8,
    kEvErrorExpMessage = 9,
    kEvExpMsg = 10,
};

struct Call {
    std::uint32_t id = 0;
    std::uint8_t member = 0;
    ExpMessage message;  // kSendExpMessage only
    bool operator==(const Call&) const = default;
};

// Status of a result: the call was carried out, or the server refused it.
enum Status : std::uint8_t { kOk = 0, kRefused = 1 };

struct Result {
    std::uint32_t id = 0;
    std::uint8_t member = 0;
    std::uint8_t status = kOk;
    std::int32_t value = 0;
    std::string text;  // kLonId
    bool operator==(const Result&) const = default;
};

// One event with the fields of every kind; each kind uses its own (see README).
struct Event {
    std::uint8_t id = 0;
    std::uint32_t n[3] = {0, 0, 0};  // 32-bit numbers
    std::uint16_t v[7] = {0, 0, 0, 0, 0, 0, 0};  // 16-bit values
    double value = 0.0;               // kEvDouble
    bool flag = false;                // kEvBool
    std::string text;                 // kEvString
    OptionalBytes address;            // kEvErrorExpMessage, kEvExpMsg
    OptionalBytes data;               // kEvRaw, kEvProperty, kEvErrorExpMessage, kEvExpMsg
    bool operator==(const Event&) const = default;
};

using Message = std::variant<Call, Result, Event>;

// The whole message (length and payload).
std::vector<std::uint8_t> encode(const Message& message);
// One payload; nullopt when it is not exactly one well-formed message.
std::optional<Message> decode(std::span<const std::uint8_t> payload);

// Cuts a byte stream into payloads.
class FrameReader {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole payload; nullopt when more bytes are needed or the
    // stream failed (a length of 0 or above kMaxPayload: the stream cannot be
    // trusted any more, see failed()).
    std::optional<std::vector<std::uint8_t>> next();
    bool failed() const { return failed_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    bool failed_ = false;
};

// Length of the payload announced by a 4-byte header; 0 when out of range.
std::size_t payloadLength(std::span<const std::uint8_t, kHeaderSize> header);

}  // namespace quelnet::vls

#pragma once
// The link server as the gateway drives it: a process outside the gateway
// that owns the LON interface of the PC. Our side of it is this interface;
// `createLinkServer` (link_server_socket.h) makes the implementation that
// speaks our local message protocol over a unix or loopback TCP socket.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quelnet {

class LinkServerEvents;

// A byte array that may also be absent altogether (a message without data
// is not the same as one with zero data bytes).
struct OptionalBytes {
    bool present = false;
    std::vector<std::uint8_t> bytes;

    static OptionalBytes of(std::vector<std::uint8_t> b) { return {true, std::move(b)}; }
    bool empty() const { return !present || bytes.empty(); }
    bool operator==(const OptionalBytes&) const = default;
};

// An explicit LON message as handed to the server.
struct ExpMessage {
    std::uint16_t serviceType = 0;
    std::uint16_t authentication = 0;
    std::uint16_t priority = 0;
    std::uint16_t messageCode = 0;
    OptionalBytes address;
    OptionalBytes data;
    bool operator==(const ExpMessage&) const = default;
};

class LinkServer {
public:
    // The result of a call that never reached the server or got no answer in
    // time (not connected, connection lost, time-out): every call ends with a
    // result, and this one is never "accepted".
    static constexpr std::int32_t kNoAnswer = -1;
    // The result of a call whose answer did not come within its short wait:
    // the message was handed to the connection, and its result is passed on
    // once it comes (or the connection is reported lost).
    static constexpr std::int32_t kPending = -2;
    // Receives a result that came after its caller stopped waiting.
    using LateResult = std::function<void(std::int32_t result)>;

    virtual ~LinkServer() = default;

    // Subscribes `events` to the server's events; false when refused. Events
    // are delivered on a thread of the implementation, never inside one of the
    // calls below on the caller's thread.
    virtual bool advise(LinkServerEvents& events) = 0;
    // Ends the subscription; no event is delivered after it returns.
    virtual void unadvise() = 0;

    // The server starts its LON side and reports the outcome with EvInit.
    virtual void start() = 0;
    // Hands an explicit message to the server: 0 = accepted, any other value an error code.
    virtual std::int32_t sendExpMessage(const ExpMessage& message) = 0;
    // The same with a wait of at most `wait` (for callers holding the
    // gateway's locks): kPending when the result did not come by then; it
    // goes to `late` on the connection's thread when it comes.
    virtual std::int32_t sendExpMessage(const ExpMessage& message, std::chrono::milliseconds wait,
                                        LateResult late) = 0;
    // The LON id of the PC's interface as pairs of hex digits (empty when not had).
    virtual std::string lonId() = 0;
    // The number of telegrams waiting in the server (0 when not had).
    virtual std::int32_t waitingCount() = 0;
    // Asks for the number of waiting telegrams without waiting for it (not
    // again while a question is open); lastWaitingCount() is its answer.
    virtual void askWaitingCount() = 0;
    // The number last reported (0 before the first answer). Never waits.
    virtual std::int32_t lastWaitingCount() const = 0;
    // The server stops its LON side.
    virtual std::int32_t stop() = 0;
};

}  // namespace quelnet

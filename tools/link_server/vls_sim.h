#pragma once
// The simulated link server: speaks our link-server message protocol on a
// unix or loopback TCP socket, records every call, answers with settable
// results and sends events on command. Runs on a thread of its own; every
// member may be called from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transport/link_server/vls_protocol.h"

namespace quelnet::sim {

class VlsSim {
public:
    // Receives each trace line (every message received "<- " and sent "-> " in hex, and one line per call).
    using Trace = std::function<void(const std::string& line)>;

    VlsSim();
    ~VlsSim();
    VlsSim(const VlsSim&) = delete;
    VlsSim& operator=(const VlsSim&) = delete;

    // Listens at "unix:/path" or "tcp:127.0.0.1:port" (port 0: any free
    // port). False with `error` set when it cannot.
    bool listen(const std::string& endpoint, std::string& error);
    // The endpoint as the gateway names it (with the bound port).
    std::string endpoint() const;
    void setTrace(Trace trace);

    // ---- settable answers ----
    void setSendResult(std::int32_t result);
    void setLonId(const std::string& text);
    void setWaiting(std::int32_t count);
    void setStopResult(std::int32_t result);
    // The EvInit value sent after a start call; nullopt: none is sent.
    void setInitOnStart(std::optional<std::uint32_t> value);
    void setAdviseRefused(bool refused);
    // While set, calls are recorded but not answered.
    void setSilent(bool silent);

    // ---- records ----
    std::vector<vls::Call> calls() const;
    std::size_t countOf(std::uint8_t member) const;
    bool waitForCount(std::uint8_t member, std::size_t n, std::chrono::milliseconds timeout) const;
    std::size_t subscribers() const;
    bool waitForSubscribers(std::size_t n, std::chrono::milliseconds timeout) const;

    // ---- events, to every subscribed connection ----
    void sendEvent(const vls::Event& event);
    // `n` EvString events in one go.
    void flood(std::size_t n);
    // Closes every connection (the server stays listening).
    void dropConnections();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Events as the tests and the command line make them.
vls::Event initEvent(std::uint32_t flag);
vls::Event expMsgEvent(std::uint16_t code, std::optional<std::vector<std::uint8_t>> data);
vls::Event stringEvent(std::uint32_t a, std::uint32_t b, const std::string& text);

}  // namespace quelnet::sim

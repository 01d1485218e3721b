#pragma once
// A minimal HTTP endpoint for the operating counters: it answers
// "GET /metrics" with the text its body function returns and every other
// request with an error status. One connection at a time, a bounded request
// size and a deadline per connection; its thread is joined by stop().
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace quelnet {

class MetricsHttpEndpoint {
public:
    using Body = std::function<std::string()>;
    // Largest request head read; a longer one is answered 431 and closed.
    static constexpr std::size_t kMaxRequest = 4096;

    explicit MetricsHttpEndpoint(Body body);
    ~MetricsHttpEndpoint();
    MetricsHttpEndpoint(const MetricsHttpEndpoint&) = delete;
    MetricsHttpEndpoint& operator=(const MetricsHttpEndpoint&) = delete;

    // Binds `address`:`port` (port 0: any free port) and starts the thread.
    // False with `error` set when the address is invalid or the bind fails.
    bool start(const std::string& address, int port, std::string& error);
    void stop();
    bool running() const { return thread_.joinable(); }
    // The bound port (0 when not running).
    int port() const { return port_; }

private:
    // The response to one request head.
    static std::string respond(std::string_view requestHead, const Body& body);

    struct Server;
    Body body_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace quelnet

#pragma once
// Where the service host reports to: status messages for the service
// manager and entries for the system log.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace quelnet {

class ServiceReporter {
public:
    virtual ~ServiceReporter() = default;
    // One notification for the service manager: "KEY=value" lines.
    virtual void notify(std::string_view message) = 0;
    // One information event of `source` with its identifier and text.
    virtual void event(std::string_view source, std::uint32_t id, std::string_view text) = 0;
    // The interval in which the manager expects keep-alives; zero when it expects none.
    virtual std::chrono::microseconds watchdogInterval() = 0;
};

// systemd: sd_notify to $NOTIFY_SOCKET, the journal for events (standard
// error when the journal is not running), $WATCHDOG_USEC.
class SystemdReporter : public ServiceReporter {
public:
    void notify(std::string_view message) override;
    void event(std::string_view source, std::uint32_t id, std::string_view text) override;
    std::chrono::microseconds watchdogInterval() override;
};

}  // namespace quelnet

#pragma once
// The XPort configuration port of the LAN channel: a UDP socket on
// 0.0.0.0:30718 (broadcasts allowed) on the run loop's event loop, the
// local interface list for searches, the ping worker, and the gateway's
// side of the job core (rows, report lines, the adapter table).
#include <asio/ip/udp.hpp>
#include <array>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>

#include "transport/lan/xport/xport_jobs.h"

namespace quelnet {

class QuelnetComm;

class XportPort : private XportActions {
public:
    explicit XportPort(QuelnetComm& gateway);
    ~XportPort() override;
    XportPort(const XportPort&) = delete;
    XportPort& operator=(const XportPort&) = delete;

    // Opens the socket and starts receiving; the line of the outcome is logged.
    bool open(int port = kXportPort);
    // Closes the socket, waits for running pings (each ends within a second) and empties the job map.
    void close();
    // The send thread's step: readServiceQueue, runServiceJobs, expireServiceJobs.
    void step();

    XportJobs& jobs() { return jobs_; }
    int localPort() const;

private:
    bool sendDatagram(const std::string& ip, std::span<const std::uint8_t> datagram, int labelMessage) override;
    void startPing(const std::string& target, int timeoutMs) override;
    void writeAnswer(int lfnr, std::span<const std::uint8_t> answer) override;
    void storeAdapter(const XportRecord& record) override;
    void sentLine(const std::string& text) override;
    void receivedLine(const std::string& text) override;
    void reportLine(const std::string& text) override;
    bool lineAllowed(std::string_view kind, std::string& text) override;
    int lanDebugParam() override;
    int lanDebugSetting() override;
    std::string computerName() override;

    bool broadcastDatagram(std::span<const std::uint8_t> datagram, int labelMessage);
    bool sendTo(const asio::ip::udp::endpoint& to, std::span<const std::uint8_t> datagram, asio::error_code& ec);
    void startReceive();
    void reapPings(bool all);

    QuelnetComm& gateway_;
    XportJobs jobs_;
    asio::ip::udp::socket socket_;
    std::mutex sendMutex_;
    std::array<std::uint8_t, kXportMaxDatagram + 1> rx_{};
    asio::ip::udp::endpoint from_;
    int port_ = kXportPort;
    bool receiving_ = false;

    struct Ping {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex pingMutex_;
    std::list<Ping> pings_;
    std::atomic<bool> stopping_{false};
};

}  // namespace quelnet

// The XPort configuration port: socket, interface list, ping worker.
#include "transport/lan/xport/xport_port.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/ip/address.hpp>
#include <asio/io_context.hpp>
#include <asio/socket_base.hpp>
#include <chrono>

#include "base/messages.h"
#include "base/settings.h"
#include "base/timestamp.h"
#include "gateway/quelnet_comm.h"
#include "platform/clock.h"
#include "platform/thread_name.h"
#include "telegram/driver_params.h"
#include "telegram/hex_text.h"

namespace quelnet {

using asio::ip::udp;

namespace {

// At most this many entries of the interface list are looked at.
constexpr std::size_t kMaxInterfaces = 10;
// A ping is sent as echo requests of at most this long each, so that a
// shut-down never waits for a long ping time-out.
constexpr int kPingSliceMs = 1000;

// Both ends of a job's time-out come from here: the `now` handed to take() and the one handed to
// expire(), so the two can be subtracted.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::string label(int message) { return message ? std::string(messageText(message)) : std::string(); }

// The IPv4 entries of the system's interface list, in list order, at most kMaxInterfaces.
std::vector<XportInterface> localInterfaces(int& error) {
    std::vector<XportInterface> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        // errno is read at once, before another call can overwrite it; the caller tells a failed
        // query from an empty list by this value alone.
        error = errno;
        return list;
    }
    // Only the entries kept count towards the limit, so addresses of other families do not use it
    // up.
    for (ifaddrs* i = all; i && list.size() < kMaxInterfaces; i = i->ifa_next) {
        // getifaddrs may list an interface without any address, hence the null test before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        XportInterface e;
        e.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        // An entry without a netmask keeps netmask 0.
        if (i->ifa_netmask) e.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        e.up = (i->ifa_flags & IFF_UP) != 0;
        e.broadcast = (i->ifa_flags & IFF_BROADCAST) != 0;
        e.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        list.push_back(e);
    }
    freeifaddrs(all);
    error = 0;
    return list;
}

}  // namespace

XportPort::XportPort(QuelnetComm& gateway) : gateway_(gateway), socket_(gateway.eventLoop().context()) {}

XportPort::~XportPort() { close(); }

bool XportPort::open(int port) {
    // Also the destination port of the datagrams sent later, not just the one bound here.
    port_ = port;
    asio::error_code ec;
    socket_.open(udp::v4(), ec);
    // Each step runs only while ec is still clear, so the line below reports the first failure.
    if (!ec) socket_.bind(udp::endpoint(udp::v4(), static_cast<unsigned short>(port)), ec);
    if (!ec) socket_.set_option(asio::socket_base::broadcast(true), ec);
    // A synchronous send then fails with an error instead of blocking its thread while sendMutex_
    // is held; the asynchronous receive is not affected.
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) {
        asio::error_code ignored;
        // Closing with a separate error code keeps the original one for the line, and lets open()
        // be tried again.
        socket_.close(ignored);
        gateway_.AddText(format("initSocket()::Create() - Fehler:%d", ec.value()));
        return false;
    }
    gateway_.AddText(formatMessage(7123, port));
    startReceive();
    return true;
}

int XportPort::localPort() const {
    asio::error_code ec;
    const auto ep = socket_.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

void XportPort::close() {
    {
        // sendTo() tests is_open() and sends under the same mutex, so the socket cannot be closed
        // between the two.
        std::lock_guard<std::mutex> guard(sendMutex_);
        asio::error_code ignored;
        socket_.close(ignored);
    }
    // Let the aborted receive finish before this object goes away (close runs
    // on the run loop's thread, or while the loop is not run).
    asio::io_context& io = gateway_.eventLoop().context();
    // The handler clears receiving_. The loop gives up after 100 polls, or at once when the
    // context is stopped, as poll() would then run no handler.
    for (int i = 0; i < 100 && receiving_ && !io.stopped(); ++i) io.poll();
    // Set before the join so that ping workers leave after their current slice; reset afterwards
    // so that pings work again after a new open(). The jobs are cleared only after the join, when
    // no worker can report any more.
    stopping_ = true;
    reapPings(true);
    stopping_ = false;
    jobs_.clear();
}

void XportPort::step() {
    reapPings(false);
    // Without a database no new rows are taken, but jobs already in the map are still run and
    // expired.
    if (gateway_.dbConnected()) {
        const std::int64_t now = nowMs();
        for (const ServiceQueueRow& row : gateway_.db().readServiceRows())
            jobs_.take(ServiceRow{row.lfnr, row.telegram, row.counter}, now, *this);
    }
    // Runs after the rows were taken, so a new job can go out in the same step. The time is read
    // afresh for expire() because the sends in between take time.
    jobs_.run(*this);
    jobs_.expire(nowMs(), *this);
}

void XportPort::startReceive() {
    receiving_ = true;
    socket_.async_receive_from(asio::buffer(rx_), from_, [this](const asio::error_code& ec, std::size_t n) {
        receiving_ = false;
        // A receive may have completed just before the close, without the abort error; the
        // is_open() test keeps it from being handled and from starting another receive.
        if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
        const std::string sender = from_.address().to_string();
        if (ec) {
            gateway_.AddText(format("CListenXPort::OnReceive() IP: %s Error: %d", sender.c_str(), ec.value()));
        } else if (n > kXportMaxDatagram) {
            gateway_.AddText(format("CListenXPort::OnReceive() IP: %s Datagramm länger als %zu Bytes verworfen.",
                                    sender.c_str(), kXportMaxDatagram));
        } else if (n > 0) {
            jobs_.dispatch(sender, std::span<const std::uint8_t>(rx_.data(), n), *this);
        }
        // Started last because the next receive writes into the same rx_ and from_.
        startReceive();
    });
}

bool XportPort::sendTo(const udp::endpoint& to, std::span<const std::uint8_t> datagram, asio::error_code& ec) {
    std::lock_guard<std::mutex> guard(sendMutex_);
    if (!socket_.is_open()) {
        ec = asio::error::bad_descriptor;
        return false;
    }
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, ec);
    return !ec;
}

bool XportPort::sendDatagram(const std::string& ip, std::span<const std::uint8_t> datagram, int labelMessage) {
    if (ip == kXportBroadcast) {
        broadcastDatagram(datagram, labelMessage);
        return true;
    }
    // An absent parameter gives -1, in which every bit is set, so this test then holds and the
    // line goes out without the hex text.
    if ((lanDebugParam() & 4) != 0)
        sentLine(formatMessage(9045, ip.c_str(), port_, label(labelMessage).c_str()));
    else
        sentLine(formatMessage(8106, ip.c_str(), port_, label(labelMessage).c_str(), toHexText(datagram).c_str()));
    asio::error_code ec;
    const auto address = asio::ip::make_address_v4(ip, ec);
    // A text that is no IPv4 address leaves ec set and nothing is sent, though the line above is
    // already logged.
    if (!ec) sendTo(udp::endpoint(address, static_cast<unsigned short>(port_)), datagram, ec);
    if (ec) {
        gateway_.AddText(format("CToolXPort::setXport Error: %d", ec.value()));
        return false;
    }
    return true;
}

bool XportPort::broadcastDatagram(std::span<const std::uint8_t> datagram, int labelMessage) {
    int error = 0;
    const std::vector<XportInterface> list = localInterfaces(error);
    if (error != 0) {
        gateway_.AddText(format("Get SIO_GET_INTERFACE_LIST error (%d)", error));
        return false;
    }
    // One entry per interface in the same order, so targets[i] belongs to list[i].
    const auto targets = xportBroadcastTargets(list);
    bool ok = true;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!targets[i]) {
            sentLine(formatMessage(8108, ipv4Text(list[i].address).c_str()));
            continue;
        }
        const std::string to = ipv4Text(*targets[i]);
        std::string data;
        if ((lanDebugParam() & 1) != 0) data = std::string(messageText(9056)) + toHexText(datagram);
        sentLine(formatMessage(8110, to.c_str(), label(labelMessage).c_str(), port_, AF_INET, data.c_str()));
        asio::error_code ec;
        // A failed send is logged and the loop goes on to the next network.
        if (!sendTo(udp::endpoint(asio::ip::address_v4(*targets[i]), static_cast<unsigned short>(port_)), datagram, ec)) {
            sentLine(formatMessage(8109, to.c_str(), ec.value()));
            ok = false;
        }
    }
    return ok;
}

void XportPort::startPing(const std::string& target, int timeoutMs) {
    std::lock_guard<std::mutex> lock(pingMutex_);
    // The worker keeps a reference to its entry; a std::list leaves it valid when others are added
    // or removed, and when it is spliced to another list. The lock is held until p.thread is
    // assigned, so reapPings() never sees a half-made entry.
    Ping& p = pings_.emplace_back();
    p.thread = std::thread([this, target, timeoutMs, &p] {
        nameThisThread("qn-xport-ping");
        int result = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
        // Pings at least once, even with a time-out of 0, and repeats while the result is 0. With
        // 2500 ms and no reply the slices are about 1000, 1000 and 500 ms.
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            result = DriverParams::ping(target, static_cast<int>(std::clamp<long long>(left.count(), 0, kPingSliceMs)));
        } while (result == 0 && !stopping_ && std::chrono::steady_clock::now() < end);
        // Reported before done is set, so a reaped ping has already delivered its result.
        jobs_.pingEnded(target, result);
        p.done = true;
    });
}

void XportPort::reapPings(bool all) {
    std::list<Ping> ended;
    {
        std::lock_guard<std::mutex> lock(pingMutex_);
        for (auto it = pings_.begin(); it != pings_.end();) {
            auto next = std::next(it);
            // Without `all` only finished workers are moved, so the join in step() hardly waits.
            if (all || it->done) ended.splice(ended.end(), pings_, it);
            it = next;
        }
    }
    // Joined outside pingMutex_: startPing() is called with the job mutex held and then wants
    // pingMutex_, while a worker may be waiting for the job mutex in pingEnded(). Joining under
    // the lock could leave all three waiting for each other.
    for (Ping& p : ended)
        if (p.thread.joinable()) p.thread.join();
}

void XportPort::writeAnswer(int lfnr, std::span<const std::uint8_t> answer) {
    // Without a database connection the answer is dropped here, not kept for later.
    if (gateway_.dbConnected()) gateway_.db().answerServiceRow(lfnr, toHexText(answer));
}

void XportPort::storeAdapter(const XportRecord& r) {
    if (gateway_.dbConnected())
        gateway_.db().storeXportDoor(XportAdapterRecord{r.ip, r.computer, r.recordText(), r.mac});
}

void XportPort::sentLine(const std::string& text) { gateway_.writeLine(stampAfter("<- "), text); }
void XportPort::receivedLine(const std::string& text) { gateway_.writeLine(stampAfter("-> "), text); }
void XportPort::reportLine(const std::string& text) { gateway_.AddText(text); }
bool XportPort::lineAllowed(std::string_view kind, std::string& text) {
    return gateway_.limitReceiveErrorLine(kind, text);
}

int XportPort::lanDebugParam() {
    const DriverParams* params = gateway_.lanParams();
    return params ? params->getInt("LanDebug") : -1;
}

int XportPort::lanDebugSetting() { return lanDebug(); }

std::string XportPort::computerName() { return gateway_.db().computerName(); }

}  // namespace quelnet

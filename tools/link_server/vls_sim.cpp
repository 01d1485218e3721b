/*
 * Listens on a TCP or Unix socket, decodes the calls that clients send, records them and answers
 * each with a result set beforehand. One thread runs the io_context, and the sessions with their
 * sockets and write queues belong to it; other threads reach them through asio::post. The recorded
 * calls, the subscriber count and the preset answers are shared under the mutex, and changed wakes
 * the methods that wait for them. A session that has called advise also gets events, which pass
 * through the same write queue as its answers and so never mix with them.
 */
#include "tools/link_server/vls_sim.h"

#include <arpa/inet.h>
#include <asio/executor_work_guard.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <deque>
#include <list>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

#include "base/messages.h"
#include "transport/link_server/link_server_socket.h"

namespace quelnet::sim {
namespace {

using Socket = asio::generic::stream_protocol::socket;
using Acceptor = asio::basic_socket_acceptor<asio::generic::stream_protocol>;
using Endpoint = asio::generic::stream_protocol::endpoint;

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) out += format(" %02X", b);
    return out;
}

const char* memberName(std::uint8_t m) {
    switch (m) {
        case vls::kAdvise: return "advise";
        case vls::kUnadvise: return "unadvise";
        case vls::kStart: return "start";
        case vls::kSendExpMessage: return "sendExpMessage";
        case vls::kLonId: return "lonId";
        case vls::kWaitingCount: return "waitingCount";
        case vls::kStop: return "stop";
    }
    return "?";
}

}  // namespace

struct VlsSim::Impl {
    // Every pending read or write holds a SessionPtr, so the buffers here stay alive until its
    // handler has run, even after close() has taken the session off the list.
    struct Session {
        explicit Session(asio::io_context& io) : socket(io) {}
        Socket socket;
        std::array<std::uint8_t, vls::kHeaderSize> header{};
        std::vector<std::uint8_t> payload;
        // The front entry is the one being sent. Adding to the back of a deque does not move it,
        // so the running write keeps a valid buffer.
        std::deque<std::vector<std::uint8_t>> writes;
        bool writing = false;
        bool subscribed = false;
        bool open = true;
    };
    using SessionPtr = std::shared_ptr<Session>;

    asio::io_context io;
    // Keeps io.run() from returning at a moment when no operation is pending.
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
    Acceptor acceptor{io};
    std::thread thread;
    std::list<SessionPtr> sessions;  // io thread
    std::string unixPath;
    std::string name;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<vls::Call> calls;
    // Number of sessions whose own subscribed flag is set; both change together on the io thread,
    // the count under the mutex.
    std::size_t subscribed = 0;
    std::int32_t sendResult = 0;
    std::string lonId = "01 02 03 04 05 06";
    std::int32_t waiting = 0;
    std::int32_t stopResult = 0;
    // Flag for the init event that follows a start call, or empty for no event.
    std::optional<std::uint32_t> initOnStart = 1u;
    bool adviseRefused = false;
    bool silent = false;
    Trace trace;

    void out(const std::string& line) {
        Trace t;
        {
            std::lock_guard g(mutex);
            // The trace is copied and called without the lock, so it may itself use the setters or
            // calls().
            t = trace;
        }
        if (t) t(line);
    }

    void accept() {
        auto s = std::make_shared<Session>(io);
        acceptor.async_accept(s->socket, [this, s](std::error_code ec) {
            // Closing the acceptor ends the pending accept, and the chain stops here. After other
            // errors the next accept is started all the same.
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (!ec) {
                sessions.push_back(s);
                out("connected");
                readHeader(s);
            }
            accept();
        });
    }

    void close(const SessionPtr& s) {
        // A failed read and a failed write can both lead here for one session, and closing the
        // socket makes its pending operations fail too. Only the first call does anything.
        if (!s->open) return;
        s->open = false;
        std::error_code ignored;
        s->socket.close(ignored);
        // Callers that walk the sessions pass elements of a copy of the list, because s is still
        // used after its entry is removed here.
        sessions.remove(s);
        if (s->subscribed) {
            s->subscribed = false;
            // Locked only for the count, since out() below takes the same mutex, which cannot be
            // locked twice by one thread.
            std::lock_guard g(mutex);
            --subscribed;
            changed.notify_all();
        }
        out("disconnected");
    }

    // Reads a header, then the payload of the length it gives, handles it and starts again. So a
    // session has one read pending at a time and its calls are handled in the order they arrive.
    void readHeader(const SessionPtr& s) {
        asio::async_read(s->socket, asio::buffer(s->header), [this, s](std::error_code ec, std::size_t) {
            if (ec) return close(s);
            const std::size_t n = vls::payloadLength(s->header);
            // A length of 0 ends the connection, as there would be no payload to decode.
            if (n == 0) return close(s);
            s->payload.resize(n);
            asio::async_read(s->socket, asio::buffer(s->payload), [this, s](std::error_code ec2, std::size_t) {
                if (ec2) return close(s);
                out("<-" + hex(s->payload));
                handle(s);
                // handle() closes the session on a message it cannot read; then no further read
                // may start.
                if (s->open) readHeader(s);
            });
        });
    }

    // Takes complete messages including the header. The trace leaves the header out, so "->" lines
    // show the payload only, just as "<-" lines do.
    void write(const SessionPtr& s, std::vector<std::uint8_t> bytes, bool traced = true) {
        if (!s->open) return;
        if (traced) out("->" + hex(std::span<const std::uint8_t>(bytes).subspan(vls::kHeaderSize)));
        s->writes.push_back(std::move(bytes));
        // If a write is running, its handler will send this entry in turn. Two writes at once on
        // one socket could mix their bytes.
        if (!s->writing) writeNext(s);
    }

    void writeNext(const SessionPtr& s) {
        if (s->writes.empty() || !s->open) {
            s->writing = false;
            return;
        }
        s->writing = true;
        asio::async_write(s->socket, asio::buffer(s->writes.front()), [this, s](std::error_code ec, std::size_t) {
            s->writing = false;
            if (ec) return close(s);
            // Removed only now, because the finished write was using this buffer.
            s->writes.pop_front();
            writeNext(s);
        });
    }

    // Records the call and picks the answer under the mutex, then traces and writes after
    // releasing it, since out() locks it again. A setter called in between therefore affects the
    // next call only.
    void handle(const SessionPtr& s) {
        const auto message = vls::decode(s->payload);
        const vls::Call* call = message ? std::get_if<vls::Call>(&*message) : nullptr;
        if (!call) {
            out("unreadable message, connection closed");
            return close(s);
        }
        // The answer repeats the call's id and member. A member that the switch does not list gets
        // this result unchanged.
        vls::Result r{call->id, call->member, vls::kOk, 0, {}};
        bool silentNow = false;
        std::optional<std::uint32_t> init;
        {
            std::lock_guard g(mutex);
            calls.push_back(*call);
            silentNow = silent;
            switch (call->member) {
                case vls::kAdvise:
                    if (adviseRefused) r.status = vls::kRefused;
                    else if (!s->subscribed) {
                        s->subscribed = true;
                        ++subscribed;
                    }
                    break;
                case vls::kUnadvise:
                    if (s->subscribed) {
                        s->subscribed = false;
                        --subscribed;
                    }
                    break;
                // Only chosen here; the event is sent below, after the result.
                case vls::kStart: init = initOnStart; break;
                case vls::kSendExpMessage: r.value = sendResult; break;
                case vls::kLonId: r.text = lonId; break;
                case vls::kWaitingCount: r.value = waiting; break;
                case vls::kStop: r.value = stopResult; break;
            }
            // Waiting threads can wake before the answer is written, so waitForCount() proves that
            // a call arrived, not that the client has its result.
            changed.notify_all();
        }
        std::string line = format("call %d %s", call->member, memberName(call->member));
        if (call->member == vls::kSendExpMessage) {
            const ExpMessage& m = call->message;
            line += format(" srv=%u auth=%u prio=%u code=%u address=", m.serviceType, m.authentication, m.priority,
                           m.messageCode) +
                    (m.address.present ? hex(m.address.bytes) : " none") + " data=" +
                    (m.data.present ? hex(m.data.bytes) : " none");
        }
        out(line);
        // A silent server has still recorded and traced the call and changed the subscription;
        // only the result and the init event are left out.
        if (silentNow) return;
        write(s, vls::encode(r));
        // Queued after the result, so the client sees the answer to start before the event. A
        // session that has not called advise gets no event.
        if (init && s->subscribed) write(s, vls::encode(initEvent(*init)));
    }

    // Must run on the io thread. Each subscriber gets its own copy of the bytes, because each
    // queue owns what it sends.
    void broadcast(std::vector<std::uint8_t> bytes, bool traced) {
        for (const SessionPtr& s : std::list<SessionPtr>(sessions))
            if (s->subscribed) write(s, bytes, traced);
    }
};

VlsSim::VlsSim() : impl_(std::make_unique<Impl>()) {}

VlsSim::~VlsSim() {
    Impl& m = *impl_;
    if (m.thread.joinable()) {
        asio::post(m.io, [&m] {
            std::error_code ignored;
            m.acceptor.close(ignored);
            for (const auto& s : std::list<Impl::SessionPtr>(m.sessions)) m.close(s);
        });
        m.work.reset();
        // Makes run() return without waiting for open connections, so the join does not hang.
        // After the join no handler can touch impl_ any more.
        m.io.stop();
        m.thread.join();
    }
    // Closing a Unix socket leaves its file behind. The path is set only once listen() has
    // succeeded.
    if (!m.unixPath.empty()) ::unlink(m.unixPath.c_str());
}

bool VlsSim::listen(const std::string& text, std::string& error) {
    Impl& m = *impl_;
    std::optional<LinkServerEndpoint> e;
    // The colon matters: a port such as 8080 also ends in 0 but does not match.
    if (text.starts_with("tcp:") && text.ends_with(":0")) {
        // Any free port: parse with a stand-in port.
        e = parseLinkServerEndpoint(text.substr(0, text.size() - 1) + "1", error);
        // With port 0 the system picks a free port when binding; the name set further down reports
        // which one.
        if (e) e->port = 0;
    } else {
        e = parseLinkServerEndpoint(text, error);
    }
    if (!e) return false;
    Endpoint ep = e->unix ? Endpoint(asio::local::stream_protocol::endpoint(e->path))
                          : Endpoint(asio::ip::tcp::endpoint(asio::ip::make_address(e->host),
                                                             static_cast<unsigned short>(e->port)));
    std::error_code ec;
    if (e->unix) ::unlink(e->path.c_str());  // a socket file left by an earlier run
    // Each step runs only if the ones before it succeeded, so error holds the first failure.
    m.acceptor.open(ep.protocol(), ec);
    // Lets a new run bind the port while old connections on it are still timing out.
    if (!ec && !e->unix) m.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) m.acceptor.bind(ep, ec);
    if (!ec) m.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = ec.message();
        std::error_code ignored;
        m.acceptor.close(ignored);
        return false;
    }
    if (e->unix) {
        m.unixPath = e->path;
        m.name = text;
    } else {
        // Asks the socket itself, as the port may have been chosen during bind. The port is stored
        // in network byte order, and at a different type for IPv4 and IPv6.
        const Endpoint bound = m.acceptor.local_endpoint();
        int port = 0;
        if (bound.data()->sa_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in*>(bound.data())->sin_port);
        else
            port = ntohs(reinterpret_cast<const sockaddr_in6*>(bound.data())->sin6_port);
        m.name = "tcp:" + e->host + ":" + std::to_string(port);
    }
    // The first accept is started before the thread exists; from then on the acceptor and the
    // sessions belong to the io thread.
    m.accept();
    m.thread = std::thread([&m] { m.io.run(); });
    return true;
}

// Empty until listen() has succeeded. It is read without the lock because it is set before the
// thread starts.
std::string VlsSim::endpoint() const { return impl_->name; }

void VlsSim::setTrace(Trace trace) {
    std::lock_guard g(impl_->mutex);
    impl_->trace = std::move(trace);
}

// Each setter only stores a value under the mutex. It takes effect with the next call handled and
// sends nothing by itself.
#define QUELNET_SIM_SETTER(fn, field, type) \
    void VlsSim::fn(type value) {            \
        std::lock_guard g(impl_->mutex);     \
        impl_->field = value;                \
    }
// setAdviseRefused() does not end subscriptions that already exist.
QUELNET_SIM_SETTER(setSendResult, sendResult, std::int32_t)
QUELNET_SIM_SETTER(setLonId, lonId, const std::string&)
QUELNET_SIM_SETTER(setWaiting, waiting, std::int32_t)
QUELNET_SIM_SETTER(setStopResult, stopResult, std::int32_t)
QUELNET_SIM_SETTER(setInitOnStart, initOnStart, std::optional<std::uint32_t>)
QUELNET_SIM_SETTER(setAdviseRefused, adviseRefused, bool)
QUELNET_SIM_SETTER(setSilent, silent, bool)
#undef QUELNET_SIM_SETTER

std::vector<vls::Call> VlsSim::calls() const {
    std::lock_guard g(impl_->mutex);
    return impl_->calls;
}

std::size_t VlsSim::countOf(std::uint8_t member) const {
    std::lock_guard g(impl_->mutex);
    std::size_t n = 0;
    for (const auto& c : impl_->calls) n += c.member == member ? 1 : 0;
    return n;
}

// Counts from the first call ever recorded, as calls is not cleared: to wait for a second start
// after one has been seen, pass n = 2.
bool VlsSim::waitForCount(std::uint8_t member, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        std::size_t k = 0;
        for (const auto& c : impl_->calls) k += c.member == member ? 1 : 0;
        return k >= n;
    });
}

std::size_t VlsSim::subscribers() const {
    std::lock_guard g(impl_->mutex);
    return impl_->subscribed;
}

bool VlsSim::waitForSubscribers(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Waits for exactly n, not for at least n, so n = 0 waits until the last subscriber has gone.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->subscribed == n; });
}

void VlsSim::sendEvent(const vls::Event& event) {
    // The event is encoded on the calling thread and sent later on the io thread, to the sessions
    // subscribed at that time.
    asio::post(impl_->io, [m = impl_.get(), bytes = vls::encode(event)] { m->broadcast(bytes, true); });
}

// Joins n events, numbered from 0 to n - 1, into one buffer, so each subscriber gets them in a
// single write.
void VlsSim::flood(std::size_t n) {
    asio::post(impl_->io, [m = impl_.get(), n] {
        std::vector<std::uint8_t> all;
        for (std::size_t i = 0; i < n; ++i) {
            const auto one = vls::encode(stringEvent(static_cast<std::uint32_t>(i), 0, "flood"));
            all.insert(all.end(), one.begin(), one.end());
        }
        m->out(format("flood of %zu events", n));
        // Not traced by write(), which would cut off only the first of the n headers, and with n =
        // 0 there is none to cut.
        m->broadcast(std::move(all), false);
    });
}

void VlsSim::dropConnections() {
    // The acceptor stays open, so clients can connect again at once.
    asio::post(impl_->io, [m = impl_.get()] {
        for (const auto& s : std::list<Impl::SessionPtr>(m->sessions)) m->close(s);
    });
}

vls::Event initEvent(std::uint32_t flag) {
    vls::Event e;
    e.id = vls::kEvInit;
    e.n[0] = flag;
    return e;
}

vls::Event expMsgEvent(std::uint16_t code, std::optional<std::vector<std::uint8_t>> data) {
    vls::Event e;
    e.id = vls::kEvExpMsg;
    e.v[3] = code;
    e.address = OptionalBytes::of({0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x05, 0x05});
    // Without data the field keeps its default, whereas an empty vector is still passed on as a
    // value.
    if (data) e.data = OptionalBytes::of(std::move(*data));
    return e;
}

vls::Event stringEvent(std::uint32_t a, std::uint32_t b, const std::string& text) {
    vls::Event e;
    e.id = vls::kEvString;
    e.n[0] = a;
    e.n[1] = b;
    e.text = text;
    return e;
}

}  // namespace quelnet::sim

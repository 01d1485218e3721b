/*
 * Talks to the link server over a unix or loopback TCP socket. createLinkServer() checks the
 * settings and connects; after that one thread does the socket work and a second one hands events
 * to the subscriber. A call takes a number, leaves a slot under that number and posts its bytes to
 * the io thread, and the result that comes back with the same number ends it. Events pass through
 * a bounded queue instead, so a slow subscriber does not hold up results. When the connection
 * breaks, the open calls are ended, and after a reconnect the subscription and the start are sent
 * again.
 */
#include "transport/link_server/link_server_socket.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/peer_credentials.h"
#include "platform/process_spawn.h"
#include "platform/thread_name.h"
#include "transport/link_server/link_server_events.h"
#include "transport/link_server/vls_protocol.h"

namespace quelnet {
namespace {

using Socket = asio::generic::stream_protocol::socket;
using Endpoint = asio::generic::stream_protocol::endpoint;

// make_address() throws on text it can't read. parseLinkServerEndpoint() has already passed the
// host through isLoopback() and the port through its range check, so endpoints from there convert.
Endpoint toEndpoint(const LinkServerEndpoint& e) {
    if (e.unix) return Endpoint(asio::local::stream_protocol::endpoint(e.path));
    return Endpoint(asio::ip::tcp::endpoint(asio::ip::make_address(e.host), static_cast<unsigned short>(e.port)));
}

// Three mutexes split the state: mutex_ for calls, eventMutex_ for the queue, sinkMutex_ for the
// subscriber. The socket, the timers and the write queue have no lock, so once the threads run
// they may be touched on the io thread only.
class SocketLinkServer final : public LinkServer {
public:
    SocketLinkServer(LinkServerOptions options, Endpoint endpoint, bool unix, unsigned serverUid)
        : options_(std::move(options)), endpoint_(std::move(endpoint)), unix_(unix), serverUid_(serverUid) {}
    // Joins both threads, so the object must not be destroyed from a callback, and no other thread
    // may still be inside one of its calls.
    ~SocketLinkServer() override { shutdown(); }

    // Attach or create: connect; when refused, run the server command if there
    // is one and retry for a while. Runs before the threads start.
    bool connectFirst(std::string& why);

    bool advise(LinkServerEvents& events) override;
    void unadvise() override;
    void start() override;
    std::int32_t sendExpMessage(const ExpMessage& message) override;
    std::int32_t sendExpMessage(const ExpMessage& message, std::chrono::milliseconds wait, LateResult late) override;
    std::string lonId() override;
    std::int32_t waitingCount() override;
    void askWaitingCount() override;
    std::int32_t lastWaitingCount() const override { return lastWaiting_; }
    std::int32_t stop() override;

private:
    using Clock = std::chrono::steady_clock;
    // A call that waits for its result. One whose caller stopped waiting
    // (`abandoned`) is kept until the result comes, which then goes to
    // `late`: the silence watch sees every call still unanswered.
    struct Slot {
        bool done = false;
        bool abandoned = false;
        // Stays empty when the call was ended by a lost connection or by shutdown; `done` is set
        // in that case too.
        std::optional<vls::Result> result;
        Clock::time_point sent;
        std::function<void(const vls::Result&)> late;
    };
    // NoAnswer: the call was not sent, or it ended without a result. Pending: the wait ran out,
    // and `late` gets the result if one still comes on this connection.
    enum class CallEnd { Answered, NoAnswer, Pending };
    // A lost or regained connection travels with the events.
    using Item = std::variant<vls::Event, bool>;

    std::optional<vls::Result> call(std::uint8_t member, const ExpMessage* message, std::chrono::milliseconds timeout,
                                    std::function<void(const vls::Result&)> late = {}, CallEnd* end = nullptr);
    // A call nobody waits for; its result goes to `then` (io thread).
    void callLater(std::uint8_t member, std::function<void(const vls::Result&)> then);
    // Runs on the io thread, from pushEvent() even under eventMutex_, so a log function that
    // blocks holds up the socket and the event delivery.
    void log(const std::string& line) {
        if (options_.log) options_.log(line);
    }

    // ---- io thread ----
    void queueWrite(std::vector<std::uint8_t> bytes);
    void writeNext();
    void readHeader();
    void readPayload(std::size_t n);
    void handle(const std::vector<std::uint8_t>& payload);
    void lost(const std::string& why);
    void scheduleReconnect();
    void connected();
    void sendUnanswered(std::uint8_t member);
    void restored();
    void watchSilence();

    // Ends every call: waiting ones without a result, abandoned ones dropped. Under mutex_.
    void failSlots();
    void pushEvent(Item item);
    void deliverEvents();
    void shutdown();

    // On a unix endpoint only a server running as `serverUid_` is spoken to.
    bool peerAccepted(std::string& why);

    LinkServerOptions options_;
    Endpoint endpoint_;
    const bool unix_;
    const unsigned serverUid_;
    bool peerRefusalLogged_ = false;  // io thread
    // Stays -1 unless connectFirst() had to start the server itself.
    pid_t serverPid_ = -1;

    // Declared before the socket and the timers, which refer to it, so that it is destroyed after
    // them.
    asio::io_context io_;
    // Keeps io_.run() from returning at a moment when no operation is pending; shutdown() releases
    // it so that the io thread can end.
    asio::executor_work_guard<asio::io_context::executor_type> work_{asio::make_work_guard(io_)};
    Socket socket_{io_};
    asio::steady_timer timer_{io_};
    asio::steady_timer silenceTimer_{io_};
    std::thread ioThread_;
    std::thread eventThread_;
    // io thread only
    bool up_ = false;
    // When the server last sent anything: a server busy with a stream of
    // events behind which a call's answer waits is not silent.
    Clock::time_point lastHeard_{};
    // The connection counts as there for the subscriber (lost and regained are reported once).
    bool reportedUp_ = false;
    // header_ and payload_ are shared by all reads, so at most one read may be under way at a
    // time.
    std::array<std::uint8_t, vls::kHeaderSize> header_{};
    std::vector<std::uint8_t> payload_;
    std::deque<std::vector<std::uint8_t>> writes_;
    bool writing_ = false;

    // Calls, under mutex_.
    std::mutex mutex_;
    std::condition_variable answered_;
    // The callers' view of the connection, under mutex_; up_ is the io thread's own view, which
    // needs no lock.
    bool connected_ = false;
    bool closing_ = false;
    // advised_ and started_ hold the session the gateway wants, not what the server currently
    // knows; connected() repeats it from them after a reconnect.
    bool advised_ = false;
    bool started_ = false;
    // Raised before use, so the first call is number 1 and 0 is free to mean "none" in
    // waitingAsk_. It runs on across reconnects, so new calls don't reuse the numbers of the old
    // connection.
    std::uint32_t nextId_ = 0;
    std::map<std::uint32_t, Slot> slots_;
    std::uint32_t waitingAsk_ = 0;  // the open question for the waiting count, 0 when none
    std::atomic<std::int32_t> lastWaiting_{0};

    // Events, under eventMutex_.
    std::mutex eventMutex_;
    std::condition_variable eventReady_;
    std::deque<Item> events_;
    bool eventsEnd_ = false;
    std::size_t dropped_ = 0;

    // The subscriber, under sinkMutex_ (held while an event is delivered).
    std::mutex sinkMutex_;
    LinkServerEvents* sink_ = nullptr;
};

bool SocketLinkServer::connectFirst(std::string& why) {
    std::error_code ec;
    socket_.connect(endpoint_, ec);
    if (ec && !options_.serverCommand.empty()) {
        socket_.close();
        const auto argv = commandWords(options_.serverCommand);
        std::string error;
        if (!argv) {
            why = "VlsServerCommand is not a valid command line";
            return false;
        }
        serverPid_ = spawnProcess(*argv, error);
        if (serverPid_ < 0) {
            why = "VlsServerCommand could not be started: " + error;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + options_.startWait;
        // Sleeps first, since a server just started needs time to open its endpoint, and tries at
        // least once however short startWait is. With 250 ms and quick refusals the attempts come
        // at about 100, 200 and 300 ms.
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // A socket whose connect failed is not reused; connect() opens a new one when it finds
            // it closed.
            socket_.close();
            socket_.connect(endpoint_, ec);
        } while (ec && std::chrono::steady_clock::now() < deadline);
    }
    if (ec) {
        socket_.close();
        why = "no link server at the endpoint: " + ec.message();
        return false;
    }
    // Checked before a single byte is exchanged. A refused peer ends the attempt at once, without
    // a retry.
    if (!peerAccepted(why)) {
        socket_.close();
        return false;
    }
    // Set without locks because no thread runs yet. The read and the timer below are merely
    // registered, and their handlers run once the io thread enters io_.run().
    up_ = connected_ = reportedUp_ = true;
    readHeader();
    watchSilence();
    ioThread_ = std::thread([this] {
        nameThisThread("qn-link-io");
        io_.run();
    });
    eventThread_ = std::thread([this] {
        nameThisThread("qn-link-events");
        deliverEvents();
    });
    return true;
}

// Sends one request and blocks until its result, the end of the connection or the timeout. It must
// not run on the io thread, which has to write the request and read the answer.
std::optional<vls::Result> SocketLinkServer::call(std::uint8_t member, const ExpMessage* message,
                                                  std::chrono::milliseconds timeout,
                                                  std::function<void(const vls::Result&)> late, CallEnd* end) {
    if (end) *end = CallEnd::NoAnswer;
    std::unique_lock lock(mutex_);
    if (!connected_ || closing_) return std::nullopt;
    const std::uint32_t id = ++nextId_;
    // The slot is entered before the bytes are posted, so even an immediate answer finds it.
    Slot& slot = slots_[id];
    slot.sent = Clock::now();
    vls::Call c{id, member, message ? *message : ExpMessage{}};
    asio::post(io_, [this, bytes = vls::encode(c)]() mutable { queueWrite(std::move(bytes)); });
    // answered_ is shared by all calls, so each wake-up checks its own slot. While a caller waits,
    // no one else erases its slot: handle() and failSlots() remove only abandoned ones. That is
    // why the find() below can't miss.
    answered_.wait_for(lock, timeout, [&] { return slots_[id].done; });
    auto it = slots_.find(id);
    if (!it->second.done) {
        // Still on its way: kept for the silence watch, its result goes to `late`.
        it->second.abandoned = true;
        it->second.late = std::move(late);
        if (end) *end = CallEnd::Pending;
        return std::nullopt;
    }
    std::optional<vls::Result> result = std::move(it->second.result);
    slots_.erase(it);
    if (end && result) *end = CallEnd::Answered;
    return result;
}

// The slot counts as abandoned from the start, so handle() passes the result straight to `then`.
// When there is no connection, or it breaks before the answer, `then` is not called at all.
void SocketLinkServer::callLater(std::uint8_t member, std::function<void(const vls::Result&)> then) {
    std::lock_guard g(mutex_);
    if (!connected_ || closing_) return;
    const std::uint32_t id = ++nextId_;
    Slot& slot = slots_[id];
    slot.sent = Clock::now();
    slot.abandoned = true;
    slot.late = std::move(then);
    if (member == vls::kWaitingCount) waitingAsk_ = id;
    asio::post(io_, [this, bytes = vls::encode(vls::Call{id, member, {}})]() mutable { queueWrite(std::move(bytes)); });
}

bool SocketLinkServer::advise(LinkServerEvents& events) {
    {
        std::lock_guard g(sinkMutex_);
        // The subscriber is set before the server is asked, because events may arrive ahead of the
        // result. It is taken back below if the server refuses or does not answer.
        sink_ = &events;
    }
    const auto r = call(vls::kAdvise, nullptr, options_.callTimeout);
    if (r && r->status == vls::kOk) {
        std::lock_guard g(mutex_);
        advised_ = true;
        return true;
    }
    std::lock_guard g(sinkMutex_);
    sink_ = nullptr;
    return false;
}

void SocketLinkServer::unadvise() {
    {
        std::lock_guard g(mutex_);
        // Cleared first, so a reconnect during the call below does not subscribe again.
        advised_ = false;
    }
    // The server is told, but no event gets through from here on either way.
    call(vls::kUnadvise, nullptr, std::min(options_.callTimeout, std::chrono::milliseconds(500)));
    // deliverEvents() holds this mutex during a callback, so taking it waits for a running one to
    // end. Once this returns no callback comes any more and the subscriber may go away. A callback
    // must therefore not call unadvise() itself: it would wait for its own end.
    std::lock_guard g(sinkMutex_);
    sink_ = nullptr;
}

void SocketLinkServer::start() {
    {
        std::lock_guard g(mutex_);
        // Set before the call and whatever its result, so that a connection lost in between is
        // started again by connected().
        started_ = true;
    }
    call(vls::kStart, nullptr, options_.callTimeout);
}

std::int32_t SocketLinkServer::sendExpMessage(const ExpMessage& message) {
    const auto r = call(vls::kSendExpMessage, &message, options_.callTimeout);
    // After a timeout kNoAnswer does not mean that the message stayed here: its bytes were already
    // handed to the io thread.
    return r && r->status == vls::kOk ? r->value : kNoAnswer;
}

std::int32_t SocketLinkServer::sendExpMessage(const ExpMessage& message, std::chrono::milliseconds wait,
                                              LateResult late) {
    CallEnd end = CallEnd::NoAnswer;
    // Runs on the io thread and gets the server's value, or kNoAnswer for a status other than kOk.
    // If the connection breaks before the result comes, it is not called.
    auto onLate = [late = std::move(late)](const vls::Result& r) {
        if (late) late(r.status == vls::kOk ? r.value : kNoAnswer);
    };
    const auto r = call(vls::kSendExpMessage, &message, wait, std::move(onLate), &end);
    if (end == CallEnd::Pending) return kPending;
    return r && r->status == vls::kOk ? r->value : kNoAnswer;
}

void SocketLinkServer::askWaitingCount() {
    {
        std::lock_guard g(mutex_);
        // waitingAsk_ keeps its number after the answer, so whether the question is still open
        // shows in slots_. Without this check a slow server would collect a new question in every
        // round.
        if (waitingAsk_ != 0 && slots_.count(waitingAsk_) != 0) return;
        waitingAsk_ = 0;
    }
    callLater(vls::kWaitingCount, [this](const vls::Result& r) {
        if (r.status == vls::kOk) lastWaiting_ = r.value;
    });
}

std::string SocketLinkServer::lonId() {
    const auto r = call(vls::kLonId, nullptr, options_.callTimeout);
    return r && r->status == vls::kOk ? r->text : std::string();
}

std::int32_t SocketLinkServer::waitingCount() {
    const auto r = call(vls::kWaitingCount, nullptr, options_.callTimeout);
    // A failed call gives 0, the same as an empty queue. lastWaiting_ is not changed here.
    return r && r->status == vls::kOk ? r->value : 0;
}

std::int32_t SocketLinkServer::stop() {
    {
        std::lock_guard g(mutex_);
        // Cleared before the call, so that a reconnect from now on does not start the server's
        // session again.
        started_ = false;
    }
    const auto r = call(vls::kStop, nullptr, options_.callTimeout);
    return r && r->status == vls::kOk ? r->value : kNoAnswer;
}

void SocketLinkServer::queueWrite(std::vector<std::uint8_t> bytes) {
    if (!up_) return;  // the call's slot is failed by `lost`
    writes_.push_back(std::move(bytes));
    // One write at a time: overlapping async_write calls on one stream could mix their bytes.
    // While a write is under way, the new bytes wait for its handler to go on with the queue.
    if (!writing_) writeNext();
}

void SocketLinkServer::writeNext() {
    if (writes_.empty() || !up_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    // asio reads directly from the front element, so it stays queued until the handler runs.
    // Adding to the end of a deque does not move it.
    asio::async_write(socket_, asio::buffer(writes_.front()), [this](std::error_code ec, std::size_t) {
        writing_ = false;
        if (ec) {
            // An aborted operation comes from closing the socket on this side, so it is not
            // reported as a loss.
            if (ec != asio::error::operation_aborted) lost(ec.message());
            return;
        }
        writes_.pop_front();
        writeNext();
    });
}

void SocketLinkServer::readHeader() {
    asio::async_read(socket_, asio::buffer(header_), [this](std::error_code ec, std::size_t) {
        if (ec) {
            if (ec != asio::error::operation_aborted) lost(ec == asio::error::eof ? "closed by the server" : ec.message());
            return;
        }
        lastHeard_ = Clock::now();
        const std::size_t n = vls::payloadLength(header_);
        // Without a usable length the start of the next message can't be found, so the connection
        // is given up and made anew.
        if (n == 0) {
            lost("message length out of range");
            return;
        }
        readPayload(n);
    });
}

void SocketLinkServer::readPayload(std::size_t n) {
    payload_.resize(n);
    asio::async_read(socket_, asio::buffer(payload_), [this](std::error_code ec, std::size_t) {
        if (ec) {
            if (ec != asio::error::operation_aborted) lost(ec == asio::error::eof ? "closed by the server" : ec.message());
            return;
        }
        handle(payload_);
        // The connection may have been dropped between the end of this read and its handler; a new
        // read would then start on a closed socket.
        if (up_) readHeader();
    });
}

void SocketLinkServer::handle(const std::vector<std::uint8_t>& payload) {
    auto message = vls::decode(payload);
    // Only results and events are expected here; a call from the server counts as unreadable. The
    // length has been consumed in full, so the stream goes on with the next message.
    if (!message || std::holds_alternative<vls::Call>(*message)) {
        log("Link-Server: unlesbare Nachricht verworfen.");
        return;
    }
    if (auto* r = std::get_if<vls::Result>(&*message)) {
        std::function<void(const vls::Result&)> late;
        {
            std::lock_guard g(mutex_);
            auto it = slots_.find(r->id);
            if (it == slots_.end() || it->second.done) return;  // not asked on this connection
            if (it->second.abandoned) {
                late = std::move(it->second.late);
                slots_.erase(it);
            } else {
                it->second.done = true;
                it->second.result = std::move(*r);
                answered_.notify_all();
            }
        }
        // Called after mutex_ is released, because the function may take it again, as
        // sendUnanswered() does after a reconnect. `late` is set only on the abandoned path, where
        // *r has not been moved from.
        if (late) late(*r);
        return;
    }
    pushEvent(std::move(std::get<vls::Event>(*message)));
}

void SocketLinkServer::lost(const std::string& why) {
    // A broken connection can fail a read and a write as well; the first to get here does the
    // work, the second finds up_ false.
    if (!up_) return;
    up_ = false;
    std::error_code ignored;
    socket_.close(ignored);
    writes_.clear();
    bool closing = false;
    {
        std::lock_guard g(mutex_);
        connected_ = false;
        closing = closing_;
        failSlots();
    }
    if (closing) return;
    // While it stays away (or silent after each new connect) that is said once.
    if (reportedUp_) {
        reportedUp_ = false;
        log("Verbindung zum Link-Server unterbrochen (" + why + ").");
        // Queued behind the events already received, so the subscriber gets those first.
        pushEvent(false);
    }
    scheduleReconnect();
}

void SocketLinkServer::failSlots() {
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (it->second.abandoned) {
            it = slots_.erase(it);
            continue;
        }
        // A waiting slot is marked but not erased, since its caller still looks it up in call()
        // and erases it there. The result stays empty, which the caller reads as no answer.
        it->second.done = true;
        ++it;
    }
    waitingAsk_ = 0;
    answered_.notify_all();
}

void SocketLinkServer::watchSilence() {
    // With a limit of 8000 ms the check runs every 1000 ms, so silence is noticed about a second
    // late at most. For 40 ms an eighth would be 5 ms, and the lower bound makes it 10 ms.
    const auto period = std::max(std::chrono::milliseconds(10), options_.silenceLimit / 8);
    silenceTimer_.expires_after(period);
    silenceTimer_.async_wait([this](std::error_code ec) {
        if (ec) return;
        bool silent = false;
        {
            std::lock_guard g(mutex_);
            if (closing_) return;
            const auto now = Clock::now();
            // Both must have lasted for the limit: nothing heard from the server, and a call open.
            // An idle connection without open calls is therefore left alone.
            if (now - lastHeard_ >= options_.silenceLimit)
                for (const auto& [id, slot] : slots_)
                    if (!slot.done && now - slot.sent >= options_.silenceLimit) silent = true;
        }
        // Outside the block above, because lost() takes mutex_ itself.
        if (silent && up_)
            lost("keine Antwort seit " + std::to_string(options_.silenceLimit.count()) + " ms");
        watchSilence();
    });
}

void SocketLinkServer::scheduleReconnect() {
    timer_.expires_after(options_.reconnectPause);
    timer_.async_wait([this](std::error_code ec) {
        if (ec) return;
        {
            std::lock_guard g(mutex_);
            if (closing_) return;
        }
        socket_.async_connect(endpoint_, [this](std::error_code ec2) {
            if (ec2 == asio::error::operation_aborted) return;
            std::string why;
            // A peer of the wrong user is treated like a failed connect and tried again after the
            // pause. There is no limit on the attempts.
            if (ec2 || !peerAccepted(why)) {
                if (!ec2 && !peerRefusalLogged_) log("Link-Server abgewiesen: " + why);
                // Stays set through failed connects in between, so a refusal is logged once until
                // a peer is accepted.
                peerRefusalLogged_ = !ec2 || peerRefusalLogged_;
                std::error_code ignored;
                socket_.close(ignored);
                scheduleReconnect();
                return;
            }
            peerRefusalLogged_ = false;
            connected();
        });
    });
}

void SocketLinkServer::connected() {
    bool advised = false, started = false;
    {
        std::lock_guard g(mutex_);
        if (closing_) return;
        // Must be set before callLater() below, which sends nothing while connected_ is false.
        connected_ = true;
        advised = advised_;
        started = started_;
    }
    up_ = true;
    readHeader();
    // The session as it was: subscribed and started (the server reports EvInit
    // again). The connection counts as back once the server answers.
    if (!advised) {
        if (started) sendUnanswered(vls::kStart);
        restored();
        return;
    }
    // The start waits for the answer to the subscription, so that the events it sets off find a
    // subscriber. If the connection breaks first, this function is dropped and the next reconnect
    // begins again.
    callLater(vls::kAdvise, [this, started](const vls::Result&) {
        if (started) sendUnanswered(vls::kStart);
        restored();
    });
}

void SocketLinkServer::restored() {
    // The answer may be handled after the connection is gone again; the return of the connection
    // is then left for the next attempt to report.
    if (!up_ || reportedUp_) return;
    reportedUp_ = true;
    log("Verbindung zum Link-Server wiederhergestellt.");
    pushEvent(true);
}

// Leaves no slot, so handle() discards the result as unknown and the silence watch does not count
// the call. It writes to the queue directly and so belongs on the io thread.
void SocketLinkServer::sendUnanswered(std::uint8_t member) {
    std::uint32_t id = 0;
    {
        std::lock_guard g(mutex_);
        id = ++nextId_;
    }
    queueWrite(vls::encode(vls::Call{id, member, {}}));
}

void SocketLinkServer::pushEvent(Item item) {
    std::lock_guard g(eventMutex_);
    if (eventsEnd_) return;
    // The newest events are dropped, not the oldest. With a limit of 3 and five events before any
    // delivery, the last two are lost: the first drop is logged at once, the total of 2 when the
    // next event fits in.
    if (events_.size() >= options_.eventQueueLimit) {
        if (dropped_++ == 0) log("Link-Server: zu viele Ereignisse, weitere werden verworfen.");
        return;
    }
    if (dropped_ > 0) {
        log("Link-Server: " + std::to_string(dropped_) + " Ereignisse verworfen.");
        dropped_ = 0;
    }
    events_.push_back(std::move(item));
    eventReady_.notify_one();
}

void SocketLinkServer::deliverEvents() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(eventMutex_);
            eventReady_.wait(lock, [this] { return eventsEnd_ || !events_.empty(); });
            if (eventsEnd_) return;
            item = std::move(events_.front());
            events_.pop_front();
        }
        // eventMutex_ is already released here, so the io thread can go on queueing while a
        // callback runs. An event that finds no subscriber is discarded.
        std::lock_guard g(sinkMutex_);
        if (!sink_) continue;
        LinkServerEvents& s = *sink_;
        if (const bool* up = std::get_if<bool>(&item)) {
            s.connectionChanged(*up);
            continue;
        }
        const vls::Event& e = std::get<vls::Event>(item);
        switch (e.id) {
            case vls::kEvString: s.evString(e.n[0], e.n[1], e.text); break;
            case vls::kEvDouble: s.evDouble(e.n[0], e.n[1], e.value); break;
            case vls::kEvBool: s.evBool(e.n[0], e.n[1], e.flag); break;
            case vls::kEvRaw: s.evRaw(e.n[0], e.n[1], e.data); break;
            case vls::kEvStatus: s.evStatus(e.n[0], e.n[1], e.n[2]); break;
            case vls::kEvError: s.evError(e.n[0], e.n[1], e.n[2]); break;
            case vls::kEvProperty: s.evProperty(e.n[0], e.data); break;
            case vls::kEvInit: s.evInit(e.n[0]); break;
            case vls::kEvErrorExpMessage:
                // v[0] and v[1] are the two codes; v[2] to v[5] fill the first four fields of
                // ExpMessage in that order.
                s.evErrorExpMessage(e.v[0], e.v[1], ExpMessage{e.v[2], e.v[3], e.v[4], e.v[5], e.address, e.data});
                break;
            case vls::kEvExpMsg: s.evExpMsg(e.v, e.address, e.data); break;
            default: break;
        }
    }
}

void SocketLinkServer::shutdown() {
    {
        std::lock_guard g(mutex_);
        closing_ = true;
        connected_ = false;
        // Wakes the callers still waiting, and closing_ turns away new calls from here on.
        failSlots();
    }
    if (ioThread_.joinable()) {
        // The socket and the timers belong to the io thread, so they are closed there. The
        // cancelled operations then finish, and with the work guard gone io_.run() returns.
        asio::post(io_, [this] {
            up_ = false;
            timer_.cancel();
            silenceTimer_.cancel();
            std::error_code ignored;
            socket_.close(ignored);
        });
        work_.reset();
        ioThread_.join();
    }
    {
        std::lock_guard g(eventMutex_);
        // Set after the io thread has ended, so nothing is queued any more. Events not yet
        // delivered are dropped, and the join below waits for a callback still running.
        eventsEnd_ = true;
        events_.clear();
        eventReady_.notify_all();
    }
    if (eventThread_.joinable()) eventThread_.join();
    reapProcess(serverPid_);
}

bool SocketLinkServer::peerAccepted(std::string& why) {
    // A user id can be read from a unix socket only; for TCP the restriction is the loopback check
    // in parseLinkServerEndpoint().
    if (!unix_) return true;
    const auto uid = unixPeerUid(socket_.native_handle());
    if (!uid) {
        why = "the link server's user is not known";
        return false;
    }
    if (*uid != serverUid_) {
        why = "the link server runs as user " + std::to_string(*uid) + ", accepted is " + std::to_string(serverUid_) +
              " (VlsServerUid)";
        return false;
    }
    return true;
}

bool isLoopback(const std::string& host) {
    std::error_code ec;
    const auto a = asio::ip::make_address(host, ec);
    return !ec && a.is_loopback();
}

}  // namespace

std::optional<LinkServerEndpoint> parseLinkServerEndpoint(std::string_view text, std::string& why) {
    LinkServerEndpoint e;
    if (text.starts_with("unix:")) {
        e.path = std::string(text.substr(5));
        // sockaddr_un holds 108 bytes with the terminating zero.
        if (e.path.empty() || e.path.size() > 107) {
            why = "VlsEndpoint: the unix socket path is empty or too long";
            return std::nullopt;
        }
        return e;
    }
    if (text.starts_with("tcp:")) {
        const std::string_view rest = text.substr(4);
        // The last colon separates the port, since an IPv6 address has colons of its own:
        // "[::1]:4000" gives the host "[::1]", then "::1" without the brackets, and port 4000.
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            why = "VlsEndpoint: tcp needs an address and a port";
            return std::nullopt;
        }
        e.unix = false;
        e.host = std::string(rest.substr(0, colon));
        if (e.host.size() > 2 && e.host.front() == '[' && e.host.back() == ']') e.host = e.host.substr(1, e.host.size() - 2);
        const std::string_view port = rest.substr(colon + 1);
        int p = 0;
        for (char c : port) {
            // Testing p before the next digit keeps it from overflowing: 999999 stops at the sixth
            // digit, because p is already 99999. A five-digit 70000 gets through the loop and is
            // refused by the range check below.
            if (c < '0' || c > '9' || p > 65535) {
                p = -1;
                break;
            }
            p = p * 10 + (c - '0');
        }
        if (port.empty() || p < 1 || p > 65535) {
            why = "VlsEndpoint: invalid port";
            return std::nullopt;
        }
        e.port = p;
        // The protocol has no authentication: the server must be on this machine.
        if (!isLoopback(e.host)) {
            why = "VlsEndpoint: only a loopback address is allowed";
            return std::nullopt;
        }
        return e;
    }
    why = "VlsEndpoint: expected unix:/path or tcp:127.0.0.1:port";
    return std::nullopt;
}

std::optional<unsigned> parseLinkServerUid(std::string_view text, std::string& why) {
    // With no setting, the server has to run as the same user as the gateway.
    if (text.empty()) return ownUid();
    unsigned long value = 0;
    for (const char c : text) {
        // The largest id taken is 4294967294; the value above it is -1 as an unsigned id and names
        // no user. 4294967295 passes this test at each digit and is refused after the loop.
        if (c < '0' || c > '9' || value > 0xFFFFFFFEul / 10) {
            why = "VlsServerUid: expected a numeric user id";
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 0xFFFFFFFEul) {
        why = "VlsServerUid: expected a numeric user id";
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

// Checks all settings before it connects or starts a process. On failure it returns null with the
// reason in `why`; a server object that could not connect is destroyed here, which also hands a
// process it started to reapProcess().
std::unique_ptr<LinkServer> createLinkServer(std::string_view progId, const LinkServerOptions& options,
                                             std::string& why) {
    if (progId != kLinkServerProgId) {
        why = "no link server registered as " + std::string(progId);
        return nullptr;
    }
    const auto endpoint = parseLinkServerEndpoint(options.endpoint, why);
    if (!endpoint) return nullptr;
    const auto uid = parseLinkServerUid(options.serverUid, why);
    if (!uid) return nullptr;
    auto server = std::make_unique<SocketLinkServer>(options, toEndpoint(*endpoint), endpoint->unix, *uid);
    if (!server->connectFirst(why)) return nullptr;
    return server;
}

}  // namespace quelnet

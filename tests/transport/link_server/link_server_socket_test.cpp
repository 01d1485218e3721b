// The link server over its socket against the simulated server, in-process:
// calls and their results, events on our own thread and none after the
// subscription ends, a lost and regained connection, a silent server, and
// closing during an event flood. Thread tests: labelled for the TSan run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/peer_credentials.h"
#include "tests/support/test_paths.h"
#include "tools/link_server/vls_sim.h"
#include "transport/link_server/link_server_events.h"
#include "transport/link_server/link_server_socket.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

// Records what arrives and on which thread.
class Recorder : public LinkServerEvents {
public:
    void evString(std::uint32_t a, std::uint32_t, const std::string& text) override { note("string " + std::to_string(a) + " " + text); }
    void evDouble(std::uint32_t, std::uint32_t, double) override { note("double"); }
    void evBool(std::uint32_t, std::uint32_t, bool) override { note("bool"); }
    void evRaw(std::uint32_t, std::uint32_t, const OptionalBytes&) override { note("raw"); }
    void evStatus(std::uint32_t, std::uint32_t, std::uint32_t) override { note("status"); }
    void evError(std::uint32_t, std::uint32_t, std::uint32_t) override { note("error"); }
    void evProperty(std::uint32_t, const OptionalBytes&) override { note("property"); }
    void evInit(std::uint32_t flag) override { note("init " + std::to_string(flag)); }
    void evErrorExpMessage(std::uint16_t, std::uint16_t, const ExpMessage&) override { note("errorExpMessage"); }
    void evExpMsg(const std::uint16_t (&v)[7], const OptionalBytes&, const OptionalBytes& data) override {
        note("expmsg " + std::to_string(v[3]) + " " + std::to_string(data.bytes.size()));
    }
    void connectionChanged(bool up) override { note(up ? "up" : "down"); }

    // The handler of `what` waits inside until release() (bounded: 10 s).
    void holdAt(const std::string& what) {
        std::lock_guard g(mutex_);
        held_ = what;
    }
    void release() {
        std::lock_guard g(mutex_);
        held_.clear();
        changed_.notify_all();
    }
    // Notes a step of the test among the events.
    void mark(const std::string& what) { note(what); }

    std::vector<std::string> seen() const {
        std::lock_guard g(mutex_);
        return seen_;
    }
    std::size_t count() const {
        std::lock_guard g(mutex_);
        return seen_.size();
    }
    bool waitFor(const std::string& what, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::find(seen_.begin(), seen_.end(), what) != seen_.end();
        });
    }
    bool onlyOtherThreads(std::thread::id caller) const {
        std::lock_guard g(mutex_);
        return std::find(threads_.begin(), threads_.end(), caller) == threads_.end();
    }

private:
    void note(const std::string& what) {
        std::unique_lock lock(mutex_);
        seen_.push_back(what);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        if (!held_.empty() && what == held_) changed_.wait_for(lock, 10s, [&] { return held_.empty(); });
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> seen_;
    std::vector<std::thread::id> threads_;
    std::string held_;
};

class LinkServerSocket : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.listen("unix:" + dir.file("vls.sock"), error)) << error;
        options.endpoint = sim.endpoint();
        options.log = [this](const std::string& line) {
            std::lock_guard g(logMutex);
            log.push_back(line);
        };
    }
    std::unique_ptr<LinkServer> make() {
        std::string why;
        auto s = createLinkServer(kLinkServerProgId, options, why);
        EXPECT_TRUE(s) << why;
        return s;
    }
    bool logged(const std::string& part) {
        std::lock_guard g(logMutex);
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    test::TempDir dir;
    sim::VlsSim sim;
    LinkServerOptions options;
    std::mutex logMutex;
    std::vector<std::string> log;
};

TEST_F(LinkServerSocket, UnknownProgIdAndNoServerGiveNothing) {
    std::string why;
    EXPECT_FALSE(createLinkServer("Other.Server.1", options, why));
    EXPECT_NE(why.find("Other.Server.1"), std::string::npos);
    LinkServerOptions nowhere = options;
    nowhere.endpoint = "unix:" + dir.file("nobody.sock");
    EXPECT_FALSE(createLinkServer(kLinkServerProgId, nowhere, why));
    nowhere.endpoint = "tcp:10.0.0.1:4711";
    EXPECT_FALSE(createLinkServer(kLinkServerProgId, nowhere, why));
}

// On the unix socket only a server of the accepted user is spoken to; a
// loopback TCP port cannot tell its peer's user.
TEST_F(LinkServerSocket, UnixPeerMustRunAsTheAcceptedUser) {
    const std::string own = std::to_string(ownUid());
    const std::string other = std::to_string(ownUid() + 1);
    sim::VlsSim tcpSim;
    std::string error;
    ASSERT_TRUE(tcpSim.listen("tcp:127.0.0.1:0", error)) << error;
    struct Case {
        const char* what;
        std::string endpoint;
        std::string uid;
        bool accepted;
        const char* why;
    } const cases[] = {
        {"default: the gateway's own user", sim.endpoint(), "", true, ""},
        {"the own user named", sim.endpoint(), own, true, ""},
        {"another user named", sim.endpoint(), other, false, "VlsServerUid"},
        {"not a number", sim.endpoint(), "root", false, "VlsServerUid"},
        {"tcp: no peer user", tcpSim.endpoint(), other, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkServerOptions o = options;
        o.endpoint = c.endpoint;
        o.serverUid = c.uid;
        std::string why;
        auto server = createLinkServer(kLinkServerProgId, o, why);
        EXPECT_EQ(server != nullptr, c.accepted) << why;
        if (!c.accepted) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        } else if (server) {
            EXPECT_FALSE(server->lonId().empty());
        }
    }
    // A refused server got no call.
    EXPECT_EQ(sim.calls().size(), 2u);
}

TEST_F(LinkServerSocket, CallsCarryTheirResults) {
    auto server = make();
    ASSERT_TRUE(server);
    sim.setLonId("01 02 03 04 05 06");
    sim.setWaiting(3);
    sim.setSendResult(5);
    sim.setStopResult(1);
    const ExpMessage m{2, 0, 0, 1, OptionalBytes::of({2, 0, 0, 0, 0, 3, 5, 5, 1, 2, 3, 4, 5, 6}), OptionalBytes{}};
    EXPECT_EQ(server->lonId(), "01 02 03 04 05 06");
    EXPECT_EQ(server->waitingCount(), 3);
    EXPECT_EQ(server->sendExpMessage(m), 5);
    EXPECT_EQ(server->stop(), 1);
    const auto calls = sim.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].member, vls::kSendExpMessage);
    EXPECT_EQ(calls[2].message, m);  // the message arrives as it was given
}

TEST_F(LinkServerSocket, EventsComeOnOurThreadAndNoneAfterUnadvise) {
    Recorder events;  // outlives the server, whose threads deliver to it
    auto server = make();
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->advise(events));
    server->start();  // the simulated server answers with EvInit 1
    ASSERT_TRUE(events.waitFor("init 1", 5s));
    sim.sendEvent(sim::expMsgEvent(0x7F, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    sim.sendEvent(sim::expMsgEvent(0, std::nullopt));
    ASSERT_TRUE(events.waitFor("expmsg 0 0", 5s));
    EXPECT_TRUE(events.waitFor("expmsg 127 6", 0ms));
    EXPECT_TRUE(events.onlyOtherThreads(std::this_thread::get_id()));

    // Events that reached us but still wait behind one being handled when the
    // subscription ends: none of them is delivered once unadvise returned.
    events.holdAt("string 1 first");
    sim.sendEvent(sim::stringEvent(1, 1, "first"));
    ASSERT_TRUE(events.waitFor("string 1 first", 5s));
    sim.sendEvent(sim::stringEvent(1, 1, "queued"));
    EXPECT_EQ(server->lonId(), "01 02 03 04 05 06");  // a round trip: "queued" is with us
    std::thread ending([&] {
        server->unadvise();
        events.mark("unadvised");
    });
    EXPECT_TRUE(sim.waitForCount(vls::kUnadvise, 1, 5s));
    // unadvise may wait for the handler under way (then this wait runs out);
    // one that returns at once must have cut off what is queued behind it.
    events.waitFor("unadvised", 1s);
    events.release();
    ending.join();
    EXPECT_FALSE(events.waitFor("string 1 queued", 500ms) &&
                 [&] {
                     const auto seen = events.seen();
                     return std::find(seen.begin(), seen.end(), "unadvised") <
                            std::find(seen.begin(), seen.end(), "string 1 queued");
                 }())
        << "an event was delivered after unadvise returned";
    EXPECT_EQ(sim.subscribers(), 0u);
    const std::size_t before = events.count();
    // The server no longer sends; nothing that was under way gets through either.
    sim.sendEvent(sim::stringEvent(1, 1, "late"));
    EXPECT_EQ(server->lonId(), "01 02 03 04 05 06");  // a round trip after the event
    EXPECT_EQ(events.count(), before);
}

TEST_F(LinkServerSocket, RefusedAdviseIsReported) {
    Recorder events;
    auto server = make();
    ASSERT_TRUE(server);
    sim.setAdviseRefused(true);
    EXPECT_FALSE(server->advise(events));
}

TEST_F(LinkServerSocket, LostConnectionIsReportedAndTheSessionComesBack) {
    options.reconnectPause = 50ms;
    Recorder events;  // outlives the server, whose threads deliver to it
    auto server = make();
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->advise(events));
    server->start();
    ASSERT_TRUE(events.waitFor("init 1", 5s));

    sim.dropConnections();
    ASSERT_TRUE(events.waitFor("down", 5s));
    ASSERT_TRUE(events.waitFor("up", 5s));
    EXPECT_TRUE(logged("Verbindung zum Link-Server unterbrochen"));
    EXPECT_TRUE(logged("Verbindung zum Link-Server wiederhergestellt"));
    // Subscribed and started again: the server's EvInit and events arrive.
    ASSERT_TRUE(sim.waitForCount(vls::kStart, 2, 5s));
    ASSERT_TRUE(sim.waitForSubscribers(1, 5s));
    sim.sendEvent(sim::stringEvent(2, 0, "back"));
    EXPECT_TRUE(events.waitFor("string 2 back", 5s));
    EXPECT_EQ(server->sendExpMessage({}), 0);
}

TEST_F(LinkServerSocket, EveryCallEndsWithAResult) {
    options.callTimeout = 200ms;
    auto server = make();
    ASSERT_TRUE(server);
    sim.setSilent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server->sendExpMessage({}), LinkServer::kNoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(server->lonId(), "");
    EXPECT_EQ(server->waitingCount(), 0);
    sim.setSilent(false);
    EXPECT_EQ(server->sendExpMessage({}), 0);
}

TEST_F(LinkServerSocket, SilentServerIsLostAndBackWhenItAnswersAgain) {
    options.silenceLimit = 300ms;
    options.reconnectPause = 50ms;
    Recorder events;  // outlives the server, whose threads deliver to it
    auto server = make();
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->advise(events));
    server->start();
    ASSERT_TRUE(events.waitFor("init 1", 5s));

    // The connection stays, the answers stop: a send waits only its own short
    // wait, and the server counts as lost once an answer is overdue.
    sim.setSilent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server->sendExpMessage({}, 5ms, nullptr), LinkServer::kPending);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_TRUE(events.waitFor("down", 5s));
    // Connected anew but still silent: not back, and the loss is said once.
    const std::size_t advises = sim.countOf(vls::kAdvise);
    ASSERT_TRUE(sim.waitForCount(vls::kAdvise, advises + 2, 5s));
    EXPECT_FALSE(events.waitFor("up", 0ms));
    EXPECT_FALSE(logged("wiederhergestellt"));
    {
        std::lock_guard g(logMutex);
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) { return l.find("unterbrochen") != std::string::npos; }),
                  1);
    }

    sim.setSilent(false);
    ASSERT_TRUE(events.waitFor("up", 5s));
    EXPECT_TRUE(logged("Verbindung zum Link-Server wiederhergestellt"));
    ASSERT_TRUE(events.waitFor("init 1", 5s));
    EXPECT_EQ(server->sendExpMessage({}), 0);
}

TEST_F(LinkServerSocket, WaitingCountIsAskedWithoutWaitingAndTheLastAnswerKept) {
    auto server = make();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->lastWaitingCount(), 0);
    sim.setWaiting(4);
    server->askWaitingCount();
    ASSERT_TRUE(sim.waitForCount(vls::kWaitingCount, 1, 5s));
    server->lonId();  // a round trip: the answer to the question is in
    EXPECT_EQ(server->lastWaitingCount(), 4);
    // Not asked again while a question is open; the last answer stays.
    sim.setSilent(true);
    sim.setWaiting(9);
    server->askWaitingCount();
    server->askWaitingCount();
    ASSERT_TRUE(sim.waitForCount(vls::kWaitingCount, 2, 5s));
    EXPECT_EQ(server->lastWaitingCount(), 4);
    sim.setSilent(false);
    server->lonId();
    EXPECT_EQ(sim.countOf(vls::kWaitingCount), 2u);
}

TEST_F(LinkServerSocket, ClosingDuringAnEventFloodIsQuick) {
    options.eventQueueLimit = 256;
    auto server = make();
    ASSERT_TRUE(server);
    // A subscriber that is slow with every event.
    struct Slow : Recorder {
        void evString(std::uint32_t, std::uint32_t, const std::string&) override {
            std::this_thread::sleep_for(1ms);
            ++n;
        }
        std::atomic<int> n{0};
    } events;
    ASSERT_TRUE(server->advise(events));
    sim.flood(200000);
    ASSERT_TRUE([&] {
        for (int i = 0; i < 500 && events.n == 0; ++i) std::this_thread::sleep_for(10ms);
        return events.n > 0;
    }());
    const auto start = std::chrono::steady_clock::now();
    server->unadvise();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(logged("zu viele Ereignisse"));
}

TEST_F(LinkServerSocket, ServerCommandStartsTheServer) {
    // No server at this endpoint until the command starts the simulator there.
    const std::string endpoint = "unix:" + dir.file("started.sock");
    options.endpoint = endpoint;
    options.serverCommand = "\"" + test::buildDir() + "/vls-sim\" " + endpoint + " --quiet --exit-on-disconnect";
    std::string why;
    auto server = createLinkServer(kLinkServerProgId, options, why);
    ASSERT_TRUE(server) << why;
    EXPECT_EQ(server->lonId(), "01 02 03 04 05 06");
    server.reset();  // the simulator ends with the connection
}

}  // namespace
}  // namespace quelnet

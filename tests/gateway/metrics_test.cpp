// The operating counters and their HTTP endpoint, over real loopback sockets:
// which requests are answered how, the request size limit, a client that
// never sends, stop() while connections are open, counters bumped from
// several threads while the endpoint is read.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/metrics.h"
#include "platform/metrics_http.h"
#include "tests/support/free_port.h"
#include "tests/support/http_get.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

// Starts a real endpoint on loopback for each test, with a body that does not change, so the tests
// can compare the response exactly.
class MetricsEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Port 0 lets the system choose a free port, so parallel test runs do not collide; port()
        // then has to report the chosen one, which the clients below connect to.
        ASSERT_TRUE(endpoint.start("127.0.0.1", 0, error)) << error;
        ASSERT_GT(endpoint.port(), 0);
    }

    // The callback supplies the response body. It is 13 bytes long with its newline, the
    // Content-Length expected below.
    MetricsHttpEndpoint endpoint{[] { return std::string("quelnet_up 1\n"); }};
};

// Sends each request over its own exchange and checks status, one header and body. The query
// string does not affect the path match, "/metrics/../etc" is not resolved to another path,
// methods other than GET get 405 with an Allow header, and a request line without a version is a
// 400.
TEST_F(MetricsEndpointTest, OnlyGetOfMetricsIsAnswered) {
    struct Case {
        const char* request;
        const char* status;
        const char* header;  // a header line the response must carry
    };
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 13\r\n"},
        {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n", "Content-Type: text/plain; version=0.0.4"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 ", "Connection: close\r\n"},
        {"GET /metrics/../etc HTTP/1.1\r\n\r\n", "HTTP/1.1 404 ", "Connection: close\r\n"},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 ", "Allow: GET\r\n"},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 ", "Allow: GET\r\n"},
        {"GET /metrics\r\n\r\n", "HTTP/1.1 400 ", "Connection: close\r\n"},
        {"\x16\x03\x01\x02\x01\r\n\r\n", "HTTP/1.1 400 ", "Connection: close\r\n"},
    };
    for (const Case& c : cases) {
        const auto response = test::httpExchange(endpoint.port(), c.request);
        ASSERT_TRUE(response) << c.request;
        // rfind with position 0 only matches at the very start, so this is a prefix test. The
        // error cases stop after the code and leave the reason phrase open.
        EXPECT_EQ(response->rfind(c.status, 0), 0u) << c.request << "\n" << *response;
        EXPECT_NE(response->find(c.header), std::string::npos) << c.request << "\n" << *response;
        const bool ok = std::string(c.status).find("200") != std::string::npos;
        // Checked in both directions: the counters must be in a 200 response and must not leak
        // into an error response.
        EXPECT_EQ(response->find("quelnet_up 1\n") != std::string::npos, ok) << *response;
    }
}

TEST_F(MetricsEndpointTest, AnOversizedRequestIsRefusedAndTheNextOneServed) {
    // Twice the limit and without the blank line that ends a header, so the answer has to come
    // from the size check and not from a completed request.
    const std::string huge = "GET /metrics HTTP/1.1\r\nX: " + std::string(2 * MetricsHttpEndpoint::kMaxRequest, 'a');
    const auto refused = test::httpExchange(endpoint.port(), huge);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->rfind("HTTP/1.1 431 ", 0), 0u) << *refused;
    // A normal request afterwards shows that the refusal ended only that one connection and that
    // the endpoint goes on serving.
    const auto body = test::httpGet(endpoint.port());
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "quelnet_up 1\n");
}

TEST_F(MetricsEndpointTest, StopEndsItsThreadWhileAClientHoldsAConnection) {
    // A client that connects and never sends: its connection is being served when stop() comes.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(endpoint.port()));
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // stop() runs on another thread so that the test can put a limit of five seconds on it instead
    // of blocking in the call itself.
    auto stopped = std::async(std::launch::async, [&] { endpoint.stop(); });
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(endpoint.running());
    // The server side is gone: the client reads the end of the stream (or a reset), not a hang.
    timeval limit{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c = 0;
    // recv gives 0 at the end of the stream and -1 on an error such as a reset; only a received
    // byte would be greater than 0.
    EXPECT_LE(::recv(s, &c, 1, 0), 0);
    ::close(s);
    // Port 0 cannot be connected to, so port 1 takes its place if port() reads 0 after the stop.
    // In either case no response may come back.
    EXPECT_FALSE(test::httpExchange(endpoint.port() == 0 ? 1 : endpoint.port(), "GET /metrics HTTP/1.1\r\n\r\n", 1s));
}

TEST(MetricsEndpoint, StartFailsOnABadAddressOrAPortInUse) {
    MetricsHttpEndpoint first{[] { return std::string(); }};
    std::string error;
    ASSERT_TRUE(first.start("127.0.0.1", 0, error)) << error;
    MetricsHttpEndpoint second{[] { return std::string(); }};
    // The first endpoint is still listening on this port, so the second one cannot bind it and
    // must report why.
    EXPECT_FALSE(second.start("127.0.0.1", first.port(), error));
    EXPECT_FALSE(error.empty());
    // Only a numeric IPv4 address is accepted: a host name is not looked up, and an octet of 256
    // is out of range.
    for (const char* address : {"localhost", "127.0.0.256", ""}) {
        // Cleared on each pass, so that the text checked below comes from this attempt and not
        // from the one before.
        error.clear();
        EXPECT_FALSE(second.start(address, 0, error)) << address;
        EXPECT_NE(error.find("invalid"), std::string::npos) << address << ": " << error;
    }
    EXPECT_FALSE(second.running());
}

// The role of a gateway of a standby pair: absent until set, then with its
// computer as a label (quotes and backslashes escaped) and the time it began.
TEST(MetricsRegistry, TheStandbyRoleIsShownOnceSet) {
    // The registry is shared by the whole process, so counts left by an earlier test have to be
    // cleared before anything is expected of it.
    auto& r = metrics::registry();
    r.reset();
    EXPECT_EQ(r.prometheusText().find("quelnet_standby_role"), std::string::npos);
    r.setStandbyRole("door\"pc\\1", 2, 1766034000);
    const std::string text = r.prometheusText();
    // The computer name is door"pc\1; in the label the quote becomes \" and the backslash \\,
    // which the raw string shows just as the text has it.
    EXPECT_EQ(test::sampleValue(text, R"(quelnet_standby_role{computer="door\"pc\\1"})"), 2);
    EXPECT_EQ(test::sampleValue(text, R"(quelnet_standby_role_since_seconds{computer="door\"pc\\1"})"), 1766034000);
    // A reset takes the series away altogether instead of showing it with the value 0.
    r.reset();
    EXPECT_EQ(r.prometheusText().find("quelnet_standby_role"), std::string::npos);
}

TEST(MetricsRegistry, CountersBumpedFromThreadsWhileScrapedAddUp) {
    auto& r = metrics::registry();
    r.reset();
    // The text is built anew for each request, so the scrapes below read the registry while the
    // workers are changing it.
    MetricsHttpEndpoint endpoint{[] { return metrics::registry().prometheusText(); }};
    std::string error;
    ASSERT_TRUE(endpoint.start("127.0.0.1", 0, error)) << error;

    constexpr int kBumps = 20000;
    // Both workers use channel 3, the LAN, but different devices (0 is qor, 2 is wum), so their
    // telegram counters are separate. The database statement counter is shared: a lost update
    // between the threads would leave it below 2 * 20000 = 40000.
    auto work = [&](std::size_t device) {
        for (int i = 0; i < kBumps; ++i) {
            metrics::bump(r.telegrams(3, device).sent);
            metrics::bump(r.telegrams(3, device).dropped[static_cast<std::size_t>(metrics::Drop::ForeignSender)]);
            metrics::bump(r.dbStatements());
        }
    };
    std::thread a(work, 0), b(work, 2);
    // Only the success of these scrapes is checked, since their values depend on how far the
    // workers have come. Exact values are read after both joins.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(test::httpGet(endpoint.port()));
    a.join();
    b.join();
    metrics::set(r.queueOfTable("E_SEND")->rowsPending, 4);
    metrics::set(r.telegrams(0, 1).offline, 2);

    const auto body = test::httpGet(endpoint.port());
    ASSERT_TRUE(body);
    EXPECT_EQ(test::sampleValue(*body, R"(quelnet_telegrams_sent_total{channel="lan",device="qor"})"), kBumps);
    EXPECT_EQ(test::sampleValue(*body, R"(quelnet_telegrams_sent_total{channel="lan",device="wum"})"), kBumps);
    // A channel that counted nothing still has its series here, with 0; the summary line further
    // down leaves such a channel out.
    EXPECT_EQ(test::sampleValue(*body, R"(quelnet_telegrams_sent_total{channel="gsm",device="qor"})"), 0);
    EXPECT_EQ(test::sampleValue(
                  *body, R"(quelnet_telegrams_dropped_total{channel="lan",device="wum",reason="foreign_sender"})"),
              kBumps);
    EXPECT_EQ(test::sampleValue(*body, "quelnet_db_statements_total"), 2 * kBumps);
    EXPECT_EQ(test::sampleValue(*body, R"(quelnet_queue_rows_pending{queue="e_send"})"), 4);
    EXPECT_EQ(test::sampleValue(*body, R"(quelnet_devices_offline{channel="serial",device="eqor"})"), 2);
    // Every series has its HELP and TYPE lines once.
    for (const char* name : {"quelnet_telegrams_sent_total", "quelnet_telegrams_answered_total",
                             "quelnet_telegrams_repeated_total", "quelnet_telegrams_timed_out_total",
                             "quelnet_telegrams_received_total", "quelnet_telegrams_dropped_total",
                             "quelnet_devices_online", "quelnet_devices_offline", "quelnet_queue_rows_read_total",
                             "quelnet_queue_rows_answered_total", "quelnet_queue_rows_pending",
                             "quelnet_db_statements_total", "quelnet_db_reconnects_total"}) {
        // The space after the name makes the whole name match, so a longer name with the same
        // beginning is not counted as a second TYPE line.
        const std::string type = std::string("# TYPE ") + name + " ";
        const size_t at = body->find(type);
        EXPECT_NE(at, std::string::npos) << name;
        EXPECT_EQ(body->find(type, at + 1), std::string::npos) << name;
    }

    // The summary line: totals, then each channel and device kind that has counted something.
    const std::string line = r.summaryLine();
    // The totals add up both devices, 2 * 20000; the entry for lan/qor below has only its own
    // 20000 sent and 20000 dropped.
    EXPECT_NE(line.find("gesendet=40000 "), std::string::npos) << line;
    EXPECT_NE(line.find("fremd=40000 "), std::string::npos) << line;
    EXPECT_NE(line.find("offen=4 "), std::string::npos) << line;
    EXPECT_NE(line.find("; lan/qor 20000/0/0/0/0/20000"), std::string::npos) << line;
    EXPECT_NE(line.find("; serial/eqor 0/0/0/0/0/0"), std::string::npos) << line;  // two devices offline
    EXPECT_EQ(line.find("gsm/"), std::string::npos) << line;
    // Leaves no counts behind for tests that run later in the same process.
    r.reset();
}

}  // namespace
}  // namespace quelnet

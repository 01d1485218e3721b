/*
 * Serves the metrics text over HTTP from one background thread that runs an asio io_context.
 * Control goes round in a loop: accept takes a connection, serve reads the head and writes the
 * reply that respond builds, and finish cleans up and accepts again. The handlers all run on that
 * one thread, so the state in Server needs no lock. start and stop build and tear down the Server
 * from outside, and stop reaches into it only by posting to the io_context.
 */
#include "platform/metrics_http.h"

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>

#include "platform/thread_name.h"

namespace quelnet {

using asio::ip::tcp;

namespace {

// Covers the whole connection, reading and writing together, so a silent client cannot hold up the
// next one for longer.
constexpr auto kConnectionDeadline = std::chrono::seconds(3);

constexpr const char* kPlainText = "text/plain; charset=utf-8";
// The content type of the Prometheus text format.
constexpr const char* kExposition = "text/plain; version=0.0.4; charset=utf-8";

// Extra headers must each end with their own line break, because the blank line that closes the
// head follows directly.
std::string response(const char* status, std::string_view body, const char* contentType = kPlainText,
                     std::string_view extraHeaders = {}) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: ";
    out += contentType;
    out += "\r\nContent-Length: " + std::to_string(body.size());
    out += "\r\nConnection: close\r\n";
    out += extraHeaders;
    out += "\r\n";
    out += body;
    return out;
}

}  // namespace

// Checks the form first, then the path, then the method, so a POST to another path gets 404 and
// not 405. For "GET /metrics HTTP/1.1" the spaces are at 3 and 12, which gives a target of 8
// characters. A query is cut off before the comparison, so "/metrics?x=1" is served too.
std::string MetricsHttpEndpoint::respond(std::string_view head, const Body& body) {
    const auto lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (lineEnd == std::string_view::npos || sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
        line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0)
        return response("400 Bad Request", "bad request\n");
    const std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find('?'));
    if (target != "/metrics") return response("404 Not Found", "only /metrics is served\n");
    if (method != "GET") return response("405 Method Not Allowed", "only GET is answered\n", kPlainText, "Allow: GET\r\n");
    return response("200 OK", body ? body() : std::string(), kExposition);
}

// Holds all that the pending operations refer to. io is declared before the acceptor, socket and
// timer because they are built on it and must be destroyed before it; body refers to the
// endpoint's own body_.
struct MetricsHttpEndpoint::Server {
    explicit Server(const Body& b) : body(b) {}

    const Body& body;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    tcp::socket socket{io};
    asio::steady_timer deadline{io};
    asio::streambuf request{kMaxRequest};
    std::string reply;
    // Counts connections: a deadline that expired just as its connection
    // ended must not close the next one.
    std::uint64_t connection = 0;

    void accept() {
        acceptor.async_accept(socket, [this](const asio::error_code& ec) {
            // Ends the loop once the acceptor has been closed.
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (ec) {
                accept();
                return;
            }
            serve();
        });
    }

    void serve() {
        deadline.expires_after(kConnectionDeadline);
        deadline.async_wait([this, mine = ++connection](const asio::error_code& ec) {
            if (!ec && mine == connection) {
                asio::error_code ignored;
                socket.close(ignored);  // the pending read or write ends aborted
            }
        });
        asio::async_read_until(socket, request, "\r\n\r\n", [this](const asio::error_code& ec, std::size_t n) {
            // The buffer reached kMaxRequest without a blank line.
            if (ec == asio::error::not_found) {
                reply = response("431 Request Header Fields Too Large", "request too large\n");
            } else if (ec) {
                finish();
                return;
            } else {
                const auto data = request.data();
                // n counts up to and including the blank line; bytes behind it are left out.
                const std::string head(asio::buffers_begin(data), asio::buffers_begin(data) + static_cast<std::ptrdiff_t>(n));
                reply = respond(head, body);
            }
            // The reply is a member because the buffer only points to it and must last until the
            // write ends.
            asio::async_write(socket, asio::buffer(reply), [this](const asio::error_code&, std::size_t) { finish(); });
        });
    }

    void finish() {
        asio::error_code ignored;
        deadline.cancel();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        // Left-over bytes would otherwise be read as the start of the next request.
        request.consume(request.size());
        reply.clear();
        if (acceptor.is_open()) accept();
    }
};

MetricsHttpEndpoint::MetricsHttpEndpoint(Body body) : body_(std::move(body)) {}

MetricsHttpEndpoint::~MetricsHttpEndpoint() { stop(); }

// Stops a running endpoint first. Members are set only after listening has succeeded, so after a
// failure the endpoint is simply not running.
bool MetricsHttpEndpoint::start(const std::string& address, int port, std::string& error) {
    stop();
    if (port < 0 || port > 65535) {
        error = "port " + std::to_string(port) + " out of range";
        return false;
    }
    asio::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        error = "address \"" + address + "\" invalid";
        return false;
    }
    auto server = std::make_unique<Server>(body_);
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    server->acceptor.open(endpoint.protocol(), ec);
    if (!ec) server->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) server->acceptor.bind(endpoint, ec);
    if (!ec) server->acceptor.listen(8, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // Read back from the socket because port 0 lets the system choose.
    port_ = server->acceptor.local_endpoint(ec).port();
    // Queued before the thread starts, since run() returns at once when there is no work.
    server->accept();
    server_ = std::move(server);
    thread_ = std::thread([s = server_.get()] {
        nameThisThread("qn-metrics");
        s->io.run();
    });
    return true;
}

// Must not be called from the body function, as that runs on the thread joined here. The Server is
// destroyed only after the join, when no handler can use it.
void MetricsHttpEndpoint::stop() {
    if (!thread_.joinable()) return;
    asio::post(server_->io, [s = server_.get()] {
        asio::error_code ignored;
        s->acceptor.close(ignored);
        s->deadline.cancel();
        s->socket.close(ignored);
        s->io.stop();
    });
    thread_.join();
    server_.reset();
    port_ = 0;
}

}  // namespace quelnet

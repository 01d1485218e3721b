// libQorLDV-sim: a stand-in for the LON wrapper library, with the interface
// of include/quelnet/ldv_wrapper.h, for the tests and the demo. It has no LON
// interface behind it: what the gateway sends is recorded, and what a LON
// network would deliver is injected by a controller.
//
// The controller connects to the Unix socket named by the environment
// variable QUELNET_LDV_SIM_CONTROL (the library listens there from the moment
// it is loaded; the variant without the service pin at that name + ".nopin") and sends one command per line; every command is answered by
// one line ("ok ..." or "err ..."), `calls` by the recorded calls and "end".
//   reset                      defaults, no registrations, no recorded calls
//   version <text>             the version text of getVersion
//   id <hex bytes>             the LON id of getMyLonIdCall
//   result <call> <n>          result of open, id, send, nm, close (default 1)
//   nm <hex bytes>             the answer bytes setNMConfigCall returns
//   echo <code> <hex bytes>    every sendExpMessageCall delivers this message
//                              on the library's delivery thread and waits for
//                              it (at most 2 s) before it returns; "echo off"
//   msg <code> <hex bytes>     deliver one explicit message
//   pin <hex bytes>            deliver one service-pin record
//   text <text>                deliver one log text
//   flood <count> <period us> <code> <hex bytes>   deliver on a thread of its own
//   floodwait                  wait until the flood has made its count of calls
//   calls                      every call, one line each, then "end"
//   stats                      delivered, refused, open, echo outcomes
// Callbacks are made only on the library's own threads, only after their
// registration and never after closeLdvCall has returned.
//
// Built twice: libQorLDV-sim.so with all nine exports, and
// libQorLDV-sim-nopin.so without registerHandleServicePinCallback.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/quelnet/ldv_wrapper.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, " %02X", p[i]);
        s += b;
    }
    return s;
}

Bytes parseBytes(std::istream& in) {
    Bytes out;
    std::string token;
    while (in >> token) out.push_back(static_cast<std::uint8_t>(std::strtoul(token.c_str(), nullptr, 16) & 0xFF));
    return out;
}

struct Sim {
    // Registrations, the open state and the delivery of callbacks. Held while
    // a callback runs, so closeLdvCall returns only after it has ended.
    std::mutex callbackMutex;
    QuelnetLdvTextCallback text = nullptr;
    void* textContext = nullptr;
    QuelnetLdvServicePinCallback pin = nullptr;
    void* pinContext = nullptr;
    QuelnetLdvExplicitMessageCallback message = nullptr;
    void* messageContext = nullptr;
    bool open = false;

    // Settings and recordings.
    std::mutex stateMutex;
    std::string version = "1.0-sim";
    Bytes id = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    int openResult = 1, idResult = 1, sendResult = 1, nmResult = 1, closeResult = 1;
    Bytes nmAnswer;
    bool echo = false;
    std::uint8_t echoCode = 0;
    Bytes echoData;
    std::vector<std::string> calls;
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> echoDelivered{0};
    std::atomic<std::uint64_t> echoTimedOut{0};

    // The delivery thread for callbacks asked for inside an export.
    std::mutex jobMutex;
    std::condition_variable jobChanged;
    std::deque<std::function<void()>> jobs;
    std::thread delivery;

    std::thread flood;
    std::atomic<bool> floodStop{false};

    std::thread controller;
    std::atomic<bool> stopping{false};
    int listenFd = -1;
    std::string socketPath;

    void record(std::string line) {
        std::lock_guard g(stateMutex);
        calls.push_back(std::move(line));
    }

    bool deliverMessage(std::uint8_t code, const Bytes& data) {
        std::lock_guard g(callbackMutex);
        if (!open || !message) {
            ++refused;
            return false;
        }
        message(messageContext, data.data(), data.size(), code);
        ++delivered;
        return true;
    }
    bool deliverPin(const Bytes& record) {
        std::lock_guard g(callbackMutex);
        if (!open || !pin) {
            ++refused;
            return false;
        }
        pin(pinContext, record.data(), record.size());
        ++delivered;
        return true;
    }
    bool deliverText(const std::string& t) {
        std::lock_guard g(callbackMutex);
        if (!text) {
            ++refused;
            return false;
        }
        text(textContext, t.c_str());
        ++delivered;
        return true;
    }

    void deliveryLoop() {
        std::unique_lock lock(jobMutex);
        while (!stopping) {
            jobChanged.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping || !jobs.empty(); });
            while (!jobs.empty()) {
                auto job = std::move(jobs.front());
                jobs.pop_front();
                lock.unlock();
                job();
                lock.lock();
            }
        }
    }

    // Runs `job` on the delivery thread; false when it did not end within `limit`.
    bool runOnDelivery(std::function<void()> job, std::chrono::milliseconds limit) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard g(jobMutex);
            jobs.push_back([job = std::move(job), done] {
                job();
                *done = true;
            });
        }
        jobChanged.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!*done) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void stopFlood() {
        floodStop = true;
        if (flood.joinable()) flood.join();
        floodStop = false;
    }

    std::string command(const std::string& line, int fd);
    void serve(int fd);
    void controllerLoop();
    void start();
    void stop();
    ~Sim() { stop(); }
};

Sim& sim() {
    static Sim s;
    return s;
}

void writeAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string Sim::command(const std::string& line, int fd) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    auto setResult = [this](const std::string& which, int value) {
        std::lock_guard g(stateMutex);
        if (which == "open") openResult = value;
        else if (which == "id") idResult = value;
        else if (which == "send") sendResult = value;
        else if (which == "nm") nmResult = value;
        else if (which == "close") closeResult = value;
        else return false;
        return true;
    };
    if (verb == "reset") {
        stopFlood();
        {
            std::lock_guard g(callbackMutex);
            text = nullptr;
            pin = nullptr;
            message = nullptr;
            textContext = pinContext = messageContext = nullptr;
            open = false;
        }
        std::lock_guard g(stateMutex);
        version = "1.0-sim";
        id = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
        openResult = idResult = sendResult = nmResult = closeResult = 1;
        nmAnswer.clear();
        echo = false;
        calls.clear();
        delivered = refused = echoDelivered = echoTimedOut = 0;
        return "ok";
    }
    if (verb == "version") {
        std::string v;
        std::getline(in >> std::ws, v);
        std::lock_guard g(stateMutex);
        version = v;
        return "ok";
    }
    if (verb == "id") {
        Bytes b = parseBytes(in);
        std::lock_guard g(stateMutex);
        id = b;
        return "ok";
    }
    if (verb == "result") {
        std::string which;
        int value = 0;
        in >> which >> value;
        return setResult(which, value) ? "ok" : "err unknown call";
    }
    if (verb == "nm") {
        Bytes b = parseBytes(in);
        std::lock_guard g(stateMutex);
        nmAnswer = b;
        return "ok";
    }
    if (verb == "echo") {
        std::string code;
        in >> code;
        std::lock_guard g(stateMutex);
        if (code == "off") {
            echo = false;
            return "ok";
        }
        echo = true;
        echoCode = static_cast<std::uint8_t>(std::strtoul(code.c_str(), nullptr, 16));
        echoData = parseBytes(in);
        return "ok";
    }
    if (verb == "msg") {
        std::string code;
        in >> code;
        const Bytes data = parseBytes(in);
        return deliverMessage(static_cast<std::uint8_t>(std::strtoul(code.c_str(), nullptr, 16)), data) ? "ok delivered"
                                                                                                         : "ok refused";
    }
    if (verb == "pin") {
        return deliverPin(parseBytes(in)) ? "ok delivered" : "ok refused";
    }
    if (verb == "text") {
        std::string t;
        std::getline(in >> std::ws, t);
        return deliverText(t) ? "ok delivered" : "ok refused";
    }
    if (verb == "flood") {
        long count = 0, periodUs = 0;
        std::string code;
        in >> count >> periodUs >> code;
        const Bytes data = parseBytes(in);
        const auto c = static_cast<std::uint8_t>(std::strtoul(code.c_str(), nullptr, 16));
        stopFlood();
        flood = std::thread([this, count, periodUs, c, data] {
            auto next = std::chrono::steady_clock::now();
            for (long i = 0; i < count && !floodStop && !stopping; ++i) {
                deliverMessage(c, data);
                next += std::chrono::microseconds(periodUs);
                std::this_thread::sleep_until(next);
            }
        });
        return "ok";
    }
    if (verb == "floodwait") {
        // The flood ends by its count; closeLdvCall and reset only refuse or stop it.
        if (flood.joinable()) flood.join();
        return "ok";
    }
    if (verb == "calls") {
        std::vector<std::string> copy;
        {
            std::lock_guard g(stateMutex);
            copy = calls;
        }
        for (const auto& c : copy) writeAll(fd, c + "\n");
        return "end";
    }
    if (verb == "stats") {
        bool isOpen;
        {
            std::lock_guard g(callbackMutex);
            isOpen = open;
        }
        return "ok delivered=" + std::to_string(delivered.load()) + " refused=" + std::to_string(refused.load()) +
               " open=" + std::to_string(isOpen ? 1 : 0) + " echo=" + std::to_string(echoDelivered.load()) +
               " echotimeout=" + std::to_string(echoTimedOut.load());
    }
    return "err unknown command";
}

void Sim::serve(int fd) {
    std::string buffer;
    char chunk[512];
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r < 0) return;
        if (r == 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t eol;
        while ((eol = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, eol);
            buffer.erase(0, eol + 1);
            writeAll(fd, command(line, fd) + "\n");
        }
    }
}

void Sim::controllerLoop() {
    while (!stopping) {
        pollfd p{listenFd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (r <= 0) continue;
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        serve(fd);
        ::close(fd);
    }
}

void Sim::start() {
    delivery = std::thread([this] { deliveryLoop(); });
    const char* path = std::getenv("QUELNET_LDV_SIM_CONTROL");
    if (!path || !*path) return;
    socketPath = path;
#ifdef LDV_SIM_NO_SERVICE_PIN
    // The variant may be loaded next to the full library: a socket of its own.
    socketPath += ".nopin";
#endif
    sockaddr_un addr{};
    if (socketPath.size() >= sizeof addr.sun_path) return;
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return;
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socketPath.c_str());
    ::unlink(socketPath.c_str());
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd, 4) != 0) {
        ::close(listenFd);
        listenFd = -1;
        return;
    }
    controller = std::thread([this] { controllerLoop(); });
}

void Sim::stop() {
    stopping = true;
    jobChanged.notify_all();
    if (controller.joinable()) controller.join();
    stopFlood();
    if (delivery.joinable()) delivery.join();
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(socketPath.c_str());
        listenFd = -1;
    }
}

__attribute__((constructor)) void simLoaded() { sim().start(); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void getVersion(const char** version) {
    Sim& s = sim();
    s.record("getVersion");
    std::lock_guard g(s.stateMutex);
    // The text stays valid until the next change by the controller.
    if (version) *version = s.version.c_str();
}

__attribute__((visibility("default"))) int registerAddTextCallback(QuelnetLdvTextCallback callback, void* context) {
    Sim& s = sim();
    s.record("registerAddTextCallback");
    std::lock_guard g(s.callbackMutex);
    s.text = callback;
    s.textContext = context;
    return callback ? 1 : 0;
}

#ifndef LDV_SIM_NO_SERVICE_PIN
__attribute__((visibility("default"))) int registerHandleServicePinCallback(QuelnetLdvServicePinCallback callback,
                                                                           void* context) {
    Sim& s = sim();
    s.record("registerHandleServicePinCallback");
    std::lock_guard g(s.callbackMutex);
    s.pin = callback;
    s.pinContext = context;
    return callback ? 1 : 0;
}
#endif

__attribute__((visibility("default"))) int registerHandleExpliciteMessageCallback(
    QuelnetLdvExplicitMessageCallback callback, void* context) {
    Sim& s = sim();
    s.record("registerHandleExpliciteMessageCallback");
    std::lock_guard g(s.callbackMutex);
    s.message = callback;
    s.messageContext = context;
    return callback ? 1 : 0;
}

__attribute__((visibility("default"))) int openLdvCall(const char* device, int logging) {
    Sim& s = sim();
    s.record(std::string("openLdvCall ") + (device ? device : "(null)") + " " + std::to_string(logging));
    int result;
    {
        std::lock_guard g(s.stateMutex);
        result = s.openResult;
    }
    std::lock_guard g(s.callbackMutex);
    s.open = result != 0;
    return result;
}

__attribute__((visibility("default"))) int getMyLonIdCall(std::uint8_t id[QUELNET_LDV_ID_LENGTH]) {
    Sim& s = sim();
    s.record("getMyLonIdCall");
    std::lock_guard g(s.stateMutex);
    if (!s.idResult) return 0;
    for (std::size_t i = 0; i < QUELNET_LDV_ID_LENGTH; ++i) id[i] = i < s.id.size() ? s.id[i] : 0;
    return s.idResult;
}

__attribute__((visibility("default"))) int sendExpMessageCall(int serviceType, int authentication, int priority,
                                                              const std::uint8_t* address, std::size_t addressLength,
                                                              const std::uint8_t* data, std::size_t dataLength) {
    Sim& s = sim();
    s.record("sendExpMessageCall " + std::to_string(serviceType) + " " + std::to_string(authentication) + " " +
             std::to_string(priority) + " address" + hex(address, addressLength) + " data" + hex(data, dataLength));
    int result;
    bool echo;
    std::uint8_t code;
    Bytes echoData;
    {
        std::lock_guard g(s.stateMutex);
        result = s.sendResult;
        echo = s.echo;
        code = s.echoCode;
        echoData = s.echoData;
    }
    if (echo) {
        // A library that answers from inside the send: the callback runs on the
        // delivery thread while this call waits for it.
        if (s.runOnDelivery([&s, code, echoData] { s.deliverMessage(code, echoData); }, std::chrono::seconds(2)))
            ++s.echoDelivered;
        else
            ++s.echoTimedOut;
    }
    return result;
}

__attribute__((visibility("default"))) int setNMConfigCall(const std::uint8_t* address, std::size_t addressLength,
                                                           const std::uint8_t* data, std::size_t dataLength,
                                                           std::uint8_t* result, std::size_t* resultLength) {
    Sim& s = sim();
    s.record("setNMConfigCall address" + hex(address, addressLength) + " data" + hex(data, dataLength));
    std::lock_guard g(s.stateMutex);
    std::size_t n = 0;
    if (result && resultLength) {
        n = s.nmAnswer.size() < *resultLength ? s.nmAnswer.size() : *resultLength;
        for (std::size_t i = 0; i < n; ++i) result[i] = s.nmAnswer[i];
        *resultLength = n;
    }
    return s.nmResult;
}

__attribute__((visibility("default"))) int closeLdvCall(void) {
    Sim& s = sim();
    s.record("closeLdvCall");
    {
        // Waits for a callback under way; none starts after this.
        std::lock_guard g(s.callbackMutex);
        s.open = false;
        s.text = nullptr;
        s.pin = nullptr;
        s.message = nullptr;
    }
    std::lock_guard g(s.stateMutex);
    return s.closeResult;
}

}  // extern "C"

// The device simulator: its answers, its command line, and the real program
// over UDP on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "tests/support/child_process.h"
#include "tests/support/test_paths.h"
#include "tools/device_sim/device_sim_config.h"
#include "tools/device_sim/device_sim_eqor.h"
#include "tools/device_sim/device_sim_wum.h"
#include "transport/lan/aes_datagram.h"
#include "transport/tlg_parser.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Copies into a vector so that gtest can compare the content and print it when a check fails.
Bytes bytes(const Array& a) { return Bytes(a.begin(), a.end()); }

// ---- answers and options (in-process) ----

TEST(DeviceSimAnswers, AnswerTypeDataAndAddressFollowTheRequest) {
    sim::SimDevice d;
    // The address goes out high byte first, so 0x0105 matches requests that start with 01 05.
    d.address = 0x0105;
    d.gk = 0x04;
    d.statusData = {0x20, 0x01};
    d.hbqData = {0x07};
    d.moduleData = {0x04, 0x11, 0x22};
    // An answer of nullopt means the device must stay silent, which is not the same as an answer
    // without data.
    struct Case {
        Bytes request;
        std::optional<Bytes> answer;
    };
    // An answer repeats the two address bytes and the third byte of the request, changes the type
    // letter and puts the device's own gk in the fifth byte. 'D' brings the status data as 'X'.
    // 'E' brings 'Y', or 'B' with the module data when its first data byte is 02. The last request
    // ends after the type letter, one byte short of a full header, and gets no answer.
    const Case cases[] = {
        {{0x01, 0x05, 0x33, 'D', 0x01, 0x02}, Bytes{0x01, 0x05, 0x33, 'X', 0x04, 0x20, 0x01}},
        {{0x01, 0x05, 0x34, 'E', 0x01}, Bytes{0x01, 0x05, 0x34, 'Y', 0x04, 0x07}},
        {{0x01, 0x05, 0x35, 'E', 0x01, 0x06}, Bytes{0x01, 0x05, 0x35, 'Y', 0x04, 0x07}},
        {{0x01, 0x05, 0x36, 'E', 0x01, 0x02, 0x44}, Bytes{0x01, 0x05, 0x36, 'B', 0x04, 0x04, 0x11, 0x22}},
        {{0x01, 0x05, 0x37, 'G', 0x01, 0x00}, Bytes{0x01, 0x05, 0x37, 'K', 0x04}},
        {{0x01, 0x05, 0x38, 'P', 0x01}, Bytes{0x01, 0x05, 0x38, 'H', 0x04}},
        {{0x01, 0x05, 0x39, 'T', 0x01, 0x24, 0x01, 0x15}, Bytes{0x01, 0x05, 0x39, 'Q', 0x04}},
        {{0x01, 0x05, 0x3A, 'C', 0x01}, Bytes{0x01, 0x05, 0x3A, 'Q', 0x04}},
        // The gateway's acknowledgements and negative answers get none.
        {{0x01, 0x05, 0x3B, 'Q', 0x01}, std::nullopt},
        {{0x01, 0x05, 0x3C, 'N', 0x01, 0x01, 0x02}, std::nullopt},
        {{0x01, 0x05, 0x3D, 'D'}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto answer = sim::answerTelegram(d, c.request);
        ASSERT_EQ(answer.has_value(), c.answer.has_value()) << toHexText(c.request);
        if (answer) {
            EXPECT_EQ(bytes(*answer), *c.answer) << toHexText(c.request);
        }
    }
}

TEST(DeviceSimAnswers, EqorAnswersSwapTheAddressesAndFollowTheRequestType) {
    sim::SimDevice d;
    d.uid = {0x11, 0x22, 0x33, 0x44};
    d.gk = 0x20;
    d.statusData = {0x00, 0x01};
    // AN (the CPU id, last byte first), VON (the gateway), FC, FT, GK 01, DN 01, data.
    auto request = [](std::uint8_t fc, std::uint8_t ft, Bytes data = {}) {
        Bytes t{0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00, fc, ft, 0x01, 0x01};
        t.insert(t.end(), data.begin(), data.end());
        return t;
    };
    // The expected answer has the two four-byte addresses exchanged, the same FC, the device's
    // 0x20 in place of the request's 01, and the same DN.
    auto answer = [](std::uint8_t fc, std::uint8_t ft, Bytes data = {}) {
        Bytes t{0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, fc, ft, 0x20, 0x01};
        t.insert(t.end(), data.begin(), data.end());
        return t;
    };
    struct Case {
        Bytes request;
        int gParts;
        std::vector<Bytes> answers;
    };
    // 'G' depends on gParts: with 3 the device sends two 'A' telegrams numbered 1 and 2 and closes
    // with an 'M' numbered 3, with 0 it sends a single 'K'. The 'Y' and 'B' data come from the
    // device's defaults, as the test sets no values for them.
    const Case cases[] = {
        {request(1, 'D'), 1, {answer(1, 'X', {0x00, 0x01})}},
        {request(2, 'E', {0x00}), 1, {answer(2, 'Y', {0x00, 0x00})}},
        {request(3, 'E', {0x02, 0x44}), 1, {answer(3, 'B', {0x04, 0x00, 0x00})}},
        {request(4, 'v', {0x00}), 1, {answer(4, 'x', {0x00})}},
        {request(5, 'G'), 3, {answer(5, 'A', {1}), answer(5, 'A', {2}), answer(5, 'M', {3, 0xFF, 0xFF, 0, 0})}},
        {request(6, 'G'), 0, {answer(6, 'K')}},
        {request(7, 'P'), 1, {answer(7, 'H')}},
        {request(8, 'L', {0x01}), 1, {answer(8, 'Q')}},
        {request(9, 'Q'), 1, {}},
        {request(10, 'N', {0x01, 0x02}), 1, {}},
        {Bytes{0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00, 11, 'D', 0x01}, 1, {}},  // shorter than a header
    };
    for (const auto& c : cases) {
        // One device serves the whole table, so the part count is set again before each request.
        d.gParts = c.gParts;
        std::vector<Bytes> got;
        for (const auto& a : sim::eqorAnswers(d, c.request)) got.push_back(bytes(a));
        EXPECT_EQ(got, c.answers) << toHexText(c.request);
    }
    // With this switch the answer carries the request's FC plus one, here 0x21 for 0x20.
    d.wrongFc = true;
    EXPECT_EQ(bytes(sim::eqorAnswers(d, request(0x20, 'D')).at(0)), answer(0x21, 'X', {0x00, 0x01}));
    // The request names the device by CPU id and DN.
    d.dn = 1;
    // Request and device must give the same key although the CPU id is stored as 11 22 33 44 and
    // sent as 44 33 22 11; the key is what ties a request to its device.
    EXPECT_EQ(sim::eqorRequestKey(request(1, 'D')), sim::deviceKey(sim::SimProtocol::EQor, d));
}

TEST(DeviceSimAnswers, WumReportAnswersTheStatusRequestOnly) {
    sim::SimDevice d;
    d.address = 0x02;
    d.statusData = {0x00, 0x05};
    // As the parser hands it over: the telegram and its two check bytes.
    const Bytes statusRequest{0x02, 0x01, 0x04, 0x51, 0x12, 0x00, 0x00, 0x00, 0x01, 0x48, 0xE4};
    const auto answers = sim::wumAnswers(d, statusRequest);
    ASSERT_EQ(answers.size(), 1u);
    // The two address bytes are exchanged, the count is 2 for the two status bytes, and 51 12 has
    // become 51 13.
    EXPECT_EQ(bytes(answers[0]), (Bytes{0x01, 0x02, 0x02, 0x51, 0x13, 0x00, 0x05}));
    Bytes frame(wumFrameCapacity(answers[0].size()));
    // The buffer is first made as large as a frame can get, then cut to what was built. The frame
    // here is one leading 02, the seven telegram bytes and two check bytes, 10 in total.
    frame.resize(buildWumFrame(answers[0].span(), frame));
    EXPECT_EQ(frame, (Bytes{0x02, 0x01, 0x02, 0x02, 0x51, 0x13, 0x00, 0x05, 0xC8, 0x01}));
    // A request with 51 31 instead of 51 12 gets no answer, and neither does one that breaks off
    // after four bytes.
    EXPECT_TRUE(sim::wumAnswers(d, Bytes{0x02, 0x01, 0x00, 0x51, 0x31, 0x00, 0x00}).empty());
    EXPECT_TRUE(sim::wumAnswers(d, Bytes{0x02, 0x01, 0x00, 0x51}).empty());
}

TEST(DeviceSimOptions, EqorAndWumDeviceNames) {
    sim::SimOptions o;
    std::string error;
    bool help = false;
    // The first --device stands before --protocol, so a device name can be interpreted only once
    // the whole command line has been seen. The delay follows the name as its last part:
    // 11:22:33:44:01:100 is device 11:22:33:44:01 with 100 ms.
    ASSERT_TRUE(sim::parseOptions({"--device", "11:22:33:44:01:x=00 01:g=3", "--protocol", "eqor", "--device",
                                   "11:22:33:44:02:gk=21", "--wrong-fc", "11:22:33:44:02", "--late",
                                   "11:22:33:44:01:100"},
                                  o, error, help))
        << error;
    EXPECT_EQ(o.protocol, sim::SimProtocol::EQor);
    ASSERT_EQ(o.devices.size(), 2u);
    EXPECT_EQ(o.devices[0].gk, 0x20);  // an EQor device's own type code, not the gateway's 01
    EXPECT_EQ(o.devices[0].gParts, 3);
    EXPECT_EQ(o.devices[0].lateMs, 100);
    EXPECT_EQ(o.devices[1].gk, 0x21);
    EXPECT_TRUE(o.devices[1].wrongFc);
    EXPECT_EQ(sim::deviceName(o.protocol, o.devices[1]), "11:22:33:44:02");

    sim::SimOptions w;
    ASSERT_TRUE(sim::parseOptions({"--protocol", "wum", "--device", "02:x=00 05", "--never-answer", "02"}, w, error,
                                  help))
        << error;
    ASSERT_EQ(w.devices.size(), 1u);
    EXPECT_EQ(w.devices[0].address, 0x02);
    EXPECT_TRUE(w.devices[0].neverAnswer);

    // The refused lines are an unknown protocol, a name without its sub-device part, the same
    // device twice, a device range under EQor, a second Wum device, and a Wum address longer than
    // one byte.
    const std::vector<std::vector<std::string>> bad = {
        {"--protocol", "lon"},
        {"--protocol", "eqor", "--device", "11:22:33:44"},
        {"--protocol", "eqor", "--device", "11:22:33:44:01", "--device", "11:22:33:44:01"},
        {"--protocol", "eqor", "--devices", "11:22:33:44:01:3"},
        {"--protocol", "wum", "--device", "02", "--device", "03"},  // one Wum device per port
        {"--protocol", "wum", "--device", "0203"},
    };
    for (const auto& args : bad) {
        sim::SimOptions ignored;
        EXPECT_FALSE(sim::parseOptions(args, ignored, error, help)) << args.back();
    }
}

TEST(DeviceSimOptions, DevicesAndSwitches) {
    sim::SimOptions o;
    std::string error;
    bool help = false;
    // --late names 00:07 before the --device that creates it, so switches are applied after the
    // devices exist. A switch for a device that is never created is an error, as the refused lines
    // below show.
    ASSERT_TRUE(sim::parseOptions({"--late", "00:07:250", "--port", "0", "--device", "00:05:gk=2B:x=02 20 01",
                                   "--devices", "01:00:3:port=10002", "--device", "00:07", "--never-answer",
                                   "01:01", "--aes-len", "16", "--aes-key", "00 11"},
                                  o, error, help))
        << error;
    EXPECT_FALSE(help);
    // A device's own port joins the list next to the general one.
    EXPECT_EQ(o.ports, (std::vector<std::uint16_t>{0, 10002}));
    // Devices keep command line order with the range expanded in place: 00:05, then 01:00, 01:01
    // and 01:02, then 00:07. So index 2 is 01:01 and index 4 is 00:07.
    ASSERT_EQ(o.devices.size(), 5u);
    EXPECT_EQ(o.devices[0].gk, 0x2B);
    EXPECT_EQ(bytes(o.devices[0].statusData), (Bytes{0x02, 0x20, 0x01}));
    EXPECT_EQ(o.devices[3].address, 0x0102);
    EXPECT_EQ(o.devices[3].port, 10002);
    EXPECT_TRUE(o.devices[2].neverAnswer);
    EXPECT_EQ(o.devices[4].lateMs, 250);

    // Among the refused values, FF:FF:2 would run past the highest two-byte address, 70000 does
    // not fit a port number, x=1 is half a byte, and --aes-len comes without a key.
    const std::vector<std::vector<std::string>> bad = {
        {"--device", "0005"},         {"--device", "00:05:gk=XYZ"}, {"--device", "00:05:x=1"},
        {"--late", "00:05:100"},      {"--device", "00:05", "--device", "00:05"},
        {"--devices", "FF:FF:2"},     {"--port", "70000"},          {"--aes-len", "16"},
        {"--bad-check", "00:05:1"},   {"--what"},                   {"--port"},
    };
    for (const auto& args : bad) {
        sim::SimOptions ignored;
        EXPECT_FALSE(sim::parseOptions(args, ignored, error, help)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

// ---- the program over UDP ----

// A UDP socket on 127.0.0.1 standing in for the gateway's listener.
class GatewaySocket {
public:
    GatewaySocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left at 0, so the system picks a free one and the simulator answers to the
        // address it sees. EXPECT is used because gtest's ASSERT macros return from the function,
        // which a constructor does not allow.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~GatewaySocket() { ::close(fd_); }
    // The object owns the descriptor and closes it in the destructor; a copy would close it a
    // second time.
    GatewaySocket(const GatewaySocket&) = delete;
    GatewaySocket& operator=(const GatewaySocket&) = delete;

    // The port is given in host order and converted here. A failed ASSERT leaves only this
    // function, so the calling test goes on to its next receive.
    void sendTo(std::uint16_t port, const Bytes& datagram) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(datagram.size()));
    }
    // One datagram within `wait`, with the sender's address text.
    std::optional<Bytes> receive(std::chrono::milliseconds wait, std::string* from = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        // Silence for the whole wait gives nullopt, which is how the tests state that no answer
        // came. The socket is never connected, so datagrams from any sender are accepted.
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
        // recvfrom cuts a longer datagram to the buffer size, so an answer must stay within 4096
        // bytes to be seen whole.
        Bytes buf(4096);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        if (from) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
            *from = text;
        }
        return buf;
    }

private:
    int fd_ = -1;
};

// The builder writes into a buffer of the largest possible size and returns the real frame length,
// to which the buffer is cut.
Bytes qorFrame(const Bytes& telegram) {
    Bytes out(qorFrameCapacity(telegram.size()));
    out.resize(buildQorFrame(telegram, out));
    return out;
}

// Runs a datagram's bytes through the Qor receive parser.
std::vector<ParsedFrame> parseQor(const Bytes& datagram, std::vector<Bytes>& telegrams) {
    std::vector<ParsedFrame> events;
    TlgParser parser([&](const ParsedFrame& f) {
        // Events and telegrams grow together, one entry per parsed frame whatever its kind. The
        // telegram bytes are copied because the parser may reuse its own. New telegrams are
        // appended, so callers that reuse the vector clear it first.
        events.push_back(f);
        telegrams.emplace_back(f.telegram.begin(), f.telegram.end());
    });
    parser.telegrammWatch(datagram);
    return events;
}

// The simulator program with the given arguments, its port read from "ready".
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args) {
        // Port 0 lets the system choose, so several simulators can run at once; the chosen port is
        // then taken from the output. The caller's arguments follow these.
        args.insert(args.begin(), {test::buildDir() + "/qor_device_sim", "--port", "0"});
        child_ = std::make_unique<test::ChildProcess>(args);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!ready_ && std::chrono::steady_clock::now() < deadline) {
            const std::string& out = child_->output();
            const auto at = out.find("ready 127.0.0.1:");
            // Output can arrive in pieces. Waiting for the line end makes sure that the port
            // number is complete before it is read.
            if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::stoi(out.substr(at + 16)));
                ready_ = true;
            } else if (!child_->waitForOutput("\n", 100ms) && child_->waitExit(0ms) != -1) {
                // The program has ended without reporting its port, so further waiting is
                // pointless. ready() stays false, and the tests assert on it before they use the
                // port.
                break;
            }
        }
    }
    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }
    test::ChildProcess& child() { return *child_; }

private:
    std::unique_ptr<test::ChildProcess> child_;
    bool ready_ = false;
    std::uint16_t port_ = 0;
};

// Sends a request frame and reads one answer's telegram (checked by the parser).
std::optional<Bytes> exchange(const GatewaySocket& gw, std::uint16_t port, const Bytes& request,
                              std::chrono::milliseconds wait = 3s) {
    // Gives nullopt for silence, for a frame that fails its check and for a datagram with more or
    // fewer than one frame. The answer is not matched to the request here; the caller compares the
    // whole telegram, FC included.
    gw.sendTo(port, qorFrame(request));
    const auto datagram = gw.receive(wait);
    if (!datagram) return std::nullopt;
    std::vector<Bytes> telegrams;
    const auto events = parseQor(*datagram, telegrams);
    if (events.size() != 1 || events[0].kind != ParsedKind::Telegram) return std::nullopt;
    return telegrams[0];
}

TEST(DeviceSimProgram, AnswersCommandsAndStatusRequestsAndLogsWhatItGot) {
    // Each device carries a different behaviour, so one run of the program covers them side by
    // side. Devices without a gk setting answer with 01 and three zero status bytes.
    SimProcess sim({"--device", "00:05:gk=04:x=02 20 01", "--device", "00:06", "--never-answer", "00:06",
                    "--device", "00:07", "--late", "00:07:400", "--device", "00:08", "--bad-check", "00:08",
                    "--device", "00:09", "--foreign", "00:09", "--exit-on-eof"});
    ASSERT_TRUE(sim.ready()) << sim.child().output() << sim.child().errors();
    GatewaySocket gw;

    // A command is acknowledged with 'Q' from the device, with the command's FC.
    EXPECT_EQ(exchange(gw, sim.port(), {0x00, 0x05, 0x11, 0x4C, 0x01, 0x01, 0x10}),
              (Bytes{0x00, 0x05, 0x11, 'Q', 0x04}));
    EXPECT_TRUE(sim.child().waitForOutput("rx 00:05 00 05 11 4C 01 01 10\n", 2s));
    // A status request gets the status telegram.
    EXPECT_EQ(exchange(gw, sim.port(), {0x00, 0x05, 0x12, 'D', 0x01, 0x02}),
              (Bytes{0x00, 0x05, 0x12, 'X', 0x04, 0x02, 0x20, 0x01}));
    EXPECT_EQ(exchange(gw, sim.port(), {0x00, 0x05, 0x13, 'E', 0x01}), (Bytes{0x00, 0x05, 0x13, 'Y', 0x04, 0x00, 0x00}));
    // The gateway's acknowledgement is not answered.
    gw.sendTo(sim.port(), qorFrame({0x00, 0x05, 0x12, 'Q', 0x01}));
    // The log line proves that the frame arrived, so the silence checked next is the device's
    // decision and not a lost datagram. 'Q' shows as 51 in the hex text.
    EXPECT_TRUE(sim.child().waitForOutput("rx 00:05 00 05 12 51 01\n", 2s));
    EXPECT_FALSE(gw.receive(300ms));

    // Never answer: received, logged, no answer.
    gw.sendTo(sim.port(), qorFrame({0x00, 0x06, 0x14, 'D', 0x01}));
    EXPECT_TRUE(sim.child().waitForOutput("rx 00:06 00 06 14 44 01\n", 2s));
    EXPECT_FALSE(gw.receive(500ms));

    // Late: nothing at first, then the answer.
    gw.sendTo(sim.port(), qorFrame({0x00, 0x07, 0x15, 'D', 0x01}));
    // 150 ms lies well inside the 400 ms delay set for 00:07, so nothing may have come yet.
    EXPECT_FALSE(gw.receive(150ms));
    const auto late = gw.receive(3s);
    ASSERT_TRUE(late);
    std::vector<Bytes> telegrams;
    parseQor(*late, telegrams);
    EXPECT_EQ(telegrams, (std::vector<Bytes>{{0x00, 0x07, 0x15, 'X', 0x01, 0x00, 0x00, 0x00}}));

    // Wrong check: a frame arrives and the Qor parser rejects it.
    gw.sendTo(sim.port(), qorFrame({0x00, 0x08, 0x16, 'D', 0x01}));
    const auto bad = gw.receive(3s);
    ASSERT_TRUE(bad);
    telegrams.clear();
    const auto events = parseQor(*bad, telegrams);
    ASSERT_EQ(events.size(), 1u);
    // The damaged frame must still be reported as one event. An exchange() call could not tell it
    // from silence, so the datagram is parsed here.
    EXPECT_EQ(events[0].kind, ParsedKind::BadCheck);

    // Foreign: the answer comes from the other loopback address.
    gw.sendTo(sim.port(), qorFrame({0x00, 0x09, 0x17, 'D', 0x01}));
    std::string from;
    const auto foreign = gw.receive(3s, &from);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(from, "127.0.0.2");
    telegrams.clear();
    parseQor(*foreign, telegrams);
    EXPECT_EQ(telegrams, (std::vector<Bytes>{{0x00, 0x09, 0x17, 'X', 0x01, 0x00, 0x00, 0x00}}));

    // An address no device has.
    gw.sendTo(sim.port(), qorFrame({0x00, 0x0A, 0x18, 'D', 0x01}));
    EXPECT_TRUE(sim.child().waitForOutput("unknown 00:0A\n", 2s));
    EXPECT_FALSE(gw.receive(200ms));

    // Unsolicited status on request: to the last sender, then polled answers carry it too.
    sim.child().write("status 00:05 02 00 80\n");
    // No request has been sent for this one, and the expected telegram carries 00 where an answer
    // repeats the request's FC. The simulator knows where to send it from the earlier datagrams of
    // this socket.
    const auto pushed = gw.receive(3s);
    ASSERT_TRUE(pushed);
    telegrams.clear();
    parseQor(*pushed, telegrams);
    EXPECT_EQ(telegrams, (std::vector<Bytes>{{0x00, 0x05, 0x00, 'X', 0x04, 0x02, 0x00, 0x80}}));
    // The pushed data 02 00 80 has replaced the 02 20 01 from the command line, so a later poll
    // must bring the new value.
    EXPECT_EQ(exchange(gw, sim.port(), {0x00, 0x05, 0x19, 'D', 0x01, 0x02}),
              (Bytes{0x00, 0x05, 0x19, 'X', 0x04, 0x02, 0x00, 0x80}));

    // Switches change at run time.
    sim.child().write("set 00:06 normal\n");
    // Commands come in over standard input and requests over UDP, with no order between the two.
    // Waiting for "ok" makes sure the switch is in force before the next request is sent.
    EXPECT_TRUE(sim.child().waitForOutput("ok set 00:06 normal\n", 2s));
    EXPECT_EQ(exchange(gw, sim.port(), {0x00, 0x06, 0x1A, 'G', 0x01}), (Bytes{0x00, 0x06, 0x1A, 'K', 0x01}));
    sim.child().write("set 00:05 never\n");
    EXPECT_TRUE(sim.child().waitForOutput("ok set 00:05 never\n", 2s));
    gw.sendTo(sim.port(), qorFrame({0x00, 0x05, 0x1B, 'D', 0x01}));
    EXPECT_FALSE(gw.receive(400ms));

    // End of input ends the program.
    sim.child().closeStdin();
    EXPECT_EQ(sim.child().waitExit(5s), 0);
}

TEST(DeviceSimProgram, AesWrappedDatagrams) {
    const char* key = "5C 0E 21 9A 77 03 B4 E8 10 02 CD 4F 66 91 3A F0 08 7D 29 C3 5E A1 44 B7";
    SimProcess sim({"--device", "00:05:gk=02", "--aes-len", "24", "--aes-key", key});
    ASSERT_TRUE(sim.ready()) << sim.child().output() << sim.child().errors();
    const auto aes = makeLanAesSettings(1, 24, key);
    ASSERT_TRUE(aes.usable());
    GatewaySocket gw;
    for (const Bytes& request : {Bytes{0x00, 0x05, 0x21, 'D', 0x01}, Bytes{0x00, 0x05, 0x22, 0x4C, 0x01, 0x10}}) {
        const Bytes frame = qorFrame(request);
        Bytes datagram(kMaxDatagramSize);
        // The Qor frame is built first and then encrypted as a whole; the answer is taken apart in
        // the opposite order, decrypted and then parsed.
        datagram.resize(encryptDatagram(aes, frame, datagram));
        gw.sendTo(sim.port(), datagram);
        const auto answer = gw.receive(3s);
        ASSERT_TRUE(answer);
        // A vector of 24 bytes and a padded part in multiples of 24 leave the two length bytes as
        // remainder.
        EXPECT_EQ(answer->size() % 24, 2u);
        Bytes plain(answer->size());
        plain.resize(decryptDatagram(aes, *answer, plain));
        std::vector<Bytes> telegrams;
        parseQor(plain, telegrams);
        // The status request brings 'X' with the default three zero bytes, the command 0x4C brings
        // the bare 'Q'.
        const Bytes expected = request[3] == 'D' ? Bytes{0x00, 0x05, 0x21, 'X', 0x02, 0x00, 0x00, 0x00}
                                                 : Bytes{0x00, 0x05, 0x22, 'Q', 0x02};
        EXPECT_EQ(telegrams, std::vector<Bytes>{expected});
    }
    // A plain frame is no AES datagram: dropped.
    gw.sendTo(sim.port(), qorFrame({0x00, 0x05, 0x23, 'D', 0x01}));
    // The drop is awaited in the log first, so the silence afterwards cannot come from a datagram
    // still under way.
    EXPECT_TRUE(sim.child().waitForOutput("drop aes 10\n", 2s));
    EXPECT_FALSE(gw.receive(300ms));

    // Standard input stays open here, so the signal is what ends the program, and it must still
    // exit with status 0.
    sim.child().signal(SIGTERM);
    EXPECT_EQ(sim.child().waitExit(5s), 0);
}

// A thousand devices on one port: every request answered by its device.
TEST(DeviceSimProgram, ThousandDevicesOnOnePort) {
    SimProcess sim({"--devices", "10:00:1000:gk=02", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.child().output() << sim.child().errors();
    GatewaySocket gw;
    std::vector<bool> answered(1000);
    std::size_t count = 0;
    // Sending in batches keeps at most 100 answers outstanding. UDP drops datagrams when a socket
    // buffer is full, and a thousand at once could lose some.
    for (int batch = 0; batch < 10; ++batch) {
        for (int k = 0; k < 100; ++k) {
            const int n = batch * 100 + k;
            // Device n has the address 0x1000 + n: for n = 999 the bytes are 13 E7.
            const auto hi = static_cast<std::uint8_t>(0x10 + (n >> 8)), lo = static_cast<std::uint8_t>(n & 0xFF);
            // The low byte of n also serves as FC, so an answer can be checked against the device
            // it claims to come from.
            gw.sendTo(sim.port(), qorFrame({hi, lo, static_cast<std::uint8_t>(n), 'D', 0x01}));
        }
        for (int k = 0; k < 100; ++k) {
            const auto datagram = gw.receive(3s);
            ASSERT_TRUE(datagram) << "batch " << batch << " answer " << k;
            std::vector<Bytes> telegrams;
            parseQor(*datagram, telegrams);
            ASSERT_EQ(telegrams.size(), 1u);
            const Bytes& t = telegrams[0];
            // Five header bytes and the three default status bytes.
            ASSERT_EQ(t.size(), 8u);
            // Takes n back out of the address: 13 E7 gives 3 * 256 + 231 = 999. Answers may come
            // in any order within a batch, so the loop counter k cannot be used.
            const int n = ((t[0] - 0x10) << 8) | t[1];
            ASSERT_LT(n, 1000);
            EXPECT_EQ(t[2], static_cast<std::uint8_t>(n));
            EXPECT_EQ(t[3], 'X');
            // A device is counted once however often it answers. Exactly 1000 datagrams are read,
            // so a final count of 1000 means one answer from each device.
            if (!answered[static_cast<std::size_t>(n)]) ++count;
            answered[static_cast<std::size_t>(n)] = true;
        }
    }
    EXPECT_EQ(count, 1000u);
}

// Same pattern as qorFrame: the largest size first, then the length really built.
Bytes eqorFrame(const Bytes& telegram) {
    Bytes out(eqorFrameCapacity(telegram.size()));
    out.resize(buildEqorFrame(telegram, out));
    return out;
}

// The telegrams of a datagram by the EQor receive parser; BadCheck frames as empty telegrams.
std::vector<Bytes> parseEqor(const Bytes& datagram) {
    std::vector<Bytes> telegrams;
    TlgEParser parser([&](const ParsedFrame& f) {
        // A rejected frame still takes its place in the result as an empty telegram, so a caller
        // can tell a bad frame from no frame.
        telegrams.push_back(f.kind == ParsedKind::Telegram ? Bytes(f.telegram.begin(), f.telegram.end()) : Bytes{});
    });
    parser.telegrammWatch(datagram);
    return telegrams;
}

TEST(DeviceSimProgram, EqorDevicesOverUdp) {
    SimProcess sim({"--protocol", "eqor", "--device", "11:22:33:44:01:x=00 01:g=2", "--device", "11:22:33:44:02",
                    "--bad-check", "11:22:33:44:02", "--exit-on-eof"});
    ASSERT_TRUE(sim.ready()) << sim.child().output() << sim.child().errors();
    GatewaySocket gw;
    // The device 11:22:33:44:01 as it is addressed on the line: the CPU id with its last byte
    // first, the gateway's address, FC 01, type, 01, and DN 01 at the end.
    const Bytes status{0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00, 0x01, 'D', 0x01, 0x01};
    gw.sendTo(sim.port(), eqorFrame(status));
    auto datagram = gw.receive(3s);
    ASSERT_TRUE(datagram);
    // Compared byte for byte, without the parser: 10 01 opens the frame, the 14 telegram bytes
    // follow, 10 04 closes it and two more bytes end the datagram. 0x58 is 'X'.
    EXPECT_EQ(*datagram, (Bytes{0x10, 0x01, 0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x01, 0x58, 0x20, 0x01,
                                0x00, 0x01, 0x10, 0x04, 0xCE, 0x62}));
    EXPECT_TRUE(sim.child().waitForOutput("rx 11:22:33:44:01 44 33 22 11 01 00 00 00 01 44 01 01\n", 2s));

    // 'G' in two parts: two datagrams, the last an 'M'.
    gw.sendTo(sim.port(), eqorFrame({0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00, 0x02, 'G', 0x01, 0x01}));
    std::string types;
    for (int i = 0; i < 2; ++i) {
        datagram = gw.receive(3s);
        ASSERT_TRUE(datagram);
        const auto t = parseEqor(*datagram);
        ASSERT_EQ(t.size(), 1u);
        ASSERT_GE(t[0].size(), 12u);
        // Offset 9 is the type letter, after eight address bytes and the FC. Collecting the
        // letters also checks the order, 'A' before 'M'.
        types += static_cast<char>(t[0][9]);
    }
    EXPECT_EQ(types, "AM");

    // Sub-device 2 answers with a wrong check; after "set ... wrong-fc" with FC + 1.
    gw.sendTo(sim.port(), eqorFrame({0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00, 0x03, 'L', 0x01, 0x02}));
    datagram = gw.receive(3s);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(parseEqor(*datagram), std::vector<Bytes>{Bytes{}});
    // The next answer must pass the parser again, so the new switch takes the place of the wrong
    // check and is not added to it. Its FC is 05 for the request's 04.
    sim.child().write("set 11:22:33:44:02 wrong-fc\n");
    EXPECT_TRUE(sim.child().waitForOutput("ok set 11:22:33:44:02 wrong-fc\n", 2s));
    gw.sendTo(sim.port(), eqorFrame({0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00, 0x04, 'L', 0x01, 0x02}));
    datagram = gw.receive(3s);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(parseEqor(*datagram),
              std::vector<Bytes>{Bytes({0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x05, 'Q', 0x20, 0x02})});

    // Another CPU id is no device of the simulator.
    gw.sendTo(sim.port(), eqorFrame({0x45, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x00, 0x05, 'D', 0x01, 0x01}));
    EXPECT_TRUE(sim.child().waitForOutput("unknown 11:22:33:45:01\n", 2s));
    EXPECT_FALSE(gw.receive(200ms));

    sim.child().closeStdin();
    EXPECT_EQ(sim.child().waitExit(5s), 0);
}

TEST(DeviceSimProgram, BadSettingsAreRefused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--aes-len", "20", "--aes-key", "00"},
          std::vector<std::string>{"--aes-len", "16", "--aes-key", "00 11"},
          std::vector<std::string>{"--bind", "not-an-address"}}) {
        // Port 0 keeps the refusal from being caused by a port already in use; the setting under
        // test is added behind it.
        std::vector<std::string> argv = {test::buildDir() + "/qor_device_sim", "--port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ChildProcess child(argv);
        EXPECT_NE(child.waitExit(5s), 0) << args[0];
        // Besides the exit status, the program has to explain the refusal on its error output.
        EXPECT_FALSE(child.errors().empty());
    }
}

}  // namespace
}  // namespace quelnet

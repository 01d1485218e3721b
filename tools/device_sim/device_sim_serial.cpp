/*
 * Runs simulated Qor and EQor devices on one serial line until told to stop. The command line is
 * split into the serial options and the rest, which parseOptions reads. SerialSim::run then opens
 * the port and feeds what it reads to a SerialStream, whose callback onFrame puts framed answers
 * into replies_; run writes them once the feed returns. A second thread watches standard input,
 * and both it and the signal handlers end the run through stop().
 */
#include "tools/device_sim/device_sim_serial.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <thread>

#include "platform/serial_port.h"
#include "telegram/device_address.h"
#include "telegram/eqor_telegram.h"
#include "telegram/frame.h"
#include "telegram/hex_text.h"
#include "transport/serial/serial_stream.h"

namespace quelnet::sim {

namespace {
using namespace std::chrono_literals;

// Reads an argument such as 11223344:gk=2A:never into uid " 11 22 33 44", gk 0x2A and neverAnswer.
// The fields after the id may come in any order. An unknown field fails the whole argument, and d
// may then be partly filled.
bool parseEqorDevice(std::string_view text, SimEqorDevice& d) {
    const std::size_t colon = text.find(':');
    const std::string_view id = text.substr(0, colon);
    if (id.size() != 8 || id.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return false;
    d.uid.clear();
    for (std::size_t i = 0; i < 8; i += 2) d.uid += " " + std::string(id.substr(i, 2));
    std::string_view rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    while (!rest.empty()) {
        const std::size_t next = rest.find(':');
        const std::string_view field = rest.substr(0, next);
        if (field == "never") d.neverAnswer = true;
        else if (field.starts_with("gk=") && field.size() == 5) {
            const auto r = std::from_chars(field.data() + 3, field.data() + 5, d.gk, 16);
            // Both characters must be used up: 2G stops after the 2 and is refused.
            if (r.ec != std::errc() || r.ptr != field.data() + 5) return false;
        } else {
            return false;
        }
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    }
    return true;
}

// Signal handlers cannot capture, so they reach the running simulator through this pointer.
std::atomic<SerialSim*> g_running{nullptr};
}  // namespace

// The caller has to check error first: a text there means bad arguments, whether or not options
// come back. Nothing returned with an empty error means that no serial line was asked for. args is
// replaced only on success.
std::optional<SerialSimOptions> takeSerialOptions(std::vector<std::string>& args, std::string& error) {
    SerialSimOptions out;
    std::vector<std::string> rest;
    bool serial = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--serial" || args[i] == "--eqor") {
            if (i + 1 >= args.size()) {
                error = args[i] + " needs a value";
                return out;
            }
            if (args[i] == "--serial") {
                serial = true;
                out.path = args[++i];
            } else {
                SimEqorDevice d;
                if (!parseEqorDevice(args[++i], d)) {
                    error = "bad EQor device '" + args[i] + "'";
                    return out;
                }
                out.eqor.push_back(d);
            }
            continue;
        }
        rest.push_back(args[i]);
    }
    if (!serial) {
        if (!out.eqor.empty()) error = "--eqor needs --serial";
        return std::nullopt;
    }
    args = std::move(rest);
    return out;
}

// Turns the request round: its source becomes the reply's address and its destination the reply's
// source. Only the type code comes from the device, so the caller must have matched the CPU id
// already.
std::optional<Array> eqorAnswer(const SimEqorDevice& device, std::span<const std::uint8_t> request) {
    const EQorTelegram asked(Array(request.data(), request.size()));
    if (asked.size() < 12 || asked.isType('Q') || asked.isType('N')) return std::nullopt;
    EQorTelegram reply('Q');
    reply.setAddress(asked.sourceBytes());
    reply.setSource(asked.destinationBytes());
    reply.setFC(static_cast<std::uint8_t>(asked.getFC()));
    reply.setGK(device.gk);
    reply.setDN(static_cast<std::uint8_t>(asked.getDN()));
    return reply.bytes();
}

SerialSim::SerialSim(SerialSimOptions options, Output output)
    : options_(std::move(options)), output_(std::move(output)) {}

// Runs inside stream.feed, so answers are queued in replies_ and not written here. Bad frames are
// reported even when quiet is set.
void SerialSim::onFrame(Protocol protocol, const ParsedFrame& f) {
    const bool quiet = options_.qor.quiet;
    if (f.kind != ParsedKind::Telegram) {
        output_((f.kind == ParsedKind::BadCheck ? "bad check" : "bad too-long") + toHexText(f.frame));
        return;
    }
    std::optional<Array> answer;
    if (protocol == Protocol::Qor) {
        if (f.telegram.size() < 2) return;
        // High byte first: 12 34 gives 0x1234.
        const auto address = static_cast<std::uint16_t>((f.telegram[0] << 8) | f.telegram[1]);
        if (!quiet) output_("rx " + addressText(address) + toHexText(f.telegram));
        // If several devices share the address, the last one listed without neverAnswer decides
        // the answer.
        for (const SimDevice& d : options_.qor.devices)
            if (d.address == address && !d.neverAnswer) answer = answerTelegram(d, f.telegram);
        if (!answer) return;
        // The buffer starts at the frame's capacity and is then cut to the length the builder
        // returns.
        std::vector<std::uint8_t> frame(qorFrameCapacity(answer->size()));
        frame.resize(buildQorFrame(answer->span(), frame));
        if (!quiet) output_("tx " + addressText(address) + toHexText(answer->data(), answer->size()));
        replies_.push_back(std::move(frame));
        return;
    }
    if (!quiet) output_("rx eqor" + toHexText(f.telegram));
    const EQorTelegram asked(Array(f.telegram.data(), f.telegram.size()));
    for (const SimEqorDevice& d : options_.eqor)
        if (!d.neverAnswer && asked.destinationBytes() == uidBytes(d.uid)) answer = eqorAnswer(d, f.telegram);
    if (!answer) return;
    std::vector<std::uint8_t> frame(eqorFrameCapacity(answer->size()));
    frame.resize(buildEqorFrame(answer->span(), frame));
    if (!quiet) output_("tx eqor" + toHexText(answer->data(), answer->size()));
    replies_.push_back(std::move(frame));
}

// error keeps the text of the latest failed open and a successful open clears it, so the result
// tells whether the last attempt to open the line worked; a hangup alone does not make it false.
bool SerialSim::run(std::string& error) {
    const LineSettings settings;  // 38400 8E1; a pseudo-terminal keeps its own framing
    SerialPort port;
    SerialStream stream([this](Protocol p, const ParsedFrame& f) { onFrame(p, f); });
    // Limits the "waiting" line to one per outage, although the open is retried again and again.
    bool reported = false;
    std::array<std::uint8_t, 256> buf{};
    while (!stop_.isSet()) {
        if (!port.isOpen()) {
            try {
                port.open(options_.path, settings);
            } catch (const SerialException& e) {
                if (!reported) output_("waiting " + options_.path + ": " + e.text());
                reported = true;
                error = e.text();
                stop_.waitFor(200ms);
                continue;
            }
            reported = false;
            error.clear();
            // Bytes from before a hangup must not run into the first frame after it.
            stream.reset();
            output_("ready serial " + options_.path);
        }
        try {
            const SerialRead r = port.read(buf, stop_, 500ms);
            // A read without data goes back to the stop check.
            if (r.status != SerialRead::Data) continue;
            // A write that throws leaves the later answers queued; clearing here keeps them from
            // going out after the reopen.
            replies_.clear();
            stream.feed(std::span<const std::uint8_t>(buf.data(), r.count));
            for (const auto& frame : replies_) port.write(frame);
        } catch (const SerialException& e) {
            output_("hangup " + e.text());
            port.close();
        }
    }
    return error.empty();
}

// Exit codes: 2 for bad arguments, 1 when run returns false, otherwise 0.
std::optional<int> runSerialSimIfAsked(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    std::optional<SerialSimOptions> options = takeSerialOptions(args, error);
    if (!options && error.empty()) return std::nullopt;
    bool help = false;
    // options may be empty when error is set, so the error check has to come before the
    // dereference.
    if (error.empty()) parseOptions(args, options->qor, error, help);
    if (!error.empty()) {
        std::fprintf(stderr, "qor_device_sim: %s\n(--help lists the options)\n", error.c_str());
        return 2;
    }
    SerialSim sim(std::move(*options), [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    // Set before the handlers are installed, so that a signal arriving at once already finds the
    // simulator.
    g_running = &sim;
    std::signal(SIGTERM, [](int) {
        if (SerialSim* s = g_running.load()) s->stop();
    });
    std::signal(SIGINT, [](int) {
        if (SerialSim* s = g_running.load()) s->stop();
    });
    // "quit" or the end of standard input ends the run.
    std::atomic<bool> done{false};
    std::thread input([&] {
        std::string line;
        char c = 0;
        while (!done) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            // The time limit lets the thread notice done; blocked in read, it would hold up the
            // join below until input came.
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n <= 0) break;
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == "quit") break;
            line.clear();
        }
        if (!done) sim.stop();
    });
    const bool ok = sim.run(error);
    // Must come before the join, since this is what ends the input thread after a signal has
    // stopped the run.
    done = true;
    input.join();
    // sim is destroyed on return; a later signal finds null and does nothing.
    g_running = nullptr;
    return ok ? 0 : 1;
}

}  // namespace quelnet::sim

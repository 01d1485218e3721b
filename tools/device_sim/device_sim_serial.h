#pragma once
// The device simulator on a serial line (--serial PATH): Qor devices (the
// --device arguments, answering as on UDP) and EQor devices (--eqor) behind
// one port. Every frame read is given to both parsers, as the gateway does;
// each answer goes back on the same line. A line that hangs up is reopened
// by its path every 200 ms until it is back or the simulator stops.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_fd.h"
#include "telegram/device_address.h"
#include "tools/device_sim/device_sim_config.h"
#include "transport/tlg_parser.h"

namespace quelnet::sim {

// An EQor device: its CPU id text (" 11 22 33 44") and type code.
struct SimEqorDevice {
    std::string uid;
    std::uint8_t gk = 0x20;
    bool neverAnswer = false;
};

struct SerialSimOptions {
    std::string path;
    SimOptions qor;  // devices and output switches
    std::vector<SimEqorDevice> eqor;
};

// Takes --serial PATH and --eqor HHHHHHHH[:gk=XX][:never] out of `args`,
// leaving the rest for parseOptions. Nothing (and `args` unchanged) without --serial.
std::optional<SerialSimOptions> takeSerialOptions(std::vector<std::string>& args, std::string& error);

// The answer of an EQor device to `request` (a 'Q' acknowledgement with the
// request's FC and DN, from the device to the sender), or nothing for the
// gateway's own acknowledgements.
std::optional<Array> eqorAnswer(const SimEqorDevice& device, std::span<const std::uint8_t> request);

class SerialSim {
public:
    using Output = std::function<void(std::string_view line)>;
    SerialSim(SerialSimOptions options, Output output);

    // Runs until stop(); false with `error` when the line never opened.
    bool run(std::string& error);
    // Any thread, also a signal handler.
    void stop() { stop_.set(); }

private:
    void onFrame(Protocol protocol, const ParsedFrame& f);

    SerialSimOptions options_;
    Output output_;
    EventFd stop_;
    std::vector<std::vector<std::uint8_t>> replies_;  // answers of the current read
};

// Entry of `qor_device_sim` with --serial; nothing when the arguments do not ask for it.
std::optional<int> runSerialSimIfAsked(int argc, char** argv);

}  // namespace quelnet::sim

#pragma once
// Device simulator: its configuration (command line) and the answers its
// Qor devices give. Pure: no sockets.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telegram/array.h"

namespace quelnet::sim {

inline constexpr std::uint16_t kDefaultPort = 10001;

// The telegram protocol all devices of one simulator speak.
enum class SimProtocol { Qor, EQor, Wum };

// One simulated device: its two address bytes, its type code and how it behaves.
struct SimDevice {
    std::uint16_t address = 0;  // HH * 256 + LL
    std::uint8_t gk = 0x01;     // type code, sent in byte 4 (GK) of every answer
    std::uint16_t port = 0;     // the port it listens on; 0: the first port
    bool neverAnswer = false;
    int lateMs = 0;             // answers this many milliseconds late
    bool badCheck = false;      // answers with a wrong frame check
    bool foreign = false;       // answers from the other loopback address
    bool wrongFc = false;       // answers with another frame counter than the request's
    // EQor: the CPU id as written (" 11 22 33 44" is 11 22 33 44), the sub-device
    // number, and how many parts answer a 'G' (0: a 'K').
    std::array<std::uint8_t, 4> uid{};
    std::uint8_t dn = 1;
    int gParts = 1;
    Array statusData{0x00, 0x00, 0x00};  // data of 'X' (answer to 'D')
    Array hbqData{0x00, 0x00};           // data of 'Y' (answer to 'E')
    Array moduleData{0x04, 0x00, 0x00};  // data of 'B' (answer to 'E' 02 ..)

    void setNormal() {
        neverAnswer = badCheck = foreign = wrongFc = false;
        lateMs = 0;
    }
};

struct SimOptions {
    SimProtocol protocol = SimProtocol::Qor;
    std::string bindAddress = "127.0.0.1";
    std::string foreignAddress = "127.0.0.2";
    std::vector<std::uint16_t> ports;  // 0: any free port (the "ready" line tells which)
    std::vector<SimDevice> devices;
    int aesLength = 0;  // 0: plain datagrams
    std::string aesKey;
    std::string gateway;  // "host:port" for unsolicited telegrams before a request has come
    bool exitOnEof = false;
    bool quiet = false;   // no rx/tx lines
    bool senders = false; // rx lines name the sender and the time of receipt
    bool frames = false;  // also a "frame" line with the raw bytes of each received frame
};

std::string usageText();

// Parses the arguments after the program name. Returns false with `error`
// set on a bad argument; `help` is set by --help.
bool parseOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error, bool& help);

// "HH:LL" (hex) of an address, and back.
std::string addressText(std::uint16_t address);
bool parseAddress(std::string_view text, std::uint16_t& address);

// What names a device within its port: Qor its address, EQor its CPU id and
// sub-device number, Wum its address byte.
std::uint64_t deviceKey(SimProtocol protocol, const SimDevice& device);
// The device's name in output lines and commands: Qor "HH:LL", EQor
// "11:22:33:44:DN", Wum "HH".
std::string deviceName(SimProtocol protocol, const SimDevice& device);
// Reads a name into the identifying fields of `device`.
bool parseDeviceName(SimProtocol protocol, std::string_view text, SimDevice& device);

// The answer of `device` to the Qor telegram `request` (AN FC FT GK data),
// or nothing for telegrams that get none (acknowledgements 'Q' and 'N' of
// the gateway, telegrams shorter than the header). The answer is addressed
// from the device (AN = its address), carries the request's FC, the device's
// type code as GK and by the request's type:
//   'D' -> 'X' with the status data    'E' 02 .. -> 'B' with the module data
//   'E' -> 'Y' with the HBQ data       'G' -> 'K'     'P' -> 'H'
//   anything else -> 'Q' (acknowledgement), no data
std::optional<Array> answerTelegram(const SimDevice& device, std::span<const std::uint8_t> request);

// A telegram from the device: AN = its address, the FC, type and data given.
Array deviceTelegram(const SimDevice& device, std::uint8_t fc, std::uint8_t type, const Array& data);

}  // namespace quelnet::sim

/*
 * Turns the command line into simulator settings, and defines how devices are named and keyed and
 * how Qor devices answer. parseOptions works in passes, because arguments may depend on others
 * given later: first the protocol, then the arguments, then ports and duplicates, and last the
 * behaviour switches. parseDeviceName, deviceName and deviceKey must agree with each other, since
 * maps, commands and output lines identify a device through them. answerTelegram takes a device
 * and a request and returns the reply without touching sockets or stored state.
 */
#include "tools/device_sim/device_sim_config.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>

#include "transport/hex_pairs.h"

namespace quelnet::sim {
namespace {

// Accepts the text only as a whole: no blanks, no plus sign, no 0x prefix, and no value that
// overflows T, so 65536 is refused for a port. A refused text may still have changed value (12x
// leaves 12), so callers must not use it after false.
template <class T>
bool parseNumber(std::string_view text, T& value, int base = 10) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value, base);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

// Empty parts are kept, so n separators give n + 1 parts: "10:01:" has three, the last one empty,
// and an empty text has one. The parts are views into text and die with it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// How many ':'-separated parts a device name of the protocol has.
std::size_t nameParts(SimProtocol protocol) {
    switch (protocol) {
        case SimProtocol::EQor: return 5;
        case SimProtocol::Wum: return 1;
        case SimProtocol::Qor: break;
    }
    return 2;
}

// The device name at the front of `parts` into `device`.
bool takeName(SimProtocol protocol, const std::vector<std::string_view>& parts, SimDevice& device) {
    const std::size_t n = nameParts(protocol);
    if (parts.size() < n) return false;
    // split has cut the name apart at its own colons, so it is joined again: of 11:22:33:44:01:500
    // the first five parts form the EQor name, and 500 stays for the caller.
    std::string name(parts[0]);
    for (std::size_t i = 1; i < n; ++i) (name += ':') += parts[i];
    return parseDeviceName(protocol, name, device);
}

bool parseHexByte(std::string_view text, std::uint8_t& value) {
    return text.size() == 2 && hexDigitValue(text[0]) >= 0 && hexDigitValue(text[1]) >= 0 &&
           parseNumber(text, value, 16);
}

// Fields "gk=XX", "port=N", "x=HEX", "y=HEX", "b=HEX", "g=N" of a device argument.
bool applyField(std::string_view field, SimDevice& d, std::string& error) {
    const std::size_t eq = field.find('=');
    const std::string_view key = field.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : field.substr(eq + 1);
    bool ok = eq != std::string_view::npos;
    if (ok && key == "gk") {
        // One digit is enough here, unlike in names: gk=5 means 0x05.
        ok = value.size() <= 2 && parseNumber(value, d.gk, 16);
    } else if (ok && key == "g") {
        ok = parseNumber(value, d.gParts) && d.gParts >= 0 && d.gParts <= 100;
    } else if (ok && key == "port") {
        // 0 is refused because a stored port of 0 means the device named none and belongs to the
        // first port.
        ok = parseNumber(value, d.port) && d.port != 0;
    } else if (ok && (key == "x" || key == "y" || key == "b")) {
        Array& target = key == "x" ? d.statusData : key == "y" ? d.hbqData : d.moduleData;
        target.clear();
        ok = parseHexPairs(value, target);
    } else {
        ok = false;
    }
    if (!ok) error = "bad device field '" + std::string(field) + "'";
    return ok;
}

// Moves i onto the value, so the caller's loop continues behind it. The value is taken as it
// stands, even when it looks like another option.
bool needValue(const std::vector<std::string>& args, std::size_t& i, std::string& value, std::string& error) {
    if (i + 1 >= args.size()) {
        error = args[i] + " needs a value";
        return false;
    }
    value = args[++i];
    return true;
}

}  // namespace

// Repeats defaults and answer rules that are set in code, such as type code 20 for EQor in
// parseOptions and the letters in answerTelegram, so a change there needs one here.
std::string usageText() {
    return R"(qor_device_sim: plays Qor, EQor or Wum devices on UDP for tests, demos and benchmarks.

Usage: qor_device_sim [options]

  --protocol qor|eqor|wum  what the devices speak (default qor). Devices are named
                           qor: HH:LL (address)   eqor: UU:UU:UU:UU:DN (CPU id as
                           written, e.g. 11:22:33:44:01, and sub-device number)
                           wum: HH (the address byte it sends from; one device per port)
  --port N                 UDP port to listen on (repeatable; 0 = any free port;
                           default 10001). Devices without port= use the first.
  --bind ADDR              local address of the device sockets (default 127.0.0.1)
  --foreign-bind ADDR      address the "foreign" answers come from (default 127.0.0.2)
  --device HH:LL[:field]...  one device; fields:
                             gk=XX     type code (hex, default 01), sent as GK
                             port=N    port it listens on (added to the ports)
                             x=HEX     status data of its 'X' answers (default 00 00 00)
                             y=HEX     HBQ data of its 'Y' answers (default 00 00)
                             b=HEX     module data of its 'B' answers (default 04 00 00)
                             g=N       EQor: parts answering a 'G' (default 1; 0: a 'K')
  --devices HH:LL:COUNT[:field]...  COUNT devices from address HH:LL on
  --never-answer HH:LL     the device never answers
  --late HH:LL:MS          the device answers MS milliseconds late
  --bad-check HH:LL        the device answers with a wrong frame check
  --foreign HH:LL          the device answers from the foreign address
  --wrong-fc HH:LL         the device answers with another frame counter (FC + 1)
  --aes-len N --aes-key "5C 0E ..."
                           AES-wrapped datagrams (N = 16, 24 or 32 key bytes)
  --gateway HOST:PORT      where unsolicited telegrams go before any request came
                           (afterwards: to the last sender on the device's port)
  --exit-on-eof            exit when standard input ends
  --quiet                  no rx/tx lines
  --frames                 also print each received frame's raw bytes
  --senders                rx lines name the sender and the time of receipt
  --help                   this text

Answers (addressed from the device, with the request's FC, GK = its type code):
  'D' -> 'X' status    'E' -> 'Y' HBQ status    'E' 02 .. -> 'B' module data
  'G' -> 'K'           'P' -> 'H'               'Q', 'N' -> none
  any other type -> 'Q' acknowledgement
EQor (AN and VON of the request swapped, its FC and DN, GK = the type code,
default 20): as Qor, and 'v' -> 'x', 'G' -> g-1 parts 'A' and a last 'M' whose
data end FF FF 00 00 (g=0: 'K').
Wum (AN and VON of the request swapped): KEY 12 -> GROUP 'Q' KEY 13 with the
status data (x=, default 00 00 00); any other KEY -> none.

Standard output, one line each (hex text: each byte a blank and two digits):
  ready ADDR:PORT...              all sockets are bound
  foreign ADDR:PORT               the foreign socket is bound
  frame <hex>                     (--frames) a received frame as it came
  datagram <hex>                  (--frames, AES) a received datagram before unwrapping
  rx HH:LL <hex>                  a received telegram, addressed to HH:LL
  rx HH:LL from=ADDR:PORT ms=T <hex>
                                  (--senders) the same with its sender and the
                                  receipt time T (milliseconds since the epoch)
  tx HH:LL <hex>                  a telegram sent by device HH:LL
  unknown HH:LL                   a telegram for an address no device has
  bad check <hex>                 a frame that failed its check (raw bytes)
  bad too-long <hex>              bytes without a frame end, dropped
  drop aes <length>               a datagram that could not be unwrapped
  ok <command>, error <text>      results of standard-input commands

Standard input commands:
  status HH:LL <hex>      set the device's status data and send an 'X' now
                          (Wum: a KEY 13 report)
  send HH:LL <hex>        send the telegram bytes as given, framed, from the device
  set HH:LL normal|never|late MS|bad-check|foreign|wrong-fc
(HH:LL stands for the device's name in its protocol.)
  quit
Exits on SIGINT, SIGTERM, "quit" and (with --exit-on-eof) the end of input.
)";
}

std::string addressText(std::uint16_t address) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X:%02X", address >> 8, address & 0xFF);
    return text;
}

// Both bytes need two digits: 1A:2B gives the digits 1, 10, 2, 11 and so 0x1A2B. The length test
// comes first because the fixed positions are read without further checks. address stays untouched
// on failure.
bool parseAddress(std::string_view text, std::uint16_t& address) {
    if (text.size() != 5 || text[2] != ':') return false;
    const int d[4] = {hexDigitValue(text[0]), hexDigitValue(text[1]), hexDigitValue(text[3]), hexDigitValue(text[4])};
    if (std::any_of(std::begin(d), std::end(d), [](int v) { return v < 0; })) return false;
    address = static_cast<std::uint16_t>((d[0] << 12) | (d[1] << 8) | (d[2] << 4) | d[3]);
    return true;
}

// On false, error is set and o may be half filled. --help returns true at once, before the ports
// are completed and the devices compared, so the caller must look at help before using o.
bool parseOptions(const std::vector<std::string>& args, SimOptions& o, std::string& error, bool& help) {
    help = false;
    // The protocol decides how devices are named, wherever it stands.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--protocol") continue;
        const std::string& v = args[i + 1];
        if (v == "qor") o.protocol = SimProtocol::Qor;
        else if (v == "eqor") o.protocol = SimProtocol::EQor;
        else if (v == "wum") o.protocol = SimProtocol::Wum;
        else {
            error = "bad protocol '" + v + "'";
            return false;
        }
    }
    // Behaviour switches name devices that may be given later on the line.
    std::vector<std::pair<std::string, std::string>> switches;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        if (a == "--help" || a == "-h") {
            help = true;
            return true;
        } else if (a == "--exit-on-eof") {
            o.exitOnEof = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--frames") {
            o.frames = true;
        } else if (a == "--senders") {
            o.senders = true;
        } else if (a == "--port" || a == "--bind" || a == "--foreign-bind" || a == "--aes-len" ||
                   a == "--aes-key" || a == "--gateway" || a == "--device" || a == "--devices" ||
                   a == "--never-answer" || a == "--late" || a == "--bad-check" || a == "--foreign" ||
                   a == "--wrong-fc" || a == "--protocol") {
            if (!needValue(args, i, v, error)) return false;
            if (a == "--protocol") {
                // read above
            } else if (a == "--port") {
                std::uint16_t port = 0;
                if (!parseNumber(v, port)) {
                    error = "bad port '" + v + "'";
                    return false;
                }
                o.ports.push_back(port);
            } else if (a == "--bind") {
                o.bindAddress = v;
            } else if (a == "--foreign-bind") {
                o.foreignAddress = v;
            } else if (a == "--aes-len") {
                if (!parseNumber(v, o.aesLength)) {
                    error = "bad AES length '" + v + "'";
                    return false;
                }
            } else if (a == "--aes-key") {
                o.aesKey = v;
            } else if (a == "--gateway") {
                o.gateway = v;
            } else if (a == "--device" || a == "--devices") {
                const auto parts = split(v, ':');
                SimDevice d;
                if (o.protocol == SimProtocol::EQor) d.gk = 0x20;
                unsigned count = 1;
                // Index of the first field: 2 for a Qor device, 5 for EQor, 1 for Wum. --devices
                // moves it to 3 because the count sits in parts[2].
                std::size_t next = nameParts(o.protocol);
                if (!takeName(o.protocol, parts, d)) {
                    error = "bad device address in '" + v + "'";
                    return false;
                }
                if (a == "--devices" && o.protocol != SimProtocol::Qor) {
                    error = "--devices is for Qor devices";
                    return false;
                }
                if (a == "--devices") {
                    if (parts.size() < 3 || !parseNumber(parts[2], count) || count == 0 ||
                        d.address + count - 1 > 0xFFFF) {
                        error = "bad device count in '" + v + "'";
                        return false;
                    }
                    next = 3;
                }
                for (std::size_t k = next; k < parts.size(); ++k)
                    if (!applyField(parts[k], d, error)) return false;
                // Fields were applied to d before copying, so all copies share them. Addresses
                // count on across the low byte: 10:FE:3 gives 10:FE, 10:FF and 11:00.
                for (unsigned k = 0; k < count; ++k) {
                    o.devices.push_back(d);
                    o.devices.back().address = static_cast<std::uint16_t>(d.address + k);
                }
            } else {
                switches.emplace_back(a, v);
            }
        } else {
            error = "unknown argument '" + a + "'";
            return false;
        }
    }
    // The default joins only when no --port was given, and before the ports named by devices, so
    // it stays first: --device 10:01 --device 10:02:port=10005 listens on the default port for
    // 10:01 and on 10005 for 10:02.
    if (o.ports.empty()) o.ports.push_back(kDefaultPort);
    // Ports named by devices join the list.
    for (const auto& d : o.devices)
        if (d.port != 0 && std::find(o.ports.begin(), o.ports.end(), d.port) == o.ports.end())
            o.ports.push_back(d.port);
    std::set<std::pair<std::uint16_t, std::uint64_t>> seen;
    // One key can stand for devices on several ports, hence a list. The pointers lead into
    // o.devices, so no device may be added from here on.
    std::map<std::uint64_t, std::vector<SimDevice*>> byKey;
    for (auto& d : o.devices) {
        // A device without port= counts as one on the first port, so it clashes with a twin that
        // names that port outright. The same name on two different ports is allowed.
        const std::uint16_t port = d.port == 0 ? o.ports.front() : d.port;
        // A Wum request names no device: each port plays one.
        const std::uint64_t key = o.protocol == SimProtocol::Wum ? 0 : deviceKey(o.protocol, d);
        if (!seen.emplace(port, key).second) {
            error = o.protocol == SimProtocol::Wum ? "two Wum devices on port " + std::to_string(port)
                                                   : "device " + deviceName(o.protocol, d) + " given twice";
            return false;
        }
        byKey[deviceKey(o.protocol, d)].push_back(&d);
    }
    const std::size_t n = nameParts(o.protocol);
    for (const auto& [name, value] : switches) {
        const auto parts = split(value, ':');
        SimDevice named;
        const bool late = name == "--late";
        int ms = 0;
        // takeName guarantees n parts, and the count test that parts[n] exists for --late, so the
        // order of these tests matters. A Qor --late value has three parts (10:01:500), the other
        // switches two.
        if (!takeName(o.protocol, parts, named) || parts.size() != (late ? n + 1 : n) ||
            (late && (!parseNumber(parts[n], ms) || ms < 0))) {
            error = "bad value '" + value + "' of " + name;
            return false;
        }
        const auto it = byKey.find(deviceKey(o.protocol, named));
        if (it == byKey.end()) {
            error = name + ": no device " + deviceName(o.protocol, named);
            return false;
        }
        // The switch reaches the device on each port it is configured for, and switches add up:
        // --late and --bad-check together give a late answer with a wrong check.
        for (SimDevice* d : it->second) {
            if (name == "--never-answer") d->neverAnswer = true;
            if (late) d->lateMs = ms;
            if (name == "--bad-check") d->badCheck = true;
            if (name == "--foreign") d->foreign = true;
            if (name == "--wrong-fc") d->wrongFc = true;
        }
    }
    // Only the missing key is caught here; start() passes the length and the key text to
    // makeLanAesSettings and fails if the result is not usable. A key without a length passes, and
    // start() then sets up no AES.
    if (o.aesLength != 0 && o.aesKey.empty()) {
        error = "--aes-len needs --aes-key";
        return false;
    }
    return true;
}

// Layout: address high byte, low byte, FC, type, GK, data. Address 10:01 with FC 7, type 'X', GK
// 01 and data 00 00 00 gives 10 01 07 58 01 00 00 00.
Array deviceTelegram(const SimDevice& device, std::uint8_t fc, std::uint8_t type, const Array& data) {
    Array t{static_cast<std::uint8_t>(device.address >> 8), static_cast<std::uint8_t>(device.address & 0xFF), fc,
            type, device.gk};
    t.append(data);
    return t;
}

// Keys are compared within one protocol, so the forms need not differ from each other. EQor packs
// five bytes, 11:22:33:44:01 into 0x1122334401, which needs the 64-bit casts: 32 bits could not
// hold the top byte. requestedDevice must arrive at the same value from a received telegram.
std::uint64_t deviceKey(SimProtocol protocol, const SimDevice& d) {
    switch (protocol) {
        case SimProtocol::EQor:
            return (std::uint64_t{d.uid[0]} << 32) | (std::uint64_t{d.uid[1]} << 24) | (std::uint64_t{d.uid[2]} << 16) |
                   (std::uint64_t{d.uid[3]} << 8) | d.dn;
        case SimProtocol::Wum: return d.address & 0xFF;
        case SimProtocol::Qor: break;
    }
    return d.address;
}

std::string deviceName(SimProtocol protocol, const SimDevice& d) {
    char text[16];
    switch (protocol) {
        case SimProtocol::EQor:
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X", d.uid[0], d.uid[1], d.uid[2], d.uid[3], d.dn);
            return text;
        case SimProtocol::Wum:
            std::snprintf(text, sizeof text, "%02X", d.address & 0xFF);
            return text;
        case SimProtocol::Qor: break;
    }
    return addressText(d.address);
}

// Writes only the fields that make up the name, and only after all parts were read, so a failure
// leaves d unchanged.
bool parseDeviceName(SimProtocol protocol, std::string_view text, SimDevice& d) {
    if (protocol == SimProtocol::Qor) return parseAddress(text, d.address);
    const auto parts = split(text, ':');
    if (parts.size() != nameParts(protocol)) return false;
    std::uint8_t b[5] = {};
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parseHexByte(parts[i], b[i])) return false;
    if (protocol == SimProtocol::Wum) {
        d.address = b[0];
        return true;
    }
    d.uid = {b[0], b[1], b[2], b[3]};
    d.dn = b[4];
    return true;
}

// The request has the layout that deviceTelegram writes. Anything shorter than the five head bytes
// gets no answer. Whether the address is the device's own is not tested here; requestedDevice has
// matched it before.
std::optional<Array> answerTelegram(const SimDevice& device, std::span<const std::uint8_t> request) {
    if (request.size() < 5) return std::nullopt;
    // The cast makes the counter wrap: with wrongFc, FF becomes 00.
    const auto fc = static_cast<std::uint8_t>(request[2] + (device.wrongFc ? 1 : 0));
    const std::uint8_t type = request[3];
    const std::span<const std::uint8_t> data = request.subspan(5);
    switch (type) {
        // Without this case the default below would answer an acknowledgement 'Q' with another
        // 'Q'.
        case 'Q':
        case 'N': return std::nullopt;
        case 'D': return deviceTelegram(device, fc, 'X', device.statusData);
        case 'E':
            // 'E' has two answers: data beginning with 02 gets the module data, anything else,
            // including no data, gets the HBQ data.
            if (!data.empty() && data[0] == 0x02) return deviceTelegram(device, fc, 'B', device.moduleData);
            return deviceTelegram(device, fc, 'Y', device.hbqData);
        case 'G': return deviceTelegram(device, fc, 'K', {});
        case 'P': return deviceTelegram(device, fc, 'H', {});
        default: return deviceTelegram(device, fc, 'Q', {});
    }
}

}  // namespace quelnet::sim

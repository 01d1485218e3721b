#pragma once
// Device simulator: plays the configured devices on UDP sockets of an
// Asio io_context. Runs on the thread that runs the io_context; every member
// (command() included) is called on that thread.
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/device_sim/device_sim_config.h"
#include "transport/lan/aes_datagram.h"
#include "transport/tlg_parser.h"

namespace quelnet::sim {

class DeviceSim {
public:
    // Receives each output line (without line end).
    using Output = std::function<void(std::string_view line)>;

    DeviceSim(asio::io_context& io, SimOptions options, Output output);
    ~DeviceSim();
    DeviceSim(const DeviceSim&) = delete;
    DeviceSim& operator=(const DeviceSim&) = delete;

    // Binds the sockets and starts receiving; writes the "ready" line. False
    // with `error` set when the AES settings are unsound or a bind fails.
    bool start(std::string& error);
    // Closes the sockets and cancels late answers.
    void stop();
    // The local endpoint of each port's socket, in the order of the ports.
    std::vector<asio::ip::udp::endpoint> endpoints() const;

    // One line of the standard-input command language. Called for "quit".
    std::function<void()> onQuit;
    void command(std::string_view line);

    // Late answers waiting for their time.
    std::size_t pendingLate() const { return late_.size(); }

private:
    static constexpr std::size_t kMaxLate = 10000;

    struct Channel;
    struct Port {
        std::unique_ptr<Channel> main;
        std::unique_ptr<Channel> foreign;  // bound on first use
        std::optional<asio::ip::udp::endpoint> peer;  // the last sender
        std::unordered_map<std::uint64_t, SimDevice> devices;  // by deviceKey
    };

    bool openChannel(std::size_t port, bool foreign, std::uint16_t portNumber, std::string& error);
    void receive(Channel& channel);
    void onDatagram(std::size_t port, Channel& channel, std::size_t length);
    void onFrame(std::size_t port, const ParsedFrame& frame);
    // The device of port `port` a received telegram is for; writes "unknown" when none.
    SimDevice* requestedDevice(std::size_t port, std::span<const std::uint8_t> telegram);
    std::vector<Array> answersOf(const SimDevice& device, std::span<const std::uint8_t> request) const;
    Array unsolicitedStatus(const SimDevice& device) const;
    void sendTelegram(std::size_t port, const SimDevice& device, const Array& telegram,
                      const asio::ip::udp::endpoint& to);
    std::optional<asio::ip::udp::endpoint> unsolicitedTarget(std::size_t port) const;
    SimDevice* findDevice(std::string_view name, std::size_t* port);
    std::string nameOf(const SimDevice& device) const { return deviceName(options_.protocol, device); }
    void write(const std::string& line) const;

    asio::io_context& io_;
    SimOptions options_;
    Output output_;
    LanAesSettings aes_;
    std::vector<Port> ports_;
    std::list<asio::steady_timer> late_;
    asio::ip::udp::endpoint currentSender_;
    Array gatewayId_{0x01, 0x00, 0x00, 0x00};  // EQor: the VON of the last request
    bool stopped_ = false;
};

}  // namespace quelnet::sim

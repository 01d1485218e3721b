#pragma once
// The channels installed on the core, which of them connect asked to open and which opened.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

#include "gateway/channel.h"

namespace quelnet {

struct ChannelTable {
    static std::size_t index(ChannelId id) { return static_cast<std::size_t>(id); }
    Channel* get(ChannelId id) const { return installed[index(id)].get(); }
    bool isOpen(ChannelId id) const { return opened[index(id)]; }
    // The channel when it is open; null otherwise.
    Channel* ifOpen(ChannelId id) const { return isOpen(id) ? get(id) : nullptr; }
    // Closes every channel connect tried to open and clears the flags.
    void closeAll() {
        for (std::size_t i = 0; i < kChannelIdCount; ++i) {
            requested[i] = false;
            if (!attempted[i]) continue;
            attempted[i] = false;
            opened[i] = false;
            if (installed[i]) installed[i]->close();
        }
        rs232Connected = serialLonConnected = linkServerConnected = gsmConnected = lonWrapperOpened = false;
    }

    std::array<std::unique_ptr<Channel>, kChannelIdCount> installed;
    // Channels connect asked to open (closed again by disconnect) and those that opened.
    std::array<bool, kChannelIdCount> attempted{};
    // Channels connect was asked to open, with or without an implementation.
    std::array<std::atomic<bool>, kChannelIdCount> requested{};
    std::array<std::atomic<bool>, kChannelIdCount> opened{};
    std::atomic<bool> rs232Connected{false};
    std::atomic<bool> serialLonConnected{false};
    std::atomic<bool> linkServerConnected{false};
    std::atomic<bool> gsmConnected{false};
    std::atomic<bool> lonWrapperOpened{false};
    // The switches connect read (`LanOn`, `LonOn`, `TC65On`).
    int lanOn = -1;
    int lonOn = -1;
    int tc65On = -1;
};

}  // namespace quelnet

#pragma once
// How the gateway reaches a device: the channel kind of its record.
namespace quelnet {

enum ChannelKind : int {
    kChannelNone = 0,  // plain serial line, no channel address
    kChannelGsm = 4,   // telephone number
    kChannelLon = 5,   // LON node id
    kChannelLan = 6,   // IP address
};

}  // namespace quelnet

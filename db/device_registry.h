#pragma once
// Plain records of the device registry: what the device-list query hands to
// the gateway core for each device, and the inputs of the registry updates.
#include <cstdint>
#include <optional>
#include <string>

#include "device/channel_kind.h"

namespace quelnet {

// `Ausweisdatei` values of one device.
struct DeviceInfo {
    std::string firmware;
    std::string gk;
    int ioHbq = 0;
};

// One device of the device list.
struct DeviceRow {
    int addressNumber = 0;            // `Parameter.Adresse`, 1-based
    std::string addressText;          // the two address bytes " HH LL" of addressNumber - 1
    std::string channelAddress = "NULL";  // LON node id, IP address or telephone number
    int channelKind = kChannelNone;
    std::string uidCpu;               // `ausweisdatei.uidCpu`
    std::uint8_t subDevice = 0;       // `ausweisdatei.subDevice`
    int comx = 0;                     // `neuelonadressen.COMx` of the device's LON node
    std::string progId;               // `neuelonadressen.ProgId` of the device's LON node
    // Read with the list, so that adding the device needs no statement of its own:
    std::optional<DeviceInfo> info;   // the identity row, when there is one
    int adapterPort = -1;             // the port the adapter record of the channel address names, or -1
};

// An XPort adapter found by the discovery.
struct XportAdapterRecord {
    std::string ipAddress;
    std::string computer;
    std::string recordF7;  // the adapter's F7 record as hex text
    std::string macAddress;
};

// What the remote-id update needs to know of a device.
struct RemoteIdTarget {
    int channelKind = kChannelNone;
    std::string channelAddress;
    int addressNumber = 0;  // 1-based
};

// " HH LL" of number - 1 (device 1 is " 00 00", device 256 " 00 FF");
// empty for numbers below 1 or of 0xFFFF and above.
std::string deviceAddressTextOf(int addressNumber);

// The port an adapter record (hex text) names in its bytes 21 and 22; -1 when
// the record is too short.
int xportRecordPort(const std::string& record);

}  // namespace quelnet

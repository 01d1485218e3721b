/*
 * Turns a channel's parameters into a port number and device path, and reports a failed open to
 * the gateway as three texts, the first picked by error code.
 */
#include "transport/serial_device.h"

#include "base/messages.h"
#include "gateway/quelnet_comm.h"
#include "platform/serial_port.h"
#include "telegram/driver_params.h"

namespace quelnet {

int serialComPort(const DriverParams& params) {
    const int port = params.getInt("ComPort");
    // Any negative value becomes 1, while 0 passes through unchanged.
    return port < 0 ? 1 : port;
}

std::string serialDevicePathOf(const DriverParams& params) {
    return serialDevicePath(params.getValue("ComDevice"), serialComPort(params));
}

void logSerialOpenFailure(QuelnetComm& gateway, const SerialException& e, int comPort, const std::string& path) {
    const std::string port = std::to_string(comPort);
    if (e.code() == kSerialNoSuchPort) gateway.AddText(formatMessage(7079, port.c_str(), port.c_str()));
    else if (e.code() == kSerialAccessDenied) gateway.AddText(formatMessage(7080, port.c_str()));
    else gateway.AddText(e.text());
    // For the two codes matched above, only this line carries the error's own text and the path
    // tried.
    gateway.AddText("COM" + port + ": " + path + " (" + e.text() + ")");
    gateway.AddText(formatMessage(7002, port.c_str()));
}

}  // namespace quelnet

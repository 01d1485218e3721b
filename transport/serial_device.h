#pragma once
// What the serial channels share about their port: which device it is (the
// parameters `ComPort` and `ComDevice` of the channel's parameter set) and
// how a failed open is reported.
#include <string>

namespace quelnet {

class DriverParams;
class QuelnetComm;
class SerialException;

// `ComPort`; 1 when the parameter is absent.
int serialComPort(const DriverParams& params);
// `ComDevice` when given, else "/dev/ttyS<n>" with n = `ComPort` - 1.
std::string serialDevicePathOf(const DriverParams& params);
// Logs the failed open of port COM`comPort` at `path`: message 7079 (no such
// port), 7080 (held by another program) or the error's text, a line with the
// device path, then message 7002.
void logSerialOpenFailure(QuelnetComm& gateway, const SerialException& e, int comPort, const std::string& path);

}  // namespace quelnet

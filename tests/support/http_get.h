// A plain HTTP/1.1 client for tests, on loopback only: sends the request
// bytes as given and reads until the server closes, within a time limit.
#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace quelnet::test {

// The whole response to `request` sent to 127.0.0.1:`port`; nothing when the
// connection fails or the server does not close it within `limit`.
std::optional<std::string> httpExchange(int port, const std::string& request,
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// "GET `path` HTTP/1.1" with a Host header; the response's body when the status is 200.
std::optional<std::string> httpGet(int port, const std::string& path = "/metrics");

// The value of the sample `series` (name with its labels, as printed) in a
// Prometheus text body; -1 when absent.
long long sampleValue(const std::string& body, const std::string& series);

}  // namespace quelnet::test

#pragma once
// The test side of the simulated LON wrapper library: loads the library
// (so it is there, with its control socket, before the gateway loads it
// too) and steers it over its control socket.
#include <map>
#include <string>
#include <vector>

#include "platform/shared_library.h"

namespace quelnet::test {

class LdvSimControl {
public:
    // `variant`: "sim" or "sim-nopin".
    explicit LdvSimControl(const std::string& variant = "sim");
    ~LdvSimControl();
    LdvSimControl(const LdvSimControl&) = delete;
    LdvSimControl& operator=(const LdvSimControl&) = delete;

    // The library file of the variant (in the build directory).
    static std::string libraryPath(const std::string& variant = "sim");
    bool connected() const { return fd_ >= 0; }
    // One command, its one reply line; empty when none came within 5 s.
    std::string command(const std::string& line);
    // Every recorded call, and those that begin with `prefix`.
    std::vector<std::string> calls(const std::string& prefix = {});
    // The numbers of `stats` ("delivered", "refused", "open", "echo", "echotimeout").
    std::map<std::string, long> stats();

private:
    std::string readLine();

    SharedLibrary library_;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace quelnet::test

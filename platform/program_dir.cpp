/*
 * Finds the executable's directory and the computer's name, each with a fallback when the system
 * call fails.
 */
#include "platform/program_dir.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace quelnet {

std::string programDirectory(const char* argv0) {
    std::vector<char> buf(PATH_MAX + 1);
    std::string self;
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink adds no terminating zero, so the length comes from n.
    if (n > 0) self.assign(buf.data(), static_cast<size_t>(n));
    else if (argv0) self = argv0;
    const auto slash = self.rfind('/');
    if (slash == std::string::npos) return "./";
    return self.substr(0, slash + 1);
}

std::string hostName() {
    // Zero-filled and one byte longer than requested, which keeps the name terminated.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

}  // namespace quelnet

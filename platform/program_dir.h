#pragma once
#include <string>

namespace quelnet {

// Directory of the running executable with a trailing "/": from
// /proc/self/exe, else from argv0 (empty argv0 gives "./").
std::string programDirectory(const char* argv0);

// Full host name of this computer.
std::string hostName();

}  // namespace quelnet

#pragma once
// The service verbs and switches of the command line.
#include <string>
#include <string_view>
#include <vector>

namespace quelnet {

enum class ServiceVerb : int {
    RunAsService = 0,
    Start = 1,
    Pause = 2,
    Continue = 3,
    Stop = 4,
    Install = 5,
    Uninstall = 6,
    DebugService = 7,
    ShowHelp = 8,
};

struct CNTServiceCommandLineInfo {
    ServiceVerb verb = ServiceVerb::RunAsService;
    int timeoutMs = 5000;  // for start, stop, pause, continue
    bool silent = false;
    bool autoStart = false;
    std::string serviceCommandLine;
    std::string serviceName;
    std::string displayName;
    std::string description;
    std::string userName;
    std::string password;  // never logged, never stored

    // Takes one argument: a verb or a switch; anything else is ignored.
    void parseParam(std::string_view arg);
};

// Parses the arguments after the program name. The gateway's own arguments
// (a first argument with the database selector "QOR_DB:", a second one taken
// as the service name) are read by the entry point and skipped here.
CNTServiceCommandLineInfo parseServiceCommandLine(const std::vector<std::string>& args);

}  // namespace quelnet

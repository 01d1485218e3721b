#include "app/service_host.h"

#include <cctype>
#include <string>
#include <vector>

#include "app/service/command_line_info.h"
#include "app/service/my_service.h"
#include "base/settings.h"

namespace quelnet {
namespace {

// Overwrites the text of a "P:" switch in the process's own argument memory,
// so the password does not stay visible in /proc/<pid>/cmdline.
void hidePassword(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* a = argv[i];
        if (*a == '-' || *a == '/') ++a;
        if (std::toupper(static_cast<unsigned char>(a[0])) == 'P' && a[1] == ':')
            for (char* p = a + 2; *p; ++p) *p = '*';
    }
}

}  // namespace

int runServiceMode(QuelnetComm& comm, int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const CNTServiceCommandLineInfo info = parseServiceCommandLine(args);
    hidePassword(argc, argv);

    const std::string name = getSetting("serviceName");
    CMyService service(comm, name, name);
    service.applyCommandLine(info);
    return service.ProcessShellCommand(info);
}

}  // namespace quelnet

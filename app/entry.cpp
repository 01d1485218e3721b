/*
 * Starts the program and picks how it runs. runMain works out the directories and stores them as
 * settings, answers a check argument before a QuelnetComm exists, then lets initProcess load the
 * settings and applyArguments override them, and ends in service mode or in the console loop. That
 * loop gives the event loop, the run state and the keys their turns until runState falls below
 * kRunRunning.
 */
#include "app/entry.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <thread>

#include <cstdlib>

#include "app/directories.h"
#include "app/install_check.h"
#include "base/log_file.h"
#include "app/service_host.h"
#include "base/settings.h"
#include "base/text_output.h"
#include "gateway/quelnet_comm.h"
#include "transport/channel_set.h"
#include "platform/console.h"
#include "platform/program_dir.h"

namespace quelnet {

void applyArguments(const std::vector<std::string>& args) {
    if (!args.empty()) {
        const std::string& first = args[0];
        // "QOR_DB:plant" selects the database "plant": the name is what follows the first colon.
        // An empty name, or one that starts with "-", leaves the stored database as it is.
        if (first.find("QOR_DB:") != std::string::npos) {
            const std::string name = first.substr(first.find(':') + 1);
            if (!name.empty() && name.front() != '-') {
                setSetting("Database", "lastDatabase", name);
                writeIniValue("[Database]", "lastDatabase", name);
            }
        }
    }
    if (args.size() > 1 && (args[1].empty() || args[1].front() != '-')) {
        setSetting("Quelnet", "serviceName", args[1]);
        writeIniValue("[Quelnet]", "serviceName", args[1]);
    }
}

bool initProcess(const char* argv0) {
    setSetting("", "Path", programDirectory(argv0));
    const bool consoleFound = loadSettings();
    // runMain sets LogDir before this call; without it the log goes to the program directory.
    const std::string logDir = getSetting("LogDir");
    logFile().configure(logDir.empty() ? getSetting("Path") : logDir, getSettingInt("MaxBuffer"),
                        getSettingInt64("MaxFileLenght"));
    if (auto warning = iniPermissionWarning()) textOut().addTextNoDb(*warning);
    return consoleFound;
}

bool consoleMode(bool consoleFound) { return getSettingInt("Console") == 1 || !consoleFound; }

void runConsoleLoop(QuelnetComm& comm, ConsoleInput& keys) {
    using namespace std::chrono_literals;
    // SIGINT and SIGTERM end the loop the way the key "B" does.
    asio::signal_set signals(comm.eventLoop().context(), SIGINT, SIGTERM);
    signals.async_wait([&comm](const std::error_code& ec, int) {
        if (!ec) comm.runState = kRunEnd;
    });

    // One retry after two seconds. Its result is not examined: the loop starts either way, and the
    // key "C" can connect later.
    if (comm.connect() < 0) {
        comm.runState = kRunRunning;
        std::this_thread::sleep_for(2000ms);
        comm.connect();
    }
    // Set before the poll: the signal handler runs inside the poll and may set kRunEnd, which a
    // later assignment would overwrite.
    comm.runState = kRunRunning;
    // A stop signal during start-up still ends the loop.
    comm.eventLoop().poll();

    for (;;) {
        comm.eventLoop().runFor(10ms);
        comm.actOnRunState();
        if (const auto key = keys.readKey()) {
            if (*key == 'B') comm.runState = kRunEnd;
            else if (*key == 'C') comm.connect();
            else if (*key == 'D') comm.disconnect();
            else if (*key == 'H') comm.requestHandBack();
        }
        if (comm.runState < kRunRunning) break;
    }
    // The cancelled wait completes with an error code, so its handler leaves runState alone; the
    // poll lets it run while `comm` still exists.
    signals.cancel();
    comm.eventLoop().poll();
    comm.disconnect();
}

int runMain(int argc, char** argv) {
    std::vector<std::string> all;
    for (int i = 1; i < argc; ++i) all.emplace_back(argv[i]);
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    const Directories dirs = resolveDirectories(all, [](const char* name) { return std::getenv(name); },
                                                programDirectory(argv0));
    setSetting("", "ConfigDir", dirs.config);
    setSetting("", "LogDir", dirs.log);
    // The rest of the command line without the directory switches.
    const std::vector<std::string> args = withoutDirectorySwitches(all);
    // Built like an argv: pointers to the original strings and a null at the end, which the count
    // passed to runServiceMode leaves out.
    std::vector<char*> rest;
    if (argc > 0) rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i)
        if (!isConfigDirSwitch(argv[i]) && !isLogDirSwitch(argv[i])) rest.push_back(argv[i]);
    rest.push_back(nullptr);

    // The installation check reads and prints; it starts nothing.
    for (const auto& arg : args)
        if (isCheckArgument(arg)) return runInstallCheck(argv0, stdout);

    QuelnetComm comm;
    installChannels(comm);
    const bool consoleFound = initProcess(argv0);
    applyArguments(args);

    if (!consoleMode(consoleFound)) return runServiceMode(comm, static_cast<int>(rest.size()) - 1, rest.data());

    ConsoleInput keys;
    runConsoleLoop(comm, keys);
    return 0;
}

}  // namespace quelnet

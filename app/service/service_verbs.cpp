// The verbs that work on the installed service: start, pause, continue,
// stop through systemctl; install and uninstall of the systemd unit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "app/service/nt_service.h"
#include "base/settings.h"
#include "app/service/service_messages.h"
#include "app/service/systemctl.h"
#include "app/service/unit_file.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;

// The pause between two systemctl queries in waitForState, and so roughly how late a reached state
// may be noticed.
constexpr auto kPollInterval = 250ms;

// Where units are installed; QUELNET_UNIT_DIR names another directory.
std::string unitDirectory() {
    // A variable that is set but empty counts as not set.
    const char* dir = std::getenv("QUELNET_UNIT_DIR");
    return dir && *dir ? dir : "/etc/systemd/system";
}

// 0 when `dir` is a usable directory, else an errno value.
int checkDirectory(const std::string& dir) {
    // stat follows symbolic links, so a link to a directory is accepted too.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Gives an errno value the same form as a failed systemctl call, so callers handle a timeout like
// other errors.
CommandResult errorResult(int code) {
    CommandResult r;
    r.code = code;
    r.errorText = std::strerror(code);
    return r;
}

CommandResult showUnit(const std::string& unit, const std::vector<std::string>& properties) {
    std::vector<std::string> args{"show"};
    for (const auto& p : properties) args.push_back("--property=" + p);
    args.push_back(unit);
    return systemctl(args);
}

// Polls the unit's state every 250 ms until `reached` holds or `timeoutMs` passed.
CommandResult waitForState(const std::string& unit, const std::function<bool(const std::string&)>& reached,
                           int timeoutMs) {
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        CommandResult r = showUnit(unit, {"ActiveState", "StatusText"});
        // A failed query ends the wait at once with systemctl's own error.
        if (r.code != 0) return r;
        if (reached(r.output)) return {};
        // Checked after the state, so a state reached just at the deadline still counts, and a
        // timeout of 0 still makes one query.
        if (std::chrono::steady_clock::now() >= deadline) return errorResult(ETIMEDOUT);
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool stopped(const std::string& show) {
    const std::string s = showValue(show, "ActiveState");
    // A service that ended with an error is stopped as well; without "failed" the wait would run
    // into its timeout.
    return s == "inactive" || s == "failed";
}

// Compares only the beginning, because the service may add a detail: "Running (user value 1000)"
// matches "Running".
bool statusBegins(const std::string& show, const char* state) {
    return showValue(show, "StatusText").rfind(state, 0) == 0;
}

// write may take only part of the text, so the loop goes on from what is done, and a call
// interrupted by a signal is repeated. On false, errno tells the caller why a write failed.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the path of the running executable from the kernel, independent of how it was called. An
// empty result stands for an error, and install turns it down before it writes anything.
std::string programPath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

}  // namespace

void CNTService::showResult(const CNTServiceCommandLineInfo& info, const std::string& text) {
    if (info.silent) return;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Returns the code unchanged, so a verb can print its message and leave with the exit code in one
// statement, also when silent.
int CNTService::fail(const CNTServiceCommandLineInfo& info, int message, int code, const std::string& errorText) {
    showResult(info, serviceMessage(message, errorText));
    return code;
}

// Each verb picks a systemctl request, a test for the wanted state and the message number for a
// failure. The request and the wait then share one path, and an error in either ends in the same
// message.
int CNTService::setServiceToStatus(const CNTServiceCommandLineInfo& info) {
    const std::string unit = unitNameFor(serviceName_);
    std::vector<std::string> request;
    std::function<bool(const std::string&)> reached;
    int message = 0;
    switch (info.verb) {
        case ServiceVerb::Start:
            // With --no-block systemctl returns once the job is queued, which leaves the waiting,
            // and info.timeoutMs, to waitForState.
            request = {"start", "--no-block", unit};
            reached = [](const std::string& s) { return showValue(s, "ActiveState") == "active"; };
            message = 10;
            break;
        case ServiceVerb::Pause:
            // Goes to the main process only, where controlForSignal maps SIGUSR1 to pause.
            // ActiveState stays "active" during a pause, so success is read from the status text
            // the service reports itself.
            request = {"kill", "--kill-who=main", "--signal=SIGUSR1", unit};
            reached = [](const std::string& s) { return statusBegins(s, serviceStateText(ServiceState::Paused)); };
            message = 13;
            break;
        case ServiceVerb::Continue:
            request = {"kill", "--kill-who=main", "--signal=SIGUSR2", unit};
            reached = [](const std::string& s) { return statusBegins(s, serviceStateText(ServiceState::Running)); };
            message = 12;
            break;
        // ProcessShellCommand passes four verbs here, so this branch is Stop.
        default:
            request = {"stop", "--no-block", unit};
            reached = stopped;
            message = 11;
            break;
    }
    CommandResult r = systemctl(request);
    if (r.code == 0) r = waitForState(unit, reached, info.timeoutMs);
    return r.code == 0 ? 0 : fail(info, message, r.code, r.errorText);
}

int CNTService::install(const CNTServiceCommandLineInfo& info) {
    const std::string dir = unitDirectory();
    if (const int e = checkDirectory(dir)) return fail(info, 1, e, dir + ": " + std::strerror(e));
    const std::string unit = unitNameFor(serviceName_);
    const std::string path = dir + "/" + unit;

    // The gateway's own arguments (database selector, service name) come
    // first, where the entry point looks for them; the switches follow with
    // "-", which the entry point never takes for a service name.
    UnitSpec wanted;
    wanted.command.push_back(programPath());
    // Split into separate arguments, so that each becomes its own element of the unit's command.
    for (auto& arg : splitCommandLine(info.serviceCommandLine)) wanted.command.push_back(std::move(arg));
    if (allowNameChange_ && !info.serviceName.empty()) wanted.command.push_back("-SN:" + info.serviceName);
    if (allowDisplayNameChange_ && !info.displayName.empty()) wanted.command.push_back("-SDN:" + info.displayName);
    if (allowDescriptionChange_ && !info.description.empty()) wanted.command.push_back("-SD:" + info.description);
    // Settings and log directories this run was given go into the unit, and
    // outside an FHS installation what the gateway writes stays writable.
    const std::string program = wanted.command.front();
    // Keeps the trailing slash: "/opt/q/prog" gives "/opt/q/". Without any slash rfind returns
    // npos, adding 1 wraps to 0, and the result is empty.
    const std::string programDir = program.substr(0, program.rfind('/') + 1);
    // Brings directories to one spelling, so "/var/q/" and "/var/q" compare equal; the root "/"
    // stays as it is.
    auto withoutSlash = [](std::string dir) {
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir;
    };
    if (program != kFhsProgram && !programDir.empty()) wanted.writablePaths.push_back(withoutSlash(programDir));
    for (const auto& [key, option] : {std::pair{"ConfigDir", "--config-dir="}, std::pair{"LogDir", "--log-dir="}}) {
        const std::string dir = getSetting(key);
        // A directory that is unset or is the program's own needs no switch.
        if (dir.empty() || withoutSlash(dir) == withoutSlash(programDir)) continue;
        wanted.command.push_back(option + withoutSlash(dir));
        // Both settings may name the same directory; it is then listed once as writable, though
        // each switch is still passed.
        if (std::find(wanted.writablePaths.begin(), wanted.writablePaths.end(), withoutSlash(dir)) ==
            wanted.writablePaths.end())
            wanted.writablePaths.push_back(withoutSlash(dir));
    }
    wanted.description = description_.empty() ? displayName_ : displayName_ + ": " + description_;
    wanted.user = info.userName;
    const auto text = unitFileText(wanted);
    // Both checks come before the file is created, so a specification that cannot be written as a
    // unit leaves nothing on disk.
    if (!text || wanted.command.front().empty()) return fail(info, 3, EINVAL, std::strerror(EINVAL));

    // O_EXCL makes an existing unit an error (EEXIST) instead of overwriting it; uninstall has to
    // remove it first.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(info, 3, errno, path + ": " + std::strerror(errno));
    const bool written = writeAll(fd, *text);
    // Saved at once, because close may change errno before the message is built.
    const int writeErrno = errno;
    // close is called in either case, so the descriptor is released, and its own failure counts
    // too, since a write error may show up only then.
    if (::close(fd) != 0 || !written) {
        const int e = written ? errno : writeErrno;
        ::unlink(path.c_str());
        return fail(info, 3, e, path + ": " + std::strerror(e));
    }
    if (!info.password.empty()) {
        showResult(info, "The password is not needed and not stored: systemd starts the service under the account " +
                             (info.userName.empty() ? std::string("root") : info.userName) + " without one.");
    }

    if (systemdRunning()) {
        // systemd has to read the new file before the unit can be enabled, so the reload comes
        // first.
        CommandResult r = systemctl({"daemon-reload"});
        // "enable" with the file's path also links a unit outside systemd's search path.
        if (r.code == 0 && info.autoStart) r = systemctl({"enable", path});
        if (r.code != 0) return fail(info, 4, r.code, r.errorText);
    } else {
        showResult(info, "systemd is not running: " + path + " is written, systemctl was not called.");
    }
    ReportEvent(kEventInstalled, "Installed " + path);
    showResult(info, "Installed " + unit + " (" + path + ")" + (info.autoStart ? ", started automatically" : ""));
    return 0;
}

int CNTService::uninstall(const CNTServiceCommandLineInfo& info) {
    const std::string dir = unitDirectory();
    if (const int e = checkDirectory(dir)) return fail(info, 5, e, dir + ": " + std::strerror(e));
    const std::string unit = unitNameFor(serviceName_);
    const std::string path = dir + "/" + unit;
    struct stat st {};
    // lstat looks at the entry itself, so a unit that is a symbolic link is found even when its
    // target is gone.
    if (::lstat(path.c_str(), &st) != 0) return fail(info, 6, errno, path + ": " + std::strerror(errno));

    const bool managed = systemdRunning();
    if (managed) {
        CommandResult r = showUnit(unit, {"ActiveState", "UnitFileState"});
        if (r.code != 0) return fail(info, 6, r.code, r.errorText);
        const std::string active = showValue(r.output, "ActiveState");
        const std::string fileState = showValue(r.output, "UnitFileState");
        // Units that are running or changing state are stopped first; for "inactive" or "failed"
        // the stop and the wait are left out.
        if (active == "active" || active == "activating" || active == "deactivating" || active == "reloading") {
            r = systemctl({"stop", "--no-block", unit});
            if (r.code != 0) return fail(info, 16, r.code, r.errorText);
            // The stop was only queued, so the unit file must stay until the service has really
            // ended.
            r = waitForState(unit, stopped, info.timeoutMs);
            if (r.code != 0) return fail(info, 7, r.code, r.errorText);
        }
        // Matching the beginning also takes in "enabled-runtime" and "linked-runtime". Disabling
        // removes the links systemd made and is done while the unit file still exists.
        if (fileState.rfind("enabled", 0) == 0 || fileState.rfind("linked", 0) == 0) {
            r = systemctl({"disable", unit});
            if (r.code != 0) return fail(info, 8, r.code, r.errorText);
        }
    }
    if (::unlink(path.c_str()) != 0) return fail(info, 8, errno, path + ": " + std::strerror(errno));
    if (managed) {
        // Makes systemd forget the removed unit; until then it would go on working with the
        // definition it has loaded.
        const CommandResult r = systemctl({"daemon-reload"});
        if (r.code != 0) return fail(info, 9, r.code, r.errorText);
    } else {
        showResult(info, "systemd is not running: " + path + " is removed, systemctl was not called.");
    }
    showResult(info, "Removed " + unit + " (" + path + ")");
    return 0;
}

}  // namespace quelnet

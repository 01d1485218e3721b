// Runs the real gateway executable in service mode: the run body under the
// systemd notify protocol, the console run of the service logic, the unit
// install and uninstall, and the control verbs through systemctl.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log_file.h"
#include "app/directories.h"
#include "tests/support/child_process.h"
#include "tests/support/test_paths.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Counts matches that do not overlap, going on behind each match. The needle must not be empty, as
// the search would then stay at the same place for ever.
size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

// The service manager's end of the notify protocol: a datagram socket,
// read all the time as the manager does (a full queue would block the sender).
class NotifySocket {
public:
    // The socket is bound before the reader thread starts and before the path is handed to a
    // gateway, so no early message is lost. A failure is recorded with ADD_FAILURE because the
    // ASSERT macros return from the function, which a constructor does not allow.
    explicit NotifySocket(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // One byte fewer than the array is copied; the zeroed structure then supplies the
        // terminating null.
        path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ADD_FAILURE() << "notify socket " << path_;
        reader_ = std::thread([this] { read(); });
    }
    // The thread must have ended before the descriptor is closed, as it polls and reads it. It
    // sees the flag after 50 ms at the latest, when its poll times out.
    ~NotifySocket() {
        stop_ = true;
        reader_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

    // Index of the first message from `from` on that contains `text`.
    std::optional<size_t> waitFor(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0) {
        // The condition is tested before the first wait, so a message that has already arrived is
        // found at once. The search includes index from itself: a caller that passes the last
        // index may get the same message again if the new text is in it as well.
        std::unique_lock lock(mutex_);
        std::optional<size_t> found;
        changed_.wait_for(lock, timeout, [&] {
            // The assignment stores the index for the return value, and has_value() turns it into
            // the true that ends the wait.
            for (size_t i = from; i < messages_.size(); ++i)
                if (messages_[i].find(text) != std::string::npos) return (found = i).has_value();
            return false;
        });
        return found;
    }
    std::vector<std::string> messages() {
        // Callers get a copy, which they can index while the reader goes on appending. Indexes
        // from waitFor stay valid in it, since messages are never removed.
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    void read() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout exists for the stop flag: without it the thread would stay blocked
            // when no more messages come, and the destructor with it.
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            // On a datagram socket one recv takes exactly one message, so no splitting is needed.
            // A message longer than the buffer would be cut off.
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0) continue;
            std::lock_guard lock(mutex_);
            messages_.emplace_back(buf, static_cast<size_t>(n));
            changed_.notify_all();
        }
    }

    std::string path_;
    int fd_ = -1;
    // Atomic because the destructor sets it while the reader thread tests it without the mutex.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
    std::thread reader_;
};

// Stands in for systemctl: records its arguments in "calls"; for the first
// argument V it prints V.out and V.err, copies V.next to show.out, and exits
// with the number in V.rc.
constexpr const char* kFakeSystemctl = R"sh(#!/bin/sh
d="$(dirname "$0")"
printf '%s\n' "$*" >> "$d/calls"
v="$1"
[ -f "$d/$v.next" ] && cp "$d/$v.next" "$d/show.out"
[ -f "$d/$v.out" ] && cat "$d/$v.out"
[ -f "$d/$v.err" ] && cat "$d/$v.err" >&2
[ -f "$d/$v.rc" ] && exit "$(cat "$d/$v.rc")"
exit 0
)sh";

class ServiceProcess : public ::testing::Test {
protected:
    // Each test runs a copy of the gateway in its own directory, so that the ini file, the log and
    // the units of one test do not reach another.
    void SetUp() override {
        fs::copy_file(test::buildDir() + "/quelnet", dir.file("quelnet"));
        fs::permissions(dir.file("quelnet"), fs::perms::owner_all);
        // The name "Quelnet Test" gives the unit Quelnet-Test.service that the tests below expect
        // when no -SN is passed.
        test::writeFile(dir.file("Quelnet.ini"),
                        "[Database]\nlastDatabase=unknown\n[Quelnet]\nserviceName=Quelnet Test\nConsole=0\n");
        fs::create_directory(dir.file("units"));
        fs::create_directory(dir.file("ctl"));
        test::writeFile(dir.file("ctl/systemctl"), kFakeSystemctl);
        // A written file is not executable by itself, and the gateway has to be able to run this
        // one as a program.
        fs::permissions(dir.file("ctl/systemctl"), fs::perms::owner_all);
        // Only what the test gives the gateway counts.
        for (const char* v :
             {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "QUELNET_UNIT_DIR", "QUELNET_SYSTEMCTL"})
            ::unsetenv(v);
    }
    // The stand-in systemctl is named by QUELNET_SYSTEMCTL, which makes it
    // stand for a running systemd; with `named` false it is only found first
    // in PATH, so the gateway acts by whether systemd really runs here and
    // never reaches the real systemctl.
    std::unique_ptr<test::ChildProcess> start(std::vector<std::string> args, std::vector<std::string> env = {},
                                              bool named = true) {
        // The program path goes in front as argument zero, so the tests list only the real
        // arguments.
        args.insert(args.begin(), dir.file("quelnet"));
        // No DSN of the test server is reachable from here: the database is unavailable.
        env.push_back("ODBCINI=" + dir.file("none.ini"));
        env.push_back("ODBCSYSINI=" + dir.path());
        env.push_back("QUELNET_UNIT_DIR=" + dir.file("units"));
        if (named) {
            env.push_back("QUELNET_SYSTEMCTL=" + dir.file("ctl/systemctl"));
        } else {
            const char* path = std::getenv("PATH");
            env.push_back("PATH=" + dir.file("ctl") + ":" + (path ? path : "/usr/bin:/bin"));
        }
        return std::make_unique<test::ChildProcess>(args, env);
    }
    std::string calls() { return fs::exists(dir.file("ctl/calls")) ? test::readFile(dir.file("ctl/calls")) : ""; }
    static bool journalRunning() { return fs::exists("/run/systemd/journal/socket"); }
    // This directory exists exactly when systemd is the running init system; sd_booted tests the
    // same one.
    static bool systemdRunning() { return fs::exists("/run/systemd/system"); }

    test::TempDir dir;
};

TEST_F(ServiceProcess, RunsUnderTheNotifyProtocol) {
    NotifySocket manager(dir.file("notify"));
    // The watchdog interval is 0.4 s, so a keep-alive is due about every 0.2 s and several fit
    // into this test.
    auto p = start({}, {"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=400000"});

    auto at = manager.waitFor("STATUS=Start pending", 10s);
    ASSERT_TRUE(at) << p->output();
    EXPECT_NE(manager.messages()[*at].find("EXTEND_TIMEOUT_USEC=1100000"), std::string::npos);
    // The search goes on from the last index found, here and below. This checks the order of the
    // messages and keeps an earlier "STATUS=Running" from answering for the one after the pause.
    at = manager.waitFor("READY=1", 10s, *at);
    ASSERT_TRUE(at) << p->output();
    EXPECT_NE(manager.messages()[*at].find("STATUS=Running (user value 1000)"), std::string::npos);

    // No database: the start fails and is retried about every three seconds.
    ASSERT_TRUE(p->waitForCount("DB fehler", 2, 10s)) << p->output();

    p->signal(SIGUSR1);
    at = manager.waitFor("STATUS=Paused", 10s, *at);
    ASSERT_TRUE(at) << p->output();
    ASSERT_TRUE(p->waitForOutput("Quelnet SERVICE_PAUSED", 10s)) << p->output();
    // While paused nothing is retried.
    const size_t failures = count(p->output(), "DB fehler");
    // The text never comes, so this waits out the whole time while it keeps the output current.
    // The 3.5 s are longer than the retry distance of about three seconds, so a retry would show.
    p->waitForOutput("no such line", 3500ms);  // reads the output for 3.5 s
    EXPECT_EQ(count(p->output(), "DB fehler"), failures);

    p->signal(SIGUSR2);
    at = manager.waitFor("STATUS=Running", 10s, *at);
    ASSERT_TRUE(at) << p->output();
    ASSERT_TRUE(p->waitForOutput("Quelnet SERVICE_CONTINUED", 10s)) << p->output();

    // User-defined control 150: the user value doubles.
    ASSERT_EQ(::sigqueue(p->pid(), SIGRTMIN, sigval{150}), 0);
    // The value starts at 1000 and control 150 lies in the doubling range, hence 2000.
    at = manager.waitFor("STATUS=Running (user value 2000)", 10s, *at);
    ASSERT_TRUE(at) << p->output();

    p->signal(SIGTERM);
    at = manager.waitFor("STOPPING=1", 10s, *at);
    ASSERT_TRUE(at) << p->output();
    EXPECT_NE(manager.messages()[*at].find("STATUS=Stop pending"), std::string::npos);
    // Exit code 0 matters to the unit: with Restart=on-failure another code would make systemd
    // start the gateway again.
    EXPECT_EQ(p->waitExit(20s), 0) << p->output();
    EXPECT_TRUE(manager.waitFor("STATUS=Stopped", 2s, *at));
    EXPECT_NE(p->output().find("Quelnet Service wurde beendet."), std::string::npos);
    const auto messages = manager.messages();
    // Counts messages that consist of the keep-alive alone. Two are a low bound for a run of more
    // than 3.5 s, which leaves room for a slow machine.
    EXPECT_GE(std::count(messages.begin(), messages.end(), "WATCHDOG=1"), 2) << p->output();

    const std::string log = test::readFile(dir.file(kLogFileName));
    for (const char* text : {"Quelnet SERVICE_PAUSED", "Quelnet SERVICE_CONTINUED", "Quelnet Service wurde beendet."})
        EXPECT_NE(log.find(text), std::string::npos) << text;
    EXPECT_EQ(p->output().find("Quelnet Service wurde gestartet."), std::string::npos);  // never connected

    if (!journalRunning()) {  // events then go to standard error
        // The comparison is exact, so any other line on standard error fails the test. Where a
        // journal socket exists the events do not come here, and nothing is checked.
        EXPECT_EQ(p->errors(),
                  "Quelnet Test: Event 0x40000004: Quelnet SERVICE_PAUSED\n"
                  "Quelnet Test: Event 0x40000005: Quelnet SERVICE_CONTINUED\n"
                  "Quelnet Test: Event 0x40000011: 2000\n"
                  "Quelnet Test: Event 0x40000003: Quelnet Service wurde beendet.\n");
    }
}

TEST_F(ServiceProcess, DebugRunsTheServiceLogicInTheConsole) {
    NotifySocket manager(dir.file("notify"));
    // The console run is offered a notify socket too, so that its silence towards the manager can
    // be checked at the end.
    auto p = start({"-debug"}, {"NOTIFY_SOCKET=" + manager.path()});
    ASSERT_TRUE(p->waitForOutput("DB fehler", 10s)) << p->output();
    p->signal(SIGINT);  // Ctrl+C stops
    EXPECT_EQ(p->waitExit(20s), 0) << p->output();
    EXPECT_NE(p->output().find("Quelnet Service wurde beendet."), std::string::npos);
    // An empty text is contained in every message, so this asks whether any message came at all.
    EXPECT_FALSE(manager.waitFor("", 100ms));
}

TEST_F(ServiceProcess, HelpShowsTheUsage) {
    auto p = start({"-?"});
    EXPECT_EQ(p->waitExit(10s), 0);
    // The directory part is taken from the program's own constant; only the lines before it are
    // fixed here.
    EXPECT_EQ(p->output(),
              std::string("Quelnet\nUsage: testsrv [ -install | -uninstall | -remove | -start | -pause | -continue | -stop | "
                          "-help | -? ]\n") +
                  kDirectoryUsage);
}

TEST_F(ServiceProcess, InstallsAndRemovesTheUnit) {
    const std::vector<std::string> install{"-install", "-auto", "-SN:Gate 1/a", "-SDN:Door gateway", "-U:quelnet",
                                           "-P:s3cret%", "-SCL:QOR_DB:palvero \"Gate 1\""};
    const auto start = [&](std::vector<std::string> args) { return this->start(std::move(args), {}, false); };
    auto p = start(install);
    ASSERT_EQ(p->waitExit(10s), 0) << p->output();
    // The blank and the slash of "Gate 1/a" each become a dash.
    const std::string unitPath = dir.file("units/Gate-1-a.service");
    ASSERT_TRUE(fs::exists(unitPath)) << p->output();
    const std::string unit = test::readFile(unitPath);
    EXPECT_NE(unit.find("\nDescription=Door gateway: Communication Software for Palvero-Basic\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos) << unit;
    // The -SCL text is split into arguments first, which makes "Gate 1" one argument without its
    // own quotes. -SN and -SDN follow so that the started service knows its names; -install,
    // -auto, -U and -P are not passed on.
    EXPECT_NE(unit.find("\nExecStart=\"" + dir.file("quelnet") +
                        "\" \"QOR_DB:palvero\" \"Gate 1\" \"-SN:Gate 1/a\" \"-SDN:Door gateway\"\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nUser=quelnet\n"), std::string::npos) << unit;
    // Run from its own directory: the sandbox leaves that directory writable.
    const std::string programDir = dir.path().substr(0, dir.path().size() - 1);
    EXPECT_NE(unit.find("\nWatchdogSec=120\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nReadWritePaths=\"" + programDir + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nProtectSystem=strict\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
    // The password must turn up neither in the unit, which other users may be able to read, nor in
    // the output or the log. It is only mentioned as not needed.
    EXPECT_EQ(unit.find("s3cret"), std::string::npos);
    EXPECT_EQ(p->output().find("s3cret"), std::string::npos);
    EXPECT_NE(p->output().find("The password is not needed and not stored"), std::string::npos) << p->output();
    EXPECT_EQ(test::readFile(dir.file(kLogFileName)).find("s3cret"), std::string::npos);

    // A second install finds the unit there.
    p = start(install);
    // The exit code is the errno value of the failure, here and in the cases below, so a script
    // can tell the reasons apart.
    EXPECT_EQ(p->waitExit(10s), EEXIST);
    EXPECT_EQ(p->output(), "CNTService::Install, Failed call to CreateService, Error:" + unitPath + ": File exists\n");

    p = start({"-remove", "-SN:Gate 1/a"});
    EXPECT_EQ(p->waitExit(10s), 0) << p->output();
    EXPECT_FALSE(fs::exists(unitPath));
    p = start({"-uninstall", "-SN:Gate 1/a"});
    EXPECT_EQ(p->waitExit(10s), ENOENT);
    EXPECT_EQ(p->output(),
              "CNTService::Uninstall, Failed call to OpenService, Error:" + unitPath + ": No such file or directory\n");

    p = start({"-install", "-U:root\nExecStartPre=/bin/true"});
    EXPECT_EQ(p->waitExit(10s), EINVAL);
    EXPECT_EQ(p->output(), "CNTService::Install, Failed call to CreateService, Error:Invalid argument\n");
    // The earlier unit has been removed, so an empty directory shows that the refused install left
    // no file behind, not even a partial one.
    EXPECT_TRUE(fs::is_empty(dir.file("units")));

    if (!systemdRunning()) {
        EXPECT_EQ(calls(), "");  // no systemd to tell
    }
}

TEST_F(ServiceProcess, InstallAndUninstallTellSystemd) {
    const std::string unitPath = dir.file("units/Quelnet-Test.service");
    auto p = start({"-install", "-auto"});
    EXPECT_EQ(p->waitExit(10s), 0) << p->output();
    EXPECT_TRUE(fs::exists(unitPath));
    // The reload comes first, so that systemd knows the new file when it is enabled. The unit is
    // enabled by its full path, since the unit directory of the test is not one systemd searches.
    EXPECT_EQ(calls(), "daemon-reload\nenable " + unitPath + "\n");
    EXPECT_EQ(p->output().find("systemd is not running"), std::string::npos) << p->output();

    // Clears the record, so that the comparison below covers the calls of the uninstall alone.
    fs::remove(dir.file("ctl/calls"));
    test::writeFile(dir.file("ctl/show.out"), "ActiveState=active\nUnitFileState=enabled\n");
    test::writeFile(dir.file("ctl/stop.next"), "ActiveState=inactive\nUnitFileState=enabled\n");
    p = start({"-uninstall"});
    EXPECT_EQ(p->waitExit(10s), 0) << p->output();
    EXPECT_FALSE(fs::exists(unitPath));
    // The sequence is fixed: look at the state, stop, see that it has stopped, disable, and reload
    // at the end so that systemd forgets the unit.
    EXPECT_EQ(calls(),
              "show --property=ActiveState --property=UnitFileState Quelnet-Test.service\n"
              "stop --no-block Quelnet-Test.service\n"
              "show --property=ActiveState --property=StatusText Quelnet-Test.service\n"
              "disable Quelnet-Test.service\ndaemon-reload\n");
}

struct VerbCase {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;  // of the stand-in systemctl
    int exitCode;
    std::string output;
    std::string request;  // the first systemctl call
};

void PrintTo(const VerbCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << a << " ";
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ServiceVerbs : public ServiceProcess, public ::testing::WithParamInterface<VerbCase> {};

// ActiveState is the same for running and paused, so only StatusText, which the service sends in
// its STATUS message, tells the two apart.
const char* kRunning = "ActiveState=active\nStatusText=Running (user value 1000)\n";
const char* kPaused = "ActiveState=active\nStatusText=Paused (user value 1000)\n";
const char* kShow = "show --property=ActiveState --property=StatusText Quelnet-Test.service\n";

TEST_P(ServiceVerbs, AskSystemctlAndWaitForTheState) {
    const VerbCase& c = GetParam();
    for (const auto& [name, text] : c.files) test::writeFile(dir.file("ctl/" + name), text);
    const auto began = std::chrono::steady_clock::now();
    auto p = start(c.args);
    EXPECT_EQ(p->waitExit(20s), c.exitCode) << p->output();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(p->output(), c.output);
    const std::string log = calls();
    // Takes the first line with its newline. With no call recorded, find gives npos, the length
    // wraps to 0 and the comparison with the request fails as it should.
    EXPECT_EQ(log.substr(0, log.find('\n') + 1), c.request + "\n");
    if (c.exitCode == ETIMEDOUT) {
        // -T:1000: polled every 250 ms for a second.
        EXPECT_GE(took, 1000ms);
        // 1000 ms at 250 ms per poll make at least four looks at the state.
        EXPECT_GE(count(log, kShow), 4u) << log;
    } else if (c.exitCode == 0) {
        // The target state was there at the first look.
        const std::string unit = c.request.substr(c.request.rfind(' ') + 1);
        // The whole record is compared: one request and one look. The unit is the last word of the
        // request, as the row with -SN:Gate 2 uses another unit than kShow.
        EXPECT_EQ(log, c.request + "\nshow --property=ActiveState --property=StatusText " + unit + "\n");
    }
}

// A ".next" file lets the request itself change the state, so the first look succeeds; the stop
// with -T:1000 has none, stays at running and times out. A failing systemctl passes on its exit
// code, such as 5, and its error text without a second newline. With -silent the code remains but
// nothing is printed. In the last row the signal is sent and it is the look at the state that
// fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceVerbs,
    ::testing::Values(
        VerbCase{{"-start"}, {{"start.next", kRunning}}, 0, "", "start --no-block Quelnet-Test.service"},
        VerbCase{{"/PAUSE"}, {{"kill.next", kPaused}}, 0, "",
                 "kill --kill-who=main --signal=SIGUSR1 Quelnet-Test.service"},
        VerbCase{{"-continue"}, {{"show.out", kPaused}, {"kill.next", kRunning}}, 0, "",
                 "kill --kill-who=main --signal=SIGUSR2 Quelnet-Test.service"},
        VerbCase{{"-stop", "-SN:Gate 2"}, {{"stop.next", "ActiveState=inactive\n"}}, 0, "",
                 "stop --no-block Gate-2.service"},
        VerbCase{{"-T:1000", "-stop"}, {{"show.out", kRunning}}, ETIMEDOUT,
                 "Failed to stop the service, Error:Connection timed out\n", "stop --no-block Quelnet-Test.service"},
        VerbCase{{"-start"}, {{"start.rc", "5"}, {"start.err", "Unit Quelnet-Test.service not found.\n"}}, 5,
                 "Failed to start the service, Error:Unit Quelnet-Test.service not found.\n",
                 "start --no-block Quelnet-Test.service"},
        VerbCase{{"-pause", "-silent"}, {{"kill.rc", "1"}}, 1, "",
                 "kill --kill-who=main --signal=SIGUSR1 Quelnet-Test.service"},
        VerbCase{{"-continue"}, {{"show.rc", "1"}, {"show.err", "Failed to connect to bus: Host is down\n"}}, 1,
                 "Failed to continue the service, Error:Failed to connect to bus: Host is down\n",
                 "kill --kill-who=main --signal=SIGUSR2 Quelnet-Test.service"}));

}  // namespace
}  // namespace quelnet

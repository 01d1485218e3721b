// The service host's pure parts: command-line verbs, the unit file, the
// mapping of signals to control requests and the control handlers.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "app/service/command_line_info.h"
#include "app/service/my_service.h"
#include "app/service/service_messages.h"
#include "app/service/unit_file.h"
#include "app/service/nt_service.h"
#include "tests/support/test_paths.h"
#include "gateway/quelnet_comm.h"

namespace quelnet {
namespace {

// ---- command line ----

struct ParseCase {
    // A table row fills these fields by position, so their order matters to the rows below. The
    // defaults are the values expected when no switch sets them, which lets a row name just what
    // differs: {"install"} also expects a timeout of 5000 and an empty name.
    std::vector<std::string> args;
    ServiceVerb verb;
    int timeoutMs = 5000;
    std::string serviceName = {};
    bool autoStart = false;
    bool silent = false;
};

// GoogleTest finds this by argument-dependent lookup and shows the arguments of a failing row. The
// quotes keep an argument with a blank, such as "-sn:Gate 1", apart from two arguments.
void PrintTo(const ParseCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << '"' << a << "\" ";
}

class ServiceCommandLine : public ::testing::TestWithParam<ParseCase> {};

// All five fields are compared in each row, so a row for one switch also shows that it leaves the
// other settings at their defaults.
TEST_P(ServiceCommandLine, ParsesVerbsAndSwitches) {
    const ParseCase& c = GetParam();
    const auto info = parseServiceCommandLine(c.args);
    EXPECT_EQ(info.verb, c.verb);
    EXPECT_EQ(info.timeoutMs, c.timeoutMs);
    EXPECT_EQ(info.serviceName, c.serviceName);
    EXPECT_EQ(info.autoStart, c.autoStart);
    EXPECT_EQ(info.silent, c.silent);
}

// The first argument may be a verb with "-", "/" or no prefix, while later ones need "-":
// "install" alone installs, but "stop" after "QOR_DB:db" is ignored. Case does not matter, and
// near misses such as "installx" are no verbs. A timeout that is not a number or is negative
// becomes 0 instead of keeping 5000. "-auto" without a verb sets its flag and still runs as a
// service.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceCommandLine,
    ::testing::Values(
        ParseCase{{}, ServiceVerb::RunAsService},
        ParseCase{{"install"}, ServiceVerb::Install},
        ParseCase{{"-INSTALL"}, ServiceVerb::Install},
        ParseCase{{"/install"}, ServiceVerb::Install},
        ParseCase{{"--install"}, ServiceVerb::RunAsService},  // one prefix character only
        ParseCase{{"-T:10000", "-stop"}, ServiceVerb::Stop, 10000},
        ParseCase{{"-t:abc", "-Start"}, ServiceVerb::Start, 0},
        ParseCase{{"-T:-5", "-pause"}, ServiceVerb::Pause, 0},
        ParseCase{{"-T:-5", "/pause"}, ServiceVerb::RunAsService, 0},  // second, without "-": the service name
        ParseCase{{"-continue"}, ServiceVerb::Continue},
        ParseCase{{"-remove"}, ServiceVerb::Uninstall},
        ParseCase{{"-Uninstall"}, ServiceVerb::Uninstall},
        ParseCase{{"-debug"}, ServiceVerb::DebugService},
        ParseCase{{"/app"}, ServiceVerb::DebugService},
        ParseCase{{"-application"}, ServiceVerb::DebugService},
        ParseCase{{"CONSOLE"}, ServiceVerb::DebugService},
        ParseCase{{"-help"}, ServiceVerb::ShowHelp},
        ParseCase{{"/?"}, ServiceVerb::ShowHelp},
        ParseCase{{"-install", "-auto", "-silent"}, ServiceVerb::Install, 5000, "", true, true},
        ParseCase{{"-auto"}, ServiceVerb::RunAsService, 5000, "", true},
        ParseCase{{"-install", "-stop"}, ServiceVerb::Stop},  // the last verb counts
        ParseCase{{"-xinstall", "installx", "-sn"}, ServiceVerb::RunAsService},
        ParseCase{{"-sn:Gate 1", "-install"}, ServiceVerb::Install, 5000, "Gate 1"},
        // The gateway's own arguments are not verbs.
        ParseCase{{"QOR_DB:stop"}, ServiceVerb::RunAsService},
        ParseCase{{"QOR_DB:db", "stop"}, ServiceVerb::RunAsService},
        ParseCase{{"QOR_DB:db", "-stop"}, ServiceVerb::Stop},
        ParseCase{{"install", "Gate"}, ServiceVerb::Install},
        ParseCase{{"QOR_DB:db", "Gate", "-install"}, ServiceVerb::Install}));

TEST(ServiceCommandLineTexts, KeepTheTextAfterThePrefix) {
    // The first colon after the switch ends its name and later ones belong to the value, so
    // "-sd:Doors: A" gives "Doors: A" and "-p:se:cret" gives "se:cret". Quotes inside -scl stay in
    // the text, since splitting it into arguments is a separate step.
    const auto info = parseServiceCommandLine(
        {"-install", "-scl:QOR_DB:x \"Gate 1\"", "-SDN:Door gateway", "-sd:Doors: A", "-U:quelnet", "-p:se:cret"});
    EXPECT_EQ(info.serviceCommandLine, "QOR_DB:x \"Gate 1\"");
    EXPECT_EQ(info.displayName, "Door gateway");
    EXPECT_EQ(info.description, "Doors: A");
    EXPECT_EQ(info.userName, "quelnet");
    EXPECT_EQ(info.password, "se:cret");
}

TEST(ServiceMessages, FillInTheErrorText) {
    EXPECT_EQ(serviceMessage(10, "Unit x.service not found."),
              "Failed to start the service, Error:Unit x.service not found.");
    // A message may take two inserts; here the result is just both of them joined by a comma.
    EXPECT_EQ(serviceMessage(15, "a", "b"), "a, b");
    // The raw text keeps its %1 placeholder; serviceMessage is the call that fills it in.
    EXPECT_EQ(serviceMessageText(24), "CNTService::SetServiceToStatus, Failed to check the service status, Error:%1");
    // Ids without a text, here 0 and 25 on either side of the used ones, give an empty string and
    // no error.
    EXPECT_EQ(serviceMessageText(0), "");
    EXPECT_EQ(serviceMessageText(25), "");
}

// ---- unit file ----

TEST(UnitName, IsAValidUnitNameForAnyServiceName) {
    EXPECT_EQ(unitNameFor("Quelnet 5.0.xxx"), "Quelnet-5.0.xxx.service");
    // Slashes turn into dashes and the leading dots and dashes are dropped, so the name cannot
    // lead out of the unit directory.
    EXPECT_EQ(unitNameFor("../../etc/passwd"), "etc-passwd.service");
    // A unit name that began with a dash would be read by systemctl as an option.
    EXPECT_EQ(unitNameFor("-stop"), "stop.service");
    // Each unsuitable character gives one dash and runs are not merged: the newline and the "$"
    // become the two dashes before "d".
    EXPECT_EQ(unitNameFor("a@b;c\n$d"), "a-b-c--d.service");
    EXPECT_EQ(unitNameFor(""), "quelnet.service");
    // The blank becomes a dash, the dash is dropped at the start, and the empty rest falls back to
    // the default name, as the empty string does.
    EXPECT_EQ(unitNameFor(" "), "quelnet.service");
    // The limit of 255 holds for the whole name with its suffix, which is also the longest file
    // name common Linux file systems take.
    EXPECT_EQ(unitNameFor(std::string(400, 'q')).size(), 255u);
}

TEST(UnitFile, SplitsAndQuotesTheCommandLine) {
    // Four rules in one line: two blanks separate once, quotes hold "Gate 1" together, a backslash
    // makes the next quote literal, and an empty pair of quotes is an argument of its own.
    EXPECT_EQ(splitCommandLine(R"(QOR_DB:x  "Gate 1" a\"b "")"),
              (std::vector<std::string>{"QOR_DB:x", "Gate 1", "a\"b", ""}));
    EXPECT_EQ(splitCommandLine("  "), std::vector<std::string>{});
    EXPECT_EQ(quoteExecArgument(R"(/opt/q q/quelnet)"), R"("/opt/q q/quelnet")");
    // Two kinds of escape are needed: a backslash before quote and backslash, and doubling for "%"
    // and "$", which systemd would otherwise expand as a specifier or a variable in ExecStart.
    EXPECT_EQ(quoteExecArgument(R"(a"b\c%d$e)"), R"("a\"b\\c%%d$$e")");
}

TEST(UnitFile, HasTheServiceSettings) {
    UnitSpec wanted{"Gate 100%: doors", {"/opt/quelnet/quelnet", "QOR_DB:x", "-SN:Gate 1"}, "quelnet", {"/opt/quelnet"}};
    const auto text = unitFileText(wanted);
    ASSERT_TRUE(text);
    // The newline at the start of the searched text ties the match to the beginning of a line. The
    // "%" of the description must come out doubled because systemd expands specifiers there too.
    EXPECT_NE(text->find("\n[Unit]\nDescription=Gate 100%%: doors\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("\n[Service]\nType=notify\n"
                         "ExecStart=\"/opt/quelnet/quelnet\" \"QOR_DB:x\" \"-SN:Gate 1\"\n"
                         "Restart=on-failure\nWatchdogSec=120\nUser=quelnet\n"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("\n[Install]\nWantedBy=multi-user.target\n"), std::string::npos) << *text;

    // Without a user the line must be missing altogether; systemd then runs a system service as
    // root.
    wanted.user.clear();
    EXPECT_EQ(unitFileText(wanted)->find("User="), std::string::npos);
}

// The sandbox lines by where the gateway lives: an FHS installation gets
// its directories from systemd, one elsewhere keeps its directory writable;
// a program under /tmp or a home directory keeps those visible.
TEST(UnitFile, SandboxFollowsWhereTheGatewayLives) {
    // Lines in present must occur in the unit text and those in absent must not. The name only
    // labels a failure.
    struct Case {
        const char* name;
        UnitSpec unit;
        std::vector<std::string> present, absent;
    };
    // These lines are required wherever the program lives. Most are framed by newlines, so that a
    // longer value or a commented line does not pass for them.
    const std::vector<std::string> always{
        "\nProtectSystem=strict\n", "\nNoNewPrivileges=yes\n", "\nCapabilityBoundingSet=\n",
        "\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n", "\nSystemCallFilter=@system-service\n",
        "\nDevicePolicy=closed\nDeviceAllow=char-ttyS rw\nDeviceAllow=char-ttyUSB rw\nDeviceAllow=char-ttyACM rw\n",
        "\nMemoryDenyWriteExecute=yes\n", "\nProtectProc=invisible\n", "\nUMask=0027\n", "\nWatchdogSec=120\n"};
    // The last member of each unit lists the directories to keep writable; it is empty for the FHS
    // case, where ReadWritePaths must not appear. Under /tmp, PrivateTmp has to go because the
    // service would see its own empty /tmp without the program. Under /home, ProtectHome=yes would
    // hide the program, so it is weakened to read-only.
    const std::vector<Case> cases{
        {"FHS", {"Gate", {"/usr/sbin/quelnet"}, "quelnet", {}},
         {"\nEnvironment=QUELNET_CONFIG_DIR=/etc/quelnet QUELNET_LOG_DIR=/var/log/quelnet\n",
          "\nConfigurationDirectory=quelnet\nLogsDirectory=quelnet\nStateDirectory=quelnet\n", "\nProtectHome=yes\n",
          "\nPrivateTmp=yes\n"},
         {"ReadWritePaths=", "QUELNET_CONFIG_DIR=/opt"}},
        {"program directory", {"Gate", {"/opt/q q/quelnet", "--log-dir=/var/log/q"}, "", {"/opt/q q", "/var/log/q"}},
         {"\nReadWritePaths=\"/opt/q q\" \"/var/log/q\"\n", "\nProtectHome=yes\n", "\nPrivateTmp=yes\n"},
         {"LogsDirectory=", "ConfigurationDirectory=", "Environment="}},
        {"under /tmp", {"Gate", {"/tmp/b/quelnet"}, "", {"/tmp/b"}}, {"\nProtectHome=yes\n"}, {"PrivateTmp="}},
        {"under /home", {"Gate", {"/home/op/quelnet"}, "", {"/home/op"}}, {"\nProtectHome=read-only\n", "\nPrivateTmp=yes\n"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = unitFileText(c.unit);
        // This has to be an ASSERT, since the loops below dereference the optional.
        ASSERT_TRUE(text);
        for (const auto& line : always) EXPECT_NE(text->find(line), std::string::npos) << line << *text;
        for (const auto& line : c.present) EXPECT_NE(text->find(line), std::string::npos) << line << *text;
        for (const auto& line : c.absent) EXPECT_EQ(text->find(line), std::string::npos) << line << *text;
    }
    // A writable directory must be an absolute path, and a line break in it would let the rest
    // start a directive of its own. Both give no text at all instead of a partly written unit.
    EXPECT_FALSE(unitFileText({"Gate", {"/q"}, "", {"relative/dir"}}));
    EXPECT_FALSE(unitFileText({"Gate", {"/q"}, "", {"/a\nExecStartPre=/x"}}));
}

// The exposure systemd rates for the written unit, where systemd-analyze is
// installed (it needs no running systemd with --offline=yes).
TEST(UnitFile, ExposureRatedByTheServiceManagerIsLow) {
    // The exit status of the shell decides: a missing command gives a nonzero one, and the test is
    // skipped instead of failing.
    if (::system("systemd-analyze --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    test::TempDir dir;
    for (const UnitSpec& unit : {UnitSpec{"Gate", {"/usr/sbin/quelnet"}, "quelnet", {}},
                                 UnitSpec{"Gate", {"/opt/quelnet/quelnet"}, "quelnet", {"/opt/quelnet"}}}) {
        SCOPED_TRACE(unit.command.front());
        const auto text = unitFileText(unit);
        ASSERT_TRUE(text);
        test::writeFile(dir.file("quelnet-exposure.service"), *text);
        const std::string command = "systemd-analyze security --offline=yes --no-pager " +
                                    dir.file("quelnet-exposure.service") + " 2>&1";
        std::string output;
        // If the pipe cannot be opened, output stays empty and the search for the marker below
        // fails the test. Standard error is merged in by the command, so a complaint of the tool
        // shows up in the failure text.
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
            ::pclose(pipe);
        }
        // The marker contains the file name, so it has to change together with the name under
        // which the unit is written above.
        const std::string marker = "Overall exposure level for quelnet-exposure.service: ";
        const size_t at = output.find(marker);
        ASSERT_NE(at, std::string::npos) << output;
        // strtod stops at the first character that is not part of a number, so the rating word
        // after the figure does no harm.
        const double exposure = std::strtod(output.c_str() + at + marker.size(), nullptr);
        std::printf("exposure %.1f (%s)\n", exposure, unit.command.front().c_str());
        // The scale runs from 0 to 10 and a lower figure means less exposure. A directive taken
        // out of the unit text can push the figure over this bound.
        EXPECT_LE(exposure, 2.5) << output;
    }
}

// The unit the Debian package ships is the one -install writes for the
// installed program, so the two never drift apart.
TEST(UnitFile, PackagedUnitIsTheOneInstallWrites) {
    // The comparison below is byte for byte, so a change to unitFileText that affects this spec
    // needs the same change in debian/quelnet.service.
    const auto text = unitFileText(UnitSpec{"Quelnet door-control gateway", {std::string(kFhsProgram)}, "quelnet", {}});
    ASSERT_TRUE(text);
    EXPECT_EQ(test::readFile(test::sourceDir() + "/debian/quelnet.service"), *text);
}

TEST(ServiceKeepAlive, FollowsTheProgressOfTheWork) {
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::steady_clock::duration sinceLast;
        std::optional<std::uint64_t> progress, last;
        bool due;
    };
    // With an interval of 60 s a keep-alive is due from 30 s on, provided the progress counter has
    // moved since the last one. A counter standing at 7 holds it back, so that the watchdog can
    // run out when the work hangs.
    const std::vector<Case> cases{
        {29s, std::nullopt, std::nullopt, false},  // half the interval not yet over
        {30s, std::nullopt, std::nullopt, true},   // no progress counter: time alone
        {30s, 7u, 7u, false},                      // the work stands still
        {30s, 8u, 7u, true},
        {30s, 7u, std::nullopt, true},             // the first keep-alive of the work
    };
    for (const auto& c : cases)
        EXPECT_EQ(keepAliveDue(c.sinceLast, 60s, c.progress, c.last), c.due)
            << c.sinceLast.count() << " " << c.progress.value_or(0) << " " << c.last.value_or(0);
    // An interval of zero switches keep-alives off, even after an hour and with progress made.
    EXPECT_FALSE(keepAliveDue(1h, 0s, 1u, 0u));  // no watchdog
}

TEST(UnitFile, RefusesValuesThatWouldBreakOutOfTheirLine) {
    // The accepted spec is the baseline: the refused ones differ from it in one value, so that
    // value is the reason for the refusal.
    const UnitSpec good{"Gate", {"/q"}, "", {}};
    EXPECT_TRUE(unitFileText(good));
    // A line break would begin a new directive, and a backslash at the end of a line would join
    // the next line to it. An empty command leaves nothing to start, and a user name may neither
    // begin with a dash nor contain a backslash.
    for (const UnitSpec& bad : {UnitSpec{"Gate\nExecStartPre=/bin/sh", {"/q"}, "", {}}, UnitSpec{"Gate\\", {"/q"}, "", {}},
                                UnitSpec{"Gate", {"/q", "a\nb"}, "", {}}, UnitSpec{"Gate", {}, "", {}},
                                UnitSpec{"Gate", {"/q"}, "root\nExecStartPre=/x", {}}, UnitSpec{"Gate", {"/q"}, "-x", {}},
                                UnitSpec{"Gate", {"/q"}, "dom\\user", {}}})
        EXPECT_FALSE(unitFileText(bad)) << bad.description << " " << bad.user;
}

// ---- controls ----

TEST(ControlSignalsMap, SignalsToControls) {
    // SI_QUEUE marks a signal sent with sigqueue, which carries a value; SI_USER marks one from
    // kill, which does not.
    const int q = SI_QUEUE, u = SI_USER;
    struct Case {
        ControlSignal s;
        bool console;
        std::optional<std::uint32_t> control;
    };
    // A value counts only with SIGRTMIN itself, sent by sigqueue, and within 128 to 255; 127 and
    // 256 test both edges. The value 1 is refused too, so the standard controls cannot come in
    // this way. SIGHUP depends on the mode: in a console it stops, otherwise it just interrogates.
    const Case cases[] = {
        {{SIGTERM, u, 0}, false, kControlStop},          {{SIGINT, u, 0}, false, kControlStop},
        {{SIGHUP, u, 0}, false, kControlInterrogate},    {{SIGHUP, u, 0}, true, kControlStop},
        {{SIGUSR1, u, 0}, false, kControlPause},         {{SIGUSR2, u, 0}, false, kControlContinue},
        {{SIGRTMIN, q, 150}, false, 150u},               {{SIGRTMIN, q, 128}, true, 128u},
        {{SIGRTMIN, q, 255}, false, 255u},               {{SIGRTMIN, q, 127}, false, std::nullopt},
        {{SIGRTMIN, q, 256}, false, std::nullopt},       {{SIGRTMIN, q, 1}, false, std::nullopt},
        {{SIGRTMIN, u, 150}, false, std::nullopt},       {{SIGRTMIN + 1, q, 150}, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controlForSignal(c.s, c.console), c.control) << c.s.signo << "/" << c.s.value << "/" << c.console;
}

// Keeps notifications and events in memory in place of a manager and an event log. Appending is
// done under the lock; the tests read the vectors directly, after handleControl has returned on
// their own thread.
class RecordingReporter : public ServiceReporter {
public:
    void notify(std::string_view m) override {
        std::lock_guard g(lock);
        notes.emplace_back(m);
    }
    void event(std::string_view source, std::uint32_t id, std::string_view text) override {
        std::lock_guard g(lock);
        events.push_back({std::string(source), id, std::string(text)});
    }
    // Zero means no watchdog, so no keep-alive becomes due in these tests.
    std::chrono::microseconds watchdogInterval() override { return std::chrono::microseconds(0); }

    struct Event {
        std::string source;
        std::uint32_t id;
        std::string text;
        bool operator==(const Event&) const = default;
    };
    std::mutex lock;
    std::vector<std::string> notes;
    std::vector<Event> events;
};

class MyServiceControls : public ::testing::Test {
protected:
    // Declared before service, which is built with it, so it is also destroyed after it. The
    // reporter is held by a shared pointer, which lets the tests look into it while the service
    // uses it.
    QuelnetComm comm;
    std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
    CMyService service{comm, "Gate", "Gate display", reporter};
};

TEST_F(MyServiceControls, UserControlsDoubleUpTo200AndHalveAbove) {
    // The state has to be Running first, because user-defined controls are ignored while a start
    // is pending.
    service.ReportStatus(ServiceState::Running);
    // The value begins at 1000. Controls 150 and 200 double it to 2000 and 4000, 201 and 255 halve
    // it back to 2000 and 1000.
    service.handleControl(150);
    EXPECT_EQ(service.userValue(), 2000);
    service.handleControl(200);
    EXPECT_EQ(service.userValue(), 4000);
    service.handleControl(201);
    EXPECT_EQ(service.userValue(), 2000);
    service.handleControl(255);
    EXPECT_EQ(service.userValue(), 1000);
    service.handleControl(256);  // not a user-defined control
    service.handleControl(127);
    EXPECT_EQ(service.userValue(), 1000);
    using E = RecordingReporter::Event;
    // Four events for six controls: 256 and 127 leave no trace, and each text is the value after
    // the change.
    EXPECT_EQ(reporter->events, (std::vector<E>{{"Gate", kEventUserRequest, "2000"},
                                                {"Gate", kEventUserRequest, "4000"},
                                                {"Gate", kEventUserRequest, "2000"},
                                                {"Gate", kEventUserRequest, "1000"}}));
}

TEST_F(MyServiceControls, UserValueWrapsLikeA32BitField) {
    service.ReportStatus(ServiceState::Running);
    // The value is already 0 after 29 doublings, as 125 * 2^3 * 2^29 is a multiple of 2^32; the
    // other 11 keep it there.
    for (int i = 0; i < 40; ++i) service.handleControl(128);
    EXPECT_EQ(service.userValue(), 0);  // 1000 = 125 * 2^3: 40 doublings shift every bit out
    service.handleControl(128);
    // A control that leaves the value at 0 is still reported.
    EXPECT_EQ(reporter->events.back().text, "0");
}

TEST_F(MyServiceControls, PauseContinueStopSetTheFlags) {
    service.ReportStatus(ServiceState::Running);
    service.handleControl(kControlPause);
    EXPECT_TRUE(service.paused());
    service.handleControl(kControlContinue);
    EXPECT_FALSE(service.paused());
    service.handleControl(kControlInterrogate);
    EXPECT_FALSE(service.wantStop());
    service.handleControl(kControlStop);
    EXPECT_TRUE(service.wantStop());
    // The stop control only raises the flag. The reported state stays Running until ReportStatus
    // is called with another one.
    EXPECT_EQ(service.currentState(), ServiceState::Running);
}

TEST_F(MyServiceControls, WhilePendingOnlyStopIsTaken) {
    // Pause and control 150 are dropped in this state, not kept for later: the flag, the value of
    // 1000 and the event list stay as they were. Stop must still get through, so that a slow start
    // can be broken off.
    service.ReportStatus(ServiceState::StartPending, 1, 1100);
    service.handleControl(kControlPause);
    service.handleControl(150);
    EXPECT_FALSE(service.paused());
    EXPECT_EQ(service.userValue(), 1000);
    EXPECT_TRUE(reporter->events.empty());
    service.handleControl(kControlStop);
    EXPECT_TRUE(service.wantStop());
    EXPECT_EQ(service.currentState(), ServiceState::StartPending);
}

TEST_F(MyServiceControls, NothingIsReportedToAManagerOutsideTheServiceRun) {
    service.ReportStatus(ServiceState::Running);
    service.handleControl(kControlPause);
    // Here the controls are handled without the service run around them, so notify must not be
    // called although the state changes.
    EXPECT_TRUE(reporter->notes.empty());
}

}  // namespace
}  // namespace quelnet

// XPort service jobs end to end: the gateway process in a network namespace
// of its own (10.77.0.1/24), the adapter simulators in a second one
// (10.77.0.2-.4), joined by a veth pair. The gateway reaches the private
// database through its UNIX socket, so no datagram of these tests leaves the
// two namespaces, which the tests create and remove themselves. Needs root;
// without it the tests are skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "base/messages.h"
#include "tests/gateway/engine_fixture.h"
#include "tests/support/child_process.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Checks the gateway's handling of service jobs through three outlets: the Answer column of
// Send_Service, the gateway's console output and the datagrams the simulators print. Set-up builds
// the network first and the database after it; a test then starts its simulator before the
// gateway, so that no datagram meets an unbound port. A job is a row inserted with the answer
// "empty", which the test polls until the gateway overwrites it. The process id in the namespace
// names keeps concurrent test processes apart and lets a later run recognise what a crashed one
// left behind.
constexpr const char* kNsPrefix = "qnxport-";

// Runs a command line; its exit status (-1 when it could not run).
int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // A command ended by a signal also gives -1, as there is no exit status to extract.
    return status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard output of a command line. The exit status is dropped and a failed popen gives an empty
// string, so callers judge by the text alone.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        // A line longer than the buffer arrives in pieces that are appended in order, so nothing
        // is cut.
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Namespaces "qnxport-<pid>-g/a" of test processes that are gone (a crashed earlier run).
void removeLeftovers() {
    std::istringstream list(capture("ip netns list 2>/dev/null"));
    for (std::string line; std::getline(list, line);) {
        // A list line may carry an id after the name, as in "qnxport-4711-g (id: 0)". Without a
        // space find gives npos and substr keeps the whole line.
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind(kNsPrefix, 0) != 0) continue;
        // atoi stops at the second dash: "qnxport-4711-g" gives 4711. A name without a number
        // gives 0 and is removed.
        const int pid = std::atoi(name.c_str() + std::string(kNsPrefix).size());
        // Signal 0 delivers nothing and merely tests whether the process exists. Our own pid is
        // not spared: such a name stems from an earlier process with the same number and would
        // make "ip netns add" fail.
        if (pid > 0 && pid != getpid() && kill(pid, 0) == 0) continue;  // a test running now
        run("ip netns del " + name);
    }
}

class XportNamespaces : public test::EngineTest {
protected:
    void SetUp() override {
        // A skip leaves SetUp here, but TearDown still runs and has to cope with members that were
        // never set.
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; XPort namespace tests skipped";
        if (run("ip netns list") != 0) GTEST_SKIP() << "the ip tool cannot list network namespaces; skipped";
        // The path becomes the first argument of the child processes, so the newline printed after
        // it has to go.
        ipTool = capture("command -v ip");
        while (!ipTool.empty() && std::isspace(static_cast<unsigned char>(ipTool.back()))) ipTool.pop_back();
        if (ipTool.empty()) GTEST_SKIP() << "the ip tool is missing; XPort namespace tests skipped";
        removeLeftovers();
        const std::string base = kNsPrefix + std::to_string(getpid()) + "-";
        gw = base + "g";
        ad = base + "a";
        ASSERT_EQ(run("ip netns add " + gw), 0);
        // Set before the second namespace is added, so that a failure from here on still gets the
        // first one deleted.
        made = true;
        ASSERT_EQ(run("ip netns add " + ad), 0);
        // The pair is made inside the gateway's namespace and one end moved: nothing appears on the host.
        ASSERT_EQ(run("ip -n " + gw + " link add xg type veth peer name xa netns " + ad), 0);
        ASSERT_EQ(run("ip -n " + gw + " addr add 10.77.0.1/24 dev xg"), 0);
        for (const char* a : {"10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24"})
            ASSERT_EQ(run("ip -n " + ad + " addr add " + a + " dev xa"), 0);
        // Loopback is down in a new namespace, and the broadcast test expects a message that names
        // 127.0.0.1.
        for (const std::string& ns : {gw, ad}) {
            ASSERT_EQ(run("ip -n " + ns + " link set lo up"), 0);
        }
        ASSERT_EQ(run("ip -n " + gw + " link set xg up"), 0);
        ASSERT_EQ(run("ip -n " + ad + " link set xa up"), 0);

        EngineTest::SetUp();
        // A failed ASSERT inside the base set-up returns from that function alone; without this
        // check the code below would go on with a database that may not exist.
        if (HasFatalFailure()) return;
        std::filesystem::copy_file(test::buildDir() + "/quelnet", program.file("quelnet"));
        std::filesystem::permissions(program.file("quelnet"), std::filesystem::perms::owner_all);
        const auto& s = database->server();
        // A data source that reaches the server through its socket file.
        test::writeFile(program.file("odbc.ini"), "[QNXPORT]\nDriver=" + s.driver + "\nSERVER=localhost\nSOCKET=" +
                                                       s.socket + "\nUSER=" + s.user + "\nPASSWORD=" + s.password +
                                                       "\nCHARSET=utf8mb4\n");
        // DsnName has to match the section name in odbc.ini, which startGateway points to through
        // ODBCINI.
        test::writeFile(program.file("Quelnet.ini"),
                        "[Database]\nDsnName=QNXPORT\nlastDatabase=" + database->name() + "\nDbUser=" + s.user +
                            "\nDbPassword=" + s.password + "\n[Quelnet]\nConsole=1\nTimerswitch=0\n[Debug]\n");
        setLanParam("TimeLive", "0");
    }

    // The processes end before their namespaces are deleted, because a running process keeps its
    // namespace alive after the name is gone. The database goes last, since the gateway uses it
    // until it exits.
    void TearDown() override {
        for (auto& sim : sims) sim.reset();
        if (gateway) {
            gateway->write("B");
            gateway->waitExit(15s);
            gateway.reset();
        }
        if (made) {
            run("ip netns del " + gw);
            run("ip netns del " + ad);
        }
        // Null when SetUp was skipped or failed before the base set-up, which then has nothing to
        // undo.
        if (database) EngineTest::TearDown();
    }

    // An adapter simulator in the adapters' namespace bound to `ip`.
    test::ChildProcess& startAdapter(const std::string& ip, std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {ipTool, "netns", "exec", ad, test::buildDir() + "/xport_sim", "--bind", ip,
                                         "--seconds", "120"};
        argv.insert(argv.end(), options.begin(), options.end());
        // Held by pointer, so the reference returned below stays valid when a further simulator
        // makes the vector grow.
        sims.push_back(std::make_unique<test::ChildProcess>(argv));
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(sims.back()->waitForOutput("ready ", 10s)) << sims.back()->errors();
        return *sims.back();
    }

    // Waits for both start-up lines, so the start does not use up the time limit of the first job.
    void startGateway() {
        const auto& s = database->server();
        gateway = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{ipTool, "netns", "exec", gw, program.file("quelnet")},
            std::vector<std::string>{"ODBCSYSINI=" + s.odbcSysIni, "ODBCINI=" + program.file("odbc.ini")},
            program.path());
        ASSERT_TRUE(gateway->waitForOutput(formatMessage(7123, kXportPortNumber), 20s)) << gateway->output();
        ASSERT_TRUE(gateway->waitForOutput("Sende Thread wurde gestartet.", 10s)) << gateway->output();
    }

    int job(const std::string& telegram) {
        database->exec("INSERT INTO Send_Service (Telegram, Answer, Computer) VALUES ('" + telegram + "', 'empty', " +
                       me + ")");
        // The highest number is the row just inserted, as a test adds its jobs one after the
        // other.
        return std::stoi(database->scalar("SELECT MAX(LFNr) FROM Send_Service"));
    }
    std::string answer(int lfnr) {
        return database->scalar("SELECT Answer FROM Send_Service WHERE LFNr = " + std::to_string(lfnr));
    }
    bool answered(int lfnr, std::chrono::milliseconds timeout) {
        return test::eventually([&] { return answer(lfnr) != "empty"; }, timeout);
    }

    // The same number as the 0x77FE in the broadcast test.
    static constexpr int kXportPortNumber = 30718;
    std::string ipTool;
    std::string gw, ad;
    bool made = false;
    test::TempDir program;
    std::unique_ptr<test::ChildProcess> gateway;
    std::vector<std::unique_ptr<test::ChildProcess>> sims;
};

TEST_F(XportNamespaces, ParametersAnswerAndSilence) {
    auto& adapter = startAdapter("10.77.0.2", {"--reply", "E0=000000D0112233"});
    startGateway();

    const int row = job(" 01 0A 4D 00 02 E0");
    ASSERT_TRUE(answered(row, 10s)) << gateway->output();
    EXPECT_EQ(answer(row), " 01 0A 4D 00 02 D0 11 22 33");
    EXPECT_TRUE(adapter.waitForOutput("rx 10.77.0.1 00 00 00 E0\n", 2s)) << adapter.output();
    EXPECT_TRUE(gateway->waitForOutput(formatMessage(8102, "10.77.0.2", kXportPortNumber, ""), 2s))
        << gateway->output();

    // Nothing listens at .9: " 09 00 05", not before 4 s.
    const auto queued = Steady::now();
    const int silent = job(" 01 0A 4D 00 09 E0");
    ASSERT_TRUE(answered(silent, 10s)) << gateway->output();
    // The clock started before the row was inserted, so the measured time cannot be shorter than
    // the gateway's own wait.
    EXPECT_GE(Steady::now() - queued, 4s);
    EXPECT_EQ(answer(silent), " 09 00 05");
}

TEST_F(XportNamespaces, CommandTableAndPings) {
    auto& adapter = startAdapter("10.77.0.2", {"--reply", "E0=000000D0AA"});
    startGateway();

    struct Case {
        const char* telegram;
        const char* answer;
        const char* received;  // at the adapter; empty: nothing
    };
    const Case cases[] = {
        {" 01 0A 4D 00 02 55", " 09 00 03", ""},
        {" 01 0A 4D 00 02 F6", " 08", "rx 10.77.0.1 00 00 00 F6\n"},
        {" 01 0A 4D 00 02 FC 0A 4D 00 04", " 08", "rx 10.77.0.1 00 00 00 FC 0A 4D 00 04\n"},
        {" 01 0A 4D 00 02 10 02", " 08", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.telegram);
        const int row = job(c.telegram);
        ASSERT_TRUE(answered(row, 10s)) << gateway->output();
        EXPECT_EQ(answer(row), c.answer);
        if (*c.received) {
            EXPECT_TRUE(adapter.waitForOutput(c.received, 2s)) << adapter.output();
        }
    }
    // The F6 and FC datagrams were sent later and have already been seen, so a forwarded 55 would
    // be in the output by now.
    EXPECT_EQ(adapter.output().find(" 55\n"), std::string::npos) << adapter.output();

    // A silent address: 09 00 06 after its 3 s, while another job is served meanwhile.
    const auto queued = Steady::now();
    const int ping = job(" 01 0A 4D 00 09 10 03");
    // The second job is queued once this message shows the ping in progress; earlier, the two
    // might not overlap.
    ASSERT_TRUE(gateway->waitForOutput(std::string(messageText(8121)), 5s)) << gateway->output();
    const int other = job(" 01 0A 4D 00 02 E0");
    ASSERT_TRUE(answered(other, 10s)) << gateway->output();
    EXPECT_EQ(answer(other), " 01 0A 4D 00 02 D0 AA");
    // Read before waiting for the ping: still "empty" here proves that the other job overtook it.
    EXPECT_EQ(answer(ping), "empty");
    ASSERT_TRUE(answered(ping, 10s)) << gateway->output();
    EXPECT_EQ(answer(ping), " 09 00 06");
    EXPECT_GE(Steady::now() - queued, 3s);
}

TEST_F(XportNamespaces, SearchByBroadcastAndDiscovery) {
    // Bound to the wildcard address, since on Linux a socket bound to a single address does not
    // receive broadcasts.
    auto& adapter = startAdapter("0.0.0.0", {"--mac", "00-20-4A-12-34-56"});
    startGateway();

    const int row = job(" 01 FF FF FF FF F6");
    ASSERT_TRUE(answered(row, 10s)) << gateway->output();
    EXPECT_EQ(answer(row), " 08");
    EXPECT_TRUE(adapter.waitForOutput("rx 10.77.0.1 00 00 00 F6\n", 2s)) << adapter.output();
    EXPECT_TRUE(gateway->waitForOutput(formatMessage(8108, "127.0.0.1"), 2s)) << gateway->output();
    EXPECT_TRUE(gateway->waitForOutput(
        formatMessage(8110, "10.77.0.255", std::string(messageText(8117)).c_str(), 0x77FE, 2, ""), 2s))
        << gateway->output();

    // The adapter's search reply: a new adapter, its xportdoors row.
    const std::string added = formatMessage(8101, "10.77.0.2", kXportPortNumber, "00-20-4A-12-34-56", "");
    ASSERT_TRUE(gateway->waitForOutput(added, 5s)) << gateway->output();
    // Polled, as the row may be written after the message is printed.
    ASSERT_TRUE(test::eventually(
        [&] { return database->count("xportdoors WHERE MacAddress = '00-20-4A-12-34-56'") == 1; }, 5s));
    EXPECT_EQ(database->count("xportdoors WHERE MacAddress = '00-20-4A-12-34-56' AND ipAddress = '10.77.0.2' AND "
                              "Computer = " + me),
              1);
    std::string record;
    // Expected are 26 bytes: for 4 to 23 the index itself (" 04" to " 17"), then for 24 to 29 the
    // six bytes of the MAC address.
    for (int i = 4; i < 30; ++i)
        record += i < 24 ? format(" %02X", i) : std::vector<std::string>{" 00", " 20", " 4A", " 12", " 34", " 56"}[i - 24];
    EXPECT_EQ(database->scalar("SELECT Record_F7 FROM xportdoors WHERE MacAddress = '00-20-4A-12-34-56'"), record);

    // Searched again: known, refreshed.
    const int again = job(" 01 FF FF FF FF F6");
    ASSERT_TRUE(answered(again, 10s));
    EXPECT_TRUE(gateway->waitForOutput(formatMessage(8100, "10.77.0.2", kXportPortNumber, "00-20-4A-12-34-56", ""), 5s))
        << gateway->output();
    // Still one row: the second reply must not insert a duplicate.
    EXPECT_EQ(database->count("xportdoors WHERE MacAddress = '00-20-4A-12-34-56'"), 1);
}

TEST_F(XportNamespaces, LateAnswerRewritesItsOwnRow) {
    // The delay of 5.5 s lies beyond the gateway's wait for an answer, so the row first gets " 09
    // 00 05" and the reply arrives afterwards.
    startAdapter("10.77.0.3", {"--reply", "E0=000000D077", "--delay-ms", "5500"});
    startGateway();

    const int first = job(" 01 0A 4D 00 03 E0");
    ASSERT_TRUE(answered(first, 10s)) << gateway->output();
    EXPECT_EQ(answer(first), " 09 00 05");
    // The job's next row (a ping of the adapter) is done before the late answer comes.
    const int next = job(" 01 0A 4D 00 03 10 01");
    ASSERT_TRUE(answered(next, 5s)) << gateway->output();
    EXPECT_EQ(answer(next), " 08");
    ASSERT_TRUE(test::eventually([&] { return answer(first) == " 01 0A 4D 00 03 D0 77"; }, 5s))
        << answer(first) << gateway->output();
    // Checked again after the late reply, which must not land in the most recent row.
    EXPECT_EQ(answer(next), " 08");
}

}  // namespace
}  // namespace quelnet

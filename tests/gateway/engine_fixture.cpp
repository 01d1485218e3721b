/*
 * Runs a real QuelnetComm against a test database, with a channel that keeps the frames in memory.
 * SetUp creates the gateway, hands it the channel and writes the parameter rows; a test then
 * adjusts parameters, adds devices and connects. From there commands enter as rows of the send
 * table, and their effect is seen in the recorded frames and in the Antwort column. The send
 * thread works in parallel with the test, so the frames are guarded by a mutex and results are
 * awaited by polling up to a deadline.
 */
#include "tests/gateway/engine_fixture.h"

#include <filesystem>
#include <thread>

#include "base/settings.h"
#include "platform/clock.h"
#include "telegram/driver_params.h"
#include "tests/support/test_paths.h"

namespace quelnet::test {

bool RecordingLan::sendFrame(Protocol protocol, const std::string& ip, int port, std::span<const std::uint8_t> frame) {
    if (failSends) return false;
    std::lock_guard g(mutex_);
    // The span only views the sender's buffer, so the bytes are copied into a vector of their own.
    frames_.push_back({protocol, ip, port, {frame.begin(), frame.end()}});
    return true;
}

// Returns a copy made under the lock, so a test can walk through it while the send thread goes on
// recording.
std::vector<SentFrame> RecordingLan::frames() const {
    std::lock_guard g(mutex_);
    return frames_;
}

size_t RecordingLan::count() const {
    std::lock_guard g(mutex_);
    return frames_.size();
}

// The lock is taken anew for each count and is free between the checks, so waiting does not hold
// up the sender.
bool RecordingLan::waitForCount(size_t n, std::chrono::milliseconds timeout) const {
    return eventually([&] { return count() >= n; }, timeout);
}

// The condition is tested before the deadline, so it is tried at least once even with a timeout of
// 0, and once more after the last sleep. The steady clock keeps the timeout running while a test
// has frozen Clock.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool waitForSendRounds(QuelnetComm& comm, std::uint64_t rounds, std::chrono::milliseconds timeout) {
    // The target is fixed once: called at 41 rounds with `rounds` 3, it waits for 44.
    const std::uint64_t target = comm.sendRounds() + rounds;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (comm.sendRounds() < target) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        comm.wakeSendThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void EngineTest::SetUp() {
    DbTest::SetUp();
    // The time switch would lock doors without a week plan; its own tests turn it on.
    setSetting("Quelnet", "Timerswitch", "0");
    comm = std::make_unique<QuelnetComm>();
    auto recording = std::make_unique<RecordingLan>();
    // The pointer is taken before the channel moves into the gateway, which owns it from then on;
    // `lan` may be used only while `comm` keeps that channel.
    lan = recording.get();
    comm->setChannel(ChannelId::Lan, std::move(recording));
    me = comm->db().quote(comm->db().computerName());
    database->exec("INSERT INTO quelnet_param (Computer, Communication, LanOn, Service, TimeDateInterval) VALUES (" +
                   me + ", 3, 1, 1, 0)");
    // The channel's default rows, as a first start would make them.
    CQorDb setup;
    // A failed ASSERT leaves SetUp at once, and the test body is then not run.
    ASSERT_TRUE(setup.openConnection());
    ASSERT_TRUE(setup.useDatabase(database->name()));
    for (const char* driver : kDriverNames) ASSERT_TRUE(setup.ensureCommParams(driver));
    setup.closeConnection();
    // No status polling unless a test turns it on.
    setLanParam("TimeLive", "0");
}

// The gateway is disconnected and destroyed before the base class tears down the database its send
// thread works with. `comm` may be null if a test has already reset it.
void EngineTest::TearDown() {
    if (comm) comm->disconnect();
    comm.reset();
    DbTest::TearDown();
}

// `assignments` goes into the statement as SQL, for example "AddressFilter = 7".
void EngineTest::setGatewayParams(const std::string& assignments) {
    database->exec("UPDATE quelnet_param SET " + assignments + " WHERE Computer = " + me);
}

// Only changes a row that exists, so SetUp calls it after ensureCommParams; a name without a row
// changes nothing and raises no error of its own. The value is placed between quotes unchanged and
// must not contain one itself.
void EngineTest::setLanParam(const std::string& name, const std::string& value) {
    database->exec("UPDATE communication_param SET Value = '" + value + "' WHERE Driver = 'LAN' AND Param_Name = '" +
                   name + "' AND Computer = " + me);
}

// The made-up MAC text links the device to its adapter: number 6 gives 'MAC6' in both
// parameter.LON and xportdoors.MacAddress. Telegrams carry the number less one, so device 6 is
// addressed as " 00 05".
void EngineTest::addLanDevice(int number, const std::string& gk, const std::string& ip) {
    const std::string mac = "'MAC" + std::to_string(number) + "'";
    database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES (" + std::to_string(number) + ", " + mac +
                   ", " + me + ")");
    database->exec("INSERT INTO xportdoors (MacAddress, ipAddress, Computer) VALUES (" + mac + ", " +
                   comm->db().quote(ip) + ", " + me + ")");
    database->exec("INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES (" + std::to_string(number) + ", '" +
                   gk + "', '1')");
    database->exec("INSERT INTO status (Adresse, Telegramm, AddressInt) VALUES (" +
                   comm->db().quote(deviceAddressTextOf(number)) + ", ' 11', " + std::to_string(number) + ")");
}

// 'empty' marks a row as unanswered, and waitForAnswer relies on that very text.
int EngineTest::queue(const std::string& telegram, int client, int counter, const std::string& computer) {
    const std::string who = computer.empty() ? me : comm->db().quote(computer);
    database->exec("INSERT INTO send (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES ('" + telegram +
                   "', 'empty', " + std::to_string(client) + ", " + std::to_string(counter) + ", " + who + ", 0)");
    // The highest LFNr is taken as the new row's, so nothing else may insert into send at the same
    // time.
    return std::stoi(database->scalar("SELECT MAX(LFNr) FROM send"));
}

std::string EngineTest::answerOf(int lfnr) {
    return database->scalar("SELECT Antwort FROM send WHERE LFNr = " + std::to_string(lfnr));
}

bool EngineTest::waitForAnswer(int lfnr, std::chrono::milliseconds timeout) {
    return eventually([&] { return answerOf(lfnr) != "empty"; }, timeout);
}

bool EngineTest::connectGateway() { return comm->connect() == 1; }

bool EngineTest::waitForRounds(std::uint64_t rounds, std::chrono::milliseconds timeout) {
    return waitForSendRounds(*comm, rounds, timeout);
}

void EngineTest::installGatewayProgram(const TempDir& dir, const std::string& quelnetKeys,
                                       const std::string& debugKeys) {
    // copy_file throws if the target exists, so each directory can take the program only once.
    std::filesystem::copy_file(buildDir() + "/quelnet", dir.file("quelnet"));
    std::filesystem::permissions(dir.file("quelnet"), std::filesystem::perms::owner_all);
    const auto& s = database->server();
    // `quelnetKeys` stands directly before the [Debug] heading, so it must end with a line break
    // or the heading would run into its last line.
    writeFile(dir.file("Quelnet.ini"), "[Database]\nDsnName=" + s.dsn + "\nlastDatabase=" + database->name() +
                                               "\nDbUser=" + s.user + "\nDbPassword=" + s.password +
                                               "\n[Quelnet]\nConsole=1\nTimerswitch=0\n" + quelnetKeys + "[Debug]\n" +
                                               debugKeys);
}

}  // namespace quelnet::test

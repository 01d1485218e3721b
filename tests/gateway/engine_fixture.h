#pragma once
// The gateway core connected to a fresh test database, with a LAN channel
// that records every frame the dispatch sends instead of sending it.
#include <atomic>
#include <mutex>
#include <vector>

#include "gateway/quelnet_comm.h"
#include "transport/lan/lan_channel.h"
#include "tests/db/db_fixture.h"
#include "tests/support/test_paths.h"

namespace quelnet::test {

struct SentFrame {
    Protocol protocol;
    std::string ip;
    int port;
    std::vector<std::uint8_t> bytes;
};

// The LAN channel with a transport that records every frame instead of sending it.
class RecordingLan : public LanChannel {
public:
    std::vector<SentFrame> frames() const;
    size_t count() const;
    // Waits until at least `n` frames were sent; false after `timeout`.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout) const;
    // While set, every send fails (as with a port that is not open) and is not recorded.
    std::atomic<bool> failSends{false};

protected:
    bool openTransport(QuelnetComm&) override { return true; }
    void closeTransport() override {}
    bool sendFrame(Protocol protocol, const std::string& ip, int port, std::span<const std::uint8_t> frame) override;

private:
    mutable std::mutex mutex_;
    std::vector<SentFrame> frames_;
};

class EngineTest : public DbTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Gateway parameters of this computer (before connect).
    void setGatewayParams(const std::string& assignments);
    // LAN channel parameters of this computer (before connect).
    void setLanParam(const std::string& name, const std::string& value);
    // A LAN device: Parameter row, adapter with its IP address, identity with GK.
    void addLanDevice(int number, const std::string& gk, const std::string& ip = "127.0.0.1");
    // Inserts a send row; returns its LFNr.
    int queue(const std::string& telegram, int client = 0, int counter = 1, const std::string& computer = {});
    std::string answerOf(int lfnr);
    // Waits until the row's answer is no longer 'empty'.
    bool waitForAnswer(int lfnr, std::chrono::milliseconds timeout);

    bool connectGateway();
    // Copies the gateway program into `dir` with a Quelnet.ini for the test
    // database (console on, time switch off).
    // `quelnetKeys` and `debugKeys` are further "Key=Value\n" lines of the
    // [Quelnet] and [Debug] sections.
    void installGatewayProgram(const TempDir& dir, const std::string& quelnetKeys = {},
                               const std::string& debugKeys = {});
    // Waits until the send thread has completed `rounds` more rounds; false
    // after `timeout` (the thread is stuck or not running). "Nothing happened"
    // checks wait on this instead of a fixed sleep.
    bool waitForRounds(std::uint64_t rounds = 3, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::string me;  // this computer's name, quoted for SQL
    std::unique_ptr<QuelnetComm> comm;
    RecordingLan* lan = nullptr;
};

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Waits until `comm`'s send thread has completed `rounds` more rounds than
// when called; false after `timeout`. A round that was already under way
// counts, so a check that must see a whole round after a change waits for 2.
// The thread is woken for each round instead of waiting until work is due.
bool waitForSendRounds(QuelnetComm& comm, std::uint64_t rounds, std::chrono::milliseconds timeout);

}  // namespace quelnet::test

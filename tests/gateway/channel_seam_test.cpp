// The channel seam over a real database: a channel implementation registered
// for another kind is opened by connect, gets its devices' telegrams from
// the dispatch and their acknowledgements, and is closed by disconnect; a
// channel this build lacks is refused without holding up the others; queue
// rows that can never be served are answered or logged once.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/messages.h"
#include "base/settings.h"
#include "platform/clock.h"
#include "telegram/hex_text.h"
#include "tests/gateway/engine_fixture.h"

namespace quelnet {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// A channel that records what the core asks of it.
class RecordingChannel : public Channel {
public:
    struct Call {
        int index;
        std::string telegram;
    };

    bool open(QuelnetComm& gateway) override {
        std::lock_guard g(mutex_);
        gateway_ = &gateway;
        ++opens;
        const DriverParams* params = gateway.paramsOfKind(kChannelGsm);
        packetSizeAtOpen = params ? params->getInt("TlgNumberInPacket") : -1;
        return opens_;
    }
    void close() override {
        std::lock_guard g(mutex_);
        ++closes;
    }
    bool send(int index, const CTelegram& telegram) override {
        std::lock_guard g(mutex_);
        sent.push_back({index, telegram.hexText()});
        gateway_->device(index).sendPending = false;
        return true;
    }
    bool acknowledge(int index, const CTelegram& reply) override {
        std::lock_guard g(mutex_);
        acks.push_back({index, reply.hexText()});
        return true;
    }

    template <class T>
    T read(T RecordingChannel::*member) {
        std::lock_guard g(mutex_);
        return this->*member;
    }

    bool opens_ = true;  // what open answers
    int opens = 0;
    int closes = 0;
    int packetSizeAtOpen = 0;
    std::vector<Call> sent;
    std::vector<Call> acks;

private:
    std::mutex mutex_;
    QuelnetComm* gateway_ = nullptr;
};

class ChannelSeam : public test::EngineTest {
protected:
    // A device reached by SMS: its telephone number in `gsmdoors`.
    void addGsmDevice(int number, const std::string& gk) {
        const std::string n = std::to_string(number);
        database->exec("INSERT INTO parameter (Adresse, LON, Computer) VALUES (" + n + ", ' 00 00 00 00 00 00', " + me +
                       ")");
        database->exec("INSERT INTO gsmdoors (Address, Number) VALUES (" + n + ", '491700000" + n + "')");
        database->exec("INSERT INTO ausweisdatei (Adresse, GK, Firmware) VALUES (" + n + ", '" + gk + "', '1')");
    }
    int devicesKnown() {
        GatewayLock lock(comm->ackMutex());
        return comm->deviceCount();
    }
    int indexOf(int number) {
        GatewayLock lock(comm->ackMutex());
        return comm->findDevice(deviceAddressTextOf(number));
    }
    void receive(const std::string& hex, const std::string& sender) {
        Array bytes;
        parseHexText(hex, bytes);
        comm->receive(std::span<const std::uint8_t>(bytes.data(), bytes.size()), Protocol::Qor, sender);
    }
    long monitorRows(const std::string& like) { return database->count("monitor WHERE text LIKE '" + like + "'"); }
    void gsmRowAheadOfLanRow(RecordingChannel* gsm);
    int gsmRow = 0;
};

// The GSM parameter set has no packet size in its default rows: read as -1
// the first GSM row filled the packet and no later row, LAN rows included,
// was ever read. Without a GSM implementation its rows must not block either.
void ChannelSeam::gsmRowAheadOfLanRow(RecordingChannel* gsm) {
    setGatewayParams("TC65On = 1");
    addGsmDevice(7, " 04");
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    ASSERT_EQ(devicesKnown(), 2);
    gsmRow = queue(" 00 06 00 56 04 01");
    const int lanRow = queue(" 00 05 00 56 04 01");
    ASSERT_TRUE(lan->waitForCount(1, 5s)) << "the LAN row behind the GSM row is sent";
    EXPECT_EQ(lan->frames()[0].bytes[3], 0x05);
    EXPECT_EQ(answerOf(lanRow), "empty");
    if (!gsm) return;
    EXPECT_EQ(gsm->read(&RecordingChannel::opens), 1);
    EXPECT_EQ(gsm->read(&RecordingChannel::packetSizeAtOpen), DriverParams::kDefaultPacketSize);
    EXPECT_TRUE(output->contains("Kanal TC65: TlgNumberInPacket fehlt oder ist kleiner als 1; es gilt 5.\n"));
}

TEST_F(ChannelSeam, SecondChannelIsReachedByConnectDispatchAcknowledgementAndDisconnect) {
    auto channel = std::make_unique<RecordingChannel>();
    RecordingChannel* gsm = channel.get();
    comm->setChannel(ChannelId::Gsm, std::move(channel));
    gsmRowAheadOfLanRow(gsm);
    ASSERT_TRUE(eventually([&] { return gsm->read(&RecordingChannel::sent).size() == 1; }, 5s));
    const auto sent = gsm->read(&RecordingChannel::sent);
    EXPECT_EQ(sent[0].index, indexOf(7));
    EXPECT_EQ(sent[0].telegram.substr(0, 6), " 00 06");
    EXPECT_EQ(sent[0].telegram.substr(9), " 56 04 01");

    // A status from the GSM device, handed in as a serial reader would (no
    // sender), is acknowledged through its own channel, not the LAN.
    const size_t lanFrames = lan->count();
    receive(" 00 06 01 58 04 00 00 00", "");
    const auto acks = gsm->read(&RecordingChannel::acks);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].index, indexOf(7));
    EXPECT_EQ(acks[0].telegram.substr(0, 12), " 00 06 01 51");
    EXPECT_EQ(lan->count(), lanFrames);

    comm->disconnect();
    EXPECT_EQ(gsm->read(&RecordingChannel::closes), 1);
    EXPECT_EQ(gsm->read(&RecordingChannel::sent).size(), 1u);
}

TEST_F(ChannelSeam, MissingChannelIsRefusedAndHoldsUpNoOtherChannel) {
    gsmRowAheadOfLanRow(nullptr);
    EXPECT_EQ(output->countOf("Kanal TC65 wird nicht geöffnet: in dieser Version nicht enthalten.\n"), 1u);
    // Its row does not wait for a later start: answered with the NACK and a line naming the channel.
    ASSERT_TRUE(waitForAnswer(gsmRow, 5s));
    EXPECT_EQ(answerOf(gsmRow), kUnsentNack);
    EXPECT_TRUE(output->contains("Kanal TC65 ist nicht geöffnet: send LFNr=" + std::to_string(gsmRow) +
                                 " an Tür 00007 mit NACK beantwortet.\n"))
        << output->text();
}

// A channel that failed to open: the rows of its devices, Qor and EQor, are
// answered with the NACK in their own tables at once, each once; the other
// channel's rows go on.
TEST_F(ChannelSeam, RowsOfAChannelThatFailedToOpenAreAnswered) {
    auto channel = std::make_unique<RecordingChannel>();
    channel->opens_ = false;
    RecordingChannel* gsm = channel.get();
    comm->setChannel(ChannelId::Gsm, std::move(channel));
    setGatewayParams("TC65On = 1");
    addGsmDevice(7, " 04");
    addGsmDevice(9, " 20");
    database->exec("UPDATE ausweisdatei SET uidCpu = ' 11 22 33 44', subDevice = 1 WHERE Adresse = 9");
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    EXPECT_TRUE(output->contains("GSM Kommunikation konnte nicht gestartet werden.\n"));
    const int qorRow = queue(" 00 06 00 56 04 01");
    database->exec("INSERT INTO e_send (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES "
                   "(' 44 33 22 11 01 00 00 00 00 4C 01 01 01', 'empty', 0, 1, " + me + ", 9)");
    const int eqorRow = std::stoi(database->scalar("SELECT MAX(LFNr) FROM e_send"));
    const int lanRow = queue(" 00 05 00 56 04 01");
    ASSERT_TRUE(waitForAnswer(qorRow, 5s));
    ASSERT_TRUE(eventually([&] { return database->scalar("SELECT Antwort FROM e_send WHERE LFNr = " +
                                                         std::to_string(eqorRow)) != "empty"; }, 5s));
    EXPECT_EQ(answerOf(qorRow), kUnsentNack);
    EXPECT_EQ(database->scalar("SELECT Antwort FROM e_send WHERE LFNr = " + std::to_string(eqorRow)), kUnsentNack);
    EXPECT_TRUE(output->contains("Kanal TC65 ist nicht geöffnet: e_send LFNr=" + std::to_string(eqorRow) +
                                 " an Tür 00009 mit NACK beantwortet.\n"))
        << output->text();
    ASSERT_TRUE(lan->waitForCount(1, 5s));
    EXPECT_EQ(answerOf(lanRow), "empty");
    EXPECT_TRUE(waitForRounds(5));
    EXPECT_EQ(output->countOf("Kanal TC65 ist nicht geöffnet:"), 2u) << "each row once";
    EXPECT_TRUE(gsm->read(&RecordingChannel::sent).empty());
}

TEST_F(ChannelSeam, RowWithoutAddressIsAnsweredOnceAndAddsNoDevice) {
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    ASSERT_TRUE(waitForRounds(2));
    database->exec("INSERT INTO send (Telegramm, Antwort, Client, Counter, Computer, Adresse) VALUES (NULL, 'empty', 0, 1, " +
                   me + ", 0)");
    const int nullRow = std::stoi(database->scalar("SELECT MAX(LFNr) FROM send"));
    std::vector<int> rows = {nullRow};
    for (const char* text : {"", " 00", "0", "zz"}) rows.push_back(queue(text));
    ASSERT_TRUE(waitForRounds(20));
    for (const int row : rows) {
        SCOPED_TRACE(row);
        EXPECT_EQ(answerOf(row), kNoAddressNack);
        EXPECT_EQ(output->countOf(format("Error: send LFNr=%d:", row)), 1u);
    }
    EXPECT_EQ(devicesKnown(), 1);
    EXPECT_EQ(lan->count(), 0u);
}

// Rows that stay in the queue are read every few milliseconds: their lines
// are written once per row, in the log and in the monitor table.
TEST_F(ChannelSeam, StuckRowsAreLoggedOncePerRow) {
    // The EQor device's unanswered status requests must not fill the packet:
    // the queue is then read on every round.
    setLanParam("TlgNumberInPacket", "100");
    addLanDevice(8, " 20");  // an EQor device: its commands belong in e_send
    ASSERT_TRUE(connectGateway());
    const int eqor = queue(" 00 07 00 56 04 01");
    queue(" 00 00 00 63", 5);  // a gateway command of unknown code
    ASSERT_TRUE(waitForRounds(30));
    const struct {
        const char* line;
        const char* monitor;
    } cases[] = {
        {"Error:QOR-Telegram to EQOR door (address=7)", "%Error:QOR-Telegram to EQOR door (address=7)"},
        {"Q-L-N Command:Unbekannt", "%Q-L-N Command:Unbekannt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(output->countOf(c.line), 1u);
        // Monitor lines reach the table in batches, within a second.
        EXPECT_TRUE(eventually([&] { return monitorRows(c.monitor) == 1; }, 5s));
    }
    // A row that left the queue and comes back is a new row.
    database->exec("UPDATE send SET Antwort = 'x' WHERE LFNr = " + std::to_string(eqor));
    ASSERT_TRUE(waitForRounds(10));
    database->exec("UPDATE send SET Antwort = 'empty' WHERE LFNr = " + std::to_string(eqor));
    EXPECT_TRUE(eventually([&] { return output->countOf(cases[0].line) == 2u; }, 5s));
}

// Answers the LAN writes itself ('z' firmware rows, Wum rows) come only after
// a send that went out; otherwise the row is answered by its time-out.
TEST_F(ChannelSeam, FailedSendWritesNoPositiveAnswer) {
    setLanParam("TlgTimeout", "1");
    setLanParam("TlgRepeatNumber", "0");
    addLanDevice(6, " 04");
    addLanDevice(7, " 31");  // a Wum device
    lan->failSends = true;
    ASSERT_TRUE(connectGateway());
    const int firmware = queue(" 00 05 00 7A 01");
    const int wum = queue(" 00 06 00 56 04 01");
    database->exec("INSERT INTO send_wum (LFNr, Telegramm, Antwort, Computer) VALUES (" + std::to_string(wum) +
                   ", ' 07', 'empty', " + me + ")");
    ASSERT_TRUE(waitForRounds(20));
    EXPECT_EQ(answerOf(firmware), "empty");
    EXPECT_EQ(answerOf(wum), "empty");

    Clock::setOffset(3s);
    ASSERT_TRUE(waitForAnswer(firmware, 5s));
    ASSERT_TRUE(waitForAnswer(wum, 5s));
    EXPECT_EQ(answerOf(firmware).substr(9), " 4E 01 01 02");
    EXPECT_NE(answerOf(wum).find(" 4E"), std::string::npos) << answerOf(wum);
    EXPECT_EQ(database->scalar("SELECT Antwort FROM send_wum WHERE LFNr = " + std::to_string(wum)), "empty");
    EXPECT_EQ(lan->count(), 0u);
}

TEST_F(ChannelSeam, ForeignSenderIsLoggedOncePerMinute) {
    addLanDevice(6, " 04");
    ASSERT_TRUE(connectGateway());
    const std::string line = "Telegramm von fremder Adresse IP:127.0.0.9";
    for (int i = 0; i < 50; ++i) receive(" 00 05 01 58 04 00 00 00", "127.0.0.9");
    EXPECT_EQ(output->countOf(line), 1u);
    receive(" 00 05 01 58 04 00 00 00", "127.0.0.8");  // another sender has its own minute
    EXPECT_EQ(output->countOf("IP:127.0.0.8"), 1u);
    Clock::setOffset(59s);
    receive(" 00 05 01 58 04 00 00 00", "127.0.0.9");
    EXPECT_EQ(output->countOf(line), 1u);
    Clock::setOffset(61s);
    receive(" 00 05 01 58 04 00 00 00", "127.0.0.9");
    EXPECT_EQ(output->countOf(line), 2u);
    // Nothing from the foreign address was stored or acknowledged.
    EXPECT_EQ(lan->count(), 0u);
}

}  // namespace
}  // namespace quelnet

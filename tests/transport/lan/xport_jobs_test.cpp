// The XPort job core without sockets: job texts, what each command does,
// the time-out, the reply dispatch, late answers and the adapter table.
#include "transport/lan/xport/xport_jobs.h"

#include <gtest/gtest.h>

#include <set>

#include "telegram/hex_text.h"

namespace quelnet {
namespace {

// Stands in for the outside world of XportJobs: calls are written down in order instead of being
// carried out, and the tests steer the results through sendOk and refused. No socket, ping or
// database is involved, so a test drives time and replies by itself.
struct Recorder : XportActions {
    struct Sent {
        std::string ip;
        std::string datagram;
        int label;
    };
    std::vector<Sent> sent;
    std::vector<std::pair<std::string, int>> pings;
    // Row number and answer as hex text. A later answer to the same row is appended, not replaced,
    // so tests can count how often a row was written.
    std::vector<std::pair<int, std::string>> answers;
    std::vector<XportRecord> stored;
    std::vector<std::string> lines;
    // Result of every send. With false the datagram is still recorded, so a failed attempt remains
    // visible in `sent`.
    bool sendOk = true;
    int debugParam = -1;
    int debugSetting = 0;

    bool sendDatagram(const std::string& ip, std::span<const std::uint8_t> d, int label) override {
        sent.push_back({ip, toHexText(d), label});
        return sendOk;
    }
    void startPing(const std::string& target, int ms) override { pings.emplace_back(target, ms); }
    void writeAnswer(int lfnr, std::span<const std::uint8_t> a) override { answers.emplace_back(lfnr, toHexText(a)); }
    void storeAdapter(const XportRecord& r) override { stored.push_back(r); }
    void sentLine(const std::string& t) override { lines.push_back("<- " + t); }
    void receivedLine(const std::string& t) override { lines.push_back("-> " + t); }
    void reportLine(const std::string& t) override { lines.push_back(t); }
    // Lines of a kind named here are left out.
    std::set<std::string, std::less<>> refused;
    std::vector<std::string> asked;
    bool lineAllowed(std::string_view kind, std::string&) override {
        // The question is noted before the decision, so a test can tell a line that was refused
        // from one that was never asked about. The text parameter is left untouched.
        asked.emplace_back(kind);
        // Looking up a string_view directly works because the set uses the transparent
        // std::less<>.
        return !refused.contains(kind);
    }
    int lanDebugParam() override { return debugParam; }
    int lanDebugSetting() override { return debugSetting; }
    std::string computerName() override { return "gw1"; }
    // Finds a part of a line, so checks do not depend on the prefix or on the wording around it.
    bool hasLine(std::string_view part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Takes the telegram notation, a blank before each byte, and copies the result into the byte
// vector that dispatch and classifyXportReply are given.
Bytes bytesOf(std::string_view hex) {
    const Array a = hexTextBytes(hex);
    return Bytes(a.data(), a.data() + a.size());
}

TEST(XportJobText, Parts) {
    const XportJobText t = parseXportJobText(" 01 C0 A8 01 14 10 03");
    ASSERT_EQ(t.status, XportJobText::Status::Ok);
    EXPECT_EQ(t.target, "192.168.1.20");
    EXPECT_EQ(t.command, 0x10);
    EXPECT_EQ(t.pingSeconds, 3);
    EXPECT_EQ(toHexText(t.datagram), " 00 00 00 10 03");

    EXPECT_EQ(parseXportJobText(" 02 C0 A8 01 14 F6").status, XportJobText::Status::NotOurs);
    EXPECT_EQ(parseXportJobText("").status, XportJobText::Status::NotOurs);
    // Fewer than 18 characters: no command byte.
    EXPECT_EQ(parseXportJobText(" 01 C0 A8 01 14").status, XportJobText::Status::NoCommand);
    // A complete command ends at character 18, six groups of three. This text has 17, so the lone
    // digit is not taken for a command.
    EXPECT_EQ(parseXportJobText(" 01 C0 A8 01 14 1").status, XportJobText::Status::NoCommand);
    // A ping without byte 6 waits 1 s.
    EXPECT_EQ(parseXportJobText(" 01 C0 A8 01 14 10").pingSeconds, 1);
    // A datagram text longer than 500 characters is not read.
    std::string longText = " 01 0A 4D 00 02";
    // 167 groups of three characters make 501, one more than the limit. Only the three leading
    // zero bytes of the datagram are left.
    for (int i = 0; i < 167; ++i) longText += " C1";
    EXPECT_EQ(toHexText(parseXportJobText(longText).datagram), " 00 00 00");
    EXPECT_EQ(parseXportJobText(" 01 FF FF FF FF F6").target, kXportBroadcast);
}

// Each command: what is sent, what the row reads at once, whether the job waits.
TEST(XportJobs, CommandTable) {
    struct Case {
        const char* telegram;
        const char* datagram;  // empty: nothing sent
        int label;
        const char* answer;  // empty: no answer yet
        bool waits;
    };
    // Three kinds of command: those that wait for the adapter's reply, F6 and FC, which read " 08"
    // as soon as the datagram is out, and 55 and E1, which are answered " 09 00 03" without
    // sending anything.
    const Case cases[] = {
        {" 01 0A 4D 00 02 E0", " 00 00 00 E0", 8119, "", true},
        {" 01 0A 4D 00 02 C1 01 02", " 00 00 00 C1 01 02", 8120, "", true},
        {" 01 0A 4D 00 02 FA 07", " 00 00 00 FA 07", 8120, "", true},
        {" 01 0A 4D 00 02 C5", " 00 00 00 C5", 7061, "", true},
        {" 01 0A 4D 00 02 F8", " 00 00 00 F8", 7061, "", true},
        {" 01 C0 A8 01 14 F6", " 00 00 00 F6", 8117, " 08", false},
        {" 01 0A 4D 00 02 FC 0A 4D 00 09", " 00 00 00 FC 0A 4D 00 09", 8118, " 08", false},
        {" 01 0A 4D 00 02 55", "", 0, " 09 00 03", false},
        {" 01 0A 4D 00 02 E1", "", 0, " 09 00 03", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.telegram);
        XportJobs jobs;
        Recorder r;
        // Taking a row and working on it are separate steps: take files it as a job under its
        // target address with the time it was taken, and run does the sending.
        ASSERT_EQ(jobs.take({7, c.telegram, 0}, 100, r), XportJobs::Take::Taken);
        jobs.run(r);
        if (*c.datagram) {
            ASSERT_EQ(r.sent.size(), 1u);
            EXPECT_EQ(r.sent[0].datagram, c.datagram);
            EXPECT_EQ(r.sent[0].label, c.label);
        } else {
            EXPECT_TRUE(r.sent.empty());
        }
        if (*c.answer) {
            ASSERT_EQ(r.answers.size(), 1u);
            EXPECT_EQ(r.answers[0], std::make_pair(7, std::string(c.answer)));
        } else {
            EXPECT_TRUE(r.answers.empty());
        }
        // Jobs are found by target address, not by row number. The job remains after its row is
        // answered; only `busy` tells whether it is still waiting.
        const auto job = jobs.job(parseXportJobText(c.telegram).target);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->busy, c.waits);
        EXPECT_FALSE(job->sendPending);
    }
}

// E0 would otherwise wait for a reply and F6 would read " 08" at once. When sending fails both get
// " 09 00 04" instead, and the job is free for the next row without waiting for the time-out.
TEST(XportJobs, SendFailureAnswers0904) {
    for (const char* telegram : {" 01 0A 4D 00 02 E0", " 01 0A 4D 00 02 F6"}) {
        XportJobs jobs;
        Recorder r;
        r.sendOk = false;
        jobs.take({3, telegram, 0}, 0, r);
        jobs.run(r);
        ASSERT_EQ(r.answers.size(), 1u) << telegram;
        EXPECT_EQ(r.answers[0].second, " 09 00 04");
        EXPECT_FALSE(jobs.job("10.77.0.2")->busy);
    }
}

TEST(XportJobs, AnswerAndTimeout) {
    XportJobs jobs;
    Recorder r;
    jobs.take({11, " 01 0A 4D 00 02 E0", 0}, 1000'000, r);
    // A busy job keeps the next row of its address in the table.
    EXPECT_EQ(jobs.take({12, " 01 0A 4D 00 02 E0", 0}, 1000'000, r), XportJobs::Take::Busy);
    jobs.run(r);
    // 3999 ms after the row was taken, still one millisecond within the limit.
    jobs.expire(1003'999, r);
    EXPECT_TRUE(r.answers.empty());
    EXPECT_TRUE(jobs.dispatch("10.77.0.2", bytesOf(" 00 00 00 D0 11 22 33"), r));
    ASSERT_EQ(r.answers.size(), 1u);
    // The answer is the row's first five bytes, 01 and the address, followed by the reply without
    // its three leading bytes: 00 00 00 D0 11 22 33 becomes 01 0A 4D 00 02 D0 11 22 33.
    EXPECT_EQ(r.answers[0], std::make_pair(11, std::string(" 01 0A 4D 00 02 D0 11 22 33")));
    EXPECT_TRUE(r.hasLine("-> "));
    EXPECT_TRUE(r.hasLine("Tlg: Param."));
    EXPECT_FALSE(jobs.job("10.77.0.2")->busy);
    // The time-out applies only to a busy job; otherwise it would overwrite the good answer long
    // after the reply came.
    jobs.expire(2000'000, r);
    EXPECT_EQ(r.answers.size(), 1u);

    // Nothing answers: 09 00 05 once 4 s have passed since the row was taken, not a millisecond before.
    ASSERT_EQ(jobs.take({12, " 01 0A 4D 00 02 E0", 0}, 2000'500, r), XportJobs::Take::Taken);
    jobs.run(r);
    // Counted from take at 2000'500, not from the earlier row: 2004'499 is 3999 ms later, 2004'500
    // is the full 4000.
    jobs.expire(2004'499, r);
    EXPECT_EQ(r.answers.size(), 1u);
    jobs.expire(2004'500, r);
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[1], std::make_pair(12, std::string(" 09 00 05")));
}

// A late answer rewrites the row whose datagram it answers, never the job's next row.
TEST(XportJobs, LateAnswerGoesOnlyToItsRow) {
    XportJobs jobs;
    Recorder r;
    jobs.take({21, " 01 0A 4D 00 02 E0", 0}, 0, r);
    jobs.run(r);
    // Writes the time-out as the first answer of row 21. The reply that follows is written to the
    // same row as its second.
    jobs.expire(4000, r);
    jobs.dispatch("10.77.0.2", bytesOf(" 00 00 00 D0 01"), r);
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[1], std::make_pair(21, std::string(" 01 0A 4D 00 02 D0 01")));

    // The job has taken row 22 and not sent it yet: an answer now is row 21's.
    jobs.take({22, " 01 0A 4D 00 02 E0", 0}, 10'000, r);
    // The job already holds row 22, but the last datagram sent was row 21's. Matching by the job's
    // current row would give row 22 an answer to a request that has not gone out, so the row must
    // be remembered at sending.
    jobs.dispatch("10.77.0.2", bytesOf(" 00 00 00 D0 02"), r);
    ASSERT_EQ(r.answers.size(), 3u);
    EXPECT_EQ(r.answers[2].first, 21);
    EXPECT_TRUE(jobs.job("10.77.0.2")->busy);
    // From here on row 22 is the last one sent, so the next reply is its answer and ends the wait.
    jobs.run(r);
    jobs.dispatch("10.77.0.2", bytesOf(" 00 00 00 D0 03"), r);
    ASSERT_EQ(r.answers.size(), 4u);
    EXPECT_EQ(r.answers[3], std::make_pair(22, std::string(" 01 0A 4D 00 02 D0 03")));
    EXPECT_FALSE(jobs.job("10.77.0.2")->busy);

    // A ping row sends no datagram: a late answer after it still goes to row 22.
    jobs.take({23, " 01 0A 4D 00 02 10 01", 0}, 20'000, r);
    jobs.run(r);
    // The ping's result goes to row 23 with the following run. Since no datagram went out for that
    // row, row 22 remains the last one sent.
    jobs.pingEnded("10.77.0.2", 1);
    jobs.run(r);
    jobs.dispatch("10.77.0.2", bytesOf(" 00 00 00 D0 04"), r);
    ASSERT_EQ(r.answers.size(), 6u);
    EXPECT_EQ(r.answers[4], std::make_pair(23, std::string(" 08")));
    EXPECT_EQ(r.answers[5].first, 22);

    // An address that never sent anything: nothing is written.
    jobs.take({30, " 01 0A 4D 00 05 55", 0}, 30'000, r);
    jobs.run(r);
    // A job exists for this address, but its command 55 was never sent, so there is no row to
    // match and the last answer remains the job's own " 09 00 03".
    jobs.dispatch("10.77.0.5", bytesOf(" 00 00 00 D0 05"), r);
    EXPECT_EQ(r.answers.back(), std::make_pair(30, std::string(" 09 00 03")));
}

TEST(XportJobs, PingRunsOnTheWorker) {
    struct Case {
        int result;
        const char* answer;
    };
    // The worker's result decides the answer: 1 gives " 08", 0 gives " 09 00 06", and -1 gives "
    // 09 00 04", the same as a failed send.
    for (const Case c : {Case{1, " 08"}, Case{0, " 09 00 06"}, Case{-1, " 09 00 04"}}) {
        XportJobs jobs;
        Recorder r;
        jobs.take({5, " 01 0A 4D 00 03 10 02", 0}, 0, r);
        jobs.run(r);
        ASSERT_EQ(r.pings.size(), 1u);
        // The byte after the command is in seconds, while startPing takes milliseconds: 02 becomes
        // 2000.
        EXPECT_EQ(r.pings[0], std::make_pair(std::string("10.77.0.3"), 2000));
        EXPECT_TRUE(r.sent.empty());
        // A running ping does not time out and is not answered before it ends.
        jobs.expire(100'000, r);
        jobs.run(r);
        EXPECT_TRUE(r.answers.empty());
        jobs.pingEnded("10.77.0.3", c.result);
        jobs.run(r);
        ASSERT_EQ(r.answers.size(), 1u);
        EXPECT_EQ(r.answers[0], std::make_pair(5, std::string(c.answer)));
        EXPECT_EQ(r.pings.size(), 1u);
        EXPECT_FALSE(jobs.job("10.77.0.3")->busy);
    }
}

// The same row comes back with every reading of the table, so its line is written only the first
// time. Neither a row without a command nor one starting with 00 creates a job.
TEST(XportJobs, ShortTelegramIsPassedOverWithOneLine) {
    XportJobs jobs;
    Recorder r;
    EXPECT_EQ(jobs.take({9, " 01 0A 4D 00 02", 0}, 0, r), XportJobs::Take::NoCommand);
    EXPECT_EQ(jobs.take({9, " 01 0A 4D 00 02", 0}, 0, r), XportJobs::Take::NoCommand);
    EXPECT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(jobs.take({10, " 00 0A 4D 00 02 E0", 0}, 0, r), XportJobs::Take::NotOurs);
    EXPECT_EQ(jobs.jobCount(), 0u);
}

TEST(XportReplyDispatch, ByCommandByte) {
    // A search reply needs its full 30 bytes to count as Discovery; F7 with a single byte after it
    // is TooShort.
    Bytes search(30, 0);
    search[3] = 0xF7;
    struct Case {
        Bytes datagram;
        XportReply kind;
    };
    // Byte 3 decides the kind, so three bytes are too few. B9 still counts as a job answer, BA
    // directly after it does not.
    const Case cases[] = {
        {bytesOf(" 00 00 00 B0"), XportReply::JobAnswer},  {bytesOf(" 00 00 00 B9"), XportReply::JobAnswer},
        {bytesOf(" 00 00 00 D0 01"), XportReply::JobAnswer}, {bytesOf(" 00 00 00 F9"), XportReply::JobAnswer},
        {bytesOf(" 00 00 00 F6"), XportReply::Query},      {search, XportReply::Discovery},
        {bytesOf(" 00 00 00 F7 01"), XportReply::TooShort}, {bytesOf(" 00 00 00 FB"), XportReply::AddressAnswer},
        {bytesOf(" 00 00 00 E1"), XportReply::NotHandled}, {bytesOf(" 00 00 00 BA"), XportReply::NotHandled},
        {bytesOf(" 00 00 00"), XportReply::TooShort},      {Bytes{}, XportReply::TooShort},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyXportReply(c.datagram), c.kind) << toHexText(c.datagram);

    XportJobs jobs;
    Recorder r;
    // A job answer from an address without a job is reported as not handled and leaves a line, but
    // writes no row.
    EXPECT_FALSE(jobs.dispatch("10.77.0.9", bytesOf(" 00 00 00 D0"), r));
    EXPECT_TRUE(r.hasLine("nicht gefunden"));
    EXPECT_FALSE(jobs.dispatch("10.77.0.9", bytesOf(" 00 00"), r));
    EXPECT_TRUE(r.answers.empty());
}

TEST(XportReplyDispatch, AddressAnswerLeavesTheJobFiledUnderItsSecondAddress) {
    XportJobs jobs;
    Recorder r;
    // Without a second address the key stays.
    jobs.take({1, " 01 0A 4D 00 02 FC 0A 4D 00 07", 0}, 0, r);
    jobs.run(r);
    EXPECT_TRUE(jobs.dispatch("10.77.0.2", bytesOf(" 00 00 00 FB"), r));
    EXPECT_TRUE(jobs.job("10.77.0.2"));
    // FC has read " 08" since its datagram went out, so the FB reply is the second answer to the
    // same row.
    ASSERT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.answers[1].second, " 01 0A 4D 00 02 FB");

    // With a second address: an 0xFA job has one, its own target address (the
    // only value it is ever given), so the job stays filed there, is answered
    // once, and stays there.
    jobs.take({2, " 01 0A 4D 00 03 FA 0A 4D 00 08", 0}, 0, r);
    jobs.run(r);
    ASSERT_TRUE(jobs.job("10.77.0.3"));
    EXPECT_TRUE(jobs.dispatch("10.77.0.3", bytesOf(" 00 00 00 FB 01"), r));
    // FA does wait for its reply, so row 2 has had no answer until now and the total rises from
    // two to three.
    ASSERT_EQ(r.answers.size(), 3u);
    EXPECT_EQ(r.answers[2].first, 2);
    EXPECT_EQ(r.answers[2].second, " 01 0A 4D 00 03 FB 01");
    EXPECT_TRUE(jobs.job("10.77.0.3"));
}

TEST(XportDiscovery, RecordsAdaptersByMac) {
    XportJobs jobs;
    Recorder r;
    Bytes reply(30, 0);
    reply[3] = 0xF7;
    // Bytes 4 to 23 each hold their own position, so a record cut at the wrong offset would not
    // compare equal.
    for (int i = 4; i < 24; ++i) reply[i] = static_cast<std::uint8_t>(i);
    const Bytes mac{0x00, 0x20, 0x4A, 0x12, 0x34, 0x56};
    // The MAC fills the last six bytes, 24 to 29. The stored record runs from byte 4 to the end
    // and so includes it.
    std::copy(mac.begin(), mac.end(), reply.begin() + 24);
    EXPECT_TRUE(jobs.dispatch("10.77.0.4", reply, r));
    ASSERT_EQ(r.stored.size(), 1u);
    EXPECT_EQ(r.stored[0].mac, "00-20-4A-12-34-56");
    EXPECT_EQ(r.stored[0].ip, "10.77.0.4");
    EXPECT_EQ(r.stored[0].computer, "gw1");
    EXPECT_EQ(r.stored[0].recordText(), toHexText(std::span<const std::uint8_t>(reply).subspan(4)));
    EXPECT_TRUE(r.hasLine("add XPort MAC:00-20-4A-12-34-56"));
    EXPECT_EQ(jobs.macOf("10.77.0.4"), "00-20-4A-12-34-56");
    // Again, now from another address: refreshed, "gefunden".
    EXPECT_TRUE(jobs.dispatch("10.77.0.3", reply, r));
    ASSERT_EQ(r.stored.size(), 2u);
    EXPECT_EQ(r.stored[1].ip, "10.77.0.3");
    EXPECT_TRUE(r.hasLine("XPort gefunden MAC:00-20-4A-12-34-56"));
    EXPECT_EQ(jobs.adapterCount(), 1u);
}

TEST(XportDiscovery, ForgedFloodIsCapped) {
    XportJobs jobs;
    Recorder r;
    Bytes reply(30, 0);
    reply[3] = 0xF7;
    for (std::uint32_t i = 0; i < kXportMaxAdapters + 100; ++i) {
        // Spreads the counter over three bytes of the MAC so that each reply looks like a new
        // adapter: 300 is 0x12C and gives 00 01 2C.
        reply[26] = static_cast<std::uint8_t>(i >> 16);
        reply[27] = static_cast<std::uint8_t>(i >> 8);
        reply[28] = static_cast<std::uint8_t>(i);
        jobs.dispatch("10.77.0.4", reply, r);
    }
    EXPECT_EQ(jobs.adapterCount(), kXportMaxAdapters);
    // Adapters beyond the cap are neither kept in memory nor stored, and the single line below
    // shows that the flood does not fill the log.
    EXPECT_EQ(r.stored.size(), kXportMaxAdapters);
    int capLines = 0;
    for (const auto& l : r.lines) capLines += l.find("weitere werden nicht") != std::string::npos;
    EXPECT_EQ(capLines, 1);
    // A known adapter is still refreshed.
    reply[26] = reply[27] = reply[28] = 0;
    EXPECT_TRUE(jobs.dispatch("10.77.0.4", reply, r));
}

// Replies anyone can repeat (too short, no job for the sender, a known
// adapter again) write their line only when the limit allows it; the reply
// is handled all the same. A new adapter's line is bounded by the cap.
TEST(XportDiscovery, RepeatableLinesAskTheLimit) {
    Bytes reply(30, 0);
    reply[3] = 0xF7;
    reply[29] = 0x01;
    struct Case {
        const char* kind;
        Bytes datagram;
        const char* line;
    };
    const Case cases[] = {
        {"xport-too-short", bytesOf(" 00 00"), "zu kurzes Datagramm"},
        {"xport-no-job", bytesOf(" 00 00 00 D0"), "nicht gefunden"},
        {"xport-known", reply, "XPort gefunden"},
    };
    for (const Case& c : cases) {
        for (const bool refuse : {false, true}) {
            XportJobs jobs;
            Recorder r;
            jobs.dispatch("10.77.0.4", reply, r);  // the adapter is known from here on
            // Drops whatever the first reply asked for, so that only the datagram under test is
            // counted.
            r.asked.clear();
            if (refuse) r.refused.insert(c.kind);
            const std::size_t stored = r.stored.size();
            jobs.dispatch("10.77.0.5", c.datagram, r);
            EXPECT_EQ(r.asked, std::vector<std::string>{c.kind}) << c.kind;
            EXPECT_EQ(r.hasLine(c.line), !refuse) << c.kind;
            if (std::string_view(c.kind) == "xport-known") {
                // The limit holds back the line only; the adapter is refreshed and stored whether
                // or not the line was refused.
                EXPECT_EQ(r.stored.size(), stored + 1);
            }
        }
    }
}

TEST(XportBroadcast, DirectedBroadcastPerInterface) {
    const XportInterface list[] = {
        {0x7F000001, 0xFF000000, true, false, true},   // loopback
        {0x0A4D0001, 0xFFFFFF00, true, true, false},   // 10.77.0.1/24
        {0xC0A80114, 0xFFFF0000, false, true, false},  // down
        {0xAC100005, 0xFFFFFFF0, true, false, false},  // no broadcast
        {0, 0, true, true, false},                     // no address
    };
    // One result per interface in the same order, empty where no broadcast can be sent, so a
    // target can be matched to its interface by index.
    const auto targets = xportBroadcastTargets(list);
    ASSERT_EQ(targets.size(), 5u);
    EXPECT_FALSE(targets[0]);
    ASSERT_TRUE(targets[1]);
    // The address with all host bits set: 0A4D0001 with mask FFFFFF00 gives 0A4D00FF.
    EXPECT_EQ(ipv4Text(*targets[1]), "10.77.0.255");
    EXPECT_FALSE(targets[2]);
    EXPECT_FALSE(targets[3]);
    EXPECT_FALSE(targets[4]);
}

}  // namespace
}  // namespace quelnet

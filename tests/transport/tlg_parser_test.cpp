/*
 * Checks the three telegram parsers by feeding them bytes and comparing the reported events with
 * what the frame builders put in. Parameterised tests run the same scenario for each protocol:
 * samples() supplies telegrams, frameOf() wraps them, a Harness feeds them in chosen chunks and
 * records events, and deliveredFor() states the expected content. The tests after them use
 * hand-written bytes for rules that hold for one protocol alone. A Harness keeps its parser's
 * state between feeds, so each scenario needs a fresh one, while consecutive feeds on one Harness
 * act as a continuing stream.
 */
#include "transport/tlg_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "telegram/frame.h"

namespace quelnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Owned copy of one parser report, so a test can compare it after the handler has returned. For a
// failed check the telegram stays empty while frame still holds the received bytes.
struct Event {
    ParsedKind kind;
    FrameCheck check;
    Bytes frame;
    Bytes telegram;
    std::string sender;
};

enum class Proto { Qor, EQor, Wum };

const char* protoName(Proto p) {
    switch (p) {
        case Proto::Qor: return "Qor";
        case Proto::EQor: return "EQor";
        case Proto::Wum: return "Wum";
    }
    return "";
}

// One parser of the protocol with a recorder of its events.
class Harness {
public:
    // Creates just the parser for p; the other two pointers stay null, and feed() and position()
    // choose by that. The handler captures this, so a Harness must stay at the address where it
    // was constructed while its parser is in use.
    explicit Harness(Proto p) {
        auto handler = [this](const ParsedFrame& f) {
            events.push_back({f.kind, f.check, Bytes(f.frame.begin(), f.frame.end()),
                              Bytes(f.telegram.begin(), f.telegram.end()), std::string(f.sender)});
        };
        if (p == Proto::Qor) qor_ = std::make_unique<TlgParser>(handler);
        if (p == Proto::EQor) eqor_ = std::make_unique<TlgEParser>(handler);
        if (p == Proto::Wum) wum_ = std::make_unique<TlgPParser>(handler);
    }
    void feed(const Bytes& bytes, std::string_view sender = {}) {
        if (qor_) qor_->telegrammWatch(bytes, sender);
        if (eqor_) eqor_->telegrammWatch(bytes, sender);
        if (wum_) wum_->telegrammWatch(bytes, sender);
    }
    std::size_t position() const {
        // Without a Qor or EQor parser the Wum one is dereferenced unchecked, which relies on the
        // constructor having made one for each Proto value.
        return qor_ ? qor_->position() : eqor_ ? eqor_->position() : wum_->position();
    }
    std::vector<Event> events;

private:
    std::unique_ptr<TlgParser> qor_;
    std::unique_ptr<TlgEParser> eqor_;
    std::unique_ptr<TlgPParser> wum_;
};

Bytes frameOf(Proto p, const Bytes& telegram) {
    // Room for the worst case, in which every telegram byte is a DLE and is sent twice, plus
    // framing. Five DLEs give 18 bytes of room: ten for content and eight for start, end and check
    // bytes. The builder's return value then trims the buffer to the real length.
    Bytes out(2 * telegram.size() + 8);
    std::size_t n = 0;
    if (p == Proto::Qor) n = buildQorFrame(telegram, out);
    if (p == Proto::EQor) n = buildEqorFrame(telegram, out);
    if (p == Proto::Wum) n = buildWumFrame(telegram, out);
    out.resize(n);
    return out;
}

// What the parser hands over for a telegram: Qor/EQor the telegram, Wum the
// telegram with the frame's two check bytes.
Bytes deliveredFor(Proto p, const Bytes& telegram) {
    if (p != Proto::Wum) return telegram;
    const Bytes frame = frameOf(p, telegram);
    // Skipping one byte removes the start byte 0x02. The check bytes stay at the end, so a 7-byte
    // telegram is delivered as 9 bytes.
    return Bytes(frame.begin() + 1, frame.end());
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Sample telegrams of each protocol, with the bytes that need care (DLE,
// start and end bytes) in their content. Wum telegrams carry LEN = data length.
std::vector<Bytes> samples(Proto p) {
    // LEN is the third byte and the telegram is LEN + 5 bytes long: the first sample has LEN 2 and
    // 7 bytes, the last LEN 4 and 9 bytes. A new sample must keep this relation, because the
    // parser finds the end of a Wum frame by it.
    if (p == Proto::Wum)
        return {{0x01, 0x00, 0x02, 0x51, 0x45, 0x02, 0x01},
                {0x02, 0x01, 0x00, 0x51, 0x31},
                {0x05, 0x02, 0x04, 0x51, 0x12, 0x10, 0x02, 0x03, 0x02}};
    // The all-DLE sample doubles in length on the wire, and the last one ends in bytes that look
    // like a Qor start and end, so they pass only if the escaping works in both directions.
    return {{0x00, 0x05, 0x00, 0x45, 0x01, 0x02, 0x01},
            {0x00, 0x10, 0x00, 0x45, 0x01},
            {0x10, 0x10, 0x10, 0x10, 0x10},
            {0x00, 0x05, 0x07, 0x58, 0x04, 0x01, 0x02, 0x03, 0x04, 0x10, 0x02, 0x10, 0x03}};
}

class ParserTest : public ::testing::TestWithParam<Proto> {};

// The lambda's result becomes part of each test name, so it has to be non-empty, unique and
// alphanumeric for gtest to accept it.
INSTANTIATE_TEST_SUITE_P(Protocols, ParserTest, ::testing::Values(Proto::Qor, Proto::EQor, Proto::Wum),
                         [](const auto& info) { return std::string(protoName(info.param)); });

TEST_P(ParserTest, WholeFramesAreDeliveredWithTheirSender) {
    const Proto p = GetParam();
    for (const Bytes& t : samples(p)) {
        Harness h(p);
        const Bytes frame = frameOf(p, t);
        h.feed(frame, "127.0.0.9");
        ASSERT_EQ(h.events.size(), 1u);
        EXPECT_EQ(h.events[0].kind, ParsedKind::Telegram);
        EXPECT_EQ(h.events[0].telegram, deliveredFor(p, t));
        EXPECT_EQ(h.events[0].frame, frame);
        EXPECT_EQ(h.events[0].sender, "127.0.0.9");
        // Position 0 after a complete frame shows that nothing of it stays buffered to run into
        // the next one.
        EXPECT_EQ(h.position(), 0u);
    }
}

TEST_P(ParserTest, FrameSplitAtEveryPositionIsDeliveredOnceWhole) {
    const Proto p = GetParam();
    for (const Bytes& t : samples(p)) {
        const Bytes frame = frameOf(p, t);
        // Both limits are included on purpose: cut 0 makes the first chunk empty and cut ==
        // frame.size() the second, so empty input must change nothing.
        for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
            Harness h(p);
            h.feed(Bytes(frame.begin(), frame.begin() + static_cast<long>(cut)));
            h.feed(Bytes(frame.begin() + static_cast<long>(cut), frame.end()));
            ASSERT_EQ(h.events.size(), 1u) << "cut " << cut;
            EXPECT_EQ(h.events[0].telegram, deliveredFor(p, t)) << "cut " << cut;
        }
        // And byte by byte.
        Harness h(p);
        for (const auto b : frame) h.feed(Bytes{b});
        ASSERT_EQ(h.events.size(), 1u);
        EXPECT_EQ(h.events[0].telegram, deliveredFor(p, t));
    }
}

TEST_P(ParserTest, SeveralFramesInOneChunkAreDeliveredInOrder) {
    const Proto p = GetParam();
    const auto ts = samples(p);
    Bytes chunk;
    for (const auto& t : ts) chunk = cat({chunk, frameOf(p, t)});
    Harness h(p);
    h.feed(chunk);
    ASSERT_EQ(h.events.size(), ts.size());
    for (std::size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(h.events[i].telegram, deliveredFor(p, ts[i]));
}

TEST_P(ParserTest, GarbageBeforeAFrameIsSkipped) {
    const Proto p = GetParam();
    const Bytes t = samples(p)[0];
    // Bytes that cannot start a frame of the protocol, and (escaped protocols)
    // DLE runs, a lone end sequence and a truncated frame start.
    std::vector<Bytes> garbage = {{0x41, 0x42, 0x00, 0xFF}};
    if (p != Proto::Wum) {
        // The closing byte after DLE differs by protocol: ETX for Qor, EOT for EQor.
        const std::uint8_t end = p == Proto::Qor ? kEtx : kEot;
        // Together with the DLE that opens the real frame this makes four in a row. A parser that
        // paired DLEs as escapes outside a frame would use up that one too and miss the start.
        garbage.push_back({0x10, 0x10, 0x10});
        garbage.push_back({0x10, end, 0x41});
        garbage.push_back({0x10, 0x41, 0x10, 0x10, 0x42});
    }
    for (const auto& g : garbage) {
        Harness h(p);
        h.feed(cat({g, frameOf(p, t)}));
        ASSERT_EQ(h.events.size(), 1u);
        EXPECT_EQ(h.events[0].telegram, deliveredFor(p, t));
    }
}

TEST_P(ParserTest, BadCheckIsReportedAndTheNextFrameDelivered) {
    const Proto p = GetParam();
    const Bytes t = samples(p)[0];
    Bytes bad = frameOf(p, t);
    // Flipping one bit of the last byte damages the check alone; start, content and end stay
    // intact, so the parser still recognises a complete frame and must report it.
    bad.back() ^= 0x01;
    Harness h(p);
    h.feed(cat({bad, frameOf(p, t)}), "10.0.0.1");
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].kind, ParsedKind::BadCheck);
    EXPECT_EQ(h.events[0].check, FrameCheck::BadCheck);
    EXPECT_EQ(h.events[0].frame, bad);
    EXPECT_TRUE(h.events[0].telegram.empty());
    EXPECT_EQ(h.events[0].sender, "10.0.0.1");
    EXPECT_EQ(h.events[1].kind, ParsedKind::Telegram);
    EXPECT_EQ(h.events[1].telegram, deliveredFor(p, t));
}

TEST_P(ParserTest, OverlongInputIsDroppedAtTheBufferLimit) {
    const Proto p = GetParam();
    Bytes runaway;
    if (p == Proto::Qor) runaway = {0x10, 0x02};
    if (p == Proto::EQor) runaway = {0x10, 0x01};
    // Wum: LEN 0xFF makes a frame of 263 bytes, more than the buffer holds.
    if (p == Proto::Wum) runaway = {0x02, 0x01, 0x00, 0xFF};
    // All filler is 0x41, which starts no frame. The report holds the first 211 bytes, the
    // remaining 89 are skipped as garbage, and the good frame after them must still be found.
    runaway.resize(300, 0x41);
    const Bytes t = samples(p)[0];
    Harness h(p);
    h.feed(cat({runaway, frameOf(p, t)}));
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].kind, ParsedKind::TooLong);
    EXPECT_EQ(h.events[0].frame.size(), 211u);
    EXPECT_EQ(h.events[1].kind, ParsedKind::Telegram);
    EXPECT_EQ(h.events[1].telegram, deliveredFor(p, t));
}

// The largest frame fits the 211 bytes of the buffer; one byte more does not.
TEST_P(ParserTest, FrameOfExactly211BytesFitsOneMoreDoesNot) {
    const Proto p = GetParam();
    // Bytes a frame adds to a telegram without DLEs: Qor two start, two end and one check byte;
    // EQor the same with two check bytes; Wum one start and two check bytes. For 211 bytes the
    // telegrams are therefore 206, 205 and 208 bytes long.
    const std::size_t overhead = p == Proto::Qor ? 5 : p == Proto::EQor ? 6 : 3;
    for (const std::size_t frameSize : {std::size_t{211}, std::size_t{212}}) {
        // The filler must not be DLE, since doubling would make the frame longer than frameSize.
        // The size assertion below guards this.
        Bytes t(frameSize - overhead, 0x41);
        if (p == Proto::Wum) t[2] = static_cast<std::uint8_t>(t.size() - 5);
        Harness h(p);
        h.feed(frameOf(p, t));
        ASSERT_EQ(frameOf(p, t).size(), frameSize);
        if (frameSize == 211) {
            ASSERT_EQ(h.events.size(), 1u);
            EXPECT_EQ(h.events[0].kind, ParsedKind::Telegram);
            EXPECT_EQ(h.events[0].telegram, deliveredFor(p, t));
        } else {
            // The last byte of the frame meets the full buffer.
            ASSERT_FALSE(h.events.empty());
            EXPECT_EQ(h.events[0].kind, ParsedKind::TooLong);
            // Further reports may follow the first one, but none may pass off part of the
            // oversized frame as a telegram.
            for (const auto& e : h.events) EXPECT_NE(e.kind, ParsedKind::Telegram);
        }
    }
}

// Random telegrams, random garbage between the frames, random chunking: every
// frame arrives once, in order.
TEST_P(ParserTest, RandomStreamsDeliverEveryFrame) {
    const Proto p = GetParam();
    // The fixed seed repeats the same streams on each run, so a failing round can be reproduced.
    std::mt19937 rng(4711);
    for (int round = 0; round < 50; ++round) {
        std::vector<Bytes> ts;
        Bytes stream;
        for (int k = 0; k < 8; ++k) {
            // Lengths run from 5 to 44, so the Wum LEN byte exists and size - 5 is not negative.
            // Even 44 doubled DLEs stay far below the 211-byte buffer.
            Bytes t(5 + rng() % 40);
            // About a quarter of the bytes are forced to DLE so that escapes, and chunk borders
            // inside them, occur often.
            for (auto& b : t) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x10 : rng());
            if (p == Proto::Wum) t[2] = static_cast<std::uint8_t>(t.size() - 5);
            const Bytes frame = frameOf(p, t);
            // A Wum check field of zero is reported as a bad check, not delivered. Such a frame is
            // left out before ts grows, which keeps the expected count right.
            if (p == Proto::Wum && frame[frame.size() - 2] == 0 && frame.back() == 0) continue;
            ts.push_back(t);
            Bytes garbage(rng() % 5);
            // Values 0x20 to 0x6F contain neither 0x02 nor 0x10, so garbage cannot open a frame
            // and swallow the real one behind it.
            for (auto& b : garbage) b = static_cast<std::uint8_t>(0x20 + rng() % 0x50);
            stream = cat({stream, garbage, frame});
        }
        Harness h(p);
        for (std::size_t i = 0; i < stream.size();) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 30, stream.size() - i);
            h.feed(Bytes(stream.begin() + static_cast<long>(i), stream.begin() + static_cast<long>(i + n)));
            i += n;
        }
        ASSERT_EQ(h.events.size(), ts.size()) << "round " << round;
        for (std::size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(h.events[i].telegram, deliveredFor(p, ts[i]));
    }
}

// ---- Qor specifics ----

TEST(QorParser, EscapedDleIsDeliveredOnce) {
    Harness h(Proto::Qor);
    // The check byte equals the XOR of the content as sent, both DLEs included: 0x41 ^ 0x10 ^ 0x10
    // ^ 0x42 = 0x03.
    h.feed({0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x03, 0x03});
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].telegram, (Bytes{0x41, 0x10, 0x42}));
}

TEST(QorParser, BrokenEscapeDropsTheFrameSilently) {
    // DLE followed by 0x41 inside a frame: the frame is dropped without a report
    // and the 0x41 is not taken as the start of anything.
    const Bytes good = frameOf(Proto::Qor, {0x00, 0x05, 0x01, 0x51, 0x01});
    Harness h(Proto::Qor);
    // The rest of the broken frame, 0x10 0x03 0x00, arrives while no frame is open and must not
    // produce an event either.
    h.feed(cat({{0x10, 0x02, 0x00, 0x05, 0x10, 0x41, 0x10, 0x03, 0x00}, good}));
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].telegram, (Bytes{0x00, 0x05, 0x01, 0x51, 0x01}));
}

TEST(QorParser, NewFrameStartInsideAnUnfinishedFrameRestartsCollection) {
    // A datagram cut short leaves a frame open; the next frame start begins a
    // new frame instead of being swallowed by the old one.
    const Bytes t = {0x00, 0x05, 0x01, 0x58, 0x04, 0x00, 0x00};
    Harness h(Proto::Qor);
    // Inside content a DLE is always doubled, so a single DLE followed by STX can only be a new
    // start.
    h.feed({0x10, 0x02, 0x00, 0x05, 0x01});
    h.feed(frameOf(Proto::Qor, t));
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].telegram, t);
}

TEST(QorParser, CheckByteMayBeAnyValue) {
    // Telegrams whose check byte is DLE, STX or ETX.
    for (const std::uint8_t want : {std::uint8_t{0x10}, std::uint8_t{0x02}, std::uint8_t{0x03}}) {
        Bytes t = {0x00, 0x05, 0x01, 0x51, 0x01, 0x00};
        Bytes frame = frameOf(Proto::Qor, t);
        // The last byte was 0, so the check x is the XOR of everything else. Setting that byte to
        // x ^ want gives x ^ x ^ want = want.
        t.back() = static_cast<std::uint8_t>(frame.back() ^ want);  // adjust the XOR to `want`
        frame = frameOf(Proto::Qor, t);
        ASSERT_EQ(frame.back(), want);
        Harness h(Proto::Qor);
        h.feed(frame);
        ASSERT_EQ(h.events.size(), 1u);
        EXPECT_EQ(h.events[0].telegram, t);
    }
}

TEST(QorParser, OtherProtocolsFramesAreNotQorFrames) {
    Harness h(Proto::Qor);
    h.feed(frameOf(Proto::EQor, {0x00, 0x05, 0x01, 0x51, 0x01}));
    h.feed(frameOf(Proto::Wum, {0x01, 0x00, 0x00, 0x51, 0x45}));
    // Not even a bad check may be reported, because neither frame opens with the Qor start 0x10
    // 0x02.
    EXPECT_TRUE(h.events.empty());
}

// ---- Wum specifics ----

TEST(WumParser, DeliversTheFrameWithoutItsStartByte) {
    Harness h(Proto::Wum);
    // Start byte 0x02, five header bytes with LEN 2 as the third, two data bytes and two check
    // bytes: LEN + 8 = 10 bytes.
    h.feed({0x02, 0x01, 0x00, 0x02, 0x51, 0x45, 0x02, 0x01, 0x29, 0x50});
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].telegram, (Bytes{0x01, 0x00, 0x02, 0x51, 0x45, 0x02, 0x01, 0x29, 0x50}));
}

TEST(WumParser, ZeroCheckFieldIsDroppedAtItsLengthWithoutSwallowingTheNextFrame) {
    const Bytes good = {0x02, 0x01, 0x00, 0x02, 0x51, 0x45, 0x02, 0x01, 0x29, 0x50};
    Harness h(Proto::Wum);
    // LEN alone ends the first frame after ten bytes, so the next 0x02 opens the good frame. The
    // kind is the same as for a wrong check; only the check value NoCheck tells the two apart.
    h.feed(cat({{0x02, 0x01, 0x00, 0x02, 0x51, 0x45, 0x02, 0x01, 0x00, 0x00}, good}));
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].kind, ParsedKind::BadCheck);
    EXPECT_EQ(h.events[0].check, FrameCheck::NoCheck);
    EXPECT_EQ(h.events[1].kind, ParsedKind::Telegram);
    EXPECT_EQ(h.events[1].frame, good);
}

}  // namespace
}  // namespace quelnet

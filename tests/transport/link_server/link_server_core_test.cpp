// The pure parts of the link-server channel: our message protocol, the
// meaning of each event, the explicit-message layouts, the endpoint and the
// start-command texts.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process_spawn.h"
#include "tests/support/test_paths.h"
#include "telegram/hex_text.h"
#include "transport/link_server/link_server_lines.h"
#include "transport/link_server/link_server_socket.h"
#include "transport/link_server/vls_protocol.h"

namespace quelnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Test data is written as text with a blank before each byte pair, as in " 01 02". hexOf gives the
// same form back, so parsed and produced bytes can be compared as readable strings.
Bytes bytes(const std::string& hex) {
    Array a;
    parseHexText(hex, a);
    return {a.begin(), a.end()};
}
std::string hexOf(std::span<const std::uint8_t> b) {
    std::string out;
    for (auto x : b) out += hexByteText(x);
    return out;
}

// Every field but the id keeps its default, so each test case sets only the values that its kind
// of event has to carry.
vls::Event event(std::uint8_t id) {
    vls::Event e;
    e.id = id;
    return e;
}

TEST(VlsProtocol, EveryMessageKindSurvivesTheRoundTrip) {
    // The four numbers are service type, authentication, priority and message code, in the order
    // in which the error lines further down print them. The address comes next and the data last;
    // swapping those two would still compile, as both are OptionalBytes.
    vls::Call send{7, vls::kSendExpMessage,
                   ExpMessage{2, 0, 0, 1, OptionalBytes::of(bytes(" 02 00 00 00 00 03 05 05 01 02 03 04 05 06")),
                              OptionalBytes::of(bytes(" 05 10 02 00 05 00"))}};
    vls::Event str = event(vls::kEvString);
    str.n[0] = 1, str.n[1] = 2, str.text = "Tür offen";
    vls::Event dbl = event(vls::kEvDouble);
    dbl.value = -1.25;
    vls::Event boolean = event(vls::kEvBool);
    boolean.flag = true;
    // Absent bytes and present but empty bytes are two different values. The encoding has a
    // presence flag for this, so both forms make the trip here.
    vls::Event rawNone = event(vls::kEvRaw);
    vls::Event rawEmpty = event(vls::kEvRaw);
    rawEmpty.data = OptionalBytes::of({});
    vls::Event status = event(vls::kEvStatus);
    // All 32 bits set: the largest value that a four-byte number can hold on the wire.
    status.n[2] = 0xFFFFFFFF;
    vls::Event property = event(vls::kEvProperty);
    property.data = OptionalBytes::of({0xAB});
    vls::Event init = event(vls::kEvInit);
    init.n[0] = 1;
    vls::Event failed = event(vls::kEvErrorExpMessage);
    failed.v[0] = 8, failed.v[1] = 2, failed.address = OptionalBytes::of({1, 2});
    vls::Event exp = event(vls::kEvExpMsg);
    exp.v[3] = 0x7F, exp.data = OptionalBytes::of(bytes(" 01 02 03 04 05 06"));
    // The results cover a positive value, a negative one, a text and a refusal. The -3 shows that
    // the sign survives the trip.
    const vls::Message cases[] = {
        vls::Call{1, vls::kAdvise, {}},
        send,
        vls::Result{7, vls::kSendExpMessage, vls::kOk, 5, {}},
        vls::Result{8, vls::kLonId, vls::kOk, 0, "01 02 03 04 05 06"},
        vls::Result{9, vls::kAdvise, vls::kRefused, 0, {}},
        vls::Result{10, vls::kWaitingCount, vls::kOk, -3, {}},
        str, dbl, boolean, rawNone, rawEmpty, status, event(vls::kEvError), property, init, failed, exp,
    };
    // Each message passes through encode, FrameReader and decode, the whole path between the two
    // ends. The reader takes the length header off, so decode sees the payload alone.
    for (const vls::Message& m : cases) {
        const Bytes wire = vls::encode(m);
        vls::FrameReader reader;
        reader.feed(wire);
        const auto payload = reader.next();
        // The assertion has to stop the test here, because the next step dereferences the payload.
        ASSERT_TRUE(payload);
        const auto back = vls::decode(*payload);
        ASSERT_TRUE(back) << hexOf(wire);
        EXPECT_TRUE(*back == m) << hexOf(wire);
        // A second message must not appear: the length written by encode has to cover exactly the
        // bytes that it produced.
        EXPECT_FALSE(reader.next());
    }
}

TEST(VlsProtocol, MalformedPayloadsAreRefused) {
    // The first payload byte is the kind: 01 call, 02 result, 03 event. Calls and results go on
    // with a four-byte id and a member byte, events with the event id. Each row breaks one rule.
    // In the byte string row, for example, flag 01 says that data is present and 00 05 announces
    // five bytes, but only AA follows.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"unknown kind", " 04 00 00 00 01 19"},
        {"call of an unknown member", " 01 00 00 00 01 1E"},
        {"call with bytes after it", " 01 00 00 00 01 19 00"},
        {"result cut short", " 02 00 00 00 01 1A 00 00 00"},
        {"result with an unknown status", " 02 00 00 00 01 1A 02 00 00 00 00 00 00"},
        {"unknown event", " 03 0B 00 00 00 01"},
        {"EvInit cut short", " 03 08 00 00"},
        {"EvBool flag 2", " 03 03 00 00 00 01 00 00 00 02 02"},
        {"byte string longer than the payload", " 03 07 00 00 00 01 01 00 05 AA"},
        {"presence flag 2", " 03 07 00 00 00 01 02"},
        {"EvExpMsg without data field", " 03 0A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& [what, hex] : cases) EXPECT_FALSE(vls::decode(bytes(hex))) << what;
}

TEST(VlsProtocol, StreamIsCutIntoMessagesAndABadLengthStopsIt) {
    Bytes stream;
    // The three messages lie back to back with nothing between them, so only the length headers
    // tell where one ends and the next begins.
    for (std::uint32_t i = 1; i <= 3; ++i) {
        const Bytes one = vls::encode(vls::Call{i, vls::kLonId, {}});
        stream.insert(stream.end(), one.begin(), one.end());
    }
    vls::FrameReader reader;
    // Fed byte by byte: a message comes out only when it is whole.
    std::vector<std::uint32_t> ids;
    // The span covers a single loop variable that is gone after the pass, so the reader has to
    // keep the bytes of an unfinished message itself.
    for (std::uint8_t b : stream) {
        reader.feed(std::span<const std::uint8_t>(&b, 1));
        while (auto p = reader.next()) ids.push_back(std::get<vls::Call>(*vls::decode(*p)).id);
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3}));

    // As big-endian lengths these are 0, 65537 and 4294967295. No payload follows, so the reader
    // must refuse on the four header bytes alone and not wait for more. Each header gets a fresh
    // reader, so an earlier failure cannot hide a later result.
    for (const char* header : {" 00 00 00 00", " 00 01 00 01", " FF FF FF FF"}) {
        vls::FrameReader bad;
        bad.feed(bytes(header));
        EXPECT_FALSE(bad.next());
        EXPECT_TRUE(bad.failed()) << header;
    }
}

TEST(VlsProtocol, FuzzSeedsAreWholeWellFormedMessages) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::sourceDir() + "/fuzz/corpus/link_server")) {
        const std::string text = test::readFile(entry.path().string());
        vls::FrameReader reader;
        reader.feed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        std::size_t messages = 0;
        while (auto payload = reader.next()) {
            EXPECT_TRUE(vls::decode(*payload)) << entry.path();
            ++messages;
        }
        // A seed holding only the beginning of a message would yield nothing and still not count
        // as failed, so at least one whole message is required.
        EXPECT_GE(messages, 1u) << entry.path();
        EXPECT_FALSE(reader.failed()) << entry.path();
        ++files;
    }
    // With an empty directory the loop would check nothing and the test would pass; the minimum
    // number of files prevents that.
    EXPECT_GE(files, 10u);
}

TEST(ExpMsgDecode, Table) {
    using K = linkserver::ExpMsgAction;
    // For code 0 the first data byte is the telegram length plus one. In " 06 00 05 07 51 04 99"
    // the 06 means five telegram bytes, and the check byte 99 is left out. Escaped bytes count
    // double: 07 means six bytes on the wire, which become five once 10 10 is reduced to 10. An
    // announcement, code 0x7F, is a fixed start of five bytes followed by the first six data
    // bytes.
    struct Case {
        const char* what;
        std::uint16_t code;
        // No value stands for a message without data, an empty string for data of zero bytes. Both
        // must end as Empty, whatever the code.
        std::optional<std::string> data;
        K::Kind kind;
        std::string telegram;  // Qor, Announcement
        std::string line;      // others
    };
    // A 'Q' of device 6 with FC 0x10 (doubled on the wire): count + 1, escaped bytes, check byte.
    const Case cases[] = {
        {"Qor answer", 0, " 06 00 05 07 51 04 99", K::Qor, " 00 05 07 51 04", ""},
        {"Qor answer with a doubled DLE", 0, " 07 00 05 10 10 51 04 99", K::Qor, " 00 05 10 51 04", ""},
        {"bytes after the telegram are not handed on", 0, " 06 00 05 07 51 04 EE EE 99", K::Qor, " 00 05 07 51 04", ""},
        {"announcement", 0x7F, " 01 02 03 04 05 06", K::Announcement, " 00 00 00 53 01 01 02 03 04 05 06", ""},
        {"announcement with more bytes", 0x7F, " 01 02 03 04 05 06 07 08", K::Announcement,
         " 00 00 00 53 01 01 02 03 04 05 06", ""},
        {"no data", 0, std::nullopt, K::Empty, "", "The received explicit message is empty"},
        {"zero data bytes", 0x7F, "", K::Empty, "", "The received explicit message is empty"},
        {"unknown code", 9, " 01 02", K::UnknownCode, "", "MSG_CODE unknown"},
        {"length beyond the data", 0, " 07 00 05 07 51 04 99", K::Dropped, "",
         "EvExpMsg dropped: telegram length 6 does not fit 7 data bytes"},
        {"length byte only", 0, " FF", K::Dropped, "", "EvExpMsg dropped: telegram length 254 does not fit 1 data bytes"},
        {"length 0", 0, " 00 01 02", K::Dropped, "", "EvExpMsg dropped: telegram length -1 does not fit 3 data bytes"},
        {"short announcement", 0x7F, " 01 02 03 04 05", K::Dropped, "",
         "EvExpMsg dropped: node announcement with 5 bytes (6 needed)"},
    };
    // Telegram and line are both compared in every case, so a dropped message must not leave
    // telegram bytes behind, and an accepted one must not produce a line.
    for (const Case& c : cases) {
        const OptionalBytes data = c.data ? OptionalBytes::of(bytes(*c.data)) : OptionalBytes{};
        const auto a = linkserver::decodeExpMsg(c.code, data);
        EXPECT_EQ(a.kind, c.kind) << c.what;
        EXPECT_EQ(hexOf(a.telegram.span()), c.telegram) << c.what;
        EXPECT_EQ(a.line, c.line) << c.what;
    }
}

TEST(ExpMsgDecode, AtMost228BytesAreRead) {
    // A length byte that reaches past 228 bytes is beyond the data read.
    Bytes data(300, 0x41);
    // 228 means 227 telegram bytes. With the length byte and the check byte that makes 229, one
    // more than is read, so the message is dropped although 300 bytes are there.
    data[0] = 228;
    EXPECT_EQ(linkserver::decodeExpMsg(0, OptionalBytes::of(data)).kind, linkserver::ExpMsgAction::Dropped);
    data[0] = 227;  // 226 bytes: exactly bytes 1 to 226 of the 228 read
    const auto a = linkserver::decodeExpMsg(0, OptionalBytes::of(data));
    EXPECT_EQ(a.kind, linkserver::ExpMsgAction::Qor);
    // The filler 0x41 is not the escape byte 0x10, so nothing is reduced and the size equals the
    // announced 226.
    EXPECT_EQ(a.telegram.size(), 226u);
}

TEST(EventLines, Table) {
    // The object remembers the last double value, so the order of the calls to doubleValue matters
    // and one object serves the whole test.
    linkserver::EventLines l;
    // EvDouble: one remembered value for every data point, starting at 0.0.
    std::vector<std::string> doubles;
    // 0.0 equals the starting value and gives no line, 1.5 gives one, its repetition none, and 2.0
    // the second.
    for (double v : {0.0, 1.5, 1.5, 2.0})
        if (auto line = l.doubleValue(3, 4, v)) doubles.push_back(*line);
    EXPECT_EQ(doubles, (std::vector<std::string>{"EvDouble 3/4: 1.500000", "EvDouble 3/4: 2.000000"}));
    EXPECT_FALSE(l.doubleValue(9, 9, 2.0));  // another data point, same value: still no line

    // Codes without a name still print their number, and 4000000000 shows that it is printed
    // unsigned. Line breaks inside a text become dots, so one event stays on one line, while the
    // bytes of "ü" pass unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {l.error(1, 2, 93), "EvError= ERR_WRITE_FAILED: FileIndex/DpId=1/2: ErrorCode=: 93"},
        {l.error(1, 2, 5), "EvError= ERR_POKE_NV_FAILED: FileIndex/DpId=1/2: ErrorCode=: 5"},
        {l.error(1, 2, 20), "EvError= ERR_WRONG_VARSIZE: FileIndex/DpId=1/2: ErrorCode=: 20"},
        {l.error(1, 2, 100), "EvError= ERR_INIT: FileIndex/DpId=1/2: ErrorCode=: 100"},
        {l.error(1, 2, 21), "EvError= unknown: FileIndex/DpId=1/2: ErrorCode=: 21"},
        {l.error(1, 2, 91), "EvError= unknown: FileIndex/DpId=1/2: ErrorCode=: 91"},
        {l.error(1, 2, 4000000000u), "EvError= unknown: FileIndex/DpId=1/2: ErrorCode=: 4000000000"},
        {l.raw(7, 8, OptionalBytes{}), "EvRaw 7/8:no data"},
        {l.raw(7, 8, OptionalBytes::of({})), "EvRaw 7/8:no data"},
        {l.raw(7, 8, OptionalBytes::of({0x0A, 0xFF})), "EvRaw 7/8:0AFF"},
        {l.property(5, OptionalBytes::of({0x01})), "EvProperty5:01"},
        {l.property(5, OptionalBytes{}), "EvProperty5:no data"},
        {l.boolValue(1, 2, true), "EvBool 1/2: TRUE"},
        {l.boolValue(1, 2, false), "EvBool 1/2: FALSE"},
        {l.status(1, 2, 3), "EvStatus 1/2: 3"},
        {l.string(1, 2, "Tür zu"), "EvString 1/2: Tür zu"},
        {l.string(1, 2, "a\nb\r"), "EvString 1/2: a.b."},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);

    ExpMessage m{2, 0, 0, 1, OptionalBytes::of({0x02, 0x00}), OptionalBytes{}};
    // The data line comes before the address line here; sendErrorLines below has them the other
    // way round and starts both with a blank.
    EXPECT_EQ(l.errorExpMessage(8, 2, m),
              (std::vector<std::string>{
                  "EvErrorExpMessage=Message Time Out: Completion=Packets not transferred.: SrvType=2: Auth=0: "
                  "Priority=0: MsgCode=1",
                  "vData =no data", "vAddress =0200"}));
    // Unknown codes get a text too, so the line keeps its shape and the message fields are still
    // printed.
    EXPECT_EQ(l.errorExpMessage(11, 3, m)[0],
              "EvErrorExpMessage=unknown: Completion=unknown: SrvType=2: Auth=0: Priority=0: MsgCode=1");
    EXPECT_EQ(linkserver::completionText(0), "unknown");
    EXPECT_EQ(linkserver::expErrorText(1), "unknown");
}

TEST(SendLayouts, AddressDataAndLimits) {
    const Bytes node = bytes(" 01 02 03 04 05 06");
    // Eight fixed bytes come first, then the six bytes of the node id unchanged.
    EXPECT_EQ(hexOf(linkserver::address(node)), " 02 00 00 00 00 03 05 05 01 02 03 04 05 06");
    EXPECT_EQ(hexOf(linkserver::connectData(bytes(" AA BB CC DD EE FF"), bytes(" 00 05"), 0x21)),
              " AA BB CC DD EE FF 00 05 21");
    // The length byte is the plain count here, 6 for six bytes, whereas received telegrams carry
    // the count plus one. The 10 bytes are not doubled either.
    EXPECT_EQ(hexOf(*linkserver::frameData(bytes(" 10 02 00 05 10 03"))), " 06 10 02 00 05 10 03 00");
    // 226 bytes fit (228 with the length byte and the trailing 0); 227 do not.
    EXPECT_EQ(linkserver::frameData(Bytes(226, 1))->size(), 228u);
    EXPECT_FALSE(linkserver::frameData(Bytes(227, 1)));

    const std::pair<std::string, bool> ids[] = {
        {" 01 02 03 04 05 06", false}, {" 00 00 00 00 00 00", true}, {"", true},
        {" 01 02 03 04 05", true},     {" 01 02 03 04 05 06 07", true}, {" 00 00 00 00 00 01", false},
    };
    // An id counts as empty unless it has exactly six bytes and at least one of them is not zero.
    for (const auto& [id, empty] : ids) EXPECT_EQ(linkserver::nodeIdEmpty(bytes(id)), empty) << id;

    const ExpMessage m{2, 0, 0, 1, OptionalBytes::of(node), OptionalBytes{}};
    EXPECT_EQ(linkserver::sendErrorLines(5, m),
              (std::vector<std::string>{"SendExpMessageError 5", "nSrvType=2 cAuth=0 bPriprity=0 cMsgCode=1",
                                        " vAddress =010203040506", " vData =no data"}));
    // The code is printed as an unsigned 32-bit number, so -1 appears as 4294967295.
    EXPECT_EQ(linkserver::sendErrorLines(-1, m)[0], "SendExpMessageError 4294967295");
}

TEST(LinkServerEndpoint, Table) {
    struct Case {
        const char* text;
        bool ok;
        bool unix;
        std::string where;
        int port;
    };
    const Case cases[] = {
        {"unix:/run/quelnet/vls.sock", true, true, "/run/quelnet/vls.sock", 0},
        {"tcp:127.0.0.1:4711", true, false, "127.0.0.1", 4711},
        {"tcp:127.0.0.2:1", true, false, "127.0.0.2", 1},
        {"tcp:[::1]:65535", true, false, "::1", 65535},
        {"tcp:192.168.1.5:4711", false, false, "", 0},
        {"tcp:localhost:4711", false, false, "", 0},
        {"tcp:127.0.0.1:0", false, false, "", 0},
        {"tcp:127.0.0.1:65536", false, false, "", 0},
        {"tcp:127.0.0.1:47a", false, false, "", 0},
        {"tcp:127.0.0.1", false, false, "", 0},
        {"unix:", false, true, "", 0},
        {"/run/vls.sock", false, true, "", 0},
        {"", false, true, "", 0},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto e = parseLinkServerEndpoint(c.text, why);
        ASSERT_EQ(e.has_value(), c.ok) << c.text;
        if (!e) {
            // A refusal must always give its reason in the second argument.
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(e->unix, c.unix) << c.text;
        EXPECT_EQ(c.unix ? e->path : e->host, c.where) << c.text;
        EXPECT_EQ(e->port, c.port) << c.text;
    }
    std::string why;
    // The path has 108 characters with its slash. On Linux a socket address has room for 108 bytes
    // including the closing zero, so 107 is the longest that fits.
    EXPECT_FALSE(parseLinkServerEndpoint("unix:/" + std::string(107, 'a'), why));
}

TEST(ServerCommand, SplitWithoutAShell) {
    using W = std::vector<std::string>;
    // Blanks and tabs separate words, and quotes hold a word together even in its middle, so
    // pre"fix"post is one word. Inside quotes \" yields a quote, while the backslash in c\d stays.
    // Characters such as ; $ | and > are plain text, since no shell reads them. An empty pair of
    // quotes is one empty word, but a text without words or with an open quote gives no result.
    const std::pair<const char*, std::optional<W>> cases[] = {
        {"/opt/vls/vls-server --port 4711", W{"/opt/vls/vls-server", "--port", "4711"}},
        {"  a\t b  ", W{"a", "b"}},
        {"\"/opt/my vls/server\" \"a b\"", W{"/opt/my vls/server", "a b"}},
        {"x \"say \\\"hi\\\"\" c\\d", W{"x", "say \"hi\"", "c\\d"}},
        {"a;rm -rf / $(id) `id` | b > c", W{"a;rm", "-rf", "/", "$(id)", "`id`", "|", "b", ">", "c"}},
        {"pre\"fix\"post", W{"prefixpost"}},
        {"\"\"", W{""}},
        {"\"unterminated", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(commandWords(text), words) << text;
}

}  // namespace
}  // namespace quelnet

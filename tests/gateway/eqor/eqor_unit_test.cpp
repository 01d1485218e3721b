// EQor pieces without a database: the frame counter rule and what a
// received telegram is taken for before any device is touched.
#include <gtest/gtest.h>

#include "device/channel_kind.h"
#include "gateway/eqor/eqor_handler.h"
#include "telegram/device_address.h"
#include "telegram/eqor_telegram.h"

namespace quelnet {
namespace {

// Each sequence is read as neighbouring pairs: the rule gets one value with the type code and must
// return the next. The ranges differ by type code: 0x23 goes from 249 back to 150, 0x20 and 0x36
// from 99 to 0, and 0x10, 0x02 and 0x13 from 9 to 0.
TEST(EqorFrameCounter, RunsWithinTheRangeOfTheTypeCode) {
    struct Case {
        int typeCode;
        std::vector<int> sequence;
    };
    const Case cases[] = {
        {0x23, {248, 249, 150, 151}},
        {0x20, {98, 99, 0, 1}},
        {0x36, {98, 99, 0}},
        {0x10, {8, 9, 0, 1}},
        {0x02, {8, 9, 0}},
        {0x13, {9, 0}},
        {0x23, {0, 1}},  // a counter below the range is only advanced
    };
    for (const Case& c : cases) {
        // A sequence of n values gives n - 1 checks; {248, 249, 150, 151} checks 248 to 249, 249
        // to 150 and 150 to 151. Writing i + 1 < size() instead of i < size() - 1 keeps the
        // unsigned arithmetic from wrapping on an empty sequence.
        for (size_t i = 0; i + 1 < c.sequence.size(); ++i)
            EXPECT_EQ(nextEqorFrameCounter(c.typeCode, static_cast<std::uint8_t>(c.sequence[i])), c.sequence[i + 1])
                << "type code " << c.typeCode << " after " << c.sequence[i];
    }
}

// A telegram as the devices send it: AN and VON given in text order.
std::vector<std::uint8_t> eqor(const std::string& an, const std::string& von, char ft, int gk, int dn = 1) {
    EQorTelegram t(static_cast<std::uint8_t>(ft));
    t.setAddress(uidBytes(an));
    t.setSource(uidBytes(von));
    // The frame counter and the data are the same in every telegram built here, so two cases can
    // differ only in addresses, FT, GK and DN.
    t.setFC(7);
    t.setGK(static_cast<std::uint8_t>(gk));
    t.setDN(static_cast<std::uint8_t>(dn));
    t.setDataText(" 00 01");
    // The bytes are copied into the returned vector, because the telegram that holds them ends
    // with this function.
    return {t.bytes().data(), t.bytes().data() + t.size()};
}

// Each case is classified from its bytes, the sender's address and a context of plain values and
// callbacks, so no gateway or device table is needed. Several cases differ from a neighbour in a
// single input, which shows what that input decides; keep such pairs together when changing one.
TEST(EqorClassification, TellsTrafficForThisGatewayFromTheRest) {
    const std::string me = " 00 00 00 01", other = " 00 00 00 09", all = " 00 00 00 00";
    const std::string known = " 11 22 33 44", stranger = " 55 66 77 88";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string sender;
        int broadcastSafe, broadcastEnabled;
        bool channelUsed;
        int infoDevice;
        EqorRoute route;
        // The index the classification must report, -1 when no device was found. It can be set on
        // routes that do not handle the telegram: ForeignSender and GkOne still name device 0.
        int index;
        bool broadcast;
    };
    // Paired below with both broadcast switches on and an information request open, so the length
    // has to be decided before any of them counts.
    const std::vector<std::uint8_t> shortOne(11, 0x01);
    const Case cases[] = {
        {"to another PC from a known device", eqor(other, known, 'X', 0x20), "127.0.0.1", 0, 0, true, -1,
         EqorRoute::Monitored, 0, false},
        {"to another PC from an unknown device", eqor(other, stranger, 'X', 0x20), "127.0.0.1", 0, 0, true, -1,
         EqorRoute::OthersUnknown, -1, false},
        {"broadcast 's' while not safe", eqor(all, known, 's', 0x20), "127.0.0.1", 0, 1, true, -1,
         EqorRoute::BroadcastIgnored, 0, true},
        {"broadcast while not enabled, unknown sender", eqor(all, stranger, 'X', 0x20), "127.0.0.9", 1, 0, true, -1,
         EqorRoute::BroadcastShown, -1, true},
        {"broadcast while not enabled, known sender", eqor(all, known, 'X', 0x20), "127.0.0.1", 1, 0, true, -1,
         EqorRoute::BroadcastKnown, 0, true},
        {"broadcast on the serial line", eqor(all, known, 'X', 0x20), "", 1, 1, false, -1, EqorRoute::BroadcastKnown,
         0, true},
        {"broadcast while enabled, known sender", eqor(all, known, 'X', 0x20), "127.0.0.1", 1, 1, true, -1,
         EqorRoute::Handle, 0, true},
        {"broadcast while enabled, unknown sender", eqor(all, stranger, 'X', 0x20), "127.0.0.9", 1, 1, true, -1,
         EqorRoute::UnknownBroadcast, -1, true},
        {"GK 1 for this gateway", eqor(me, known, 'X', 0x01), "127.0.0.1", 0, 0, true, -1, EqorRoute::GkOne, 0,
         false},
        {"unknown sender", eqor(me, stranger, 'X', 0x20), "127.0.0.9", 0, 0, true, -1, EqorRoute::Monitoring, -1,
         false},
        {"'u' of an unknown sender with an information request", eqor(me, stranger, 'u', 0x20), "127.0.0.9", 0, 0,
         true, 0, EqorRoute::Handle, 0, false},
        {"'u' of an unknown sender without one", eqor(me, stranger, 'u', 0x20), "127.0.0.9", 0, 0, true, -1,
         EqorRoute::Monitoring, -1, false},
        {"known device from a foreign address", eqor(me, known, 'X', 0x20), "127.0.0.2", 0, 0, true, -1,
         EqorRoute::ForeignSender, 0, false},
        {"known device from its own address", eqor(me, known, 'X', 0x20), "127.0.0.1", 0, 0, true, -1,
         EqorRoute::Handle, 0, false},
        {"known device, other sub-device", eqor(me, known, 'X', 0x20, 2), "127.0.0.1", 0, 0, true, -1,
         EqorRoute::Monitoring, -1, false},
        {"known device on a channel without addresses", eqor(me, known, 'X', 0x20), "", 0, 0, true, -1,
         EqorRoute::Handle, 0, false},
        {"eleven bytes", shortOne, "127.0.0.1", 1, 1, true, 0, EqorRoute::TooShort, -1, false},
    };
    for (const Case& c : cases) {
        EqorReceiveContext context;
        context.pcUid = me;
        context.broadcastSafe = c.broadcastSafe;
        context.broadcastEnabled = c.broadcastEnabled;
        context.channelUsed = c.channelUsed;
        // Only the known UID with DN 1 is found, as device 0. The same UID with DN 2 gives -1,
        // which is why the sub-device case ends as Monitoring like a stranger.
        context.findByUid = [&](const std::string& uid, int dn) { return uid == known && dn == 1 ? 0 : -1; };
        // The device with an open information request, or -1 for none. With 0 the 'u' telegram of
        // a stranger is routed to Handle with index 0, although findByUid does not know its UID.
        context.infoRequestDevice = [&] { return c.infoDevice; };
        context.channelKind = [](int) { return kChannelLan; };
        context.channelAddress = [](int) { return std::string("127.0.0.1"); };
        const EqorClass got = classifyEqor(c.bytes, c.sender, context);
        EXPECT_EQ(got.route, c.route) << c.what;
        EXPECT_EQ(got.index, c.index) << c.what;
        EXPECT_EQ(got.broadcast, c.broadcast) << c.what;
    }
}

}  // namespace
}  // namespace quelnet

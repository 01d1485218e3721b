// The receive classification of Wum telegrams as a table: which device, and
// whether a report answers the pending information row and releases it.
#include <gtest/gtest.h>

#include "gateway/wum/wum_handler.h"
#include "telegram/hex_text.h"
#include "telegram/telegram.h"

namespace quelnet {
namespace {

TEST(WumClassify, RoutesAndWhatAReportReleases) {
    const std::vector<std::string> addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.1"};
    const WumPending none;
    const WumPending status{'Q', kWumKeyStatusRequest, true, 0};
    const WumPending information{kTypeInfoZ, 0, true, 7};
    // Differs from the entry above only in its third member, and that alone turns both answersRow
    // and releases to false in the table.
    const WumPending informationAnswered{kTypeInfoZ, 0, false, 7};
    const WumPending command{'Q', 0x20, true, 8};
    const std::string report = " 01 02 02 51 13 00 05 C8 01";
    struct Case {
        std::string telegram;
        std::string sender;
        WumPending pending;
        WumRoute route;
        int index;
        bool answersRow;
        bool releases;
    };
    // A report is routed by its sender whatever is pending; only the two flags depend on the
    // pending entry. A status request is released without answering a row, a waiting information
    // row is both answered and released, and a command gets neither, so it stays pending.
    const Case cases[] = {
        {" 01 02 00 51 13 00", "127.0.0.1", status, WumRoute::TooShort, -1, false, false},
        {report, "127.0.0.9", status, WumRoute::UnknownSender, -1, false, false},
        {" 01 02 00 51 31 00 00", "127.0.0.1", status, WumRoute::Shown, 0, false, false},
        {report, "127.0.0.1", none, WumRoute::Report, 0, false, false},
        {report, "127.0.0.1", status, WumRoute::Report, 0, false, true},
        {report, "127.0.0.2", information, WumRoute::Report, 1, true, true},
        // An information row the time-out answered already is not answered again.
        {report, "127.0.0.2", informationAnswered, WumRoute::Report, 1, false, false},
        {report, "127.0.0.1", command, WumRoute::Report, 0, false, false},
    };
    for (const auto& c : cases) {
        WumReceiveContext context;
        context.findByChannelAddress = [&](const std::string& address) {
            for (size_t i = 0; i < addresses.size(); ++i)
                if (addresses[i] == address) return static_cast<int>(i);
            return -1;
        };
        // Ignores the index, so a case's pending entry applies to whichever device the sender
        // lookup found.
        context.pending = [&](int) { return c.pending; };
        const Array bytes = hexTextBytes(c.telegram);
        const WumClass got = classifyWum(bytes.span(), c.sender, context);
        // Names the telegram and sender in any failure below, since the cases share the same four
        // expectations.
        SCOPED_TRACE(c.telegram + " from " + c.sender);
        EXPECT_EQ(got.route, c.route);
        EXPECT_EQ(got.index, c.index);
        EXPECT_EQ(got.answersRow, c.answersRow);
        EXPECT_EQ(got.releases, c.releases);
    }
}

}  // namespace
}  // namespace quelnet

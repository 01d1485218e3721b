/*
 * Turns the driver's diagnostic records into log texts and a verdict on the connection.
 * collectDiagnostics walks the records in order, lets the two classifiers judge each one and joins
 * the formatted lines. The classifiers compare states only in normalised form. Nothing is kept
 * between calls.
 */
#include "db/sql_diag.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "base/messages.h"

namespace quelnet {
namespace {

// The casts matter: isspace and toupper are undefined for a negative char. " 08s01" becomes
// "08S01".
std::string normalised(std::string_view state) {
    std::string s;
    for (const char c : state)
        if (!std::isspace(static_cast<unsigned char>(c))) s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

bool isLostConnection(std::string_view state, long native) {
    static constexpr std::array<std::string_view, 5> lostStates = {"08S01", "08003", "HYT01", "90121", "90098"};
    static constexpr std::array<long, 6> lostClientErrors = {2002, 2003, 2006, 2013, 2055, 5014};
    const std::string s = normalised(state);
    if (std::find(lostStates.begin(), lostStates.end(), s) != lostStates.end()) return true;
    // These two states only say "general error", so the native code decides: HY000 with 2006 is a
    // lost connection, HY000 with 1064 is not.
    if (s == "S1000" || s == "HY000")
        return std::find(lostClientErrors.begin(), lostClientErrors.end(), native) != lostClientErrors.end();
    return false;
}

bool isDamagedTable(std::string_view state, long native) {
    const std::string s = normalised(state);
    return native == 1016 && (s == "S0002" || s == "42S02");
}

// A negative native code prints as its 32-bit pattern: -1017 appears as FFFFFC07.
std::string formatDiagRecord(const DiagRecord& r) {
    return format("SQL Error State:%s, Native Error Code: %X, ODBC Error: %s", r.state.c_str(),
                  static_cast<unsigned>(static_cast<std::uint32_t>(r.native)), r.message.c_str());
}

DiagReport collectDiagnostics(const std::vector<DiagRecord>& records, DiagEnd end, bool classify) {
    DiagReport report;
    std::string text;
    std::string lastLine;
    for (const auto& r : records) {
        if (classify && isDamagedTable(r.state, r.native)) report.repair = true;
        // Only the unfinished text is dropped; texts already closed and a repair flag set earlier
        // stay in the report.
        if (classify && isLostConnection(r.state, r.native)) {
            report.lost = true;
            return report;
        }
        if (r.native == -1017) {
            report.texts.push_back(text);
            text = lastLine;
            continue;
        }
        lastLine = formatDiagRecord(r);
        // The 1 is the joining line break: 1000 characters plus a line of 513 make 1514 and fit, a
        // line of 514 reaches 1515 and starts a new text.
        if (!text.empty() && text.size() + 1 + lastLine.size() >= kDiagTextLimit) {
            report.texts.push_back(text);
            text = lastLine;
        } else {
            if (!text.empty()) text += '\n';
            text += lastLine;
        }
    }
    if (end != DiagEnd::NoData) {
        if (!text.empty()) text += '\n';
        text += end == DiagEnd::Error ? "SQL_ERROR" : "SQL_INVALID_HANDLE";
    }
    // Added even when empty, so a report that is not lost has at least one text.
    report.texts.push_back(text);
    return report;
}

}  // namespace quelnet

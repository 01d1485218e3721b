#pragma once
// Diagnostic records of the ODBC driver: how they are written to the log and
// which of them mean that the link to the server is gone.
#include <string>
#include <string_view>
#include <vector>

namespace quelnet {

struct DiagRecord {
    std::string state;    // SQLSTATE, five characters
    long native = 0;      // the server's or driver's own error number
    std::string message;
};

// How the reading of the records ended.
enum class DiagEnd { NoData, Error, InvalidHandle };

// The records mean the connection is lost: 08S01, 08003, HYT01, 90121, 90098,
// or HY000/S1000 with a client error of a vanished server (2002, 2003, 2006,
// 2013, 2055, 5014). States compare without regard to case and blanks.
bool isLostConnection(std::string_view state, long native);
// The server reports a damaged table (S0002/42S02 with error 1016).
bool isDamagedTable(std::string_view state, long native);

// "SQL Error State:%s, Native Error Code: %X, ODBC Error: %s"
std::string formatDiagRecord(const DiagRecord& record);

inline constexpr size_t kDiagTextLimit = 1515;

struct DiagReport {
    std::vector<std::string> texts;  // log lines, in order
    bool lost = false;               // stop: the connection is gone
    bool repair = false;             // the damaged-table repair is due
};

// Collects the records into log texts of less than 1515 characters each.
// With `classify`, a lost-connection record ends the collection (the text
// collected so far is dropped) and a damaged-table record asks for the repair.
DiagReport collectDiagnostics(const std::vector<DiagRecord>& records, DiagEnd end, bool classify);

}  // namespace quelnet

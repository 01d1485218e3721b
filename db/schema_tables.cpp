/*
 * Scans CREATE TABLE text for table and column names, and separately holds a fixed list of what
 * the gateway's statements need. parseSchemaTables() strips comments, walks from one CREATE TABLE
 * to the next, cuts the parenthesised body into definitions and keeps the first word of those that
 * describe a column. gatewaySchemaTables() runs it over the built-in files in turn and passes
 * along the tables gathered so far, so a LIKE can refer to an earlier file. The used-table lists
 * do not go through the parser: they are static data, built on the first call and returned by
 * reference.
 */
#include "db/schema_tables.h"

#include <cctype>

namespace quelnet {

namespace {

// The cast matters: std::isalnum is undefined for a negative char, which a byte above 127 can be.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The next word (a name, possibly in back-quotes) from `pos`; empty at a non-name character.
std::string nextWord(std::string_view text, size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    // A quoted name may hold characters that isNameChar() refuses. The quotes are dropped from the
    // result and `pos` ends behind the closing one; without a closing quote the word is empty and
    // `pos` stays on the opening one.
    if (pos < text.size() && text[pos] == '`') {
        const size_t end = text.find('`', pos + 1);
        if (end == std::string_view::npos) return {};
        std::string word(text.substr(pos + 1, end - pos - 1));
        pos = end + 1;
        return word;
    }
    const size_t start = pos;
    while (pos < text.size() && isNameChar(text[pos])) ++pos;
    // At a character such as "(" nothing is consumed but the blanks before it, so the caller gets
    // an empty word and can still look at that character.
    return std::string(text.substr(start, pos - start));
}

// Works byte by byte, so the copy has the same length and an offset found in it is valid in the
// original too.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The text without "-- ..." comments.
std::string withoutComments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // compare() clamps at the end of the text, so a single "-" as last character is no match
        // and is copied.
        if (text.compare(i, 2, "--") == 0) {
            const size_t end = text.find('\n', i);
            // Stops on the newline, not behind it, so the line break is still copied and the words
            // on both sides stay apart. A comment on the last line ends with the text.
            i = end == std::string_view::npos ? text.size() : end;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// Splits the body between the outer parentheses at commas outside parentheses.
std::vector<std::string_view> definitions(std::string_view body) {
    // The pieces are views into `body`, so the text behind it must outlive them.
    std::vector<std::string_view> out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        // Depth keeps type arguments and key lists whole: "a DECIMAL(10,2), b INT" has its first
        // comma at depth 1 and its second at depth 0, which gives two pieces, not three.
        if (body[i] == '(') ++depth;
        else if (body[i] == ')') --depth;
        else if (body[i] == ',' && depth == 0) {
            out.push_back(body.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece has no comma behind it. An empty body therefore gives one empty piece, which
    // the caller skips because it has no first word.
    out.push_back(body.substr(start));
    return out;
}

}  // namespace

std::string lowerName(std::string_view name) {
    std::string out(name);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<SchemaTable> parseSchemaTables(std::string_view rawText, const std::string& file,
                                           const std::vector<SchemaTable>& known) {
    const std::string text = withoutComments(rawText);
    const std::string upperText = upper(text);
    std::vector<SchemaTable> tables;
    // Tables of the same text win over `known`. The pointer may refer into `tables`, so it must be
    // used before the next push_back, which can move the elements.
    auto find = [&](const std::string& name) -> const SchemaTable* {
        for (const std::vector<SchemaTable>* list : {static_cast<const std::vector<SchemaTable>*>(&tables), &known})
            for (const auto& t : *list)
                if (lowerName(t.name) == lowerName(name)) return &t;
        return nullptr;
    };
    // The keyword is sought in the upper-case copy, while names are taken from `text` at the same
    // offset to keep their spelling. 12 is the length of "CREATE TABLE".
    for (size_t at = upperText.find("CREATE TABLE"); at != std::string::npos;
         at = upperText.find("CREATE TABLE", at + 12)) {
        size_t pos = at + 12;
        std::string name = nextWord(text, pos);
        if (upper(name) == "IF") {  // IF NOT EXISTS
            // "IF" is already read; these two calls step over NOT and EXISTS, and the third word
            // is the name.
            nextWord(text, pos);
            nextWord(text, pos);
            name = nextWord(text, pos);
        }
        if (name.empty()) continue;
        SchemaTable table{name, file, {}};
        // Looks ahead with a position of its own, so that `pos` still stands right behind the name
        // when the search for "(" starts there.
        size_t after = pos;
        const std::string next = nextWord(text, after);
        if (upper(next) == "LIKE") {
            // When the source table is not found, the new table is still listed, with no columns.
            if (const SchemaTable* source = find(nextWord(text, after))) table.columns = source->columns;
            tables.push_back(std::move(table));
            continue;
        }
        const size_t open = text.find('(', pos);
        if (open == std::string::npos) continue;
        // Finds the parenthesis that closes the body. In "(a INT, b DECIMAL(10,2))" the depth runs
        // 1, 2, 1, 0 and the loop stops at the last character. If it never returns to 0, `close`
        // is the text's length and the body reaches to the end.
        int depth = 0;
        size_t close = open;
        for (; close < text.size(); ++close) {
            if (text[close] == '(') ++depth;
            else if (text[close] == ')' && --depth == 0) break;
        }
        for (std::string_view def : definitions(std::string_view(text).substr(open + 1, close - open - 1))) {
            size_t p = 0;
            const std::string word = nextWord(def, p);
            const std::string kind = upper(word);
            // A definition that starts with one of these words describes a key or a constraint.
            // "PRIMARY KEY (a, b)" arrives as one piece, so its columns are not taken for new
            // ones.
            if (word.empty() || kind == "PRIMARY" || kind == "KEY" || kind == "UNIQUE" || kind == "INDEX" ||
                kind == "CONSTRAINT" || kind == "FOREIGN" || kind == "FULLTEXT" || kind == "SPATIAL" ||
                kind == "CHECK")
                continue;
            table.columns.push_back(word);
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

std::vector<SchemaTable> gatewaySchemaTables() {
    std::vector<SchemaTable> all;
    for (const auto& f : builtInSchemaFiles()) {
        // Order counts: `all` holds only the files before this one, so a LIKE finds its source
        // there or earlier in its own file.
        auto tables = parseSchemaTables(f.text, f.name, all);
        all.insert(all.end(), tables.begin(), tables.end());
    }
    return all;
}

}  // namespace quelnet

namespace quelnet {

// Expects a single bit. A combination such as kGrantSelect | kGrantUpdate (5) matches no case and
// gives the empty string.
const char* grantName(TableGrant grant) {
    switch (grant) {
        case kGrantSelect: return "SELECT";
        case kGrantInsert: return "INSERT";
        case kGrantUpdate: return "UPDATE";
        case kGrantDelete: return "DELETE";
        case kGrantIndex: return "INDEX";
    }
    return "";
}

const std::vector<UsedTable>& gatewayUsedTables() {
    // An UPDATE or DELETE with a WHERE clause also needs SELECT (the server
    // checks read access to the columns of the condition); REPLACE needs
    // INSERT and DELETE. Columns by statement:
    //   send, e_send, send_wum: queue rounds, answers, getFreeEntry, enqueue, clean-up (db/send_queue.cpp, queue_cleanup.cpp)
    //   send_service, send_service_lon: the service queues (db/service_queue.cpp, service_lon_queue.cpp)
    //   Dayplans, Weekplans, Holidayplans, Vacationlist: "SELECT *" read by position (db/plan_tables.cpp)
    //   quelnet_param: "SELECT *" read by name; the names are the parameters getParam() reads
    //   historie: alarms, commands, trimming; "create index ... historie_inx" at start (INDEX)
    constexpr unsigned S = kGrantSelect, I = kGrantInsert, U = kGrantUpdate, D = kGrantDelete, X = kGrantIndex;
    // One column list for the three telegram queues, copied into their entries below, so a column
    // added here is required of all three.
    static const std::vector<const char*> queueColumns{"LFNr", "Telegramm", "Antwort", "Client", "Counter", "Computer", "Adresse"};
    // Each entry gives name, columns, columns by position, grants. The grants are an OR of bits: S
    // | U is 1 + 4 = 5, and historie with all five is 31. Positions count from 1, so inserting a
    // column in front of one listed in dayplans, weekplans, holidayplans or vacationlist would
    // shift what is read there.
    static const std::vector<UsedTable> tables{
        {"send", queueColumns, {}, S | I | U | D},
        {"e_send", queueColumns, {}, S | I | U | D},
        {"send_wum", queueColumns, {}, S | I | U | D},
        {"send_service", {"LFNr", "Telegram", "Counter", "Answer", "Computer"}, {}, S | U},
        {"send_service_lon", {"LFNr", "Telegram", "Counter", "Answer", "Computer", "Address"}, {}, S | U},
        {"send_antwort", {"LFNr", "Antwort", "Client"}, {}, I | D},
        {"response_datatransfer", {"Adresse", "Telegramm", "Nack_Typ"}, {}, S | I},
        {"parameter",
         {"Adresse", "LON", "Computer", "RS232", "N100", "N101", "N138", "N139", "N198", "N199", "N412", "K412"},
         {},
         S | U},
        {"ausweisdatei", {"Adresse", "uidCpu", "subDevice", "DeviceSubDoor", "Firmware", "GK", "ioHbq"}, {}, S | U},
        {"xportdoors", {"MacAddress", "ipAddress", "Computer", "Record_F7", "Record_D0", "Address"}, {}, S | I | U},
        {"gsmdoors", {"Address", "Number", "Remote_ID"}, {}, S | U},
        {"neuelonadressen", {"Address", "LONAdresse", "Computer", "Remote_ID", "timeStamp", "ProgId", "COMx"}, {}, S | I | U},
        {"communication_param", {"Computer", "Driver", "Param_Name", "Value"}, {}, S | I | U},
        {"quelnet_param",
         {"Computer", "LastDatabase", "HostLonId", "QLN_Version", "UID", "Communication", "LanOn", "LonOn", "TC65On",
          "VacationOn", "WatchdogInterval", "LogSize", "AddressFilter", "Service", "TimeDateInterval", "VlsVersion",
          "MaxAlertLogLength", "MaxMonitorLength"},
         {},
         S | I | U},
        {"communication",
         {"Computer", "Driver", "Watchdog", "WatchdogInterval", "START", "STOP", "PAUSE", "LAN", "LON", "TC65", "RS232"},
         {},
         S | I | U | D},
        {"dbversion", {"Version"}, {}, S},
        {"status", {"Adresse", "Telegramm", "AddressInt", "LastModified"}, {}, S | I | U | D},
        {"status_ext", {"Address", "TlgIndex", "Data"}, {}, S | I | U | D},
        {"status_config", {"Telegramm", "AddressInt"}, {}, I | D},
        {"status_hbq", {"Adresse", "Telegramm", "AddressInt", "Type"}, {}, S | I | U | D},
        {"status_hbq_io", {"Adresse", "Telegramm", "AddressInt"}, {}, S | I | U | D},
        {"status_hbq_ext", {"AddressInt", "Hbq_Address", "Data"}, {}, S | I | U | D},
        {"historie", {"LfNr", "Adresse", "Alarmart", "Zeit", "Quitung", "AlertSource", "Quser", "Command"}, {}, S | I | U | D | X},
        {"monitor", {"Lfnr", "Computer", "text"}, {}, S | I | D},
        {"historypolling", {"address"}, {}, S | D},
        {"visual", {"Adresse", "notify"}, {}, S},
        {"tableau", {"ID", "TeAddress", "DoorAddress", "Rw41Address"}, {}, S},
        {"doorpanel_param", {"Address", "ButtonLinkA1", "ButtonLinkA2", "ButtonLinkA3", "ButtonLinkA4"}, {}, S},
        {"dayplans", {"Id"}, {{1, "Id"}, {6, "Description"}}, S},
        {"zoneplans", {"ID", "StartZone", "EndZone", "Description"}, {}, S},
        {"dayzone", {"DayPlanId", "ZoneID"}, {}, S},
        {"weekplans", {"WeekId", "WeekDay"}, {{1, "WeekId"}, {2, "WeekDay"}, {3, "DayPlanId"}, {4, "Description"}}, S},
        {"holidayplans",
         {"Id"},
         {{1, "Id"}, {2, "HolidayDate"}, {3, "Description"}, {4, "Type"}, {5, "Kind"}, {6, "FeastCode"}},
         S},
        {"vacationlist", {"Id"}, {{1, "Id"}, {4, "Description"}, {5, "StartDate"}, {6, "EndDate"}}, S},
        {"feiertage", {"Adresse", "Feiertag", "HolidayPlanId"}, {}, S},
        {"vacation", {"Address", "Id", "WeekId"}, {}, S},
        {"zeit", {"Adresse", "useDST", "startSummerTime", "endSummertime"}, {}, S},
    };
    return tables;
}

// Kept out of the `communication` entry above, so that a single gateway is not asked for them.
// ServerLock::publish() writes both columns and ServerLock::look() reads LockConnection.
const std::vector<const char*>& standbyPairColumns() {
    static const std::vector<const char*> columns{"LockConnection", "ServedBy"};
    return columns;
}

}  // namespace quelnet

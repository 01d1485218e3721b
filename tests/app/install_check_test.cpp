// The pure parts of the installation check: its verdicts and what it reads
// from odbc.ini files and the schema statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "app/install_check.h"
#include "tests/support/test_paths.h"

namespace quelnet {
namespace {

// Each verdict function gets its facts as arguments, such as a file mode, a server value or an
// errno, so the table needs no server, socket or file.
TEST(InstallCheck, VerdictsOfSingleItems) {
    struct Case {
        const char* name;
        CheckLine line;
        CheckLevel level;
        // A part of the formatted line that must appear, not the whole text, so the wording around
        // it may change.
        const char* says;
    };
    // The last field tells whether the holder is this gateway itself. It decides the verdict: the
    // same EADDRINUSE on port 10001 is Ok with this holder and Fail with the other one.
    const PortHolder gateway{4711, "/opt/quelnet/quelnet", true};
    const PortHolder other{815, "/usr/bin/nc", false};
    // Modes are given as stat() reports them: in 0100640 the leading 0100000 marks a regular file,
    // and the message shows only 640. With a secret in the file, 640 fails unless the group is the
    // gateway's own, while 644 fails even then because of the read bit for others. Versions
    // compare as decimal numbers: 4.6 passes against 4.536 and 4.5 does not, whereas a comparison
    // by dotted parts would put 6 below 536. A port that is only optional lowers a Fail to a Warn.
    const Case cases[] = {
        {"ini missing", iniFileLine("/p/Quelnet.ini", false, 0, ""), CheckLevel::Warn, "not found"},
        {"ini 600 with password", iniFileLine("/p/Quelnet.ini", true, 0100600, "DbPassword"), CheckLevel::Ok, "mode 600"},
        {"ini 644 with password", iniFileLine("/p/Quelnet.ini", true, 0100644, "DbPassword"), CheckLevel::Fail,
         "chmod 600 /p/Quelnet.ini"},
        {"ini 640 with GSM pin", iniFileLine("/p/Quelnet.ini", true, 0100640, "GsmPin"), CheckLevel::Fail, "holds GsmPin"},
        {"ini 640 in the gateway's own group", iniFileLine("/p/Quelnet.ini", true, 0100640, "DbPassword", true),
         CheckLevel::Ok, "mode 640"},
        {"ini 644 in the gateway's own group", iniFileLine("/p/Quelnet.ini", true, 0100644, "DbPassword", true),
         CheckLevel::Fail, "other users can read it"},
        {"ini 644 without secret", iniFileLine("/p/Quelnet.ini", true, 0100644, ""), CheckLevel::Ok, "mode 644"},
        {"case-insensitive server", lowerCaseLine(1), CheckLevel::Ok, "1:"},
        {"case-sensitive server", lowerCaseLine(0), CheckLevel::Fail, "lower_case_table_names=1"},
        {"lower_case 2", lowerCaseLine(2), CheckLevel::Fail, "compares table names by case"},
        {"version ok", versionLine(true, "4.536", ""), CheckLevel::Ok, "4.536"},
        {"version newer", versionLine(true, "4.6", ""), CheckLevel::Ok, "4.6"},
        {"version old", versionLine(true, "4.5", ""), CheckLevel::Fail, "below 4.536"},
        {"version table missing", versionLine(false, "", "SQLSTATE 42S02, no table"), CheckLevel::Fail, "42S02"},
        {"port free", udpPortLine("LAN Qor", 10001, true, 0, std::nullopt), CheckLevel::Ok, "free"},
        {"port of this gateway", udpPortLine("LAN Qor", 10001, false, EADDRINUSE, gateway), CheckLevel::Ok, "pid 4711"},
        {"port of another program", udpPortLine("LAN Qor", 10001, false, EADDRINUSE, other), CheckLevel::Fail,
         "/usr/bin/nc"},
        {"port holder unknown", udpPortLine("LAN Qor", 10001, false, EADDRINUSE, std::nullopt), CheckLevel::Fail,
         "another program"},
        {"optional port taken", udpPortLine("XPort", 30718, false, EADDRINUSE, other, false), CheckLevel::Warn,
         "runs without it"},
        {"port not allowed", udpPortLine("LAN Qor", 80, false, EACCES, std::nullopt), CheckLevel::Fail, "cannot be bound"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.line.level, c.level) << c.name << ": " << formatCheckLine(c.line);
        EXPECT_NE(formatCheckLine(c.line).find(c.says), std::string::npos) << c.name << ": " << formatCheckLine(c.line);
    }
    // The level is padded to six columns, so WARN and FAIL are followed by two spaces and OK by
    // four. Later tests compare whole lines and depend on this.
    EXPECT_EQ(formatCheckLine({CheckLevel::Warn, "item", "text"}), "WARN  item: text");
    // A warning leaves the exit code at 0; one Fail is enough to make it 1.
    EXPECT_EQ(checkExitCode({{CheckLevel::Ok, "a", ""}, {CheckLevel::Warn, "b", ""}}), 0);
    EXPECT_EQ(checkExitCode({{CheckLevel::Ok, "a", ""}, {CheckLevel::Fail, "b", ""}}), 1);
    // One or two dashes are accepted, but the bare word is not taken as the switch.
    EXPECT_TRUE(isCheckArgument("-check"));
    EXPECT_TRUE(isCheckArgument("--check"));
    EXPECT_FALSE(isCheckArgument("check"));
}

TEST(InstallCheck, ResolvesDsnThroughUserThenSystemFilesToTheDriverLibrary) {
    // The first argument is the path of a file, the second a directory to which the two system
    // file names are added. With null for both, the defaults are .odbc.ini in the home directory
    // and the files in /etc.
    const OdbcFiles files = odbcFilesOf("/home/u/my.ini", "/etc/odbcx", "/home/u");
    EXPECT_EQ(files.userIni, "/home/u/my.ini");
    EXPECT_EQ(files.systemIni, "/etc/odbcx/odbc.ini");
    EXPECT_EQ(files.driverIni, "/etc/odbcx/odbcinst.ini");
    EXPECT_EQ(odbcFilesOf(nullptr, nullptr, "/home/u").userIni, "/home/u/.odbc.ini");
    EXPECT_EQ(odbcFilesOf(nullptr, nullptr, "/home/u").systemIni, "/etc/odbc.ini");

    // The three DSNs cover the ways a driver can be given: Mine by a library path, palvero by a
    // name registered in odbcinst.ini, and Other by a name that is registered nowhere.
    std::map<std::string, std::string> disk{
        {"/home/u/my.ini", "[Mine]\nDriver = /opt/lib/libmine.so\n"},
        {"/etc/odbcx/odbc.ini", "# comment\n[palvero]\nSERVER=db\nDRIVER=MariaDB\n[Other]\nDriver=Gone\n"},
        {"/etc/odbcx/odbcinst.ini", "[MariaDB]\nDescription=x\nDriver=/usr/lib/odbc/libmaodbc.so\n"},
    };
    // Stands in for the file system. An absent file gives nullopt, which stays distinct from a
    // file that is present but empty.
    const TextReader read = [&disk](const std::string& path) -> std::optional<std::string> {
        const auto it = disk.find(path);
        if (it == disk.end()) return std::nullopt;
        return it->second;
    };
    // The user file has no such section, so the search goes on to the system file. DRIVER=MariaDB
    // there leads to the [MariaDB] section of odbcinst.ini, whose Driver entry is the library. The
    // key is written in capitals here and must match too.
    const auto system = resolveDsn("PALVERO", files, read);  // DSN names compare without regard to case
    EXPECT_TRUE(system.found);
    EXPECT_EQ(system.iniFile, "/etc/odbcx/odbc.ini");
    EXPECT_EQ(system.driver, "MariaDB");
    EXPECT_EQ(system.library, "/usr/lib/odbc/libmaodbc.so");

    // The Driver value is already a path, so it becomes the library without a look-up in
    // odbcinst.ini.
    const auto user = resolveDsn("Mine", files, read);
    EXPECT_EQ(user.iniFile, "/home/u/my.ini");
    EXPECT_EQ(user.library, "/opt/lib/libmine.so");

    // A DSN whose driver is not registered is still found, only with an empty library. This lets a
    // caller tell a missing driver from a missing DSN, for which found is false.
    const auto noDriver = resolveDsn("Other", files, read);
    EXPECT_TRUE(noDriver.found);
    EXPECT_TRUE(noDriver.library.empty());
    EXPECT_FALSE(resolveDsn("Missing", files, read).found);
    // Starts from the driver name instead of a DSN and ends at the same library.
    EXPECT_EQ(resolveDriver("MariaDB", files, read).library, "/usr/lib/odbc/libmaodbc.so");
    // Both sections have the key x. The answer must be 2 from [B], not the first match in the
    // text, and neither section nor key depends on case.
    EXPECT_EQ(odbcIniValue("[A]\nx=1\n[B]\nx=2\n", "b", "X"), "2");
}

TEST(InstallCheck, BareDriverLibraryIsFoundWhereUnixOdbcLoadsIt) {
    const std::set<std::string> disk = {"/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so",
                                        "/usr/lib/x86_64-linux-gnu/libother.so", "/opt/lib/libmine.so"};
    // File existence is passed in as a function, so the result does not depend on the libraries
    // installed on the machine that runs the test.
    const auto exists = [&disk](const std::string& path) { return disk.count(path) > 0; };
    // Bare names are tried in these directories: libmaodbc.so turns up in the first, libother.so
    // only in the last.
    const std::vector<std::string> dirs = {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/odbc",
                                           "/usr/lib/x86_64-linux-gnu"};
    const struct {
        const char* library;
        const char* file;
    } cases[] = {
        {"libmaodbc.so", "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so"},  // Debian's registration
        {"libother.so", "/usr/lib/x86_64-linux-gnu/libother.so"},         // on the loader path
        {"/opt/lib/libmine.so", "/opt/lib/libmine.so"},                   // a path stands as it is
        {"/opt/lib/libgone.so", "/opt/lib/libgone.so"},
        {"libgone.so", "libgone.so"},  // nowhere: left bare, the check reports it missing
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(driverLibraryFile(c.library, dirs, exists), c.file) << c.library;
}

TEST(InstallCheck, ReadsTablesAndColumnsFromSchemaStatements) {
    // The text is built to mislead a simple parser. The comment has a parenthesis and the word
    // KEY, the comma in DECIMAL(10,2) does not end a column, and the three key clauses are not
    // columns. One table is defined only by LIKE, one name stands in backquotes, and the INSERT
    // defines nothing.
    const auto tables = parseSchemaTables(R"(-- queue (with a comment, and a KEY in it)
CREATE TABLE send (
  LFNr INT NOT NULL AUTO_INCREMENT, -- running number
  Telegramm TEXT NULL,
  Price DECIMAL(10,2) NULL,
  PRIMARY KEY (LFNr),
  KEY queue_computer (Computer, LFNr),
  UNIQUE KEY u (Telegramm)
);
CREATE TABLE e_send LIKE send;
CREATE TABLE IF NOT EXISTS `Plan` (`Zeit` VARCHAR(14));
INSERT INTO dbversion (Version) VALUES ('4.536');
)",
                                          "01.sql");
    // Fatal on purpose, because the lines below index the vector up to 2.
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0].name, "send");
    EXPECT_EQ(tables[0].columns, (std::vector<std::string>{"LFNr", "Telegramm", "Price"}));
    EXPECT_EQ(tables[1].name, "e_send");
    // CREATE TABLE ... LIKE lists no columns itself, so they have to be copied from send.
    EXPECT_EQ(tables[1].columns, tables[0].columns);
    EXPECT_EQ(tables[2].name, "Plan");
    EXPECT_EQ(tables[2].columns, std::vector<std::string>{"Zeit"});
    EXPECT_EQ(tables[2].file, "01.sql");

    // The built-in schema holds the tables the statements name.
    const auto all = gatewaySchemaTables();
    for (const char* name : {"send", "e_send", "quelnet_param", "communication_param", "dbversion", "weekplans"})
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const SchemaTable& t) { return t.name == name; })) << name;

}

// The tables of a database as the check reads them.
PresentColumns presentOf(const std::vector<SchemaTable>& tables) {
    // Names are lower-cased to match the look-ups, while the column order is kept because
    // positions of SELECT * are checked against it. A table without columns gets no entry and so
    // counts as missing.
    PresentColumns present;
    for (const auto& t : tables)
        for (const auto& c : t.columns) present[lowerName(t.name)].push_back(lowerName(c));
    return present;
}

TEST(InstallCheck, RequiresTheNamedColumnsAndThePositionsOfSelectStar) {
    // The second list holds columns read by number from SELECT *, counted from 1. Plan is read at
    // 1 and 3, so whatever stands at 2 does not matter.
    const std::vector<UsedTable> used{
        {"send", {"LFNr", "Telegramm"}, {}, kGrantSelect},
        {"Plan", {"Id"}, {{1, "Id"}, {3, "Description"}}, kGrantSelect},
    };
    // Named columns in any order, a column only our schema adds absent, any name between positions.
    PresentColumns present{{"send", {"telegramm", "lfnr"}}, {"plan", {"id", "whatever", "description"}}};
    // Success gives a single summary line. Its count of 4 is two columns of send plus Id and
    // Description of Plan; Id is both named and read at position 1 but counts once.
    auto lines = schemaLines(used, present);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(formatCheckLine(lines[0]), "OK    tables: all 2 tables and 4 columns the gateway uses are present");

    struct Case {
        const char* name;
        PresentColumns present;
        std::vector<std::string> says;
    };
    // A missing table is reported once and not again for its columns. In the third case
    // Description has moved to place 2, so the message names x, the column now found at 3; in the
    // fourth the table ends before place 3, so the message gives its length instead.
    const std::vector<Case> cases{
        {"named column missing", {{"send", {"lfnr"}}, {"plan", {"id", "x", "description"}}},
         {"FAIL  column send.Telegramm: missing: add it as schema/01_send_queues.sql defines it"}},
        {"table missing", {{"send", {"lfnr", "telegramm"}}}, {"FAIL  table Plan: missing: create it from schema/"}},
        {"position taken by another column", {{"send", {"lfnr", "telegramm"}}, {"plan", {"id", "description", "x"}}},
         {"FAIL  column Plan.Description: the gateway reads it as column 3 of SELECT * but column 3 is x: order the "
          "columns as schema/ defines them"}},
        {"too few columns", {{"send", {"lfnr", "telegramm"}}, {"plan", {"id", "description"}}},
         {"FAIL  column Plan.Description: the gateway reads it as column 3 of SELECT * but the table has 2 columns: "
          "order the columns as schema/ defines them"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> says;
        for (const auto& line : schemaLines(used, c.present)) says.push_back(formatCheckLine(line));
        // Comparing the whole list also proves that no extra line appears, such as the Ok summary
        // beside a failure.
        EXPECT_EQ(says, c.says);
    }
}

TEST(InstallCheck, NamesEachMissingGrantWithItsTables) {
    // The table "absent" needs UPDATE but is not among the present tables below. No grant line may
    // mention it, since a missing table is reported by the schema check.
    const std::vector<UsedTable> used{
        {"send", {"LFNr"}, {}, kGrantSelect | kGrantInsert | kGrantDelete},
        {"historie", {"LfNr"}, {}, kGrantSelect | kGrantIndex},
        {"absent", {"x"}, {}, kGrantUpdate},
    };
    const PresentColumns present{{"send", {"lfnr"}}, {"historie", {"lfnr"}}};
    // Privileges held on the whole database cover every table, so none needs an entry of its own.
    HeldGrants all;
    all.database = {"SELECT", "INSERT", "UPDATE", "DELETE", "INDEX"};
    ASSERT_EQ(grantLines(used, present, all, false, "db").size(), 1u);
    EXPECT_EQ(grantLines(used, present, all, false, "db")[0].level, CheckLevel::Ok);

    // SELECT on the database serves both tables and INSERT on send serves that one. That leaves
    // DELETE on send, which is a Fail, and INDEX on historie, which is only a Warn because the
    // gateway works without the index, just with slower look-ups.
    HeldGrants some;
    some.database = {"SELECT"};
    some.tables["send"] = {"INSERT"};
    std::vector<std::string> says;
    for (const auto& line : grantLines(used, present, some, false, "db")) says.push_back(formatCheckLine(line));
    EXPECT_EQ(says, (std::vector<std::string>{
                        "FAIL  grant DELETE: missing on send: the gateway's statements need it; GRANT DELETE ON `db`.* "
                        "(or on these tables) to the account",
                        "WARN  grant INDEX: missing on historie and the index historie_inx does not exist: the gateway "
                        "cannot create it and alarm look-ups read the whole table; GRANT INDEX ON `db`.historie to the "
                        "account or create the index"}));
    // An existing history index needs no INDEX privilege.
    says.clear();
    for (const auto& line : grantLines(used, present, some, true, "db")) says.push_back(formatCheckLine(line));
    // The line that remains is the one for DELETE on send.
    EXPECT_EQ(says.size(), 1u);
}

// The list of used tables against schema/: every table and column it names
// is defined there, and every position it reads holds that column.
TEST(InstallCheck, UsedTablesAreThoseOfTheSchemaFiles) {
    const auto schema = gatewaySchemaTables();
    for (const auto& used : gatewayUsedTables()) {
        SCOPED_TRACE(used.name);
        const auto it = std::find_if(schema.begin(), schema.end(),
                                     [&](const SchemaTable& t) { return lowerName(t.name) == lowerName(used.name); });
        // Ends the test at once, because the iterator is dereferenced right after.
        ASSERT_NE(it, schema.end());
        std::vector<std::string> columns;
        // Lower-casing keeps the order of the definition, which the position check below relies
        // on.
        for (const auto& c : it->columns) columns.push_back(lowerName(c));
        for (const char* c : used.columns)
            EXPECT_NE(std::find(columns.begin(), columns.end(), lowerName(c)), columns.end()) << c;
        for (const auto& [position, c] : used.positions) {
            // Guards the index on the next line. Positions count from 1 and the vector from 0, so
            // position 3 is columns[2] and needs at least three columns.
            ASSERT_LE(static_cast<size_t>(position), columns.size()) << c;
            EXPECT_EQ(columns[static_cast<size_t>(position - 1)], lowerName(c));
        }
        // A table listed with no privilege at all would pass the grant check without anything
        // being tested.
        EXPECT_NE(used.grants, 0u);
    }
    // The whole schema passes.
    const auto lines = schemaLines(gatewayUsedTables(), presentOf(schema));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, CheckLevel::Ok) << lines[0].text;
}

// The list against the statements: every table and column name of schema/
// that a statement literal of the gateway's source holds, and every parameter
// getParam() reads, is in the list. (A column the list lacks would go
// unchecked; one it holds needlessly fails a good database.)
TEST(InstallCheck, UsedTablesCoverTheNamesOfTheStatements) {
    std::map<std::string, std::string> tableNames, columnNames;  // lower-case -> as schema/ spells it
    for (const auto& t : gatewaySchemaTables()) {
        tableNames[lowerName(t.name)] = t.name;
        // The key is the bare column name. If several tables share it, the last one stays as the
        // value, which serves only the failure message.
        for (const auto& c : t.columns) columnNames[lowerName(c)] = t.name + "." + c;
    }
    // The scan below sees single words and not the table they belong to, so columns of all tables
    // go into one set. Those of quelnet_param are also kept apart, for the getParam() names.
    std::set<std::string> usedTables, usedColumns, paramColumns;
    for (const auto& t : gatewayUsedTables()) {
        usedTables.insert(lowerName(t.name));
        for (const char* c : t.columns) usedColumns.insert(lowerName(c));
        for (const auto& p : t.positions) usedColumns.insert(lowerName(p.column));
        if (std::string_view(t.name) == "quelnet_param")
            for (const char* c : t.columns) paramColumns.insert(lowerName(c));
    }
    // Checked apart, and only for a gateway of a standby pair.
    for (const char* c : standbyPairColumns()) usedColumns.insert(lowerName(c));
    // Matches one C++ string literal and captures what is between the quotes; an escaped quote
    // does not end it. The pattern contains a parenthesis followed by a quote, which would close a
    // plain raw string, hence the delimiter "re".
    const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    // The word boundaries keep a keyword from matching inside a longer word, such as SET in
    // "offset".
    const std::regex statement(R"(\b(SELECT|INSERT|UPDATE|DELETE|REPLACE|FROM|WHERE|JOIN|SET|VALUES)\b)", std::regex::icase);
    const std::regex word(R"([A-Za-z_][A-Za-z0-9_]*)");
    const std::regex param(R"re(getParam(?:Int)?\("([A-Za-z0-9_]+)"\))re");
    size_t statements = 0;
    for (const char* dir : {"db", "gateway", "timeswitch"}) {
        // Looks only at the files directly in each directory, not in subdirectories.
        for (const auto& entry : std::filesystem::directory_iterator(test::sourceDir() + "/" + dir)) {
            if (entry.path().extension() != ".cpp" || entry.path().filename() == "schema_tables.cpp") continue;
            SCOPED_TRACE(entry.path().string());
            const std::string text = test::readFile(entry.path().string());
            for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m) {
                // A named copy is needed: the word iterator below keeps pointing into this string.
                const std::string s = (*m)[1];
                // Each literal is judged alone. In a statement split over several adjacent
                // literals, a piece without one of the keywords is passed over.
                if (!std::regex_search(s, statement)) continue;
                ++statements;
                for (std::sregex_iterator w(s.begin(), s.end(), word); w != end; ++w) {
                    const std::string name = lowerName((*w)[0].str());
                    // Tables are looked up first, so a word that names both a table and a column
                    // is checked as a table. Words that are neither, such as SELECT itself, are
                    // ignored.
                    if (tableNames.count(name)) {
                        EXPECT_TRUE(usedTables.count(name)) << "table " << tableNames[name] << " in: " << s;
                    } else if (columnNames.count(name)) {
                        EXPECT_TRUE(usedColumns.count(name)) << "column " << columnNames[name] << " in: " << s;
                    }
                }
            }
            // Runs over the whole source text and not over the literals, because the function name
            // stands outside the quotes. Only calls with a literal name are matched.
            for (std::sregex_iterator m(text.begin(), text.end(), param), end; m != end; ++m)
                EXPECT_TRUE(paramColumns.count(lowerName((*m)[1].str()))) << "quelnet_param." << (*m)[1];
        }
    }
    // Keeps the test from passing on nothing: if the directories moved or the patterns stopped
    // matching, the loops would find no names and no expectation above could fail.
    EXPECT_GT(statements, 50u);
}

}  // namespace
}  // namespace quelnet

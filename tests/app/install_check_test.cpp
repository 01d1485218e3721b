// The pure parts of the installation check: its verdicts and what it reads
// from odbc.ini files and the schema statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "app/install_check.h"

namespace quelnet {
namespace {

TEST(InstallCheck, VerdictsOfSingleItems) {
    struct Case {
        const char* name;
        CheckLine line;
        CheckLevel level;
        const char* says;
    };
    const PortHolder gateway{4711, "/opt/quelnet/quelnet", true};
    const PortHolder other{815, "/usr/bin/nc", false};
    const Case cases[] = {
        {"ini missing", iniFileLine("/p/Quelnet.ini", false, 0, ""), CheckLevel::Warn, "not found"},
        {"ini 600 with password", iniFileLine("/p/Quelnet.ini", true, 0100600, "DbPassword"), CheckLevel::Ok, "mode 600"},
        {"ini 644 with password", iniFileLine("/p/Quelnet.ini", true, 0100644, "DbPassword"), CheckLevel::Fail,
         "chmod 600 /p/Quelnet.ini"},
        {"ini 640 with GSM pin", iniFileLine("/p/Quelnet.ini", true, 0100640, "GsmPin"), CheckLevel::Fail, "holds GsmPin"},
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
    EXPECT_EQ(formatCheckLine({CheckLevel::Warn, "item", "text"}), "WARN  item: text");
    EXPECT_EQ(checkExitCode({{CheckLevel::Ok, "a", ""}, {CheckLevel::Warn, "b", ""}}), 0);
    EXPECT_EQ(checkExitCode({{CheckLevel::Ok, "a", ""}, {CheckLevel::Fail, "b", ""}}), 1);
    EXPECT_TRUE(isCheckArgument("-check"));
    EXPECT_TRUE(isCheckArgument("--check"));
    EXPECT_FALSE(isCheckArgument("check"));
}

TEST(InstallCheck, ResolvesDsnThroughUserThenSystemFilesToTheDriverLibrary) {
    const OdbcFiles files = odbcFilesOf("/home/u/my.ini", "/etc/odbcx", "/home/u");
    EXPECT_EQ(files.userIni, "/home/u/my.ini");
    EXPECT_EQ(files.systemIni, "/etc/odbcx/odbc.ini");
    EXPECT_EQ(files.driverIni, "/etc/odbcx/odbcinst.ini");
    EXPECT_EQ(odbcFilesOf(nullptr, nullptr, "/home/u").userIni, "/home/u/.odbc.ini");
    EXPECT_EQ(odbcFilesOf(nullptr, nullptr, "/home/u").systemIni, "/etc/odbc.ini");

    std::map<std::string, std::string> disk{
        {"/home/u/my.ini", "[Mine]\nDriver = /opt/lib/libmine.so\n"},
        {"/etc/odbcx/odbc.ini", "# comment\n[palvero]\nSERVER=db\nDRIVER=MariaDB\n[Other]\nDriver=Gone\n"},
        {"/etc/odbcx/odbcinst.ini", "[MariaDB]\nDescription=x\nDriver=/usr/lib/odbc/libmaodbc.so\n"},
    };
    const TextReader read = [&disk](const std::string& path) -> std::optional<std::string> {
        const auto it = disk.find(path);
        if (it == disk.end()) return std::nullopt;
        return it->second;
    };
    const auto system = resolveDsn("PALVERO", files, read);  // DSN names compare without regard to case
    EXPECT_TRUE(system.found);
    EXPECT_EQ(system.iniFile, "/etc/odbcx/odbc.ini");
    EXPECT_EQ(system.driver, "MariaDB");
    EXPECT_EQ(system.library, "/usr/lib/odbc/libmaodbc.so");

    const auto user = resolveDsn("Mine", files, read);
    EXPECT_EQ(user.iniFile, "/home/u/my.ini");
    EXPECT_EQ(user.library, "/opt/lib/libmine.so");

    const auto noDriver = resolveDsn("Other", files, read);
    EXPECT_TRUE(noDriver.found);
    EXPECT_TRUE(noDriver.library.empty());
    EXPECT_FALSE(resolveDsn("Missing", files, read).found);
    EXPECT_EQ(resolveDriver("MariaDB", files, read).library, "/usr/lib/odbc/libmaodbc.so");
    EXPECT_EQ(odbcIniValue("[A]\nx=1\n[B]\nx=2\n", "b", "X"), "2");
}

TEST(InstallCheck, ReadsTablesAndColumnsFromSchemaStatements) {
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
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0].name, "send");
    EXPECT_EQ(tables[0].columns, (std::vector<std::string>{"LFNr", "Telegramm", "Price"}));
    EXPECT_EQ(tables[1].name, "e_send");
    EXPECT_EQ(tables[1].columns, tables[0].columns);
    EXPECT_EQ(tables[2].name, "Plan");
    EXPECT_EQ(tables[2].columns, std::vector<std::string>{"Zeit"});
    EXPECT_EQ(tables[2].file, "01.sql");

    // The built-in schema holds the tables the statements name.
    const auto all = gatewaySchemaTables();
    for (const char* name : {"send", "e_send", "quelnet_param", "communication_param", "dbversion", "weekplans"})
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const SchemaTable& t) { return t.name == name; })) << name;

    PresentColumns present;
    for (const auto& t : tables)
        for (const auto& c : t.columns) present[lowerName(t.name)].insert(lowerName(c));
    auto lines = schemaLines(tables, present);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, CheckLevel::Ok);
    EXPECT_NE(lines[0].text.find("all 3 tables and 7 columns"), std::string::npos) << lines[0].text;

    present["send"].erase("price");
    present.erase("plan");
    lines = schemaLines(tables, present);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(formatCheckLine(lines[0]), "FAIL  column send.Price: missing: add it as schema/01.sql defines it");
    EXPECT_EQ(formatCheckLine(lines[1]), "FAIL  table Plan: missing: create it from schema/01.sql");
}

}  // namespace
}  // namespace quelnet

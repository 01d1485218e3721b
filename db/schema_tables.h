#pragma once
// The tables and columns the gateway works with, read from the CREATE TABLE
// statements of schema/ (built into the program), so the installation check
// compares a server's database with the same definitions the tests run on.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quelnet {

struct SchemaTable {
    std::string name;                  // as written in the statement
    std::string file;                  // the schema file that creates it
    std::vector<std::string> columns;  // in statement order
};

// One schema file: its name ("05_plans.sql") and its text.
struct SchemaFile {
    std::string name;
    std::string_view text;
};

// Every table of `text` (one schema file) with its columns. "CREATE TABLE a
// LIKE b" copies the columns of a table met before, here or in `known`.
std::vector<SchemaTable> parseSchemaTables(std::string_view text, const std::string& file,
                                           const std::vector<SchemaTable>& known = {});

// The schema files built into the program, in name order.
const std::vector<SchemaFile>& builtInSchemaFiles();
// The tables of all of them.
std::vector<SchemaTable> gatewaySchemaTables();

// ---- what the gateway's own statements use ----

// Privileges a table needs (bit set).
enum TableGrant : unsigned {
    kGrantSelect = 1u,
    kGrantInsert = 2u,
    kGrantUpdate = 4u,
    kGrantDelete = 8u,
    kGrantIndex = 16u,
};
inline constexpr TableGrant kTableGrants[] = {kGrantSelect, kGrantInsert, kGrantUpdate, kGrantDelete, kGrantIndex};
// "SELECT", "INSERT", ... as the server names the privilege.
const char* grantName(TableGrant grant);

// A column a `SELECT *` reads by its position (1 = first).
struct ColumnAt {
    int position;
    const char* column;
};

// One table as the gateway's statements use it: the columns they name (at
// any position), the columns read by position from `SELECT *`, and the
// privileges the statements need. Columns that only our schema files add are
// not listed: a database the management software created may lack them.
struct UsedTable {
    const char* name;  // as schema/ spells it
    std::vector<const char*> columns;
    std::vector<ColumnAt> positions;
    unsigned grants;
};

// Every table the gateway's statements (db/, gateway/) use. Kept by hand
// from the statement texts; tests check it against schema/ and against the
// names the statement literals of the source hold.
const std::vector<UsedTable>& gatewayUsedTables();

// The columns of `communication` only a gateway of a standby pair
// (`StandbyFor`) uses; `-check` asks for them only then.
const std::vector<const char*>& standbyPairColumns();

// Lower-case copy (table and column names are compared without regard to case).
std::string lowerName(std::string_view name);

}  // namespace quelnet

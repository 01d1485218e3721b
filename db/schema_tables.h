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

// Lower-case copy (table and column names are compared without regard to case).
std::string lowerName(std::string_view name);

}  // namespace quelnet

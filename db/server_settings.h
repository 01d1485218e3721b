#pragma once
// The server's configuration as far as the gateway depends on it.
#include <string>

namespace quelnet {

// The line that names the cause when the server compares table names by case
// (`lower_case_table_names` other than 1): the gateway's statements name the
// tables in mixed case, so every statement then misses its table.
std::string tableNameCaseText(int lowerCaseTableNames);

}  // namespace quelnet

#pragma once
// Reading the diagnostic records of an ODBC handle.
#include <sql.h>

#include <vector>

#include "db/sql_diag.h"

namespace quelnet {

struct DiagRecords {
    std::vector<DiagRecord> records;
    DiagEnd end = DiagEnd::NoData;
};

// Every record of the handle (SQLGetDiagRec 1, 2, ... until it stops).
DiagRecords readDiagRecords(SQLSMALLINT handleType, SQLHANDLE handle);

}  // namespace quelnet

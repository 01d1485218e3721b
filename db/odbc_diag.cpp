/*
 * Collects the diagnostic records of an ODBC handle by rising record number and notes in `end`
 * when an invalid handle or an error stopped the reading.
 */
#include "db/odbc_diag.h"

#include <sqlext.h>

namespace quelnet {

DiagRecords readDiagRecords(SQLSMALLINT handleType, SQLHANDLE handle) {
    DiagRecords out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[512] = {};
        SQLSMALLINT length = 0;
        // A message over 511 characters comes back cut with SQL_SUCCESS_WITH_INFO and is kept.
        const SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, message, sizeof message, &length);
        if (rc == SQL_NO_DATA) break;
        if (rc == SQL_INVALID_HANDLE) {
            out.end = DiagEnd::InvalidHandle;
            break;
        }
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            out.end = DiagEnd::Error;
            break;
        }
        out.records.push_back({reinterpret_cast<const char*>(state), native, reinterpret_cast<const char*>(message)});
    }
    return out;
}

}  // namespace quelnet

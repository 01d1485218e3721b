// Channel parameters in `Communication_Param`: the default rows of a driver
// and the loading of one driver's rows.
#include <sqlext.h>

#include <cstring>
#include <strings.h>

#include "base/settings.h"
#include "db/qor_db.h"

namespace quelnet {
namespace {

struct ParamRow {
    const char* name;
    std::string value;
};

// The comparison ignores case, so a row named "lanaeskey" is masked like the default spelling.
bool isAesKey(const std::string& name) { return strcasecmp(name.c_str(), "LanAesKey") == 0; }

// Keys shorter than this are not treated as report-line secrets (they would
// mask unrelated text); their debug column lines are masked all the same.
constexpr size_t kSecretMinLength = 8;

std::vector<ParamRow> defaultRows(const std::string& driver) {
    std::vector<ParamRow> rows;
    if (driver == "LAN") {
        rows = {{"LanPort", "10001"},
                {"LanPortWum", "10015"},
                {"LanPortEqor", "10010"},
                {"LanAesLenght", "16"},
                {"LanAesKey", getSetting("LanAesKeyDefault")},
                {"LanAesOn", "1"},
                {"LeitrechnerIP", ""},
                {"TlgNumberInPacket", "200"}};
    } else if (driver == "LDV") {
        rows = {{"LonPort", "1"}, {"TlgType", "2"}, {"TlgNumberInPacket", "5"}, {"izotOn", "1"}};
    } else if (driver == "RS232" || driver == "GATEWAY" || driver == "TC65") {
        rows = {{"ComPort", "1"}};
    }
    const ParamRow common[] = {{"TlgRepeatNumber", "2"},   {"TimeLive", "10"},          {"TlgTimeout", "3"},
                               {"PacketTime", "100"},      {"StatusTimeout", "5"},      {"TlgBlock", "2"},
                               {"TlgBlockDelay", "5"},     {"StatusRepeatNumber", "2"}, {"TimeLiveHbqIO", "0"},
                               {"TimeLiveRW87", "0"},      {"EsEdUpdateIntervall", "300"}};
    // The common rows follow the driver's own; a driver name without a branch gets just these.
    rows.insert(rows.end(), std::begin(common), std::end(common));
    return rows;
}

}  // namespace

// True means that the default rows were just written. False covers both a failed SELECT and a
// driver that already has rows on this computer; one existing row is enough to leave the set
// alone, so missing parameters are not filled in.
bool CQorDb::ensureCommParams(const std::string& driver) {
    const std::string computer = quote(computerName());
    std::int64_t rows = 0;
    {
        ScopedStatement statement(*this);
        SqlResult r = executeSelect(statement.get(),
                                    "SELECT Computer FROM Communication_Param WHERE Driver =" + quote(driver) + " AND Computer = " + computer);
        if (!r.valid()) return false;
        rows = r.getRowCount();
    }
    if (rows != 0) return false;

    const auto params = defaultRows(driver);
    // The key must be registered before the loop below, because the INSERT text contains it in
    // plain form.
    for (const auto& p : params)
        if (isAesKey(p.name)) registerSecret(p.value, kSecretMinLength);
    for (const auto& p : params) {
        executeStatement("INSERT INTO Communication_Param ( Computer, driver, Param_Name, Value ) VALUES (" + computer + "," +
                         quote(driver) + "," + quote(p.name) + "," + quote(p.value) + ")");
    }
    // These two drivers first get the common value 300, so this UPDATE has to come after the
    // inserts to find its row.
    if (driver == "GATEWAY" || driver == "TC65") {
        executeStatement("UPDATE Communication_Param SET Value = 0 WHERE Param_Name = 'EsEdUpdateIntervall' AND driver = " +
                         quote(driver) + " AND Computer = " + computer);
    }
    return true;
}

// Adds to `out` without clearing it: entries that have no row here keep the caller's value, and
// rows of the same name overwrite them.
bool CQorDb::loadCommParams(const std::string& driver, std::map<std::string, std::string>& out) {
    ScopedStatement statement(*this);
    if (executeQuery("SELECT Param_Name, Value FROM Communication_Param WHERE Computer =" + quote(computerName()) +
                         " AND Driver = " + quote(driver),
                     statement.get()) != SQL_SUCCESS)
        return false;
    SqlResult r(statement.get());
    std::vector<std::string> keys;
    SQLRETURN rc;
    while ((rc = SQLFetch(statement.get())) == SQL_SUCCESS) {
        const std::string name = r.getString(1);
        const bool secret = isAesKey(name);
        // The name is read first because it decides whether this column's debug line is masked.
        std::string value = r.getString(2, secret);
        if (secret) keys.push_back(value);
        // The key was copied above, so the value can be moved. Rows without a name are dropped.
        if (!name.empty()) out[name] = std::move(value);
    }
    // SQL_NO_DATA is the regular end of the rows. Another code reports an error and returns false,
    // but the rows read up to then stay in `out`.
    const bool ok = rc == SQL_NO_DATA;
    if (!ok) handleSqlError(rc, SQL_HANDLE_STMT, statement.get());
    // Also runs after a broken fetch, so that keys already handed out in `out` are still masked in
    // report lines.
    for (const auto& key : keys) registerSecret(key, kSecretMinLength);
    return ok;
}

}  // namespace quelnet

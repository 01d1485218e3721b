#pragma once
// Test databases on a private MariaDB server (scripts/test-db.sh), reached
// through the real unixODBC driver manager and MariaDB ODBC driver.
//
// Tests registered with `quelnet_add_test(... DATABASE)` run after the CTest
// fixture has started the server of the build tree (<build>/test-db).
// Typical use:
//
//   quelnet::test::TestDatabase db;        // fresh database with the gateway schema
//   db.useDsnSettings();                   // settings: DSN login to it
//   db.exec("INSERT INTO Parameter ...");  // admin connection of the test
//   EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM send"), "0");
//
// The database is dropped when the object goes away.
#include <sql.h>

#include <optional>
#include <string>
#include <vector>

namespace quelnet::test {

// How to reach one private server: read from the env file its start wrote.
struct DbServer {
    std::string stateDir;
    std::string host;
    int port = 0;
    std::string socket;
    std::string user;
    std::string password;
    std::string dsn;         // data source in the private odbc.ini
    std::string driver;      // driver name in the private odbcinst.ini
    std::string driverPath;  // the driver library
    std::string odbcSysIni;  // directory of the private odbcinst.ini/odbc.ini
    std::string odbcIni;

    // Nothing when the server of that state directory is not running.
    static std::optional<DbServer> fromStateDir(const std::string& stateDir);
    // The server of the test run (<build>/test-db); fails the test when it is
    // not running. Its first use points unixODBC of this process at the
    // server's private ini files, so DSN logins work later.
    static const DbServer& shared();

    // Points unixODBC of this process at the server's private ini files
    // (ODBCSYSINI, ODBCINI); takes effect before the process's first ODBC call.
    void useOdbcFiles() const;
    // DSN-less connection string of the test account (optionally with a database).
    std::string connectionString(const std::string& database = {}) const;
};

// A server of its own, for tests that stop and restart it. Started by the
// constructor (bounded wait), stopped by the destructor.
class PrivateDbServer {
public:
    // Starts on a free loopback port; a port taken between choosing and
    // binding (another test's connection) is replaced by a new one.
    explicit PrivateDbServer(std::string stateDir);
    ~PrivateDbServer();
    PrivateDbServer(const PrivateDbServer&) = delete;
    PrivateDbServer& operator=(const PrivateDbServer&) = delete;

    bool start();
    bool stop();
    const DbServer& server() const { return server_; }

private:
    std::string stateDir_;
    int port_ = 0;
    DbServer server_;
};

// A plain ODBC connection of the test account, for setting up and checking tables.
class AdminConnection {
public:
    explicit AdminConnection(const DbServer& server, const std::string& database = {});
    ~AdminConnection();
    AdminConnection(const AdminConnection&) = delete;
    AdminConnection& operator=(const AdminConnection&) = delete;

    // Throws std::runtime_error with the driver's message on failure.
    void exec(const std::string& sql);
    // Every row; NULL values as nothing.
    std::vector<std::vector<std::optional<std::string>>> query(const std::string& sql);

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
};

class TestDatabase {
public:
    explicit TestDatabase(const DbServer& server = DbServer::shared());
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    const DbServer& server() const { return server_; }

    void exec(const std::string& sql) { admin_->exec(sql); }
    std::vector<std::vector<std::optional<std::string>>> query(const std::string& sql) { return admin_->query(sql); }
    // A new admin connection (after the server was restarted).
    void reconnect();
    // Column 1 of row 1; "" when there is no row, "NULL" for a NULL value.
    std::string scalar(const std::string& sql);
    // SELECT COUNT(*) FROM <fromWhere>
    long count(const std::string& fromWhere);

    // Gateway settings for a DSN login to this database with the test account
    // (also points unixODBC at the server's private ini files).
    void useDsnSettings() const;
    // Gateway settings for the DSN-less login (UseTLS=1, Driver/Server/Port).
    void useDriverSettings() const;

private:
    DbServer server_;
    std::string name_;
    std::optional<AdminConnection> admin_;
};

// The SQL files of schema/, in order, split into single statements.
std::vector<std::string> schemaStatements();

}  // namespace quelnet::test

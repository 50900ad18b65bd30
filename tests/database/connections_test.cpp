// Named connections and direct statements.
#include "DbTestSupport.h"

#include <filesystem>

using namespace dbtest;

namespace {

TEST(Register, RefusedConfigurations)
{
    struct Case {
        std::string name, driver;
        TavixDbResultCode code;
        std::string message;
    };
    // The second row breaks two rules and gets the message about the name, which fixes the order
    // of the checks. The last row shows that driver ids are compared with case.
    const std::vector<Case> cases = {
        {"", "sqlite", TavixDbResultCode::InvalidArgument, "connection name must not be empty"},
        {"", "", TavixDbResultCode::InvalidArgument, "connection name must not be empty"},
        {"n", "", TavixDbResultCode::InvalidArgument, "connection driver must not be empty"},
        {"n", "nosuch", TavixDbResultCode::NoDriver, "no driver registered for 'nosuch'"},
        {"n", "SQLite", TavixDbResultCode::NoDriver, "no driver registered for 'SQLite'"},
    };
    for (const Case& c : cases) {
        const TavixDbResult r = TavixDb_RegisterConnection(Config(c.name, "", c.driver));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.code, c.code) << c.message;
        EXPECT_EQ(r.message, c.message);
        // The driver field stays empty because the layer itself refuses; it is filled when the
        // failure comes from a driver.
        EXPECT_EQ(r.driver, "");
        // A refused configuration must not leave an entry behind, not even for the empty name.
        EXPECT_FALSE(TavixDb_HasConnection(c.name));
    }
}

TEST(Register, FailedRegistrationKeepsTheExistingEntry)
{
    Register("keep", "first.db");
    // The unknown driver has to be noticed before the entry is replaced; otherwise "keep" would
    // now point at second.db or be gone.
    EXPECT_FALSE(TavixDb_RegisterConnection(Config("keep", "second.db", "nosuch")).ok);
    TavixDbConnectionInfo info;
    ASSERT_TRUE(TavixDb_GetConnectionInfo("keep", info).ok);
    EXPECT_EQ(info.database, "first.db");
}

TEST(Register, NothingIsOpenedUntilFirstUse)
{
    TempDir dir;
    // SQLite can create a missing database file but not a missing folder, so this path is certain
    // to fail at the first open and not at registration.
    const std::string path = dir.File("missing/x.db");
    const TavixDbResult r = TavixDb_RegisterConnection(Config("lazy", path));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::Ok);
    EXPECT_TRUE(TavixDb_HasConnection("lazy"));

    TavixDbResultSet rs;
    const TavixDbResult q = TavixDb_Query("lazy", "SELECT 1", rs);
    EXPECT_EQ(q.code, TavixDbResultCode::CannotOpen);
    EXPECT_EQ(q.driver, "sqlite");
    // Just the layout up to the path is compared; the reason that follows is left open and printed
    // on failure.
    EXPECT_TRUE(StartsWith(q.message, "open '" + path + "': ")) << q.message;
    TavixDbConnectionInfo info;
    ASSERT_TRUE(TavixDb_GetConnectionInfo("lazy", info).ok);
    // A failed open keeps the name registered but not connected, which is what allows the retry
    // below.
    EXPECT_FALSE(info.connected);

    // The next use tries again.
    std::filesystem::create_directory(dir.File("missing"));
    EXPECT_TRUE(TavixDb_Query("lazy", "SELECT 1", rs).ok);
    ASSERT_TRUE(TavixDb_GetConnectionInfo("lazy", info).ok);
    EXPECT_TRUE(info.connected);
    // Closes the file while the temporary folder still exists. On Windows an open database file
    // could not be deleted with it.
    TavixDb_CloseConnection("lazy");
}

TEST(Register, Sqlite3IdUsesTheBuiltinDriver)
{
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("s3", "", "sqlite3")).ok);
    EXPECT_EQ(Ints("s3", "SELECT 6 * 7"), (std::vector<std::int64_t>{42}));
}

TEST(ConnectionInfo, ReportsTheConfigurationAndTheOpenState)
{
    TavixDbConnectionConfig config = Config("info", "");
    config.host = "h";
    config.readOnly = false;
    ASSERT_TRUE(TavixDb_RegisterConnection(config).ok);
    TavixDbConnectionInfo info;
    ASSERT_TRUE(TavixDb_GetConnectionInfo("info", info).ok);
    EXPECT_EQ(info.name, "info");
    EXPECT_EQ(info.driver, "sqlite");
    EXPECT_EQ(info.database, "");
    EXPECT_FALSE(info.readOnly);
    EXPECT_FALSE(info.connected);

    // The first statement opens the connection, so the same query for information now reports it
    // as connected.
    Exec("info", "CREATE TABLE t(a)");
    ASSERT_TRUE(TavixDb_GetConnectionInfo("info", info).ok);
    EXPECT_TRUE(info.connected);
}

TEST(ConnectionInfo, UnknownNameLeavesTheRecordAlone)
{
    TavixDbConnectionInfo info;
    // The fields get values that a fresh record or a failed lookup would not give them, so any
    // write to the record would show.
    info.name = "before";
    info.connected = true;
    info.readOnly = true;
    const TavixDbResult r = TavixDb_GetConnectionInfo("unknown-info", info);
    EXPECT_EQ(r.code, TavixDbResultCode::UnknownConnection);
    EXPECT_EQ(r.message, "no connection named 'unknown-info'");
    EXPECT_EQ(info.name, "before");
    EXPECT_TRUE(info.connected);
    EXPECT_TRUE(info.readOnly);
}

TEST(Close, RemovesTheNameOnce)
{
    Register("closing", "");
    ASSERT_TRUE(TavixDb_CloseConnection("closing").ok);
    EXPECT_FALSE(TavixDb_HasConnection("closing"));
    // The first close removed the entry, so a second one is an error and not a silent success.
    const TavixDbResult again = TavixDb_CloseConnection("closing");
    EXPECT_EQ(again.code, TavixDbResultCode::UnknownConnection);
    EXPECT_EQ(again.message, "no connection named 'closing'");
    EXPECT_EQ(again.driver, "");
    EXPECT_EQ(TavixDb_Exec("closing", "SELECT 1").code, TavixDbResultCode::UnknownConnection);
}

TEST(Open, OpensOnceAndReRegisteringClosesAtOnce)
{
    CountingDriver& counting = Counting();
    // Other tests may have used the shared counting driver already, so the checks below compare
    // against these starting values.
    const int opens = counting.opens, closes = counting.closes;
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("count", "", "counting")).ok);
    EXPECT_TRUE(TavixDb_OpenConnection("count").ok);
    EXPECT_TRUE(TavixDb_OpenConnection("count").ok);
    EXPECT_EQ(counting.opens, opens + 1);
    // The table exists only in the first in-memory database and serves as a marker for it.
    Exec("count", "CREATE TABLE old_only(a)");

    ASSERT_TRUE(TavixDb_RegisterConnection(Config("count", "", "counting")).ok);
    // Nothing else holds the old connection, so the registration closes it before returning. The
    // unchanged open count shows that the replacement is still unopened.
    EXPECT_EQ(counting.closes, closes + 1);
    EXPECT_EQ(counting.opens, opens + 1);
    // The next use opens a new connection (a new in-memory database).
    EXPECT_EQ(TavixDb_Exec("count", "SELECT * FROM old_only").code, TavixDbResultCode::SqlError);
    EXPECT_EQ(counting.opens, opens + 2);

    ASSERT_TRUE(TavixDb_CloseConnection("count").ok);
    EXPECT_EQ(counting.closes, closes + 2);
}

TEST(Open, Failures)
{
    const TavixDbResult unknown = TavixDb_OpenConnection("never-registered");
    EXPECT_EQ(unknown.code, TavixDbResultCode::UnknownConnection);
    EXPECT_EQ(unknown.message, "no connection named 'never-registered'");

    TempDir dir;
    // Registering succeeds, since the path is not tried until the open below.
    Register("no-folder", dir.File("a/b/c.db"));
    const TavixDbResult r = TavixDb_OpenConnection("no-folder");
    EXPECT_EQ(r.code, TavixDbResultCode::CannotOpen);
    EXPECT_EQ(r.driver, "sqlite");
}

TEST(Names, AreCaseSensitive)
{
    Register("Main", "");
    TavixDbResultSet rs;
    const TavixDbResult r = TavixDb_Query("main", "SELECT 1", rs);
    EXPECT_EQ(r.code, TavixDbResultCode::UnknownConnection);
    EXPECT_EQ(r.message, "no connection named 'main'");
    EXPECT_TRUE(TavixDb_Query("Main", "SELECT 1", rs).ok);
}

TEST(Query, UnknownNameLeavesTheResultSetAlone)
{
    TavixDbResultSet rs;
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("q-src", "")).ok);
    ASSERT_TRUE(TavixDb_Query("q-src", "SELECT 1 AS one", rs).ok);
    // Keeps the column list alive and remembers its address. The comparison after the failed call
    // then shows that the very same list is still in place, not an equal copy.
    const auto columns = rs.columns;
    const TavixDbResult r = TavixDb_Query("q-none", "SELECT 2", {I(1)}, rs);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::UnknownConnection);
    EXPECT_EQ(r.driver, "");
    EXPECT_EQ(rs.columns, columns);
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.rows[0]["one"].AsInt64(), 1);
}

// A driver whose statements run a statement of another connection through
// the layer while their own output is half built.
class RelayConnection : public ITavixDbConnection {
public:
    std::string DriverName() const override { return "relay"; }
    std::unique_ptr<ITavixDbStatement> Prepare(const std::string&, TavixDbResult& result) override
    {
        // The nested-call test uses direct statements only, so preparing is refused with an
        // explicit error and a null statement.
        result = TavixDbResult::Error(TavixDbResultCode::Misuse, "relay prepares nothing", "relay");
        return nullptr;
    }
    TavixDbResult ExecuteDirect(const std::string& sql, const std::vector<TavixDbValue>&,
                                TavixDbResultSet& out) override
    {
        // The output is filled before the nested call on purpose: if the layer gave both calls one
        // shared result set, the insert would overwrite this row.
        out.rows.clear();
        out.columns = std::make_shared<TavixDbColumnList>(TavixDbColumnList{"sql"});
        TavixDbRow row;
        row.columns = out.columns;
        row.values = {T(sql)};
        out.rows.push_back(row);
        const TavixDbResult inner = TavixDb_Exec("relay-target", "INSERT INTO t VALUES(1)");
        if (!inner.ok)
            return inner;
        // Checks after the nested call that the output still holds its one row with this
        // statement's text.
        if (out.rows.size() != 1 || out.rows[0]["sql"].AsString() != sql)
            return TavixDbResult::Error(TavixDbResultCode::SqlError, "output changed by the nested call", "relay");
        TavixDbResult done;
        // The nested insert affects one row, so a 7 at the caller shows that it received the outer
        // result and not the inner one.
        done.affectedRows = 7;
        return done;
    }
};

class RelayDriver : public ITavixDbDriverPlugin {
public:
    std::string GetName() const override { return "relay driver"; }
    std::vector<std::string> GetDriverIds() const override { return {"relay"}; }
    std::unique_ptr<ITavixDbConnection> Open(const TavixDbConnectionConfig&, TavixDbResult&) override
    {
        return std::make_unique<RelayConnection>();
    }
};

TEST(Exec, NestedCallsFromADriverKeepTheirOutputsApart)
{
    // Static because the layer is handed its address and the registration lasts beyond this test.
    static RelayDriver relay;
    ASSERT_TRUE(TavixDatabase_RegisterDriver(&relay));
    Register("relay-target", "");
    Exec("relay-target", "CREATE TABLE t(x)");
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("relay", "", "relay")).ok);

    const TavixDbResult viaExec = TavixDb_Exec("relay", "outer");
    EXPECT_TRUE(viaExec.ok) << viaExec.message;
    EXPECT_EQ(viaExec.affectedRows, 7);
    const std::uint64_t tx = TavixDb_Begin("relay");
    ASSERT_NE(tx, 0u);
    EXPECT_TRUE(TavixDb_ExecInTx(tx, "in tx").ok);
    EXPECT_TRUE(TavixDb_Commit(tx).ok);
    // Each statement the relay runs inserts one row: the direct exec, the begin, the statement in
    // the transaction and the commit make 4. Begin and commit thus reach the driver as direct
    // statements too.
    EXPECT_EQ(Ints("relay-target", "SELECT COUNT(*) FROM t"), (std::vector<std::int64_t>{4}));
}

TEST(Exec, RowsOfAQueryRunForItsEffectDoNotLeakIntoLaterCalls)
{
    Register("exec-rows", "");
    Exec("exec-rows", "CREATE TABLE t(x); INSERT INTO t VALUES(1), (2), (3)");
    // Exec offers no way to get at the three rows this produces. They must be dropped and not turn
    // up in the next query's result.
    EXPECT_TRUE(TavixDb_Exec("exec-rows", "SELECT x FROM t").ok);
    TavixDbResultSet rs;
    ASSERT_TRUE(TavixDb_Query("exec-rows", "SELECT x * 10 AS y FROM t WHERE x = ?", {I(2)}, rs).ok);
    // Only x = 2 matches, which gives one row with y = 20. Leftovers from the exec would show as
    // extra rows or as a column named x.
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.Columns(), (std::vector<std::string>{"y"}));
    EXPECT_EQ(rs.rows[0]["y"].AsInt64(), 20);
}

class Direct : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder and so an empty table, which lets the tests rely on ids
        // starting at 1.
        Register("direct", dir_.File("direct.db"));
        Exec("direct", "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
    }
    // Runs before dir_ is destroyed, so the database file is closed by the time the folder goes
    // away.
    void TearDown() override { TavixDb_CloseConnection("direct"); }
    TempDir dir_;
};

TEST_F(Direct, ExecReportsAffectedRowsAndTheNewId)
{
    Exec("direct", "INSERT INTO t(name) VALUES('a')");
    const TavixDbResult r = TavixDb_Exec("direct", "INSERT INTO t(name) VALUES(?)", {T("b")});
    ASSERT_TRUE(r.ok);
    // One row was changed by this call, and its id is 2 because the insert before it took 1.
    EXPECT_EQ(r.affectedRows, 1);
    EXPECT_EQ(r.lastInsertId, 2);
    EXPECT_EQ(r.driver, "");
    EXPECT_EQ(r.message, "");

    // An update or delete matching no row succeeds with no rows changed.
    const TavixDbResult none = TavixDb_Exec("direct", "DELETE FROM t WHERE id = ?", {I(99)});
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.affectedRows, 0);

    EXPECT_TRUE(TavixDb_Exec("direct", "SELECT * FROM t").ok);
}

TEST_F(Direct, QueryRowsByColumnName)
{
    Exec("direct", "INSERT INTO t(name) VALUES(?), (?)", {T("x"), T("y")});
    TavixDbResultSet rs;
    // Five stale rows go in and two must come out, so the query has to replace the rows and not
    // append to them.
    rs.rows.resize(5);
    ASSERT_TRUE(TavixDb_Query("direct", "SELECT id, name FROM t WHERE id >= ? ORDER BY id", {I(1)}, rs).ok);
    ASSERT_EQ(rs.rows.size(), 2u);
    EXPECT_EQ(rs.rows[0]["name"].AsString(), "x");
    EXPECT_EQ(rs.rows[1]["id"].AsInt64(), 2);
}

TEST_F(Direct, ParametersDecideHowMuchOfTheTextRuns)
{
    // Without parameters the whole text runs, so both inserts count.
    Exec("direct", "INSERT INTO t(name) VALUES('a'); INSERT INTO t(name) VALUES('b')");
    EXPECT_EQ(Ints("direct", "SELECT COUNT(*) FROM t"), (std::vector<std::int64_t>{2}));
    // With parameters just the first statement runs: the two rows become three. Had the DELETE run
    // as well, the count would be 0.
    Exec("direct", "INSERT INTO t(name) VALUES(?); DELETE FROM t", {T("c")});
    EXPECT_EQ(Ints("direct", "SELECT COUNT(*) FROM t"), (std::vector<std::int64_t>{3}));
}

TEST_F(Direct, DriverFailuresComeBackWithTheirCodes)
{
    Exec("direct", "CREATE UNIQUE INDEX names ON t(name)");
    Exec("direct", "INSERT INTO t(name) VALUES('same')");
    // The statement itself is valid and the clash with the unique index appears only when it runs,
    // hence the "step: " prefix.
    const TavixDbResult dup = TavixDb_Exec("direct", "INSERT INTO t(name) VALUES(?)", {T("same")});
    EXPECT_EQ(dup.code, TavixDbResultCode::Constraint);
    EXPECT_EQ(dup.driver, "sqlite");
    EXPECT_TRUE(StartsWith(dup.message, "step: ")) << dup.message;

    // The missing table is found while the text is compiled, so this failure carries "prepare: "
    // instead.
    const TavixDbResult bad = TavixDb_Exec("direct", "INSERT INTO nowhere VALUES(1)");
    EXPECT_EQ(bad.code, TavixDbResultCode::SqlError);
    EXPECT_TRUE(StartsWith(bad.message, "prepare: ")) << bad.message;
}

TEST_F(Direct, TwoNamesOnOneFileAreSeparateConnections)
{
    Register("direct-2", dir_.File("direct.db"));
    Exec("direct", "INSERT INTO t(name) VALUES('shared')");
    EXPECT_EQ(Ints("direct-2", "SELECT COUNT(*) FROM t"), (std::vector<std::int64_t>{1}));
    // A temporary table belongs to the connection that created it. The second name shares the file
    // and sees the row, but it cannot see this table.
    Exec("direct", "CREATE TEMP TABLE only_here(a)");
    EXPECT_FALSE(TavixDb_Exec("direct-2", "SELECT * FROM only_here").ok);
    TavixDb_CloseConnection("direct-2");
}

} // namespace

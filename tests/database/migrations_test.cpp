// Schema versions and migrations.
#include "DbTestSupport.h"

#include <cctype>

using namespace dbtest;

namespace {

using Ints64 = std::vector<std::int64_t>;

// "YYYY-MM-DD HH:MM:SS"
bool IsSqlDateTime(const std::string& s)
{
    // Each 'd' in the shape stands for one digit and each other character for itself. "2024-01-05
    // 10:20:30" passes, while the same text with a 'T' between date and time fails at index 10.
    // Only the form is checked, so month 99 would pass too.
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    // Equal sizes are needed first, because the loop uses one index for both strings.
    if (s.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The cast matters because isdigit is undefined for negative char values, which a byte
        // above 127 can become where char is signed.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
            return false;
    }
    return true;
}

class Migrate : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each test gets its own dir_ and starts
    // from its own database file under the same connection name.
    void SetUp() override { Register("mig", dir_.File("mig.db")); }
    // TearDown runs before the fixture's members are destroyed, so the name is closed while dir_
    // still exists.
    void TearDown() override { TavixDb_CloseConnection("mig"); }

    // The call is more than a read: afterwards the version table exists, and tests that write to
    // that table directly call this first. The start value -99 makes a call that leaves v
    // untouched visible, since no test expects that number.
    std::int32_t Version()
    {
        std::int32_t v = -99;
        const TavixDbResult r = TavixDb_GetSchemaVersion("mig", v);
        EXPECT_TRUE(r.ok) << r.message;
        return v;
    }
    // Sorting by rowid gives the order in which the versions were recorded, not their numeric
    // order, so a run in the wrong order shows up as {2, 1}.
    Ints64 Recorded() { return Ints("mig", "SELECT version FROM tavixdb_schema_version ORDER BY rowid"); }
    // The lookup matches any schema entry of that name, an index as well as a table, so names in
    // these tests must not be shared between the two.
    bool HasTable(const std::string& table)
    {
        TavixDbResultSet rs;
        EXPECT_TRUE(TavixDb_Query("mig", "SELECT 1 FROM sqlite_master WHERE name = ?", {T(table)}, rs).ok);
        return !rs.rows.empty();
    }

    TempDir dir_;
};

// Success of a migration run carries no counters. Even when its scripts insert rows, affectedRows
// and lastInsertId must be 0.
void ExpectPlainSuccess(const TavixDbResult& r)
{
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.code, TavixDbResultCode::Ok);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.driver, "");
    EXPECT_EQ(r.affectedRows, 0);
    EXPECT_EQ(r.lastInsertId, 0);
}

TEST_F(Migrate, EmptyListCreatesTheVersionTableOnly)
{
    ExpectPlainSuccess(TavixDb_Migrate("mig", {}));
    EXPECT_TRUE(HasTable("tavixdb_schema_version"));
    // An index of its own or an automatic one from a UNIQUE constraint would add a second row
    // here, so a count of 1 also rules those out.
    EXPECT_EQ(Ints("mig", "SELECT COUNT(*) FROM sqlite_master"), Ints64{1});
    EXPECT_EQ(Version(), 0);
}

TEST_F(Migrate, VersionTableHasItsFixedShape)
{
    ASSERT_TRUE(TavixDb_Migrate("mig", {{1, "first", "CREATE TABLE a(x)"}}).ok);
    TavixDbResultSet rs;
    ASSERT_TRUE(TavixDb_Query("mig", "SELECT sql FROM sqlite_master WHERE name = 'tavixdb_schema_version'", rs).ok);
    // SQLite keeps the text of the CREATE statement, so this comparison pins the column order, the
    // types and even the spacing. Changing the statement means changing this string.
    EXPECT_EQ(rs.rows.at(0)[0].AsString(),
              "CREATE TABLE tavixdb_schema_version(version INTEGER NOT NULL, name TEXT, applied_at TEXT)");
    ASSERT_TRUE(TavixDb_Query("mig", "SELECT version, name, applied_at FROM tavixdb_schema_version", rs).ok);
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.rows[0]["version"].type, TavixDbValueType::Int64);
    EXPECT_EQ(rs.rows[0]["version"].AsInt64(), 1);
    EXPECT_EQ(rs.rows[0]["name"].AsString(), "first");
    EXPECT_TRUE(IsSqlDateTime(rs.rows[0]["applied_at"].AsString())) << rs.rows[0]["applied_at"].AsString();
}

TEST_F(Migrate, AppliesInVersionOrderEachInItsOwnTransaction)
{
    // The list is deliberately out of order: version 2 indexes and fills the table that version 1
    // creates, so running it in list order would fail. Each script also holds two statements, and
    // both have to run.
    const std::vector<TavixDbMigration> list = {
        {2, "second", "CREATE INDEX ax ON a(x); INSERT INTO a VALUES(2)"},
        {1, "first", "CREATE TABLE a(x); INSERT INTO a VALUES(1)"},
    };
    const TavixDbResult r = TavixDb_Migrate("mig", list);
    ExpectPlainSuccess(r);
    EXPECT_EQ(list[0].version, 2); // the caller's list is not reordered
    EXPECT_EQ(Recorded(), (Ints64{1, 2}));
    EXPECT_EQ(Version(), 2);
    EXPECT_EQ(Ints("mig", "SELECT x FROM a ORDER BY rowid"), (Ints64{1, 2}));

    // Running the same list again applies nothing.
    ExpectPlainSuccess(TavixDb_Migrate("mig", list));
    EXPECT_EQ(Recorded(), (Ints64{1, 2}));
}

TEST_F(Migrate, GapsAreAllowedAndLowerVersionsAddedLaterNeverRun)
{
    // The recorded version becomes 5. In the next call 3 is missing from the table but lies below
    // 5, so it counts as past and is skipped.
    ASSERT_TRUE(TavixDb_Migrate("mig", {{1, "a", "CREATE TABLE a(x)"}, {5, "e", "CREATE TABLE e(x)"}}).ok);
    EXPECT_EQ(Version(), 5);
    ASSERT_TRUE(
        TavixDb_Migrate("mig",
                        {{1, "a", "CREATE TABLE a(x)"}, {3, "c", "CREATE TABLE c(x)"}, {5, "e", "CREATE TABLE e(x)"}})
            .ok);
    EXPECT_FALSE(HasTable("c"));
    EXPECT_EQ(Recorded(), (Ints64{1, 5}));
}

TEST_F(Migrate, EqualVersionsApplyOnce)
{
    // Both scripts would succeed if run twice because of IF NOT EXISTS, so a second application
    // shows as a count of 2 instead of as an error.
    ASSERT_TRUE(TavixDb_Migrate("mig",
                                {{1, "one", "CREATE TABLE IF NOT EXISTS a(x); INSERT INTO a VALUES(1)"},
                                 {1, "uno", "CREATE TABLE IF NOT EXISTS a(x); INSERT INTO a VALUES(1)"}})
                    .ok);
    EXPECT_EQ(Recorded(), Ints64{1});
    EXPECT_EQ(Ints("mig", "SELECT COUNT(*) FROM a"), Ints64{1});
}

TEST_F(Migrate, VersionsBelowOneAreSkippedWhileTheRecordedVersionIsNotNegative)
{
    // With nothing recorded the version is 0, and neither 0 nor -1 is above it, so the call
    // succeeds without running either script.
    ASSERT_TRUE(TavixDb_Migrate("mig", {{0, "zero", "CREATE TABLE z(x)"}, {-1, "neg", "CREATE TABLE n(x)"}}).ok);
    EXPECT_FALSE(HasTable("z"));
    EXPECT_FALSE(HasTable("n"));
    EXPECT_EQ(Version(), 0);
}

TEST_F(Migrate, PendingVersionBelowOneIsRefused)
{
    // Only reachable when the recorded version is negative.
    Version();
    // The insert relies on the version table made by the Version() call above. With -5 as the sole
    // row, -1 counts as pending, which it would not against 0.
    Exec("mig", "INSERT INTO tavixdb_schema_version(version, name) VALUES(-5, 'odd')");
    EXPECT_EQ(Version(), -5);
    const TavixDbResult r = TavixDb_Migrate("mig", {{-1, "neg", "CREATE TABLE n(x)"}, {1, "one", "CREATE TABLE a(x)"}});
    EXPECT_EQ(r.code, TavixDbResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "migration version must be >= 1");
    EXPECT_EQ(r.driver, "");
    EXPECT_FALSE(HasTable("n"));
    // Version 1 is valid by itself but sorts after -1, and the run ends at the refusal.
    EXPECT_FALSE(HasTable("a"));
}

TEST_F(Migrate, FailingStatementRollsTheWholeMigrationBack)
{
    // The first statement succeeds and the second names a column that does not exist, so table a
    // is there to be undone when the error comes. Version 2 must then not be tried.
    const TavixDbResult r = TavixDb_Migrate(
        "mig", {{1, "init", "CREATE TABLE a(x); CREATE INDEX ai ON a(nope)"}, {2, "later", "CREATE TABLE b(x)"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::SqlError);
    EXPECT_EQ(r.driver, "sqlite");
    EXPECT_TRUE(StartsWith(r.message, "migration to version 1 ('init') failed: prepare: ")) << r.message;
    EXPECT_FALSE(HasTable("a"));
    EXPECT_FALSE(HasTable("b"));
    EXPECT_EQ(Version(), 0);
}

TEST_F(Migrate, StopsAtTheFailingMigrationAndResumesThereLater)
{
    // This table makes version 2 fail on its CREATE, and dropping it later removes the cause
    // without touching the list.
    Exec("mig", "CREATE TABLE blocker(x)");
    const std::vector<TavixDbMigration> list = {
        {1, "one", "CREATE TABLE a(x)"},
        {2, "two", "CREATE TABLE blocker(x)"},
        {3, "three", "CREATE TABLE c(x)"},
    };
    const TavixDbResult r = TavixDb_Migrate("mig", list);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(StartsWith(r.message, "migration to version 2 ('two') failed: ")) << r.message;
    // Version 1 was committed before version 2 started, so the failure does not take it back.
    EXPECT_EQ(Version(), 1);
    EXPECT_FALSE(HasTable("c"));

    Exec("mig", "DROP TABLE blocker");
    // Version 1 has a plain CREATE TABLE, which would fail if it ran again. Success therefore
    // shows that the run resumed at 2.
    ExpectPlainSuccess(TavixDb_Migrate("mig", list));
    EXPECT_EQ(Recorded(), (Ints64{1, 2, 3}));
}

TEST_F(Migrate, EmptySqlIsOnlyRecorded)
{
    // An empty script is no error here, unlike an empty statement given to TavixDb_Prepare, which
    // is refused with InvalidArgument.
    ASSERT_TRUE(TavixDb_Migrate("mig", {{1, "nothing", ""}}).ok);
    EXPECT_EQ(Version(), 1);
}

TEST_F(Migrate, FailureToRecordIsReturnedUnprefixed)
{
    // The script itself succeeds but drops the table in which its version must be recorded, so the
    // failure comes from the recording step. The prefix naming the migration belongs to script
    // failures.
    const TavixDbResult r =
        TavixDb_Migrate("mig", {{1, "sneaky", "CREATE TABLE a(x); DROP TABLE tavixdb_schema_version"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::SqlError);
    EXPECT_TRUE(StartsWith(r.message, "prepare: ")) << r.message;
    EXPECT_FALSE(HasTable("a"));
    // The drop was part of the same transaction, so the rollback brings the table back.
    EXPECT_TRUE(HasTable("tavixdb_schema_version"));
}

TEST_F(Migrate, FailedCommitLeavesTheConnectionUsable)
{
    // A deferred foreign key is checked at COMMIT, not at the insert. The row with pid 5 has no
    // parent, so the script runs through and the transaction fails at its very end.
    Exec("mig",
         "CREATE TABLE p(id INTEGER PRIMARY KEY);"
         "CREATE TABLE ch(pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
    const TavixDbResult r = TavixDb_Migrate("mig", {{1, "orphan", "CREATE TABLE a(x); INSERT INTO ch VALUES(5)"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::Constraint);
    EXPECT_TRUE(StartsWith(r.message, "step: ")) << r.message; // no prefix: the COMMIT failed
    EXPECT_FALSE(HasTable("a"));
    EXPECT_EQ(Version(), 0);

    // SQLite keeps a transaction open after such a failed COMMIT. Without a rollback the next
    // BEGIN would be refused, and this run could not succeed.
    ExpectPlainSuccess(TavixDb_Migrate("mig", {{1, "fine", "CREATE TABLE a(x)"}}));
    EXPECT_EQ(Version(), 1);
}

TEST_F(Migrate, RefusedBeginStopsTheRun)
{
    // Creates the version table before the transaction opens, so that its creation is not undone
    // by the rollback below.
    Version();
    const std::uint64_t open = TavixDb_Begin("mig");
    ASSERT_NE(open, 0u);
    // SQLite does not nest BEGIN, so the migration's own BEGIN fails when stepped while this
    // transaction is open. The open transaction survives and can still be rolled back.
    const TavixDbResult r = TavixDb_Migrate("mig", {{1, "one", "CREATE TABLE a(x)"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::SqlError);
    EXPECT_TRUE(StartsWith(r.message, "step: ")) << r.message;
    EXPECT_TRUE(TavixDb_Rollback(open).ok);
    EXPECT_EQ(Version(), 0);
}

TEST(SchemaVersion, UnknownNameGivesZero)
{
    // Starting at 7 shows that the output is set to 0 on failure, not left as it was.
    std::int32_t v = 7;
    const TavixDbResult r = TavixDb_GetSchemaVersion("mig-unknown", v);
    EXPECT_EQ(r.code, TavixDbResultCode::UnknownConnection);
    EXPECT_EQ(r.message, "no connection named 'mig-unknown'");
    EXPECT_EQ(v, 0);
    EXPECT_EQ(TavixDb_Migrate("mig-unknown", {{1, "a", ""}}).code, TavixDbResultCode::UnknownConnection);
}

TEST(SchemaVersion, ReadOnlyDatabaseWithoutTheTableFails)
{
    TempDir dir;
    const std::string path = dir.File("ro.db");
    // A read-only connection cannot create the file, so a writable one makes it first, with a
    // table but without the version table.
    Register("mig-rw", path);
    Exec("mig-rw", "CREATE TABLE a(x)");
    TavixDb_CloseConnection("mig-rw");
    TavixDbConnectionConfig config = Config("mig-ro", path);
    config.readOnly = true;
    ASSERT_TRUE(TavixDb_RegisterConnection(config).ok);
    std::int32_t v = 3;
    // Reading the version needs the version table, and a read-only connection cannot add it, so
    // this is an error rather than a plain version 0.
    const TavixDbResult r = TavixDb_GetSchemaVersion("mig-ro", v);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(v, 0);
}

// What the social program's store does when it opens its database.
TEST(SchemaVersion, StoreStyleMigrationsOnAFreshFile)
{
    TempDir dir;
    Register("store", dir.File("social.db"));
    const std::vector<TavixDbMigration> migrations = {
        {1, "initial",
         "CREATE TABLE accounts(id TEXT PRIMARY KEY, network INTEGER NOT NULL);"
         "CREATE TABLE history(id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT, text TEXT);"},
        {2, "outbox",
         "CREATE TABLE outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT, due INTEGER);"
         "CREATE INDEX outbox_due ON outbox(due);"},
    };
    ExpectPlainSuccess(TavixDb_Migrate("store", migrations));
    const TavixDbResult ins =
        TavixDb_Exec("store", "INSERT INTO outbox(account, due) VALUES(?, ?)", {T("acc"), I(100)});
    ASSERT_TRUE(ins.ok);
    EXPECT_EQ(ins.lastInsertId, 1);
    TavixDbResultSet rs;
    ASSERT_TRUE(TavixDb_Query("store", "SELECT id, account, due FROM outbox WHERE due <= ?", {I(100)}, rs).ok);
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.rows[0]["account"].AsString(), "acc");
    EXPECT_EQ(rs.rows[0]["due"].AsInt64(), 100);

    // Reopening the file (a new registration) finds it up to date.
    Register("store", dir.File("social.db"));
    // The scripts use plain CREATE statements that would fail on existing tables, so success shows
    // that the versions were read back from the file.
    ExpectPlainSuccess(TavixDb_Migrate("store", migrations));
    std::int32_t v = 0;
    ASSERT_TRUE(TavixDb_GetSchemaVersion("store", v).ok);
    EXPECT_EQ(v, 2);
    TavixDb_CloseConnection("store");
}

} // namespace

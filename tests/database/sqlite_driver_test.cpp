// The built-in SQLite driver: path expansion, opening, error mapping, busy
// behaviour between two connections.
#include "DbTestSupport.h"
#include "Internal.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

using namespace dbtest;
using tavixdb_internal::BuiltinSqliteDriver;
using tavixdb_internal::ExpandUserPath;
using tavixdb_internal::SqliteError;

namespace {

// Calls the driver directly, without registering a connection. The result is reset first, so one
// variable can serve several opens and a success is not read together with the fields of an
// earlier failure.
std::unique_ptr<ITavixDbConnection> Open(const TavixDbConnectionConfig& config, TavixDbResult& result)
{
    result = TavixDbResult{};
    return BuiltinSqliteDriver()->Open(config, result);
}

TEST(ExpandUserPath, WithHome)
{
    // A fixed HOME keeps the expected paths independent of the machine the test runs on.
    tavix_test::ScopedEnv home("HOME", "/home/u");
    // Only a "~" that is the whole path or is followed by "/" at the very start is replaced:
    // "~/d/x.db" becomes "/home/u" plus "/d/x.db". Forms such as "~name/app.db", "~\x.db" and a
    // tilde further in stay as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"~", "/home/u"},         {"~/d/x.db", "/home/u/d/x.db"},   {"~/", "/home/u/"},
        {"~x.db", "~x.db"},       {"~name/app.db", "~name/app.db"}, {"~\\x.db", "~\\x.db"},
        {"d/~/x.db", "d/~/x.db"}, {"/abs/x.db", "/abs/x.db"},       {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ExpandUserPath(in), out) << in;
}

TEST(ExpandUserPath, HomeWithTrailingSlashIsNotNormalised)
{
    tavix_test::ScopedEnv home("HOME", "/home/u/");
    // Only the tilde is swapped, so "/home/u/" followed by "/x.db" keeps both slashes.
    EXPECT_EQ(ExpandUserPath("~/x.db"), "/home/u//x.db");
}

TEST(ExpandUserPath, WithoutHome)
{
    {
        // HOME is unset here, while the second half sets it to an empty text. Both leave the path
        // alone; replacing the tilde with an empty text would turn "~/d/x.db" into "/d/x.db", a
        // path at the root.
        tavix_test::ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(ExpandUserPath("~/d/x.db"), "~/d/x.db");
        EXPECT_EQ(ExpandUserPath("~"), "~");
    }
    tavix_test::ScopedEnv empty("HOME", "");
    EXPECT_EQ(ExpandUserPath("~/d/x.db"), "~/d/x.db");
}

TEST(SqliteDriver, Identity)
{
    ITavixDbDriverPlugin* driver = BuiltinSqliteDriver();
    // Each call hands out the same driver object, which is what lets the registry tests compare
    // drivers by pointer.
    ASSERT_EQ(driver, BuiltinSqliteDriver());
    EXPECT_EQ(driver->GetName(), "TavixDatabase SQLite driver");
    EXPECT_EQ(driver->GetDriverIds(), (std::vector<std::string>{"sqlite", "sqlite3"}));
    TavixDbResult r;
    auto c = Open(Config("x", ""), r);
    ASSERT_TRUE(c) << r.message;
    // The connection reports "sqlite", the same short name that results carry in their driver
    // field, and not the longer text of GetName.
    EXPECT_EQ(c->DriverName(), "sqlite");
}

TEST(SqliteDriver, OpensTildePathsUnderHome)
{
    TempDir dir;
    // SQLite creates a missing database file but not a missing folder, so "d" has to exist before
    // the open.
    std::filesystem::create_directory(dir.File("d"));
    tavix_test::ScopedEnv home("HOME", dir.Path());
    TavixDbResult r;
    auto c = Open(Config("x", "~/d/x.db"), r);
    ASSERT_TRUE(c) << r.message;
    TavixDbResultSet rs;
    ASSERT_TRUE(c->ExecuteDirect("CREATE TABLE t(a)", {}, rs).ok);
    // Looking for the file through the real folder shows that the tilde was expanded and not taken
    // as a folder name.
    EXPECT_TRUE(std::filesystem::exists(dir.File("d/x.db")));
}

// An empty name and ":memory:" both give a database in memory that belongs to its connection
// alone.
TEST(SqliteDriver, EmptyDatabaseIsAPrivateMemoryDatabase)
{
    TavixDbResult r;
    auto a = Open(Config("a", ""), r);
    ASSERT_TRUE(a);
    auto b = Open(Config("b", ":memory:"), r);
    ASSERT_TRUE(b);
    TavixDbResultSet rs;
    ASSERT_TRUE(a->ExecuteDirect("CREATE TABLE only_a(x)", {}, rs).ok);
    // The table made through the first connection is unknown to the second. SQLite looks up table
    // names while compiling, so the failure carries the "prepare" prefix and not "step".
    const TavixDbResult seen = b->ExecuteDirect("SELECT * FROM only_a", {}, rs);
    EXPECT_FALSE(seen.ok);
    EXPECT_TRUE(StartsWith(seen.message, "prepare: no such table")) << seen.message;
}

TEST(SqliteDriver, MemoryNameIsNotExpanded)
{
    TempDir dir;
    tavix_test::ScopedEnv home("HOME", dir.Path());
    TavixDbResult r;
    auto c = Open(Config("x", ":memory:"), r);
    ASSERT_TRUE(c) << r.message;
    TavixDbResultSet rs;
    ASSERT_TRUE(c->ExecuteDirect("PRAGMA database_list", {}, rs).ok);
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.rows[0]["file"].AsString(), "");
    // HOME points to this folder, so a ":memory:" wrongly treated as a path under it would have
    // left a file here.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(SqliteDriver, ReadOnlyOpenOfAMissingFileCreatesNothing)
{
    TempDir dir;
    const std::string path = dir.File("missing.db");
    TavixDbConnectionConfig config = Config("ro", path);
    // A read-only open must not create the file, so a missing one is an error where a normal open
    // would make it.
    config.readOnly = true;
    TavixDbResult r;
    auto c = Open(config, r);
    EXPECT_FALSE(c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::CannotOpen);
    EXPECT_EQ(r.driver, "sqlite");
    // The message names the path, so a failed open can be traced to its file.
    EXPECT_TRUE(StartsWith(r.message, "open '" + path + "': ")) << r.message;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SqliteDriver, ReadOnlyConnectionRefusesWrites)
{
    TempDir dir;
    const std::string path = dir.File("ro.db");
    {
        // The file and its row are written by a connection that closes at the end of this block,
        // before the read-only one opens.
        TavixDbResult r;
        auto rw = Open(Config("rw", path), r);
        TavixDbResultSet rs;
        ASSERT_TRUE(rw->ExecuteDirect("CREATE TABLE t(a); INSERT INTO t VALUES(1)", {}, rs).ok);
    }
    TavixDbConnectionConfig config = Config("ro", path);
    config.readOnly = true;
    TavixDbResult r;
    auto ro = Open(config, r);
    ASSERT_TRUE(ro) << r.message;
    TavixDbResultSet rs;
    EXPECT_TRUE(ro->ExecuteDirect("SELECT a FROM t", {}, rs).ok);
    // The INSERT compiles without trouble on a read-only connection. SQLite refuses it when it
    // runs, hence the "step" prefix, and SQLITE_READONLY has no code of its own and comes out as
    // SqlError.
    const TavixDbResult w = ro->ExecuteDirect("INSERT INTO t VALUES(2)", {}, rs);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.code, TavixDbResultCode::SqlError);
    EXPECT_TRUE(StartsWith(w.message, "step: ")) << w.message;
}

TEST(SqliteDriver, MissingFolderFailsAndALaterOpenCanSucceed)
{
    TempDir dir;
    const std::string path = dir.File("sub/x.db");
    TavixDbResult r;
    // The folder "sub" does not exist yet. The failure must leave neither a file nor any state in
    // the shared driver object that would spoil the retry below.
    EXPECT_FALSE(Open(Config("x", path), r));
    EXPECT_EQ(r.code, TavixDbResultCode::CannotOpen);
    EXPECT_TRUE(StartsWith(r.message, "open '" + path + "': ")) << r.message;
    EXPECT_FALSE(std::filesystem::exists(path));

    std::filesystem::create_directory(dir.File("sub"));
    // Reuses the result of the failed open; it must read as a success afterwards.
    auto c = Open(Config("x", path), r);
    ASSERT_TRUE(c) << r.message;
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(SqliteDriver, FileThatIsNotADatabase)
{
    TempDir dir;
    // The text is a full 4096 bytes of filler, so the file is not empty: SQLite would accept an
    // empty file as a new database.
    const std::string path = dir.Write("junk.db", std::string(4096, 'j'));
    TavixDbResult r;
    auto c = Open(Config("x", path), r);
    ASSERT_TRUE(c) << r.message; // SQLite reads the header lazily
    TavixDbResultSet rs;
    // Compiling the query makes SQLite read the schema, and so the header, for the first time.
    // SQLITE_NOTADB is mapped to CannotOpen, so callers can meet that code from a statement long
    // after a successful open.
    const TavixDbResult q = c->ExecuteDirect("SELECT * FROM sqlite_master", {}, rs);
    EXPECT_EQ(q.code, TavixDbResultCode::CannotOpen);
    EXPECT_TRUE(StartsWith(q.message, "prepare: ")) << q.message;
}

TEST(SqliteDriver, NewConnectionsEnforceForeignKeysAndWaitWhenBusy)
{
    TavixDbResult r;
    auto c = Open(Config("x", ""), r);
    TavixDbResultSet rs;
    // Foreign key enforcement is a setting of each connection in SQLite and is normally off, so
    // the driver has to switch it on at every open.
    ASSERT_TRUE(c->ExecuteDirect("PRAGMA foreign_keys", {}, rs).ok);
    EXPECT_EQ(rs.rows.at(0)[0].AsInt64(), 1);
    ASSERT_TRUE(c->ExecuteDirect("PRAGMA busy_timeout", {}, rs).ok);
    // The wait is in milliseconds. The Busy tests below rely on it: a second writer has five
    // seconds to get the lock.
    EXPECT_EQ(rs.rows.at(0)[0].AsInt64(), 5000);

    ASSERT_TRUE(c->ExecuteDirect("CREATE TABLE p(id INTEGER PRIMARY KEY);"
                                 "CREATE TABLE c(pid INTEGER REFERENCES p(id))",
                                 {}, rs)
                    .ok);
    const TavixDbResult bad = c->ExecuteDirect("INSERT INTO c VALUES(?)", {I(9)}, rs);
    EXPECT_EQ(bad.code, TavixDbResultCode::Constraint);
    EXPECT_TRUE(StartsWith(bad.message, "step: ")) << bad.message;
}

TEST(SqliteError, CodeMapping)
{
    // Extended SQLite codes hold their primary code in the low byte, and the mapping follows that
    // byte: 517 is 2 * 256 + 5 and counts as SQLITE_BUSY (5), 2067 is 8 * 256 + 19 and counts as
    // SQLITE_CONSTRAINT (19). 300 leaves 44, which has no entry of its own, and falls back to
    // SqlError like the other codes without one.
    const std::vector<std::pair<int, TavixDbResultCode>> cases = {
        {SQLITE_OK, TavixDbResultCode::Ok},
        {SQLITE_ROW, TavixDbResultCode::Ok},
        {SQLITE_DONE, TavixDbResultCode::Ok},
        {SQLITE_ERROR, TavixDbResultCode::SqlError},
        {SQLITE_BUSY, TavixDbResultCode::Busy},
        {SQLITE_LOCKED, TavixDbResultCode::Busy},
        {SQLITE_BUSY_SNAPSHOT, TavixDbResultCode::Busy}, // 517
        {SQLITE_NOTFOUND, TavixDbResultCode::NotFound},
        {SQLITE_CANTOPEN, TavixDbResultCode::CannotOpen},
        {SQLITE_NOTADB, TavixDbResultCode::CannotOpen},
        {SQLITE_CONSTRAINT, TavixDbResultCode::Constraint},
        {SQLITE_CONSTRAINT_UNIQUE, TavixDbResultCode::Constraint}, // 2067
        {SQLITE_MISMATCH, TavixDbResultCode::TypeMismatch},
        {SQLITE_MISUSE, TavixDbResultCode::Misuse},
        {SQLITE_RANGE, TavixDbResultCode::InvalidArgument},
        {SQLITE_IOERR_READ, TavixDbResultCode::SqlError}, // 266
        {300, TavixDbResultCode::SqlError},
        {SQLITE_READONLY, TavixDbResultCode::SqlError},
        {SQLITE_TOOBIG, TavixDbResultCode::SqlError},
        {SQLITE_FULL, TavixDbResultCode::SqlError},
        {255, TavixDbResultCode::SqlError},
    };
    for (const auto& [rc, code] : cases) {
        const TavixDbResult r = SqliteError(nullptr, rc, "ctx");
        EXPECT_EQ(r.code, code) << rc;
        // The result is a failure even for SQLITE_OK, SQLITE_ROW and SQLITE_DONE, so this function
        // cannot be used to build a success.
        EXPECT_FALSE(r.ok) << rc;
    }
}

TEST(SqliteError, MessageAndFields)
{
    // Without a handle there is no SQLite text to add, so the message is the bare context, with no
    // colon after it.
    const TavixDbResult bare = SqliteError(nullptr, SQLITE_BUSY, "step");
    EXPECT_EQ(bare.message, "step");
    EXPECT_EQ(bare.driver, "sqlite");
    EXPECT_EQ(bare.detail, "");
    EXPECT_EQ(bare.affectedRows, 0);
    EXPECT_EQ(bare.lastInsertId, 0);
    EXPECT_EQ(bare.extraValue, 0.0);

    const TavixDbResult done = SqliteError(nullptr, SQLITE_DONE, "step");
    // Here ok and code disagree: the code is Ok while ok is false. Callers must test ok to learn
    // whether a call succeeded.
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.code, TavixDbResultCode::Ok);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Run only to leave an error text in the handle, so its return code is not looked at.
    // SqliteError then joins the context and that text with a colon.
    sqlite3_exec(db, "SELECT * FROM nowhere", nullptr, nullptr, nullptr);
    const TavixDbResult withText = SqliteError(db, SQLITE_ERROR, "prepare");
    EXPECT_EQ(withText.message, "prepare: no such table: nowhere");
    sqlite3_close(db);
}

// Two connections to one file: one holds the write lock.
class Busy : public ::testing::Test {
protected:
    // Two registered names on one path give two separate connections, which can therefore block
    // each other. The table is created before any test takes a lock.
    void SetUp() override
    {
        path_ = dir_.File("busy.db");
        Register("busy-a", path_);
        Register("busy-b", path_);
        Exec("busy-a", "CREATE TABLE t(x INTEGER)");
    }
    TempDir dir_;
    std::string path_;
};

TEST_F(Busy, WriterInsideAReadTransactionFailsAtOnceWithBusy)
{
    // A reader that tries to become a writer while another connection holds
    // the write lock gets SQLITE_BUSY without waiting (waiting could deadlock).
    const std::uint64_t tx = TavixDb_Begin("busy-b");
    // Begin returns 0 when no transaction was started. A successful one already holds the write
    // lock, before any statement has run in it.
    ASSERT_NE(tx, 0u);
    // A plain BEGIN takes no lock in SQLite; the SELECT on the next line is what makes this
    // connection a reader.
    Exec("busy-a", "BEGIN");
    EXPECT_EQ(Ints("busy-a", "SELECT COUNT(*) FROM t"), (std::vector<std::int64_t>{0}));
    // Turning the reader into a writer is what fails here. The default five second wait does not
    // apply, so the call returns without it.
    const TavixDbResult w = TavixDb_Exec("busy-a", "INSERT INTO t VALUES(?)", {I(1)});
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.code, TavixDbResultCode::Busy);
    EXPECT_EQ(w.driver, "sqlite");
    EXPECT_TRUE(StartsWith(w.message, "step: ")) << w.message;
    // The transaction was started with plain SQL and has no id, so it has to be ended with plain
    // SQL as well.
    Exec("busy-a", "ROLLBACK");
    EXPECT_TRUE(TavixDb_Commit(tx).ok);
}

TEST_F(Busy, SecondWriterWaitsForTheLockAndThenSucceeds)
{
    const std::uint64_t tx = TavixDb_Begin("busy-b");
    ASSERT_NE(tx, 0u);
    // The row is not committed yet, and the lock stays with this transaction until the commit
    // below.
    ASSERT_TRUE(TavixDb_ExecInTx(tx, "INSERT INTO t VALUES(1)").ok);
    // The async policy forces a thread of its own. A deferred call would not start until get(),
    // and wait_for would report deferred instead of timeout.
    auto writer = std::async(std::launch::async, [] { return TavixDb_Exec("busy-a", "INSERT INTO t VALUES(2)"); });
    // The writer is still waiting inside SQLite's busy handler.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The commit must come before get(): the writer waits for this lock, so asking for its result
    // first would block until its busy timeout ran out and it failed.
    ASSERT_TRUE(TavixDb_Commit(tx).ok);
    const TavixDbResult w = writer.get();
    EXPECT_TRUE(w.ok) << w.message;
    // Both rows are there: 1 from the transaction and 2 from the writer that waited for it.
    EXPECT_EQ(Ints("busy-b", "SELECT x FROM t ORDER BY x"), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(Busy, SecondBeginWhileOtherConnectionWritesIsRefusedWithBusyAfterTheTimeout)
{
    // The wait is shortened with a PRAGMA so the test stays fast; the
    // default of 5000 ms is checked above.
    ASSERT_TRUE(TavixDb_OpenConnection("busy-a").ok);
    const std::uint64_t tx = TavixDb_Begin("busy-b");
    ASSERT_NE(tx, 0u);
    TavixDbResultSet rs;
    ASSERT_TRUE(TavixDb_Query("busy-a", "PRAGMA busy_timeout=100", rs).ok);
    const auto start = std::chrono::steady_clock::now();
    TavixDbResult begun;
    // The return value only says that nothing was started; the reason comes back through the
    // second argument.
    EXPECT_EQ(TavixDb_Begin("busy-a", &begun), 0u);
    // The bound is 10 ms below the timeout of 100 ms to allow for coarse timers. It shows that the
    // call did wait, unlike the reader that turns writer above.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_EQ(begun.code, TavixDbResultCode::Busy);
    EXPECT_TRUE(StartsWith(begun.message, "step: ")) << begun.message;
    EXPECT_TRUE(TavixDb_Rollback(tx).ok);
    // Once the lock is released the same connection can begin, so the refused attempt left it
    // usable.
    EXPECT_NE(TavixDb_Begin("busy-a"), 0u);
}

} // namespace

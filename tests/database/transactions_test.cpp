// Transactions by handle.
#include "DbTestSupport.h"

using namespace dbtest;

namespace {

using TextList = std::vector<std::string>;
using Ints64 = std::vector<std::int64_t>;

// Unknown, zero and already finished handles all give this one text, so a caller cannot tell these
// cases apart by message.
const char kInvalidTx[] = "invalid or finished transaction handle";

// An empty driver marks a refusal made before a database was involved; statements that SQLite
// itself rejects report "sqlite" there, as the tests below check.
void ExpectInvalidTx(const TavixDbResult& r)
{
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::InvalidArgument);
    EXPECT_EQ(r.message, kInvalidTx);
    EXPECT_EQ(r.driver, "");
    EXPECT_EQ(r.affectedRows, 0);
}

// One file reached under two names, so that what a transaction did can be
// checked from outside it.
class Tx : public ::testing::Test {
protected:
    // The table is created outside a transaction, so it is already committed when a test body
    // starts. A rollback in a test undoes rows and leaves the table in place.
    void SetUp() override
    {
        Register("tx", dir_.File("tx.db"));
        Register("tx-other", dir_.File("tx.db"));
        Exec("tx", "CREATE TABLE t(x INTEGER)");
    }
    // Runs before dir_ is destroyed, so both names are closed before the directory goes away.
    void TearDown() override
    {
        TavixDb_CloseConnection("tx");
        TavixDb_CloseConnection("tx-other");
    }
    // Reads through the second connection, which sees just what has been committed. Sorting keeps
    // the comparison independent of row order.
    Ints64 Committed() { return Ints("tx-other", "SELECT x FROM t ORDER BY x"); }

    TempDir dir_;
};

TEST_F(Tx, CommitMakesTheWorkVisible)
{
    TavixDbResult begun;
    const std::uint64_t h = TavixDb_Begin("tx", &begun);
    ASSERT_NE(h, 0u) << begun.message;
    ASSERT_TRUE(TavixDb_ExecInTx(h, "INSERT INTO t VALUES(?)", {I(1)}).ok);
    TavixDbResultSet rs;
    // The transaction sees its own uncommitted row, while Committed() below still finds an empty
    // table.
    ASSERT_TRUE(TavixDb_QueryInTx(h, "SELECT x FROM t", {}, rs).ok);
    EXPECT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(Committed(), Ints64{});
    const TavixDbResult c = TavixDb_Commit(h);
    EXPECT_TRUE(c.ok) << c.message;
    EXPECT_EQ(Committed(), Ints64{1});
    // A successful commit uses the handle up. A second commit, a rollback and a statement are then
    // refused alike, so the insert of 2 never runs.
    ExpectInvalidTx(TavixDb_Commit(h));
    ExpectInvalidTx(TavixDb_Rollback(h));
    ExpectInvalidTx(TavixDb_ExecInTx(h, "INSERT INTO t VALUES(2)"));
}

TEST_F(Tx, RollbackUndoesWorkDoneThroughTheNameToo)
{
    const std::uint64_t h = TavixDb_Begin("tx");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(TavixDb_ExecInTx(h, "INSERT INTO t VALUES(1)").ok);
    // The name and the handle share one connection, so this insert joins the open transaction and
    // the rollback removes both 1 and 2.
    Exec("tx", "INSERT INTO t VALUES(2)");
    EXPECT_TRUE(TavixDb_Rollback(h).ok);
    EXPECT_EQ(Ints("tx", "SELECT x FROM t"), Ints64{});
}

TEST_F(Tx, BeginResultIsAPlainSuccess)
{
    // Leaves a change count and a last row id on the connection. The zeros checked below show that
    // Begin does not pass such leftovers on.
    Exec("tx", "INSERT INTO t VALUES(5)");
    // Begin has to overwrite a record that already holds an error, not just fill in a fresh one.
    TavixDbResult begun = TavixDbResult::Error(TavixDbResultCode::Busy, "stale");
    const std::uint64_t h = TavixDb_Begin("tx", &begun);
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(begun.ok);
    EXPECT_EQ(begun.code, TavixDbResultCode::Ok);
    EXPECT_EQ(begun.message, "");
    EXPECT_EQ(begun.affectedRows, 0);
    EXPECT_EQ(begun.lastInsertId, 0);
    EXPECT_TRUE(TavixDb_Rollback(h).ok);
    const std::uint64_t plain = TavixDb_Begin("tx", nullptr);
    EXPECT_NE(plain, 0u);
    EXPECT_TRUE(TavixDb_Rollback(plain).ok);
}

// The second Begin reaches SQLite, which rejects it, hence the driver name and the "step: "
// prefix. The first transaction is unharmed and still commits.
TEST_F(Tx, NestedBeginIsRefusedAndConsumesNoHandle)
{
    const std::uint64_t h = TavixDb_Begin("tx");
    ASSERT_NE(h, 0u);
    TavixDbResult nested;
    EXPECT_EQ(TavixDb_Begin("tx", &nested), 0u);
    EXPECT_FALSE(nested.ok);
    EXPECT_EQ(nested.code, TavixDbResultCode::SqlError);
    EXPECT_EQ(nested.driver, "sqlite");
    EXPECT_TRUE(StartsWith(nested.message, "step: ")) << nested.message;
    EXPECT_TRUE(TavixDb_Commit(h).ok);
    // If h is 7, the refused Begin must leave 8 as the next handle. This relies on nothing else
    // taking a handle in between.
    EXPECT_EQ(TavixDb_Begin("tx"), h + 1);
    TavixDb_Rollback(h + 1);
}

TEST_F(Tx, BeginFailuresBeforeTheDatabase)
{
    TavixDbResult r;
    EXPECT_EQ(TavixDb_Begin("tx-unknown", &r), 0u);
    EXPECT_EQ(r.code, TavixDbResultCode::UnknownConnection);
    EXPECT_EQ(r.message, "no connection named 'tx-unknown'");
    // The test never creates the directory "no", so SQLite cannot create the file. Begin reports
    // this as CannotOpen, distinct from an unknown name.
    Register("tx-unopenable", dir_.File("no/such.db"));
    EXPECT_EQ(TavixDb_Begin("tx-unopenable", &r), 0u);
    EXPECT_EQ(r.code, TavixDbResultCode::CannotOpen);
}

TEST_F(Tx, FailedStatementKeepsTheTransactionOpen)
{
    const std::uint64_t h = TavixDb_Begin("tx");
    ASSERT_TRUE(TavixDb_ExecInTx(h, "INSERT INTO t VALUES(1)").ok);
    // An error in one statement does not end the transaction: row 1, written before it, is still
    // there to commit.
    const TavixDbResult bad = TavixDb_ExecInTx(h, "INSERT INTO nowhere VALUES(1)");
    EXPECT_EQ(bad.code, TavixDbResultCode::SqlError);
    EXPECT_EQ(bad.driver, "sqlite");
    EXPECT_TRUE(TavixDb_Commit(h).ok);
    EXPECT_EQ(Committed(), Ints64{1});
}

TEST_F(Tx, BadHandleLeavesTheResultSetAlone)
{
    TavixDbResultSet rs;
    ASSERT_TRUE(TavixDb_Query("tx", "SELECT 7 AS seven", rs).ok);
    // This copies the pointer to the column list, so the later comparison shows that the set still
    // refers to the very same list.
    const auto columns = rs.columns;
    ExpectInvalidTx(TavixDb_QueryInTx(0, "SELECT 1", {}, rs));
    EXPECT_EQ(rs.columns, columns);
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.rows[0]["seven"].AsInt64(), 7);
}

TEST_F(Tx, StatementsThroughAReRegisteredNameAreOutsideTheTransaction)
{
    const std::uint64_t h = TavixDb_Begin("tx");
    ASSERT_TRUE(TavixDb_ExecInTx(h, "INSERT INTO t VALUES(1)").ok);
    // The name now leads to another file, but h stays with the connection it began on. The
    // rollback therefore undoes 1 in tx.db and leaves 9 in elsewhere.db.
    Register("tx", dir_.File("elsewhere.db"));
    Exec("tx", "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES(9)");
    EXPECT_TRUE(TavixDb_Rollback(h).ok);
    EXPECT_EQ(Ints("tx", "SELECT x FROM t"), Ints64{9});
    EXPECT_EQ(Committed(), Ints64{});
}

TEST_F(Tx, FailedCommitIsRolledBackSoLaterWritesAreKept)
{
    // A deferred foreign key makes COMMIT fail while SQLite stays inside the
    // transaction.
    Exec("tx",
         "CREATE TABLE p(id INTEGER PRIMARY KEY);"
         "CREATE TABLE c(pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
    const std::uint64_t h = TavixDb_Begin("tx");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(TavixDb_ExecInTx(h, "INSERT INTO t VALUES(1)").ok);
    // No row 42 exists in p, yet the insert succeeds because the check is deferred to COMMIT. This
    // needs foreign key enforcement to be on for the connection.
    ASSERT_TRUE(TavixDb_ExecInTx(h, "INSERT INTO c VALUES(42)").ok);

    const TavixDbResult c = TavixDb_Commit(h);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.code, TavixDbResultCode::Constraint);
    EXPECT_EQ(c.driver, "sqlite");
    EXPECT_TRUE(StartsWith(c.message, "step: ")) << c.message;
    // The handle is gone all the same.
    ExpectInvalidTx(TavixDb_Rollback(h));

    // The failed transaction's work is undone, and the connection is back
    // in autocommit: a later write through the name is committed at once
    // and a new transaction can begin.
    Exec("tx", "INSERT INTO t VALUES(2)");
    EXPECT_EQ(Committed(), Ints64{2});
    EXPECT_EQ(Ints("tx-other", "SELECT COUNT(*) FROM c"), Ints64{0});
    const std::uint64_t next = TavixDb_Begin("tx");
    EXPECT_NE(next, 0u);
    EXPECT_TRUE(TavixDb_Commit(next).ok);
}

TEST(TxOnClosedName, KeepsWorkingAndItsCommitClosesTheConnection)
{
    CountingDriver& counting = Counting();
    TempDir dir;
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("tx-closed", dir.File("c.db"), "counting")).ok);
    Exec("tx-closed", "CREATE TABLE t(x)");
    const std::uint64_t h = TavixDb_Begin("tx-closed");
    ASSERT_NE(h, 0u);
    // The driver's count may already include closes from elsewhere, so the test compares against
    // this starting value.
    const int closes = counting.closes;
    // Closing the name does not close the database while the transaction holds it. The commit lets
    // go of the connection, and the count rises by one then.
    ASSERT_TRUE(TavixDb_CloseConnection("tx-closed").ok);
    EXPECT_EQ(counting.closes, closes);
    EXPECT_TRUE(TavixDb_ExecInTx(h, "INSERT INTO t VALUES(1)").ok);
    EXPECT_TRUE(TavixDb_Commit(h).ok);
    EXPECT_EQ(counting.closes, closes + 1);

    Register("tx-closed-check", dir.File("c.db"));
    EXPECT_EQ(Ints("tx-closed-check", "SELECT x FROM t"), Ints64{1});
}

TEST(TxStatements, BadHandlesSendNothing)
{
    CountingDriver& counting = Counting();
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("tx-sent", "", "counting")).ok);
    const std::uint64_t stmt = TavixDb_Prepare("tx-sent", "SELECT 1");
    ASSERT_NE(stmt, 0u);
    // Discards what was recorded during setup, so the next Take shows just what the loop sent.
    counting.sent.Take();
    // Zero, a live statement handle and a number a thousand past it: a handle of another kind must
    // not pass for a transaction.
    for (const std::uint64_t bad : {std::uint64_t{0}, stmt, stmt + 1000}) {
        ExpectInvalidTx(TavixDb_Commit(bad));
        ExpectInvalidTx(TavixDb_Rollback(bad));
        ExpectInvalidTx(TavixDb_ExecInTx(bad, "SELECT 1"));
    }
    EXPECT_EQ(counting.sent.Take(), TextList{});

    const std::uint64_t h = TavixDb_Begin("tx-sent");
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(TavixDb_Commit(h).ok);
    ExpectInvalidTx(TavixDb_Commit(h));
    // The second commit adds nothing to the list. BEGIN IMMEDIATE takes SQLite's write lock at
    // once, so a competing writer is noticed at Begin and not at the first write.
    EXPECT_EQ(counting.sent.Take(), (TextList{"BEGIN IMMEDIATE", "COMMIT"}));
    TavixDb_Finalize(stmt);
    TavixDb_CloseConnection("tx-sent");
}

} // namespace

// Prepared statements by handle.
#include "DbTestSupport.h"

using namespace dbtest;

namespace {

TEST(FreshProcess, HandlesStartAtOneAndAreSharedWithTransactions)
{
    // Handle numbers run on for the life of the process, so exact values such as 1 can be expected
    // only where no other test has taken a handle. Statements and transactions draw from one
    // sequence: 1, 2, 3.
    InFreshProcess([] {
        Register("first", "");
        EXPECT_EQ(TavixDb_Prepare("first", "SELECT 1"), 1u);
        const std::uint64_t tx = TavixDb_Begin("first");
        EXPECT_EQ(tx, 2u);
        EXPECT_EQ(TavixDb_Prepare("first", "SELECT 2"), 3u);
        // Each kind's functions do not find the other kind's handles.
        TavixDbResultSet rs;
        // Both handles are live here, but each is passed to the other kind's function. The
        // refusals must not disturb them, which the commit of tx below confirms.
        EXPECT_EQ(TavixDb_QueryPrepared(tx, {}, rs).message, "invalid prepared-statement handle");
        EXPECT_EQ(TavixDb_Commit(1).message, "invalid or finished transaction handle");
        EXPECT_TRUE(TavixDb_Commit(tx).ok);
    });
}

TEST(Prepared, FailedPrepareConsumesNoHandle)
{
    Register("p-fail", "");
    const std::uint64_t a = TavixDb_Prepare("p-fail", "SELECT 1");
    ASSERT_NE(a, 0u);
    TavixDbResult r;
    // This text reaches SQLite and is rejected there, hence the driver name and the "prepare: "
    // prefix. The empty text below is refused with a different code.
    EXPECT_EQ(TavixDb_Prepare("p-fail", "SELEC 1", &r), 0u);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::SqlError);
    EXPECT_EQ(r.driver, "sqlite");
    EXPECT_TRUE(StartsWith(r.message, "prepare: ")) << r.message;
    EXPECT_EQ(TavixDb_Prepare("p-fail", "", &r), 0u);
    EXPECT_EQ(r.code, TavixDbResultCode::InvalidArgument);
    EXPECT_FALSE(r.ok);
    // Two failures lie between the handles, yet the numbers are adjacent: a handle is drawn only
    // once the statement exists. This holds as long as nothing else takes handles meanwhile.
    EXPECT_EQ(TavixDb_Prepare("p-fail", "SELECT 2"), a + 1);
}

TEST(Prepared, PrepareFailuresBeforeTheDriver)
{
    TavixDbResult r;
    EXPECT_EQ(TavixDb_Prepare("p-unknown", "SELECT 1", &r), 0u);
    EXPECT_EQ(r.code, TavixDbResultCode::UnknownConnection);
    EXPECT_EQ(r.message, "no connection named 'p-unknown'");

    TempDir dir;
    // SQLite creates a missing file but not a missing directory, so the path cannot be opened. The
    // failure shows up at the first use of the name.
    Register("p-unopenable", dir.File("no/such.db"));
    EXPECT_EQ(TavixDb_Prepare("p-unopenable", "SELECT 1", &r), 0u);
    EXPECT_EQ(r.code, TavixDbResultCode::CannotOpen);
    // The result pointer is optional, on failure as well as on success, and 0 is then the sole
    // sign of the error.
    EXPECT_EQ(TavixDb_Prepare("p-unopenable", "SELECT 1", nullptr), 0u);
}

TEST(Prepared, SuccessResetsTheCallersResult)
{
    Register("p-ok", "");
    // The result starts out as a failure with text, driver and a row count, so a field that
    // success forgets to reset keeps a stale value and fails its check below.
    TavixDbResult r = TavixDbResult::Error(TavixDbResultCode::Busy, "stale", "sqlite");
    r.affectedRows = 4;
    const std::uint64_t h = TavixDb_Prepare("p-ok", "SELECT 1", &r);
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::Ok);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.driver, "");
    EXPECT_EQ(r.affectedRows, 0);
    EXPECT_NE(TavixDb_Prepare("p-ok", "SELECT 2", nullptr), 0u);
}

TEST(Prepared, InvalidHandlesLeaveTheResultSetAlone)
{
    Register("p-bad", "");
    const std::uint64_t h = TavixDb_Prepare("p-bad", "SELECT 1 AS one");
    ASSERT_NE(h, 0u);
    // The transaction supplies a handle that is live but of the wrong kind for the loop below.
    const std::uint64_t tx = TavixDb_Begin("p-bad");
    ASSERT_NE(tx, 0u);
    TavixDbResultSet rs;
    // Fills rs with one column and one row, so that the loop has something to lose if a refused
    // call clears it.
    ASSERT_TRUE(TavixDb_QueryPrepared(h, {}, rs).ok);
    ASSERT_TRUE(TavixDb_Finalize(h).ok);
    const auto columns = rs.columns;
    // Four ways to be invalid: 0, which signals failure; a finalized statement; a live
    // transaction; and a number far beyond those handed out.
    for (const std::uint64_t bad : {std::uint64_t{0}, h, tx, std::uint64_t{1} << 60}) {
        // The value passed here fits none of the statement's parameters, as it has none, but the
        // handle is judged first and the message speaks of the handle.
        const TavixDbResult r = TavixDb_QueryPrepared(bad, {I(1)}, rs);
        EXPECT_EQ(r.code, TavixDbResultCode::InvalidArgument) << bad;
        EXPECT_EQ(r.message, "invalid prepared-statement handle");
        EXPECT_EQ(r.driver, "");
        EXPECT_EQ(TavixDb_ExecPrepared(bad).code, TavixDbResultCode::InvalidArgument);
        EXPECT_EQ(rs.columns, columns);
        ASSERT_EQ(rs.rows.size(), 1u);
    }
    const TavixDbResult twice = TavixDb_Finalize(h);
    EXPECT_EQ(twice.code, TavixDbResultCode::InvalidArgument);
    EXPECT_EQ(twice.message, "invalid prepared-statement handle");
    EXPECT_EQ(TavixDb_Finalize(tx).code, TavixDbResultCode::InvalidArgument);
    // TavixDb_Finalize was just refused for this handle, and the transaction must still be there
    // to roll back.
    EXPECT_TRUE(TavixDb_Rollback(tx).ok);
}

TEST(Prepared, RunsWithNewParametersEachTime)
{
    Register("p-runs", "");
    Exec("p-runs", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    const std::uint64_t insert = TavixDb_Prepare("p-runs", "INSERT INTO t(v) VALUES(?)");
    const std::uint64_t select = TavixDb_Prepare("p-runs", "SELECT v FROM t WHERE id = ?");
    ASSERT_NE(insert, 0u);
    ASSERT_NE(select, 0u);
    // The ids come from an empty table with an INTEGER PRIMARY KEY, so run i inserts row i with
    // the text "v" and i. The selects below use that link.
    for (int i = 1; i <= 3; ++i) {
        const TavixDbResult r = TavixDb_ExecPrepared(insert, {T("v" + std::to_string(i))});
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.affectedRows, 1);
        EXPECT_EQ(r.lastInsertId, i);
    }
    TavixDbResultSet rs;
    ASSERT_TRUE(TavixDb_QueryPrepared(select, {I(2)}, rs).ok);
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.rows[0]["v"].AsString(), "v2");
    // The same rs is used again and must hold one row, not two: a run replaces the earlier rows.
    ASSERT_TRUE(TavixDb_QueryPrepared(select, {I(3)}, rs).ok);
    ASSERT_EQ(rs.rows.size(), 1u);
    EXPECT_EQ(rs.rows[0]["v"].AsString(), "v3");
    EXPECT_TRUE(TavixDb_Finalize(insert).ok);
    EXPECT_TRUE(TavixDb_Finalize(select).ok);
}

TEST(Prepared, StatementOutlivesItsClosedNameUntilFinalized)
{
    CountingDriver& counting = Counting();
    // The counting driver is shared between tests, so closes are compared with this starting value
    // and not with 0.
    const int closes = counting.closes;
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("p-closed", "", "counting")).ok);
    Exec("p-closed", "CREATE TABLE t(a); INSERT INTO t VALUES(10)");
    const std::uint64_t h = TavixDb_Prepare("p-closed", "SELECT a FROM t");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(TavixDb_CloseConnection("p-closed").ok);
    // Closing the name does not close the connection while a statement still uses it. The query
    // below can therefore read the row, and finalizing the last statement brings the one close.
    EXPECT_EQ(counting.closes, closes);

    TavixDbResultSet rs;
    ASSERT_TRUE(TavixDb_QueryPrepared(h, {}, rs).ok);
    EXPECT_EQ(rs.rows.at(0)[0].AsInt64(), 10);
    ASSERT_TRUE(TavixDb_Finalize(h).ok);
    EXPECT_EQ(counting.closes, closes + 1);
}

TEST(Prepared, StatementStaysOnTheDatabaseItWasPreparedOn)
{
    TempDir dir;
    Register("p-swap", dir.File("first.db"));
    Exec("p-swap", "CREATE TABLE t(a); INSERT INTO t VALUES('first')");
    const std::uint64_t h = TavixDb_Prepare("p-swap", "SELECT a FROM t");
    ASSERT_NE(h, 0u);

    // Registering a name again points it at another database without a close first. The statement
    // stays with the old one, so the same SQL gives "first" through the handle and "second"
    // through the name.
    Register("p-swap", dir.File("second.db"));
    Exec("p-swap", "CREATE TABLE t(a); INSERT INTO t VALUES('second')");
    TavixDbResultSet rs;
    ASSERT_TRUE(TavixDb_QueryPrepared(h, {}, rs).ok);
    EXPECT_EQ(rs.rows.at(0)[0].AsString(), "first");
    ASSERT_TRUE(TavixDb_Query("p-swap", "SELECT a FROM t", rs).ok);
    EXPECT_EQ(rs.rows.at(0)[0].AsString(), "second");
    TavixDb_Finalize(h);
    TavixDb_CloseConnection("p-swap");
}

TEST(Prepared, FailedRunKeepsTheHandle)
{
    Register("p-fails", "");
    Exec("p-fails", "CREATE TABLE t(a UNIQUE)");
    const std::uint64_t h = TavixDb_Prepare("p-fails", "INSERT INTO t VALUES(?)");
    ASSERT_TRUE(TavixDb_ExecPrepared(h, {I(1)}).ok);
    // The repeated value breaks the UNIQUE rule while the statement runs. The next run with 2 must
    // start clean, neither stuck in the failed run nor bound to the old value.
    const TavixDbResult dup = TavixDb_ExecPrepared(h, {I(1)});
    EXPECT_EQ(dup.code, TavixDbResultCode::Constraint);
    EXPECT_TRUE(StartsWith(dup.message, "step: ")) << dup.message;
    EXPECT_TRUE(TavixDb_ExecPrepared(h, {I(2)}).ok);
    EXPECT_TRUE(TavixDb_Finalize(h).ok);
}

// Every row of `sql` on `name`, its columns as text joined by '|'.
std::vector<std::string> Texts(const std::string& name, const std::string& sql)
{
    TavixDbResultSet rs;
    const TavixDbResult r = TavixDb_Query(name, sql, rs);
    EXPECT_TRUE(r.ok) << sql << ": " << r.message;
    std::vector<std::string> out;
    for (const TavixDbRow& row : rs.rows) {
        std::string line;
        // The separator is added once the line has text, so an empty first column would leave no
        // mark. The queries used here start with typeof(v), which is not empty.
        for (const TavixDbValue& v : row.values)
            line += (line.empty() ? "" : "|") + v.AsString();
        out.push_back(line);
    }
    return out;
}

TEST(Prepared, ExecStoresEveryValueTypeAsGiven)
{
    Register("p-types", "");
    // The column has no declared type, so SQLite applies no conversion and typeof reports the type
    // that was bound.
    Exec("p-types", "CREATE TABLE t(v)");
    const std::uint64_t insert = TavixDb_Prepare("p-types", "INSERT INTO t VALUES(?)");
    ASSERT_NE(insert, 0u);
    const std::string longText(40, 'x'); // kept outside the value, unlike a short one
    const TavixDbBytes longBlob(40, 0xab);
    // quote() writes a blob as upper-case hex, two digits for each byte, so 40 bytes of 0xab
    // become 80 digits.
    std::string longHex;
    for (std::size_t i = 0; i < longBlob.size(); ++i)
        longHex += "AB";
    // The empty text and the empty blob are here because they are easily confused with NULL and
    // with each other. The bool has no type of its own in SQLite and is stored as integer 1.
    const std::vector<TavixDbValue> values = {TavixDbValue::Null(),
                                              TavixDbValue::FromBool(true),
                                              I(-7),
                                              D(0.5),
                                              T("short"),
                                              T(longText),
                                              T(""),
                                              B({1, 2}),
                                              B(longBlob),
                                              B({})};
    for (const TavixDbValue& v : values) {
        const TavixDbResult r = TavixDb_ExecPrepared(insert, {v});
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.affectedRows, 1);
    }
    // typeof and quote together tell apart values that would read alike as plain text, such as ''
    // and X''.
    EXPECT_EQ(Texts("p-types", "SELECT typeof(v), quote(v) FROM t ORDER BY rowid"),
              (std::vector<std::string>{"null|NULL", "integer|1", "integer|-7", "real|0.5", "text|'short'",
                                        "text|'" + longText + "'", "text|''", "blob|X'0102'", "blob|X'" + longHex + "'",
                                        "blob|X''"}));
    TavixDb_Finalize(insert);
    TavixDb_CloseConnection("p-types");
}

// A run for its effect (TavixDb_ExecPrepared) gives what the same run with its
// rows read (TavixDb_QueryPrepared) gives: the same failures, counters and
// stored values. Each case runs on twin databases, one way on each.
TEST(Prepared, ExecGivesWhatTheRunWithItsRowsGives)
{
    struct Case {
        const char* sql;
        std::vector<TavixDbValue> params;
    };
    // The cases run in this order on shared tables and build on each other: the second insert into
    // u fails because of the first, and the last query needs 3 in the first row of t. Positions
    // also matter, as handles are picked by index below.
    const std::vector<Case> cases = {
        {"INSERT INTO t VALUES(?)", {I(3)}},
        {"INSERT INTO t VALUES(?), (?)", {T("two"), D(2.5)}},
        {"INSERT INTO t VALUES(?), (?)", {I(4)}}, // the second is NULL, not the last run's 2.5
        {"INSERT INTO t VALUES(?)", {I(1), I(2)}}, // one value too many
        {"INSERT INTO u VALUES(?)", {I(1)}},
        {"INSERT INTO u VALUES(?)", {I(1)}}, // UNIQUE fails in the step
        {"UPDATE t SET v = v WHERE v IS NOT NULL", {}},
        {"SELECT v FROM t ORDER BY rowid", {}},
        // Fails after a row: the integer overflow is raised by the second.
        {"SELECT CASE WHEN v = 3 THEN v ELSE abs(-9223372036854775807 - 1) END FROM t ORDER BY rowid", {}},
    };
    for (const char* name : {"p-exec", "p-query"}) {
        Register(name, "");
        Exec(name, "CREATE TABLE t(v); CREATE TABLE u(a UNIQUE)");
    }
    std::vector<std::uint64_t> handles;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::uint64_t exec = TavixDb_Prepare("p-exec", c.sql);
        const std::uint64_t query = TavixDb_Prepare("p-query", c.sql);
        ASSERT_NE(exec, 0u);
        ASSERT_NE(query, 0u);
        // Case n has its exec handle at index 2n and its query handle at 2n + 1. Adding or moving
        // a case shifts the indexes 6, 10 and 16 used after the loop.
        handles.insert(handles.end(), {exec, query});
        // ExecPrepared has no rows to return, but it must still step through them: the last case
        // returns 3 for the first row and overflows on the second, and stopping after one row
        // would miss that error.
        const TavixDbResult effect = TavixDb_ExecPrepared(exec, c.params);
        TavixDbResultSet rs;
        const TavixDbResult read = TavixDb_QueryPrepared(query, c.params, rs);
        EXPECT_EQ(effect.ok, read.ok);
        EXPECT_EQ(effect.code, read.code);
        EXPECT_EQ(effect.message, read.message);
        EXPECT_EQ(effect.driver, read.driver);
        EXPECT_EQ(effect.affectedRows, read.affectedRows);
        EXPECT_EQ(effect.lastInsertId, read.lastInsertId);
    }
    // Index 6 is case 3, the insert with one value too many. It fails while binding, so repeating
    // it adds no row.
    const TavixDbResult tooMany = TavixDb_ExecPrepared(handles[6], {I(1), I(2)});
    EXPECT_EQ(tooMany.code, TavixDbResultCode::InvalidArgument);
    EXPECT_EQ(tooMany.message, "bind parameter 2: column index out of range");
    EXPECT_EQ(tooMany.driver, "sqlite");
    // Index 10 is case 5, the second insert of 1 into u, where that value has been since case 4.
    const TavixDbResult unique = TavixDb_ExecPrepared(handles[10], {I(1)});
    EXPECT_EQ(unique.code, TavixDbResultCode::Constraint);
    EXPECT_EQ(unique.message, "step: UNIQUE constraint failed: u.a");
    // Index 16 is case 8. These three checks pin the actual errors, since the loop would also pass
    // if both ways were wrong alike.
    const TavixDbResult overflow = TavixDb_ExecPrepared(handles[16]);
    EXPECT_EQ(overflow.code, TavixDbResultCode::SqlError);
    EXPECT_EQ(overflow.message, "step: integer overflow");

    const std::string stored = "SELECT typeof(v), quote(v) FROM t ORDER BY rowid";
    EXPECT_EQ(Texts("p-exec", stored), Texts("p-query", stored));
    // Comparing the twins is not enough if both lost the same rows, so the contents are spelled
    // out: one row from the first case and two each from the next two. The failed runs add nothing
    // and the UPDATE keeps the types.
    EXPECT_EQ(Texts("p-exec", stored),
              (std::vector<std::string>{"integer|3", "text|'two'", "real|2.5", "integer|4", "null|NULL"}));
    for (const std::uint64_t h : handles)
        TavixDb_Finalize(h);
    TavixDb_CloseConnection("p-exec");
    TavixDb_CloseConnection("p-query");
}

TEST(Prepared, HandlesTakeTurnsOnOneThread)
{
    Register("p-turns", "");
    Exec("p-turns", "CREATE TABLE t(v)");
    const std::uint64_t first = TavixDb_Prepare("p-turns", "INSERT INTO t VALUES(?)");
    // The minus sign marks the rows of this statement, so the final list shows which handle made
    // each row and in what order.
    const std::uint64_t second = TavixDb_Prepare("p-turns", "INSERT INTO t VALUES(-?)");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    for (int i = 1; i <= 3; ++i) {
        // Switching handles on every call means that a run must not pick up the statement, or the
        // value, of the run before it.
        ASSERT_TRUE(TavixDb_ExecPrepared(first, {I(i)}).ok);
        ASSERT_TRUE(TavixDb_ExecPrepared(second, {I(i)}).ok);
    }
    // The statement run last is finalized: neither a run of it nor of the
    // other finds it again, and the other still runs.
    ASSERT_TRUE(TavixDb_Finalize(second).ok);
    // 9 is passed only to finalized handles, so a 9 or -9 in the table would show that one of them
    // still ran.
    EXPECT_EQ(TavixDb_ExecPrepared(second, {I(9)}).code, TavixDbResultCode::InvalidArgument);
    ASSERT_TRUE(TavixDb_ExecPrepared(first, {I(4)}).ok);
    EXPECT_EQ(TavixDb_ExecPrepared(second, {I(9)}).message, "invalid prepared-statement handle");
    ASSERT_TRUE(TavixDb_Finalize(first).ok);
    EXPECT_EQ(TavixDb_ExecPrepared(first, {I(9)}).code, TavixDbResultCode::InvalidArgument);
    // Three alternating pairs, then the single 4 from the first statement after the second was
    // finalized.
    EXPECT_EQ(Ints("p-turns", "SELECT v FROM t ORDER BY rowid"), (std::vector<std::int64_t>{1, -1, 2, -2, 3, -3, 4}));
    TavixDb_CloseConnection("p-turns");
}

// A driver over the built-in one whose statements take their values only as
// a list, as a plug-in's do.
class ListOnlyStatement : public ITavixDbStatement {
public:
    // Takes over the inner statement, which then lives exactly as long as this wrapper.
    explicit ListOnlyStatement(std::unique_ptr<ITavixDbStatement> inner) : inner_(std::move(inner)) { }
    TavixDbResult Execute(const std::vector<TavixDbValue>& params, TavixDbResultSet& out) override
    {
        return inner_->Execute(params, out);
    }

private:
    std::unique_ptr<ITavixDbStatement> inner_;
};

class ListOnlyConnection : public ITavixDbConnection {
public:
    explicit ListOnlyConnection(std::unique_ptr<ITavixDbConnection> inner) : inner_(std::move(inner)) { }
    std::string DriverName() const override { return "list-only"; }
    std::unique_ptr<ITavixDbStatement> Prepare(const std::string& sql, TavixDbResult& result) override
    {
        auto inner = inner_->Prepare(sql, result);
        // Wrapping is what hides the built-in statement's other ways of taking values. When the
        // inner Prepare fails, null is passed on and result keeps the error the inner connection
        // put there.
        return inner ? std::make_unique<ListOnlyStatement>(std::move(inner)) : nullptr;
    }
    TavixDbResult ExecuteDirect(const std::string& sql, const std::vector<TavixDbValue>& params,
                                TavixDbResultSet& out) override
    {
        // Direct execution already takes a list, so it needs no wrapper and goes straight to the
        // built-in connection.
        return inner_->ExecuteDirect(sql, params, out);
    }

private:
    std::unique_ptr<ITavixDbConnection> inner_;
};

class ListOnlyDriver : public ITavixDbDriverPlugin {
public:
    std::string GetName() const override { return "list-only driver"; }
    std::vector<std::string> GetDriverIds() const override { return {"list-only"}; }
    std::unique_ptr<ITavixDbConnection> Open(const TavixDbConnectionConfig& config, TavixDbResult& result) override
    {
        // Databases are opened by the built-in driver, so both drivers run the same SQL engine and
        // differ in how values reach a statement. A failed open returns null with the built-in
        // driver's result.
        auto inner = tavixdb_internal::BuiltinSqliteDriver()->Open(config, result);
        return inner ? std::make_unique<ListOnlyConnection>(std::move(inner)) : nullptr;
    }
};

// The values of the one row of `rs` as "type:text" strings.
std::vector<std::string> Described(const TavixDbResultSet& rs)
{
    std::vector<std::string> out;
    // Any other row count gives a single string such as "rows: 0", which cannot equal an expected
    // list and names the count in the failure output.
    if (rs.rows.size() != 1)
        return {"rows: " + std::to_string(rs.rows.size())};
    // The type number keeps values with the same text apart: an empty text is "4:", an empty blob
    // "5:" and NULL "0:".
    for (const TavixDbValue& v : rs.rows[0].values)
        out.push_back(std::to_string(static_cast<int>(v.type)) + ":" + v.AsString());
    return out;
}

TEST(Prepared, ValuesWrittenInTheCallBindLikeAList)
{
    // Registration hands over a pointer, so the driver must outlive this test. The static flag
    // also keeps a repeated run in the same process from registering it twice.
    static ListOnlyDriver listOnly;
    static const bool registered = TavixDatabase_RegisterDriver(&listOnly);
    ASSERT_TRUE(registered);
    const std::string longText(40, 'x'); // kept outside the value, unlike a short one
    // One entry for each parameter in the order they are passed below. 0.5 appears as 0.500000
    // because AsString writes six decimals.
    const std::vector<std::string> expected = {"4:" + longText, "4:", "5:", "0:", "2:-7", "3:0.500000"};
    for (const char* driver : {"sqlite", "list-only"}) {
        SCOPED_TRACE(driver);
        const std::string name = std::string("p-inline-") + driver;
        ASSERT_TRUE(TavixDb_RegisterConnection(Config(name, "", driver)).ok);
        // The statement returns its own parameters, so the row shows what was bound, with no table
        // or column type in between.
        const std::uint64_t echo = TavixDb_Prepare(name, "SELECT ?, ?, ?, ?, ?, ?");
        ASSERT_NE(echo, 0u);
        TavixDbResultSet rs;
        // The values are written in the call itself here and passed as a ready vector further
        // down. Both forms must give the same row on both drivers.
        const TavixDbResult written =
            TavixDb_QueryPrepared(echo, {T(longText), T(""), B({}), TavixDbValue::Null(), I(-7), D(0.5)}, rs);
        ASSERT_TRUE(written.ok) << written.message;
        EXPECT_EQ(Described(rs), expected);
        const std::vector<TavixDbValue> list = {T(longText), T(""), B({}), TavixDbValue::Null(), I(-7), D(0.5)};
        ASSERT_TRUE(TavixDb_QueryPrepared(echo, list, rs).ok);
        EXPECT_EQ(Described(rs), expected);
        // Fewer values than parameters: the rest are NULL, not the last run's.
        ASSERT_TRUE(TavixDb_QueryPrepared(echo, {I(1)}, rs).ok);
        // The previous run filled six parameters. With one value given, the first becomes integer
        // 1 and the other five must be NULL again.
        EXPECT_EQ(Described(rs), (std::vector<std::string>{"2:1", "0:", "0:", "0:", "0:", "0:"}));

        Exec(name, "CREATE TABLE t(v)");
        const std::uint64_t insert = TavixDb_Prepare(name, "INSERT INTO t VALUES(?)");
        const TavixDbResult inserted = TavixDb_ExecPrepared(insert, {T(longText)});
        EXPECT_TRUE(inserted.ok) << inserted.message;
        EXPECT_EQ(inserted.lastInsertId, 1);
        EXPECT_EQ(TavixDb_ExecPrepared(insert, {I(1), I(2)}).code, TavixDbResultCode::InvalidArgument);
        // The sum is larger than the newest handle, so this number has not been handed out yet.
        EXPECT_EQ(TavixDb_ExecPrepared(echo + insert + 100, {I(1)}).message, "invalid prepared-statement handle");
        // Matching the whole 40-character text shows that it was stored uncut, and once.
        EXPECT_EQ(Ints(name, "SELECT COUNT(*) FROM t WHERE v = '" + longText + "'"), (std::vector<std::int64_t>{1}));
        TavixDb_Finalize(echo);
        TavixDb_Finalize(insert);
        TavixDb_CloseConnection(name);
    }
}

} // namespace

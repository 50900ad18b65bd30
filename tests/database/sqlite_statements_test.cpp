// The built-in driver's statements: several statements per text, binding,
// storage-class typing, counters and failures.
#include "DbTestSupport.h"
#include "Internal.h"

#include <sqlite3.h>

using namespace dbtest;

namespace {

using Values = std::vector<TavixDbValue>;

// Gives each test its own in-memory database with an empty table t. Tests run statements through
// Direct when they look at the output, and through Run, which keeps its output to itself, when
// they only prepare data.
class Statements : public ::testing::Test {
protected:
    void SetUp() override
    {
        TavixDbResult r;
        c = tavixdb_internal::BuiltinSqliteDriver()->Open(Config("s", ""), r);
        ASSERT_TRUE(c) << r.message;
        // The id column is an alias of SQLite's rowid, so it counts up from 1 in an empty table
        // and is what lastInsertId reports. The UNIQUE column is there for the constraint test.
        Run("CREATE TABLE t(id INTEGER PRIMARY KEY, x INTEGER, s TEXT UNIQUE)");
    }

    // Fills the shared result set without clearing it first, so a test can put stale rows there
    // and see whether the driver removes them.
    TavixDbResult Direct(const std::string& sql, const Values& params = {})
    {
        return c->ExecuteDirect(sql, params, out);
    }

    // Uses a result set of its own, so setting up data never disturbs the one a test is checking.
    void Run(const std::string& sql, const Values& params = {})
    {
        TavixDbResultSet rs;
        const TavixDbResult r = c->ExecuteDirect(sql, params, rs);
        // A fatal assertion returns from this helper only; the test that called it goes on with
        // the failure recorded.
        ASSERT_TRUE(r.ok) << sql << ": " << r.message;
    }

    // Reads in id order, which is the order of insertion when ids are left to SQLite.
    std::vector<std::int64_t> Xs()
    {
        TavixDbResultSet rs;
        EXPECT_TRUE(c->ExecuteDirect("SELECT x FROM t ORDER BY id", {}, rs).ok);
        std::vector<std::int64_t> xs;
        for (const auto& row : rs.rows)
            xs.push_back(row[0].AsInt64());
        return xs;
    }

    // A function that returns a value cannot use ASSERT, so a failed prepare gives back null and
    // the caller has to check before using it.
    std::unique_ptr<ITavixDbStatement> Prepare(const std::string& sql)
    {
        TavixDbResult r;
        auto s = c->Prepare(sql, r);
        EXPECT_TRUE(s) << r.message;
        EXPECT_TRUE(r.ok);
        return s;
    }

    // The fixture outlives the local variables of a test body, so statements prepared in a test
    // are destroyed before their connection.
    std::unique_ptr<ITavixDbConnection> c;
    TavixDbResultSet out;
};

TEST_F(Statements, WithoutParametersEveryStatementRunsAndTheLastOutputStays)
{
    const TavixDbResult r = Direct("SELECT 1; SELECT 2");
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(out.rows.size(), 1u);
    // A column without an alias is named after its expression text, so "2" shows that the second
    // SELECT filled the set.
    ASSERT_EQ(out.Columns(), (std::vector<std::string>{"2"}));
    EXPECT_EQ(out.rows[0][0].type, TavixDbValueType::Int64);
    EXPECT_EQ(out.rows[0]["2"].AsInt64(), 2);
}

TEST_F(Statements, CountersAreTakenAfterTheLastStatement)
{
    Run("INSERT INTO t(x) VALUES(1)");
    // The SELECT at the end does not change SQLite's counters, so they still describe the INSERT:
    // one row changed, and id 2 because the row from the setup took id 1.
    const TavixDbResult r = Direct("INSERT INTO t(x) VALUES(5); SELECT x FROM t ORDER BY id");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.affectedRows, 1);
    EXPECT_EQ(r.lastInsertId, 2);
    ASSERT_EQ(out.rows.size(), 2u);
    EXPECT_EQ(out.rows[1]["x"].AsInt64(), 5);
}

TEST_F(Statements, SelectReportsTheConnectionsLastChangeCount)
{
    Run("INSERT INTO t(x) VALUES(1),(2),(3)");
    Run("UPDATE t SET x = x + 1");
    // The counters belong to the connection and not to the statement. The count of 3 is left by
    // the UPDATE, while the id 3 is still that of the INSERT, since an UPDATE does not move it.
    const TavixDbResult r = Direct("SELECT * FROM t");
    EXPECT_EQ(r.affectedRows, 3);
    EXPECT_EQ(r.lastInsertId, 3);

    TavixDbResult opened;
    // On a connection that has changed nothing, the same kind of SELECT reports zeros.
    auto fresh = tavixdb_internal::BuiltinSqliteDriver()->Open(Config("f", ""), opened);
    const TavixDbResult f = fresh->ExecuteDirect("SELECT 1", {}, out);
    EXPECT_EQ(f.affectedRows, 0);
    EXPECT_EQ(f.lastInsertId, 0);
}

TEST_F(Statements, SyntaxErrorInTheMiddleStopsTheText)
{
    // Each statement is compiled only when its turn comes, so the first has already run when
    // "VALUE(2)" fails to compile. Nothing undoes it, and the third is never reached. RETURNING
    // makes the first INSERT produce a row that can be looked for afterwards.
    const TavixDbResult r =
        Direct("INSERT INTO t(x) VALUES(1) RETURNING x; INSERT INTO t(x) VALUE(2); INSERT INTO t(x) VALUES(3)");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::SqlError);
    EXPECT_EQ(r.driver, "sqlite");
    EXPECT_TRUE(StartsWith(r.message, "prepare: ")) << r.message;
    EXPECT_EQ(Xs(), (std::vector<std::int64_t>{1}));
    // The output of the first statement, the one that succeeded.
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0]["x"].AsInt64(), 1);
}

TEST_F(Statements, EmptyAndCommentOnlyTextsSucceedWithoutRunning)
{
    Run("INSERT INTO t(x) VALUES(1)");
    for (const char* text : {"", "   ", "-- nothing here", "/* nor here */ ;"}) {
        // Puts stale rows in the set, so an empty one after the call shows that it was cleared
        // even though nothing ran.
        out.rows.resize(2);
        const TavixDbResult r = Direct(text);
        EXPECT_TRUE(r.ok) << text;
        EXPECT_TRUE(out.rows.empty()) << text;
        // The INSERT above left 1 in the connection's counters. Zeros here mean that they are not
        // read when the text held no statement.
        EXPECT_EQ(r.affectedRows, 0) << text;
        EXPECT_EQ(r.lastInsertId, 0) << text;
    }
}

TEST_F(Statements, WithParametersOnlyTheFirstStatementRuns)
{
    // A parameter list changes how the text is treated: without one every statement runs, with one
    // the rest after the first is ignored. The row with 7 survives because the DELETE did not run.
    const TavixDbResult r = Direct("INSERT INTO t(x) VALUES(?); DELETE FROM t", {I(7)});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.affectedRows, 1);
    EXPECT_EQ(Xs(), (std::vector<std::int64_t>{7}));
}

TEST_F(Statements, WithParametersAnEmptyTextIsAnInvalidArgument)
{
    // The same kind of text succeeds without parameters. With them there is no statement to bind
    // to, so it is an error, and the stale row is cleared all the same.
    for (const char* text : {"", "  ", "-- only a comment"}) {
        out.rows.resize(1);
        const TavixDbResult r = Direct(text, {I(1)});
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.code, TavixDbResultCode::InvalidArgument) << text;
        EXPECT_EQ(r.message, "prepare: no statement in the SQL text") << text;
        EXPECT_TRUE(out.rows.empty()) << text;
    }
}

TEST_F(Statements, TextIsReadUpToItsFirstZeroByte)
{
    // The length is given because a plain literal would end at the zero byte: 8 characters, the
    // zero and 5 more make 14. Had the rest been read, "junk" would have become part of the SQL.
    const TavixDbResult r = Direct(std::string("SELECT 4\0 junk", 14));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(out.rows.at(0)[0].AsInt64(), 4);
}

TEST_F(Statements, PreparedTextCompilesOnlyItsFirstStatement)
{
    auto s = Prepare("SELECT 1; SELECT 2");
    ASSERT_TRUE(s);
    // Prepare behaves like a direct call with parameters here: the second SELECT is dropped
    // without an error.
    ASSERT_TRUE(s->Execute({}, out).ok);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0][0].AsInt64(), 1);
}

TEST_F(Statements, PreparingNothingIsAnInvalidArgument)
{
    // Unlike a direct run without parameters, Prepare has no harmless outcome for such texts, as
    // there would be no statement object to return.
    for (const char* text : {"", "-- only a comment", "/* nor here */ ;"}) {
        TavixDbResult r;
        auto s = c->Prepare(text, r);
        EXPECT_FALSE(s) << text;
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.code, TavixDbResultCode::InvalidArgument) << text;
        EXPECT_EQ(r.message, "prepare: no statement in the SQL text") << text;
        EXPECT_EQ(r.driver, "sqlite") << text;
    }
    TavixDbResult r;
    EXPECT_FALSE(c->Prepare("SELEC 1", r));
    EXPECT_EQ(r.code, TavixDbResultCode::SqlError);
    EXPECT_TRUE(StartsWith(r.message, "prepare: ")) << r.message;
}

TEST_F(Statements, TooManyParametersFailTooFewAreNull)
{
    out.rows.resize(1);
    // SQLite numbers parameters from 1 and the message uses the same numbers, so the second value
    // is the one reported for a text with one placeholder. The stale row is cleared although
    // nothing ran.
    const TavixDbResult r = Direct("SELECT ?", {I(1), I(2)});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::InvalidArgument);
    EXPECT_TRUE(StartsWith(r.message, "bind parameter 2: ")) << r.message;
    EXPECT_TRUE(out.rows.empty());

    // The second placeholder gets no value, and SQLite treats an unbound parameter as NULL.
    ASSERT_TRUE(Direct("SELECT ?, ?", {I(1)}).ok);
    EXPECT_EQ(out.rows.at(0)[0].AsInt64(), 1);
    EXPECT_EQ(out.rows.at(0)[1].type, TavixDbValueType::Null);
}

TEST_F(Statements, NamedPlaceholdersAreBoundByPosition)
{
    // SQLite numbers named placeholders in the order they first appear, so :b is 1, @a is 2 and $c
    // is 3. The names play no part and are not sorted.
    ASSERT_TRUE(Direct("SELECT :b, @a, $c", {T("first"), T("second"), T("third")}).ok);
    EXPECT_EQ(out.rows.at(0)[0].AsString(), "first");
    EXPECT_EQ(out.rows.at(0)[1].AsString(), "second");
    EXPECT_EQ(out.rows.at(0)[2].AsString(), "third");
}

TEST_F(Statements, BoolsAreStoredAsTheIntegerTheyHold)
{
    TavixDbValue two;
    two.type = TavixDbValueType::Bool;
    // A Bool holding 2 is bound as 2 and not reduced to 1. SQLite has no boolean storage class, so
    // both values come back as Int64.
    two.SetIntValue(2);
    ASSERT_TRUE(Direct("SELECT ?, ?", {TavixDbValue::FromBool(true), two}).ok);
    const TavixDbRow& row = out.rows.at(0);
    EXPECT_EQ(row[0].type, TavixDbValueType::Int64);
    EXPECT_EQ(row[0].IntValue(), 1);
    EXPECT_TRUE(row[0].AsBool());
    EXPECT_EQ(row[1].IntValue(), 2);
}

TEST_F(Statements, UnknownTypeTagLeavesItsParameterNull)
{
    TavixDbValue odd = T("ignored");
    // A tag outside the known types means that the text it carries must not be bound. The 3 behind
    // it shows that the parameter still uses up its position.
    odd.type = static_cast<TavixDbValueType>(42);
    ASSERT_TRUE(Direct("SELECT ?, ?", {odd, I(3)}).ok);
    EXPECT_EQ(out.rows.at(0)[0].type, TavixDbValueType::Null);
    EXPECT_EQ(out.rows.at(0)[1].AsInt64(), 3);
}

TEST_F(Statements, EmptyTextAndBlobAreNotNull)
{
    Run("CREATE TABLE v(a, b)");
    // SQLite binds NULL when given a null data pointer, which an empty byte vector may well have,
    // so empty values need care when they are bound.
    Run("INSERT INTO v VALUES(?, ?)", {T(""), B({})});
    ASSERT_TRUE(Direct("SELECT a, b, typeof(a), typeof(b) FROM v").ok);
    const TavixDbRow& row = out.rows.at(0);
    EXPECT_EQ(row[0].type, TavixDbValueType::Text);
    EXPECT_EQ(row[0].TextView(), "");
    EXPECT_EQ(row[1].type, TavixDbValueType::Blob);
    EXPECT_TRUE(row[1].BlobView().empty());
    // Asking SQLite itself for the type shows what was stored, apart from how the driver reads it
    // back.
    EXPECT_EQ(row[2].AsString(), "text");
    EXPECT_EQ(row[3].AsString(), "blob");
}

TEST_F(Statements, EmbeddedZeroBytesSurviveTheRoundTrip)
{
    // The length is needed to keep the zero bytes: the text is 'a', 0, 'b', 0.
    const std::string text("a\0b\0", 4);
    const TavixDbBytes blob = {0, 1, 0, 255, 0};
    Run("CREATE TABLE v(a, b)");
    Run("INSERT INTO v VALUES(?, ?)", {T(text), B(blob)});
    // The cast makes length() count bytes. On a text it stops at the first zero and would give 1
    // instead of 4.
    ASSERT_TRUE(Direct("SELECT a, b, length(CAST(a AS BLOB)) FROM v").ok);
    const TavixDbRow& row = out.rows.at(0);
    EXPECT_EQ(row[0].type, TavixDbValueType::Text);
    EXPECT_EQ(row[0].TextView(), text);
    EXPECT_EQ(row[1].AsBlob(), blob);
    EXPECT_EQ(row[2].AsInt64(), 4);
}

TEST_F(Statements, ValuesTakeTheirStorageClassNotTheDeclaredType)
{
    Run("CREATE TABLE n(v INTEGER)");
    // An INTEGER column in SQLite still stores 2.5 as a real and 'x' as text, so one column can
    // hold four kinds of value and the type has to be read for each row.
    Run("INSERT INTO n VALUES(1),(2.5),('x'),(NULL)");
    ASSERT_TRUE(Direct("SELECT v FROM n ORDER BY rowid").ok);
    ASSERT_EQ(out.rows.size(), 4u);
    EXPECT_EQ(out.rows[0][0].type, TavixDbValueType::Int64);
    EXPECT_EQ(out.rows[0][0].IntValue(), 1);
    EXPECT_EQ(out.rows[1][0].type, TavixDbValueType::Double);
    EXPECT_EQ(out.rows[1][0].DoubleValue(), 2.5);
    EXPECT_EQ(out.rows[2][0].type, TavixDbValueType::Text);
    EXPECT_EQ(out.rows[2][0].TextView(), "x");
    EXPECT_EQ(out.rows[3][0].type, TavixDbValueType::Null);
}

TEST_F(Statements, RowsShareTheSetsColumnList)
{
    Run("INSERT INTO t(x, s) VALUES(1, 'a'), (2, 'b')");
    ASSERT_TRUE(Direct("SELECT id, x AS ex, s FROM t").ok);
    EXPECT_EQ(out.Columns(), (std::vector<std::string>{"id", "ex", "s"}));
    for (const TavixDbRow& row : out.rows) {
        // Each row is tied to the set's own column list, so rows do not need to carry separate
        // copies of the names.
        EXPECT_EQ(row.columns, out.columns);
        EXPECT_EQ(row.values.size(), 3u);
    }
    // A statement without output columns empties both the names and the rows left by the SELECT.
    ASSERT_TRUE(Direct("UPDATE t SET x = 0").ok);
    EXPECT_TRUE(out.Columns().empty());
    EXPECT_TRUE(out.rows.empty());
}

// A set's values share one block: rows and value lists taken out of the set
// (moved, copied, swapped, grown) stay whole after the set and the block's
// other users are gone.
TEST_F(Statements, RowsTakenFromASetOutliveIt)
{
    const std::string longText(40, 'q');
    // Gives x the values 0, 1 and 2 and ends the texts in a, b and c, so each row can be
    // recognised after it has left the set.
    for (int i = 0; i < 3; ++i)
        Run("INSERT INTO t(x, s) VALUES(?, ?)",
            {TavixDbValue::FromInt64(i), TavixDbValue::FromText(longText + char('a' + i))});
    TavixDbRow moved, copied;
    TavixDbValueList values;
    {
        TavixDbResultSet rs;
        ASSERT_TRUE(c->ExecuteDirect("SELECT x, s, x'00ff' FROM t ORDER BY id", {}, rs).ok);
        ASSERT_EQ(rs.rows.size(), 3u);
        // The three rows leave in three ways: the first is moved, the second copied, and only the
        // value list of the third is moved out.
        moved = std::move(rs.rows[0]);
        copied = rs.rows[1];
        values = std::move(rs.rows[2].values);
        values.push_back(TavixDbValue::FromText(longText)); // grows past its slice
        TavixDbResultSet other;
        ASSERT_TRUE(c->ExecuteDirect("SELECT 7", {}, other).ok);
        // Exchanges rows between sets that came from two different runs, so each set now holds a
        // row whose values belong to the other's block.
        std::swap(other.rows[0], rs.rows[1]);
        // Drops the set with everything still in it; the swapped row in the other set must keep
        // its x of 1.
        rs = TavixDbResultSet{};
        EXPECT_EQ(other.rows[0][0].AsInt64(), 1);
    }
    // Both sets are gone by now, so whatever is read from here on has to be kept alive by the rows
    // and lists themselves.
    EXPECT_EQ(moved[0].AsInt64(), 0);
    EXPECT_EQ(moved[1].TextView(), longText + 'a');
    EXPECT_EQ(copied[1].TextView(), longText + 'b');
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[1].TextView(), longText + 'c');
    EXPECT_EQ(values[2].AsBlob(), (TavixDbBytes{0x00, 0xff}));
    EXPECT_EQ(values[3].TextView(), longText);
    // A list taken from a set can also be overwritten: its three values give way to two new ones.
    moved.values.assign(2, TavixDbValue::FromInt64(5));
    EXPECT_EQ(moved[1].AsInt64(), 5);
}

TEST_F(Statements, RowsKeptFromAnEarlierRunKeepTheirColumnNames)
{
    ASSERT_TRUE(Direct("SELECT 1 AS a").ok);
    // A copied row keeps its link to the column list of its own run, so refilling the set with a
    // column named "b" must not rename it.
    const TavixDbRow kept = out.rows.at(0);
    ASSERT_TRUE(Direct("SELECT 2 AS b").ok);
    EXPECT_EQ(kept.Columns(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(kept["a"].AsInt64(), 1);
    EXPECT_EQ(out.rows.at(0)["b"].AsInt64(), 2);

    auto s = Prepare("SELECT ? AS a");
    // The same statement runs twice into the same set, so column names reused between runs must
    // not let the second run change the row kept from the first.
    ASSERT_TRUE(s->Execute({I(1)}, out).ok);
    const TavixDbRow first = out.rows.at(0);
    ASSERT_TRUE(s->Execute({I(2)}, out).ok);
    EXPECT_EQ(first["a"].AsInt64(), 1);
    EXPECT_EQ(out.rows.at(0)["a"].AsInt64(), 2);
    EXPECT_EQ(out.rows.at(0).columns, out.columns);
}

TEST_F(Statements, UnknownTypeTagAfterARunThatBoundItIsNull)
{
    auto s = Prepare("SELECT ?, ?");
    ASSERT_TRUE(s->Execute({I(1), I(2)}, out).ok);
    TavixDbValue odd;
    odd.type = static_cast<TavixDbValueType>(-1);
    // SQLite keeps bindings when a statement is reset. Skipping the unknown tag would therefore
    // leave the 1 from the first run in place instead of NULL.
    ASSERT_TRUE(s->Execute({odd, I(3)}, out).ok);
    EXPECT_EQ(out.rows.at(0)[0].type, TavixDbValueType::Null);
    EXPECT_EQ(out.rows.at(0)[1].AsInt64(), 3);
}

TEST_F(Statements, RunsReplaceEachOthersRowsAndParameters)
{
    Run("INSERT INTO t(x) VALUES(1),(2),(3)");
    auto s = Prepare("SELECT x, ? FROM t WHERE x >= ? ORDER BY x");
    ASSERT_TRUE(s->Execute({T("one"), I(1)}, out).ok);
    EXPECT_EQ(out.rows.size(), 3u);
    // The new bound of 3 leaves one row of three, and "two" in it shows that both the rows and the
    // parameters of the first run were replaced.
    ASSERT_TRUE(s->Execute({T("two"), I(3)}, out).ok);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0][1].AsString(), "two");
    // A run with no parameters sees every parameter as NULL.
    ASSERT_TRUE(s->Execute({}, out).ok);
    // Comparing x with NULL is never true in SQL, so no row matches. A leftover bound of 3 would
    // have given one row.
    EXPECT_TRUE(out.rows.empty());

    auto both = Prepare("SELECT ?, ?");
    ASSERT_TRUE(both->Execute({I(1), I(2)}, out).ok);
    ASSERT_TRUE(both->Execute({}, out).ok);
    EXPECT_EQ(out.rows.at(0)[0].type, TavixDbValueType::Null);
    EXPECT_EQ(out.rows.at(0)[1].type, TavixDbValueType::Null);
}

// Texts and blobs are bound without a copy; a later run must never read the
// bytes of an earlier run's parameter list, which is gone by then.
TEST_F(Statements, LaterRunsNeverSeeAnEarlierRunsParameterBytes)
{
    auto s = Prepare("SELECT ?, ?, ?");
    const std::string longText(300, 'q');
    {
        // The list lives only inside this block, so its text and blob are gone before the loop
        // runs the statement again.
        std::vector<TavixDbValue> params{T(longText), B(TavixDbBytes(100, 7)), T("short")};
        ASSERT_TRUE(s->Execute(params, out).ok);
        EXPECT_EQ(out.rows.at(0)[0].AsString(), longText);
    }
    // Covers the ways the next run can fall short of three texts: no values at all, one value
    // only, and a full list with a NULL in the middle.
    for (const std::vector<TavixDbValue>& next : {std::vector<TavixDbValue>{}, std::vector<TavixDbValue>{I(1)},
                                                  std::vector<TavixDbValue>{I(1), TavixDbValue(), T("x")}}) {
        {
            // Binds fresh long values before each short run, so there is always something stale
            // for that run to pick up.
            std::vector<TavixDbValue> params{T(longText + "!"), B(TavixDbBytes(100, 9)), T(longText)};
            ASSERT_TRUE(s->Execute(params, out).ok);
        }
        ASSERT_TRUE(s->Execute(next, out).ok);
        const TavixDbRow& row = out.rows.at(0);
        // A NULL reads as 0 through AsInt64 and as an empty text through AsString, which is why
        // the missing parameters are compared with those.
        EXPECT_EQ(row[0].AsInt64(), next.empty() ? 0 : 1);
        EXPECT_EQ(row[1].type, TavixDbValueType::Null);
        EXPECT_EQ(row[2].AsString(), next.size() == 3 ? "x" : "");
    }
    // A run that fails while binding leaves nothing behind for the next one.
    {
        // Three placeholders and four values: the first three are bound before the fourth fails,
        // so the bindings of a run that never started have to be cleared too.
        std::vector<TavixDbValue> params{T(longText), T(longText), T(longText), T("extra")};
        EXPECT_EQ(s->Execute(params, out).code, TavixDbResultCode::InvalidArgument);
    }
    ASSERT_TRUE(s->Execute({}, out).ok);
    EXPECT_EQ(out.rows.at(0)[0].type, TavixDbValueType::Null);
}

TEST_F(Statements, ConstraintViolationsAndRunningOnAfterThem)
{
    Run("CREATE TABLE p(id INTEGER PRIMARY KEY)");
    Run("CREATE TABLE ch(pid INTEGER REFERENCES p(id))");
    Run("INSERT INTO t(x, s) VALUES(1, 'dup')");

    auto insert = Prepare("INSERT INTO t(x, s) VALUES(?, ?)");
    // The duplicate is found while the statement runs and not when it is compiled, so the error
    // says "step" and the statement object remains usable.
    const TavixDbResult unique = insert->Execute({I(2), T("dup")}, out);
    EXPECT_EQ(unique.code, TavixDbResultCode::Constraint);
    EXPECT_EQ(unique.driver, "sqlite");
    EXPECT_TRUE(StartsWith(unique.message, "step: ")) << unique.message;
    // The next run resets the statement and works.
    const TavixDbResult fine = insert->Execute({I(3), T("fresh")}, out);
    EXPECT_TRUE(fine.ok) << fine.message;
    EXPECT_EQ(fine.affectedRows, 1);
    // The refused row with x = 2 is absent; the rows before and after it are there.
    EXPECT_EQ(Xs(), (std::vector<std::int64_t>{1, 3}));

    const TavixDbResult fk = Direct("INSERT INTO ch VALUES(?)", {I(77)});
    EXPECT_EQ(fk.code, TavixDbResultCode::Constraint);
    EXPECT_TRUE(StartsWith(fk.message, "step: ")) << fk.message;

    // The CREATE TABLE succeeds and the INSERT after it fails, so the code returned for the text
    // is that of the statement that stopped it.
    const TavixDbResult notNull = Direct("CREATE TABLE nn(a NOT NULL); INSERT INTO nn VALUES(NULL)");
    EXPECT_EQ(notNull.code, TavixDbResultCode::Constraint);
}

TEST_F(Statements, DatatypeMismatch)
{
    // A column declared INTEGER PRIMARY KEY takes only integers, unlike other INTEGER columns,
    // which would store this text as it is.
    const TavixDbResult r = Direct("INSERT INTO t(id) VALUES('not a rowid')");
    EXPECT_EQ(r.code, TavixDbResultCode::TypeMismatch);
    EXPECT_TRUE(StartsWith(r.message, "step: ")) << r.message;
}

TEST_F(Statements, RowsReadBeforeAStepFailure)
{
    Run("INSERT INTO t(x) VALUES(1),(2),(3)");
    // The smallest 64-bit integer has no positive counterpart, so abs() of it is an overflow error
    // in SQLite. The CASE reaches it only for x = 3, after the rows for 1 and 2 have been read.
    const std::string sql = "SELECT CASE WHEN x < 3 THEN x ELSE abs(-9223372036854775807 - 1) END FROM t";
    auto s = Prepare(sql);
    const TavixDbResult prepared = s->Execute({}, out);
    EXPECT_FALSE(prepared.ok);
    EXPECT_TRUE(StartsWith(prepared.message, "step: ")) << prepared.message;
    // A failed run of a prepared statement keeps the rows read so far, so callers must look at the
    // result and not at the row count.
    EXPECT_EQ(out.rows.size(), 2u);

    TavixDbResultSet withParams;
    // The LIMIT is there only to bring in a parameter, which selects the one-statement way of
    // running; 10 is more than the three rows and cuts nothing.
    EXPECT_FALSE(c->ExecuteDirect(sql + " LIMIT ?", {I(10)}, withParams).ok);
    EXPECT_EQ(withParams.rows.size(), 2u);

    // Without parameters the failing statement's rows are dropped and the
    // last successful statement's output stays.
    TavixDbResultSet direct;
    EXPECT_FALSE(c->ExecuteDirect("SELECT 'before' AS b; " + sql, {}, direct).ok);
    ASSERT_EQ(direct.rows.size(), 1u);
    EXPECT_EQ(direct.rows[0]["b"].AsString(), "before");
}

TEST_F(Statements, BindFailureLeavesThePreparedRunsOutputAlone)
{
    auto s = Prepare("SELECT ?");
    ASSERT_TRUE(s->Execute({I(5)}, out).ok);
    const auto columns = out.columns;
    // One placeholder and two values: binding fails before the run starts, so the set keeps the
    // output of the previous run. A direct call with too many parameters clears it instead.
    const TavixDbResult r = s->Execute({I(1), I(2)}, out);
    EXPECT_EQ(r.code, TavixDbResultCode::InvalidArgument);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0][0].AsInt64(), 5);
    EXPECT_EQ(out.columns, columns);
}

TEST_F(Statements, ValuesLongerThanTheLengthLimitAreRefused)
{
    sqlite3* db = tavixdb_internal::SqliteHandleOf(c.get());
    ASSERT_NE(db, nullptr);
    // Lowers the limit for this connection only, so that values of about a thousand bytes are
    // enough to reach it.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1000);

    // The limit itself is still allowed: 1000 bytes pass and 1001 fail, for texts and blobs alike.
    for (const TavixDbValue& atLimit : {T(std::string(1000, 'a')), B(TavixDbBytes(1000, 7))}) {
        ASSERT_TRUE(Direct("SELECT length(?)", {atLimit}).ok);
        EXPECT_EQ(out.rows.at(0)[0].AsInt64(), 1000);
    }
    auto s = Prepare("SELECT ?, length(?)");
    for (const TavixDbValue& tooLong : {T(std::string(1001, 'a')), B(TavixDbBytes(1001, 7))}) {
        // The oversized value comes second, so the number in the message has to be that of the
        // failing parameter and not simply the first.
        const TavixDbResult direct = Direct("SELECT ?, length(?)", {I(0), tooLong});
        EXPECT_FALSE(direct.ok);
        EXPECT_EQ(direct.code, TavixDbResultCode::SqlError);
        EXPECT_EQ(direct.driver, "sqlite");
        EXPECT_EQ(direct.message, "bind parameter 2: string or blob too big");
        // The same prepared statement is used for both values, so its second run also follows one
        // that failed while binding.
        EXPECT_EQ(s->Execute({I(0), tooLong}, out).message, "bind parameter 2: string or blob too big");
    }
}

TEST_F(Statements, ResultSetIsClearedBeforeItIsFilled)
{
    Run("INSERT INTO t(x) VALUES(1)");
    ASSERT_TRUE(Direct("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3").ok);
    ASSERT_EQ(out.rows.size(), 3u);
    ASSERT_TRUE(Direct("SELECT x FROM t").ok);
    // One row and not four: the rows of the previous SELECT are replaced, not added to.
    EXPECT_EQ(out.rows.size(), 1u);
}

} // namespace

// The built-in SQLite driver: opening, error mapping, statements, binding
// and result sets.
#include "Internal.h"

#include <sqlite3.h>

#include <cstdlib>
#include <mutex>
#include <span>

namespace {

using tavixdb_internal::SqliteError;

const char kDriverId[] = "sqlite";

TavixDbResultCode MapSqliteCode(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return TavixDbResultCode::Ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return TavixDbResultCode::Busy;
    case SQLITE_NOTFOUND: return TavixDbResultCode::NotFound;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB: return TavixDbResultCode::CannotOpen;
    case SQLITE_CONSTRAINT: return TavixDbResultCode::Constraint;
    case SQLITE_MISMATCH: return TavixDbResultCode::TypeMismatch;
    case SQLITE_MISUSE: return TavixDbResultCode::Misuse;
    case SQLITE_RANGE: return TavixDbResultCode::InvalidArgument;
    default: return TavixDbResultCode::SqlError;
    }
}

// Binds by position: list index i to parameter i + 1. Texts and blobs go
// through the 64-bit length calls; SQLite refuses one longer than its
// length limit with "string or blob too big". They are bound in place, not
// copied: every caller binds, steps the statement to its end and binds
// afresh (or clears the bindings) before it steps again, all while `params`
// is alive, and SQLite reads bound bytes only while stepping.
// Returns SQLite's code; on a failure `failedIndex` names the parameter.
int BindParamsRc(sqlite3_stmt* stmt, std::span<const TavixDbValue> params, int& failedIndex)
{
    static const unsigned char kEmptyBlob[1] = {0};
    for (std::size_t i = 0; i < params.size(); ++i) {
        const TavixDbValue& v = params[i];
        const int index = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        switch (v.type) {
        case TavixDbValueType::Null: rc = sqlite3_bind_null(stmt, index); break;
        case TavixDbValueType::Bool:
        case TavixDbValueType::Int64: rc = sqlite3_bind_int64(stmt, index, v.IntValue()); break;
        case TavixDbValueType::Double: rc = sqlite3_bind_double(stmt, index, v.DoubleValue()); break;
        case TavixDbValueType::Text: {
            const std::string_view text = v.TextView();
            rc = sqlite3_bind_text64(stmt, index, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
            break;
        }
        case TavixDbValueType::Blob: {
            // A non-null pointer, so an empty blob is a zero-length BLOB, not NULL.
            const std::span<const std::uint8_t> blob = v.BlobView();
            const void* bytes =
                blob.empty() ? static_cast<const void*>(kEmptyBlob) : static_cast<const void*>(blob.data());
            rc = sqlite3_bind_blob64(stmt, index, bytes, blob.size(), SQLITE_STATIC);
            break;
        }
        default: continue;
        }
        if (rc != SQLITE_OK) {
            failedIndex = index;
            return rc;
        }
    }
    return SQLITE_OK;
}

TavixDbResult BindParams(sqlite3* db, sqlite3_stmt* stmt, const std::vector<TavixDbValue>& params)
{
    int index = 0;
    const int rc = BindParamsRc(stmt, params, index);
    if (rc != SQLITE_OK)
        return SqliteError(db, rc, "bind parameter " + std::to_string(index));
    return TavixDbResult{};
}

// A compile that gave no statement. A text of blanks or comments only comes
// back with SQLITE_OK and no handle: a failure of the caller's text, with a
// failure's code (a caller that switches on the code never reads success).
TavixDbResult PrepareFailure(sqlite3* db, int rc)
{
    if (rc == SQLITE_OK)
        return TavixDbResult::Error(TavixDbResultCode::InvalidArgument, "prepare: no statement in the SQL text",
                                    kDriverId);
    return SqliteError(db, rc, "prepare");
}

bool KnownType(TavixDbValueType type)
{
    return static_cast<std::int32_t>(type) >= 0 && static_cast<std::int32_t>(type) <= 5;
}

// Whether BindParams will bind each of the statement's `count` parameters.
bool BindsEveryParameter(int count, std::span<const TavixDbValue> params)
{
    if (params.size() < static_cast<std::size_t>(count))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!KnownType(params[static_cast<std::size_t>(i)].type))
            return false;
    }
    return true;
}

// One column of the current row, typed by its storage class. The value is
// taken once per column (one trip through SQLite's connection mutex); using
// it unprotected is safe because the connection's own mutex is held.
void ReadValue(sqlite3_stmt* stmt, int column, TavixDbValue& v)
{
    sqlite3_value* value = sqlite3_column_value(stmt, column);
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        v.type = TavixDbValueType::Int64;
        v.SetIntValue(sqlite3_value_int64(value));
        break;
    case SQLITE_FLOAT:
        v.type = TavixDbValueType::Double;
        v.SetDoubleValue(sqlite3_value_double(value));
        break;
    case SQLITE_TEXT: {
        v.type = TavixDbValueType::Text;
        const unsigned char* text = sqlite3_value_text(value);
        const int n = sqlite3_value_bytes(value);
        v.SetTextValue(text && n > 0
                           ? std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n))
                           : std::string_view());
        break;
    }
    case SQLITE_BLOB: {
        v.type = TavixDbValueType::Blob;
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
        const int n = sqlite3_value_bytes(value);
        v.SetBlobValue(bytes, bytes && n > 0 ? static_cast<std::size_t>(n) : 0);
        break;
    }
    default: break;
    }
}

// Whether `columns` holds exactly the statement's column names.
bool SameColumns(const TavixDbColumnList& columns, sqlite3_stmt* stmt, int count)
{
    if (columns.size() != static_cast<std::size_t>(count))
        return false;
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        if (columns[static_cast<std::size_t>(i)] != (name ? name : ""))
            return false;
    }
    return true;
}

// Values of scratch space kept between runs on a thread (24 bytes each).
constexpr std::size_t kScratchKeep = std::size_t{1} << 20;

// Appends `rowCount` rows of `width` values from `scratch` to `out`, the
// values moved into one shared block.
void MoveRows(std::vector<TavixDbValue>& scratch, std::size_t rowCount, std::size_t width, TavixDbResultSet& out)
{
    if (rowCount == 0)
        return;
    out.rows.reserve(out.rows.size() + rowCount);
    TavixDbValueAllocator<TavixDbValue> allocator(std::make_shared<TavixDbValueBlock>(rowCount * width));
    TavixDbValue* next = scratch.data();
    for (std::size_t r = 0; r < rowCount; ++r) {
        TavixDbRow& row = out.rows.emplace_back(TavixDbRow{out.columns, TavixDbValueList(allocator)});
        row.values.reserve(width);
        for (std::size_t i = 0; i < width; ++i)
            row.values.push_back(std::move(*next++));
    }
}

// Steps `stmt` to its end, appending its rows of `count` values to `out`;
// returns the last step's code.
[[gnu::noinline]] int ReadRows(sqlite3_stmt* stmt, int count, TavixDbResultSet& out)
{
    // The values are read into this thread's scratch list first; once the rows
    // are counted, the set gets its row list and one block for all values, each
    // allocated once at its final size. The scratch list keeps its capacity for
    // the next run (up to a bound), so a large read neither reallocates as it
    // grows nor hands pages back to the system that the next read faults in.
    thread_local std::vector<TavixDbValue> kept;
    thread_local bool keptInUse = false;
    std::vector<TavixDbValue> own; // a run inside a run (from a callback) reads into its own list
    std::vector<TavixDbValue>& scratch = keptInUse ? own : kept;
    struct ScratchReset {
        std::vector<TavixDbValue>& list;
        bool* inUse;
        ~ScratchReset()
        {
            list.clear();
            if (list.capacity() > kScratchKeep)
                std::vector<TavixDbValue>().swap(list);
            if (inUse)
                *inUse = false;
        }
    } reset{scratch, keptInUse ? nullptr : &keptInUse};
    keptInUse = true;
    const auto width = static_cast<std::size_t>(count);
    std::size_t rowCount = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const std::size_t first = scratch.size();
        scratch.resize(first + width);
        for (int i = 0; i < count; ++i)
            ReadValue(stmt, i, scratch[first + static_cast<std::size_t>(i)]);
        ++rowCount;
    }
    // Rows read before a failing step stay in `out`, as they always have.
    MoveRows(scratch, rowCount, width, out);
    return rc;
}

// A new column list of the statement's `count` names for `out`.
[[gnu::noinline, gnu::cold]] void FreshColumns(sqlite3_stmt* stmt, int count, TavixDbResultSet& out)
{
    auto fresh = std::make_shared<TavixDbColumnList>();
    fresh->reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        fresh->emplace_back(name ? name : "");
    }
    out.columns = std::move(fresh);
}

[[gnu::noinline, gnu::cold]] TavixDbResult StepFailure(sqlite3* db, int rc)
{
    return SqliteError(db, rc, "step");
}

[[gnu::noinline, gnu::cold]] TavixDbResult BindFailure(sqlite3* db, int rc, int index)
{
    return SqliteError(db, rc, "bind parameter " + std::to_string(index));
}

[[gnu::noinline, gnu::cold]] TavixDbResult StatementFinalized()
{
    return TavixDbResult::Error(TavixDbResultCode::Misuse, "statement finalized", kDriverId);
}

// The outcome of a run stepped to its end (its last step gave `rc`), written
// into `result`: SQLite's failure, or the rows it changed and the last id.
inline void EndRun(sqlite3* db, int rc, TavixDbResult& result)
{
    if (rc != SQLITE_DONE) [[unlikely]] {
        result = StepFailure(db, rc);
        return;
    }
    result.affectedRows = sqlite3_changes64(db);
    result.lastInsertId = sqlite3_last_insert_rowid(db);
}

// Steps `stmt` to its end into `out`: one column list shared by the set and
// its rows. On a step failure the rows read so far stay in `out`. The rare
// paths live in functions of their own, so a run of an insert touches little
// code besides SQLite's.
TavixDbResult RunStatement(sqlite3* db, sqlite3_stmt* stmt, TavixDbResultSet& out)
{
    TavixDbResult result; // the one object returned: built in the caller's slot, never moved
    if (!out.rows.empty()) [[unlikely]]
        out.rows.clear();
    const int count = sqlite3_column_count(stmt);
    // A list nobody else refers to that already holds these names is kept;
    // otherwise the run gets a new one.
    if (!out.columns || out.columns.use_count() != 1 ||
        (count == 0 ? !out.columns->empty() : !SameColumns(*out.columns, stmt, count))) [[unlikely]]
        FreshColumns(stmt, count, out);
    // A statement without columns (an insert, update or delete) yields no
    // row: it is stepped to its end without the scratch list.
    int rc;
    if (count == 0) {
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
    } else {
        rc = ReadRows(stmt, count, out);
    }
    EndRun(db, rc, result);
    return result;
}

// The lock of one connection and its statements: SQLite's own mutex of the
// handle (opened with FULLMUTEX, a recursive one), so every SQLite call made
// while it is held enters it again without another atomic operation; a
// plain mutex when SQLite keeps none.
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3* db) : sqlite_(sqlite3_db_mutex(db)) { }
    void lock()
    {
        if (sqlite_)
            sqlite3_mutex_enter(sqlite_);
        else
            own_.lock();
    }
    void unlock()
    {
        if (sqlite_)
            sqlite3_mutex_leave(sqlite_);
        else
            own_.unlock();
    }

private:
    sqlite3_mutex* const sqlite_;
    std::mutex own_;
};

using ConnectionGuard = std::lock_guard<ConnectionLock>;

class SqliteConnection;

class SqliteStatement final : public ITavixDbStatement, public tavixdb_internal::ValuesStatement {
public:
    SqliteStatement(SqliteConnection* connection, sqlite3_stmt* stmt)
        : connection_(connection), stmt_(stmt), parameterCount_(sqlite3_bind_parameter_count(stmt))
    { }
    ~SqliteStatement() override;
    TavixDbResult Execute(const std::vector<TavixDbValue>& params, TavixDbResultSet& out) override
    {
        return ExecuteValues(params, out);
    }
    TavixDbResult ExecuteValues(std::span<const TavixDbValue> params, TavixDbResultSet& out) override;
    TavixDbResult RunValues(std::span<const TavixDbValue> params) override;

private:
    // Resets the statement and binds `params`, with the connection locked;
    // parameters this run does not bind are NULL, not the last run's.
    // SQLite's code; on a failure `failedIndex` names the parameter.
    int Rebind(std::span<const TavixDbValue> params, int& failedIndex)
    {
        sqlite3_reset(stmt_);
        if (!BindsEveryParameter(parameterCount_, params)) [[unlikely]]
            sqlite3_clear_bindings(stmt_);
        return BindParamsRc(stmt_, params, failedIndex);
    }

    SqliteConnection* connection_;
    sqlite3_stmt* stmt_;
    const int parameterCount_; // fixed when the statement is compiled
};

class SqliteConnection final : public ITavixDbConnection {
public:
    explicit SqliteConnection(sqlite3* db) : db(db), mutex(db) { }
    // Destroyed only when nothing runs on it; the _v2 close also defers the
    // close until the handle's last statement is finalized.
    ~SqliteConnection() override { sqlite3_close_v2(db); }

    std::string DriverName() const override { return kDriverId; }

    std::unique_ptr<ITavixDbStatement> Prepare(const std::string& sql, TavixDbResult& result) override
    {
        ConnectionGuard lock(mutex);
        sqlite3_stmt* handle = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &handle, nullptr);
        if (rc == SQLITE_OK && handle) {
            result = TavixDbResult{};
            return std::make_unique<SqliteStatement>(this, handle);
        }
        result = PrepareFailure(db, rc);
        sqlite3_finalize(handle);
        return nullptr;
    }

    TavixDbResult ExecuteDirect(const std::string& sql, const std::vector<TavixDbValue>& params,
                                TavixDbResultSet& out) override
    {
        ConnectionGuard lock(mutex);
        return ExecuteDirectLocked(sql, params, out);
    }

    // COMMIT, and when it fails while SQLite is still inside the transaction,
    // ROLLBACK under the same lock, so the connection is not left in a
    // transaction nobody can end. The COMMIT's failure is returned.
    TavixDbResult Commit()
    {
        ConnectionGuard lock(mutex);
        TavixDbResultSet discarded;
        const TavixDbResult result = ExecuteDirectLocked("COMMIT", {}, discarded);
        if (!result.ok && sqlite3_get_autocommit(db) == 0) {
            TavixDbResultSet ignored;
            ExecuteDirectLocked("ROLLBACK", {}, ignored);
        }
        return result;
    }

    sqlite3* const db;
    ConnectionLock mutex; // serialises every use of `db` by this connection and its statements

private:
    TavixDbResult ExecuteDirectLocked(const std::string& sql, const std::vector<TavixDbValue>& params,
                                      TavixDbResultSet& out)
    {
        out.rows.clear();
        if (params.empty())
            return RunAll(sql, out);

        // With parameters only the first statement of the text runs.
        sqlite3_stmt* handle = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &handle, nullptr);
        if (rc != SQLITE_OK || !handle) {
            TavixDbResult failed = PrepareFailure(db, rc);
            sqlite3_finalize(handle);
            return failed;
        }
        TavixDbResult result = BindParams(db, handle, params);
        if (result.ok)
            result = RunStatement(db, handle, out);
        sqlite3_finalize(handle);
        return result;
    }

    // Every statement of the text in turn; `out` keeps the output of the last
    // one that succeeded, the result its counters.
    TavixDbResult RunAll(const std::string& sql, TavixDbResultSet& out)
    {
        TavixDbResult running;
        const char* position = sql.c_str();
        while (*position != '\0') {
            sqlite3_stmt* handle = nullptr;
            const char* next = nullptr;
            const int rc = sqlite3_prepare_v2(db, position, -1, &handle, &next);
            if (rc != SQLITE_OK)
                return SqliteError(db, rc, "prepare");
            if (!handle) {
                position = next;
                continue;
            }
            TavixDbResultSet own;
            const TavixDbResult step = RunStatement(db, handle, own);
            sqlite3_finalize(handle);
            if (!step.ok)
                return step;
            out = std::move(own);
            running.affectedRows = step.affectedRows;
            running.lastInsertId = step.lastInsertId;
            position = next;
        }
        return running;
    }
};

SqliteStatement::~SqliteStatement()
{
    // Finalizing may copy the statement's last error into the connection;
    // the lock keeps that from landing in another statement's message.
    ConnectionGuard lock(connection_->mutex);
    sqlite3_finalize(stmt_);
}

TavixDbResult SqliteStatement::ExecuteValues(std::span<const TavixDbValue> params, TavixDbResultSet& out)
{
    if (!stmt_ || !connection_) [[unlikely]]
        return StatementFinalized();
    ConnectionGuard lock(connection_->mutex);
    int index = 0;
    const int rc = Rebind(params, index);
    if (rc != SQLITE_OK) [[unlikely]]
        return BindFailure(connection_->db, rc, index);
    return RunStatement(connection_->db, stmt_, out);
}

TavixDbResult SqliteStatement::RunValues(std::span<const TavixDbValue> params)
{
    TavixDbResult result; // the one object returned: built in the caller's slot, never moved
    if (!stmt_ || !connection_) [[unlikely]] {
        result = StatementFinalized();
        return result;
    }
    sqlite3* const db = connection_->db;
    ConnectionGuard lock(connection_->mutex);
    int index = 0;
    const int bound = Rebind(params, index);
    if (bound != SQLITE_OK) [[unlikely]] {
        result = BindFailure(db, bound, index);
        return result;
    }
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    EndRun(db, rc, result);
    return result;
}

class SqliteDriver final : public ITavixDbDriverPlugin {
public:
    std::string GetName() const override { return "TavixDatabase SQLite driver"; }

    std::vector<std::string> GetDriverIds() const override { return {"sqlite", "sqlite3"}; }

    std::unique_ptr<ITavixDbConnection> Open(const TavixDbConnectionConfig& config, TavixDbResult& result) override
    {
        std::string name;
        if (config.database.empty())
            name = ":memory:";
        else if (config.database == ":memory:")
            name = config.database;
        else
            name = tavixdb_internal::ExpandUserPath(config.database);

        const int flags = config.readOnly ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX)
                                          : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            result = SqliteError(db, rc, "open '" + name + "'");
            if (db)
                sqlite3_close_v2(db);
            return nullptr;
        }
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
        result = TavixDbResult{};
        return std::make_unique<SqliteConnection>(db);
    }
};

} // namespace

namespace tavixdb_internal {

ITavixDbDriverPlugin* BuiltinSqliteDriver()
{
    static SqliteDriver driver;
    static std::once_flag registered;
    std::call_once(registered, [] { TavixDatabase_RegisterDriver(&driver); });
    return &driver;
}

std::string ExpandUserPath(const std::string& path)
{
    if (path.empty() || path[0] != '~')
        return path;
    const char* home = std::getenv("HOME");
    if (!home || *home == '\0')
        return path;
    if (path.size() == 1)
        return home;
    if (path[1] == '/')
        return home + path.substr(1);
    return path;
}

TavixDbResult SqliteError(sqlite3* db, int rc, const std::string& context)
{
    std::string message = context;
    if (db) {
        const char* text = sqlite3_errmsg(db);
        if (text && *text) {
            message += ": ";
            message += text;
        }
    }
    return TavixDbResult::Error(MapSqliteCode(rc), message, kDriverId);
}

TavixDbResult CommitTransaction(ITavixDbConnection& connection)
{
    if (auto* sqlite = dynamic_cast<SqliteConnection*>(&connection))
        return sqlite->Commit();
    TavixDbResultSet discarded;
    return connection.ExecuteDirect("COMMIT", {}, discarded);
}

sqlite3* SqliteHandleOf(ITavixDbConnection* connection)
{
    auto* sqlite = dynamic_cast<SqliteConnection*>(connection);
    return sqlite ? sqlite->db : nullptr;
}

} // namespace tavixdb_internal

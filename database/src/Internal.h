// Shared internals of the database layer.
#pragma once

#include "TavixDb.h"

#include <memory>
#include <mutex>
#include <span>
#include <string>

struct sqlite3;

namespace tavixdb_internal {

// One registration of a named connection. Shared by the registry, prepared
// statements, open transactions and running calls; the last holder closes
// the connection.
struct ConnEntry {
    TavixDbConnectionConfig config;
    std::unique_ptr<ITavixDbConnection> connection; // guarded by `mutex`
    std::mutex mutex;
};

using ConnEntryRef = std::shared_ptr<ConnEntry>;

// A connection together with the reference that keeps it open while a call
// uses it.
struct HeldConnection {
    ConnEntryRef entry;
    ITavixDbConnection* connection = nullptr;
};

// A statement that binds its parameters from any run of values, so a caller
// holding them in an array needs no list on the heap (the built-in driver's).
class ValuesStatement {
public:
    virtual TavixDbResult ExecuteValues(std::span<const TavixDbValue> params, TavixDbResultSet& out) = 0;
    // The same run for its effect only: its rows are stepped over, not read.
    // The result (failures, counters) is the one ExecuteValues would give.
    virtual TavixDbResult RunValues(std::span<const TavixDbValue> params) = 0;

protected:
    ~ValuesStatement() = default;
};

ConnEntryRef FindEntry(const std::string& name);
// The entry's connection, opened on first use; null with the failure in `result`.
ITavixDbConnection* OpenEntry(ConnEntry& entry, TavixDbResult& result);
// FindEntry then OpenEntry; an empty `connection` with the failure in `result`.
HeldConnection Resolve(const std::string& name, TavixDbResult& result);

TavixDbResult UnknownConnection(const std::string& name);

// The calling thread's scratch set for output nobody reads.
struct DiscardSlot {
    TavixDbResultSet rows;
    bool inUse = false;
};

DiscardSlot& ThisThreadsDiscardSlot();

// Runs `run(TavixDbResultSet&)` for a statement whose rows are discarded.
// The set is a per-thread scratch set reused from call to call, so running
// a statement for its effect allocates nothing for its output; a nested call
// on the same thread gets a set of its own.
template <class Run> TavixDbResult WithDiscardedRows(Run&& run)
{
    DiscardSlot& mine = ThisThreadsDiscardSlot();
    if (mine.inUse) {
        TavixDbResultSet own;
        return run(own);
    }
    struct Release {
        DiscardSlot& slot;
        ~Release()
        {
            if (!slot.rows.rows.empty())
                slot.rows.rows = {};
            slot.inUse = false;
        }
    } release{mine};
    mine.inUse = true;
    return run(mine.rows);
}

// Ends a transaction with "COMMIT" or "ROLLBACK" and frees its handle.
TavixDbResult FinishTx(std::uint64_t handle, const std::string& text);

// The built-in SQLite driver, registered on the first call.
ITavixDbDriverPlugin* BuiltinSqliteDriver();
// A leading "~" or "~/" replaced by HOME.
std::string ExpandUserPath(const std::string& path);

// Runs COMMIT on `connection`. When the built-in driver's COMMIT fails and
// SQLite is still inside the transaction, the transaction is rolled back
// before the connection is let go, so it is not left open for later calls.
TavixDbResult CommitTransaction(ITavixDbConnection& connection);

// The failure record for an SQLite return code (low 8 bits mapped), with
// `context` and SQLite's message for `db`.
TavixDbResult SqliteError(sqlite3* db, int rc, const std::string& context);
// The SQLite handle of a built-in connection, or null for other drivers.
sqlite3* SqliteHandleOf(ITavixDbConnection* connection);

} // namespace tavixdb_internal

// Prepared statements and transactions, addressed by handles drawn from one
// counter and kept in two tables under one mutex; each thread also keeps the
// statement it found last, so a loop over one statement takes no table lock.
#include "Internal.h"

#include <atomic>
#include <map>
#include <mutex>
#include <span>
#include <utility>

namespace {

using tavixdb_internal::ConnEntryRef;
using tavixdb_internal::HeldConnection;

std::atomic<std::uint64_t> g_nextHandle{1};

// A statement and the connection entry it was prepared on. Shared by the
// table and every run in progress, so a finalize while another thread runs
// the statement only drops the table's reference; the last holder destroys
// the statement and then lets go of the entry.
struct PreparedEntry {
    ConnEntryRef entry;
    std::unique_ptr<ITavixDbStatement> statement;
    // The same statement when its driver binds from any run of values.
    tavixdb_internal::ValuesStatement* values = nullptr;
    // Set by the finalize, before the table lets go of it.
    std::atomic<bool> finalized{false};

    ~PreparedEntry() { statement.reset(); }
};

using PreparedRef = std::shared_ptr<PreparedEntry>;

struct TxEntry {
    ConnEntryRef entry;
    ITavixDbConnection* connection = nullptr;
    bool finished = false;
};

std::map<std::uint64_t, PreparedRef>& PreparedTable()
{
    static std::map<std::uint64_t, PreparedRef> table;
    return table;
}

std::map<std::uint64_t, TxEntry>& TxTable()
{
    static std::map<std::uint64_t, TxEntry> table;
    return table;
}

// Guards both tables; held only for a lookup, insertion, marking or
// erasure. What an erasure releases is released after unlocking.
std::mutex& HandleMutex()
{
    static std::mutex mutex;
    return mutex;
}

[[gnu::noinline, gnu::cold]] TavixDbResult InvalidStatementHandle()
{
    return TavixDbResult::Error(TavixDbResultCode::InvalidArgument, "invalid prepared-statement handle");
}

TavixDbResult InvalidTxHandle()
{
    return TavixDbResult::Error(TavixDbResultCode::InvalidArgument, "invalid or finished transaction handle");
}

std::uint64_t DrawHandle()
{
    return g_nextHandle.fetch_add(1);
}

PreparedRef FindInTable(std::uint64_t handle)
{
    std::lock_guard<std::mutex> lock(HandleMutex());
    const auto& table = PreparedTable();
    const auto it = table.find(handle);
    return it == table.end() ? nullptr : it->second;
}

// The statement this thread found last, so that a loop over one statement
// skips the table and its lock. Handles are never reused; a run still in
// progress elsewhere may keep a finalized statement alive, so its flag is
// checked too.
struct LastFound {
    std::uint64_t handle = 0;
    std::weak_ptr<PreparedEntry> prepared;
};

PreparedRef FindPrepared(std::uint64_t handle)
{
    [[gnu::tls_model("initial-exec")]] thread_local LastFound last;
    if (last.handle == handle) [[likely]] {
        PreparedRef found = last.prepared.lock();
        if (found && !found->finalized.load(std::memory_order_acquire))
            return found;
    }
    PreparedRef found = FindInTable(handle);
    if (found) {
        last.handle = handle;
        last.prepared = found;
    }
    return found;
}

// A statement whose driver takes its values only as a list.
[[gnu::noinline]] TavixDbResult ExecuteAsList(ITavixDbStatement& statement, std::initializer_list<TavixDbValue> params,
                                              TavixDbResultSet& out)
{
    return statement.Execute(std::vector<TavixDbValue>(params), out);
}

[[gnu::noinline]] TavixDbResult ExecuteAsList(ITavixDbStatement& statement, const std::vector<TavixDbValue>& params,
                                              TavixDbResultSet& out)
{
    return statement.Execute(params, out);
}

// `params` is a std::vector or a std::initializer_list of values.
template <class Params>
TavixDbResult ExecutePreparedImpl(std::uint64_t handle, const Params& params, TavixDbResultSet& out)
{
    const PreparedRef prepared = FindPrepared(handle);
    if (!prepared) [[unlikely]]
        return InvalidStatementHandle();
    if (prepared->values) [[likely]]
        return prepared->values->ExecuteValues(std::span<const TavixDbValue>(params.begin(), params.size()), out);
    return ExecuteAsList(*prepared->statement, params, out);
}

// The same for a run whose rows nobody reads: a driver that binds from any
// run of values steps over them without a result set.
template <class Params> TavixDbResult RunPreparedImpl(std::uint64_t handle, const Params& params)
{
    const PreparedRef prepared = FindPrepared(handle);
    if (!prepared) [[unlikely]]
        return InvalidStatementHandle();
    if (prepared->values) [[likely]]
        return prepared->values->RunValues(std::span<const TavixDbValue>(params.begin(), params.size()));
    return tavixdb_internal::WithDiscardedRows(
        [&](TavixDbResultSet& discarded) { return ExecuteAsList(*prepared->statement, params, discarded); });
}

// The connection of an open transaction, with a reference to its entry held
// for the caller's statement; an empty connection with the failure in
// `result` for an unknown or finishing handle.
HeldConnection TxConn(std::uint64_t handle, TavixDbResult& result)
{
    HeldConnection held;
    std::lock_guard<std::mutex> lock(HandleMutex());
    const auto& table = TxTable();
    const auto it = table.find(handle);
    if (it == table.end() || it->second.finished) {
        result = InvalidTxHandle();
        return held;
    }
    held.entry = it->second.entry;
    held.connection = it->second.connection;
    return held;
}

} // namespace

std::uint64_t TavixDb_Prepare(const std::string& name, const std::string& sql, TavixDbResult* result)
{
    TavixDbResult working;
    const ConnEntryRef entry = tavixdb_internal::FindEntry(name);
    if (!entry) {
        if (result)
            *result = tavixdb_internal::UnknownConnection(name);
        return 0;
    }
    ITavixDbConnection* connection = tavixdb_internal::OpenEntry(*entry, working);
    if (!connection) {
        if (result)
            *result = working;
        return 0;
    }
    std::unique_ptr<ITavixDbStatement> statement = connection->Prepare(sql, working);
    if (!statement) {
        if (result)
            *result = working;
        return 0;
    }
    auto prepared = std::make_shared<PreparedEntry>();
    prepared->entry = entry;
    prepared->values = dynamic_cast<tavixdb_internal::ValuesStatement*>(statement.get());
    prepared->statement = std::move(statement);
    const std::uint64_t handle = DrawHandle();
    {
        std::lock_guard<std::mutex> lock(HandleMutex());
        PreparedTable().emplace(handle, std::move(prepared));
    }
    if (result)
        *result = TavixDbResult{};
    return handle;
}

TavixDbResult TavixDb_QueryPrepared(std::uint64_t handle, const std::vector<TavixDbValue>& params,
                                    TavixDbResultSet& out)
{
    return ExecutePreparedImpl(handle, params, out);
}

TavixDbResult TavixDb_ExecPrepared(std::uint64_t handle, const std::vector<TavixDbValue>& params)
{
    return RunPreparedImpl(handle, params);
}

TavixDbResult TavixDb_QueryPrepared(std::uint64_t handle, std::initializer_list<TavixDbValue> params,
                                    TavixDbResultSet& out)
{
    return ExecutePreparedImpl(handle, params, out);
}

TavixDbResult TavixDb_ExecPrepared(std::uint64_t handle, std::initializer_list<TavixDbValue> params)
{
    return RunPreparedImpl(handle, params);
}

TavixDbResult TavixDb_Finalize(std::uint64_t handle)
{
    PreparedRef removed;
    {
        std::lock_guard<std::mutex> lock(HandleMutex());
        auto& table = PreparedTable();
        const auto it = table.find(handle);
        if (it == table.end())
            return InvalidStatementHandle();
        removed = std::move(it->second);
        table.erase(it);
    }
    removed->finalized.store(true, std::memory_order_release);
    // The statement is released here, or by the last run still using it.
    return TavixDbResult{};
}

std::uint64_t TavixDb_Begin(const std::string& name, TavixDbResult* result)
{
    TavixDbResult working;
    const HeldConnection held = tavixdb_internal::Resolve(name, working);
    if (!held.connection) {
        if (result)
            *result = working;
        return 0;
    }
    const TavixDbResult begun = tavixdb_internal::WithDiscardedRows(
        [&](TavixDbResultSet& discarded) { return held.connection->ExecuteDirect("BEGIN IMMEDIATE", {}, discarded); });
    if (!begun.ok) {
        if (result)
            *result = begun;
        return 0;
    }
    const std::uint64_t handle = DrawHandle();
    {
        std::lock_guard<std::mutex> lock(HandleMutex());
        TxTable().emplace(handle, TxEntry{held.entry, held.connection, false});
    }
    if (result)
        *result = TavixDbResult{};
    return handle;
}

TavixDbResult TavixDb_QueryInTx(std::uint64_t handle, const std::string& sql, const std::vector<TavixDbValue>& params,
                                TavixDbResultSet& out)
{
    TavixDbResult result;
    const HeldConnection held = TxConn(handle, result);
    if (!held.connection)
        return result;
    return held.connection->ExecuteDirect(sql, params, out);
}

TavixDbResult TavixDb_ExecInTx(std::uint64_t handle, const std::string& sql, const std::vector<TavixDbValue>& params)
{
    return tavixdb_internal::WithDiscardedRows(
        [&](TavixDbResultSet& discarded) { return TavixDb_QueryInTx(handle, sql, params, discarded); });
}

TavixDbResult TavixDb_Commit(std::uint64_t handle)
{
    return tavixdb_internal::FinishTx(handle, "COMMIT");
}

TavixDbResult TavixDb_Rollback(std::uint64_t handle)
{
    return tavixdb_internal::FinishTx(handle, "ROLLBACK");
}

TavixDbResult tavixdb_internal::FinishTx(std::uint64_t handle, const std::string& text)
{
    HeldConnection held;
    {
        std::lock_guard<std::mutex> lock(HandleMutex());
        auto& table = TxTable();
        const auto it = table.find(handle);
        if (it == table.end() || it->second.finished)
            return InvalidTxHandle();
        it->second.finished = true;
        held.entry = it->second.entry;
        held.connection = it->second.connection;
    }
    TavixDbResult result;
    if (text == "COMMIT") {
        result = CommitTransaction(*held.connection);
    } else {
        result = WithDiscardedRows(
            [&](TavixDbResultSet& discarded) { return held.connection->ExecuteDirect(text, {}, discarded); });
    }
    ConnEntryRef removed;
    {
        std::lock_guard<std::mutex> lock(HandleMutex());
        auto& table = TxTable();
        const auto it = table.find(handle);
        if (it != table.end()) {
            removed = std::move(it->second.entry);
            table.erase(it);
        }
    }
    return result;
}

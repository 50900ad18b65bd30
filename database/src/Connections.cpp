// Named connections and direct statements.
#include "Internal.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

using tavixdb_internal::ConnEntry;
using tavixdb_internal::ConnEntryRef;

std::map<std::string, ConnEntryRef>& Registry()
{
    // Built on first call, so a connection can be registered even while other static objects are
    // still being constructed.
    static std::map<std::string, ConnEntryRef> registry;
    return registry;
}

// Held only for a lookup, insertion or erasure. Entries dropped from the
// registry are released after it is unlocked, so closing a connection never
// happens under it.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

TavixDbResult NoDriver(const std::string& id)
{
    return TavixDbResult::Error(TavixDbResultCode::NoDriver, "no driver registered for '" + id + "'");
}

} // namespace

namespace tavixdb_internal {

// Each thread gets its own slot, so using it needs no lock. The reference must not outlive the
// calling thread.
DiscardSlot& ThisThreadsDiscardSlot()
{
    // Initial-exec: reached without a call into the dynamic loader.
    [[gnu::tls_model("initial-exec")]] thread_local DiscardSlot slot;
    return slot;
}

TavixDbResult UnknownConnection(const std::string& name)
{
    return TavixDbResult::Error(TavixDbResultCode::UnknownConnection, "no connection named '" + name + "'");
}

// The reference is copied while the registry is locked, so the entry outlives a close or
// replacement by another thread. An unknown name gives an empty reference.
ConnEntryRef FindEntry(const std::string& name)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    const auto& registry = Registry();
    const auto it = registry.find(name);
    return it == registry.end() ? ConnEntryRef() : it->second;
}

// Opens the connection on first use. The entry's own mutex is held throughout, so of two threads
// arriving together one opens and the other waits, then gets the same connection. The returned
// pointer is not owning: the caller must keep its reference to the entry while using it.
ITavixDbConnection* OpenEntry(ConnEntry& entry, TavixDbResult& result)
{
    std::lock_guard<std::mutex> lock(entry.mutex);
    if (entry.connection)
        return entry.connection.get();
    BuiltinSqliteDriver();
    ITavixDbDriverPlugin* driver = TavixDatabase_GetDriver(entry.config.driver);
    if (!driver) {
        result = NoDriver(entry.config.driver);
        return nullptr;
    }
    // A failed open leaves the entry without a connection, so the next call tries again.
    entry.connection = driver->Open(entry.config, result);
    return entry.connection.get();
}

// The registry is already unlocked when the entry's mutex is taken, so a slow open doesn't hold up
// lookups of other names. After a failed open `entry` is set but `connection` is null, so callers
// must test `connection`.
HeldConnection Resolve(const std::string& name, TavixDbResult& result)
{
    HeldConnection held;
    held.entry = FindEntry(name);
    if (!held.entry) {
        result = UnknownConnection(name);
        return held;
    }
    held.connection = OpenEntry(*held.entry, result);
    return held;
}

} // namespace tavixdb_internal

using namespace tavixdb_internal;

// Checks the settings and the driver id but opens nothing; a database that cannot be opened shows
// up on first use. A name already registered gets a new, unopened entry.
TavixDbResult TavixDb_RegisterConnection(const TavixDbConnectionConfig& config)
{
    if (config.name.empty())
        return TavixDbResult::Error(TavixDbResultCode::InvalidArgument, "connection name must not be empty");
    if (config.driver.empty())
        return TavixDbResult::Error(TavixDbResultCode::InvalidArgument, "connection driver must not be empty");
    BuiltinSqliteDriver();
    if (!TavixDatabase_GetDriver(config.driver))
        return NoDriver(config.driver);

    auto entry = std::make_shared<ConnEntry>();
    entry->config = config;
    ConnEntryRef replaced;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        // A new name creates an empty slot here, filled before the lock is released, so no lookup
        // sees it empty.
        ConnEntryRef& slot = Registry()[config.name];
        replaced = std::move(slot);
        slot = std::move(entry);
    }
    // `replaced` goes here, outside the lock; its connection closes when
    // nothing else holds it.
    return TavixDbResult{};
}

TavixDbResult TavixDb_OpenConnection(const std::string& name)
{
    TavixDbResult result;
    const HeldConnection held = Resolve(name, result);
    if (!held.connection)
        return result;
    return TavixDbResult{};
}

bool TavixDb_HasConnection(const std::string& name)
{
    return FindEntry(name) != nullptr;
}

// Only the name goes at once. Prepared statements, open transactions and running queries hold the
// entry too, and the connection closes when the last of them lets go.
TavixDbResult TavixDb_CloseConnection(const std::string& name)
{
    // Declared outside the locked block so that its release comes after the unlock.
    ConnEntryRef removed;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto& registry = Registry();
        const auto it = registry.find(name);
        if (it == registry.end())
            return UnknownConnection(name);
        removed = std::move(it->second);
        registry.erase(it);
    }
    return TavixDbResult{};
}

TavixDbResult TavixDb_GetConnectionInfo(const std::string& name, TavixDbConnectionInfo& info)
{
    const ConnEntryRef entry = FindEntry(name);
    if (!entry)
        return UnknownConnection(name);
    info.name = entry->config.name;
    info.driver = entry->config.driver;
    info.database = entry->config.database;
    info.readOnly = entry->config.readOnly;
    // `config` is set before the entry is published and read without this lock; `connection` is
    // filled in later by OpenEntry, so it needs it. The call waits out an open in progress.
    std::lock_guard<std::mutex> lock(entry->mutex);
    info.connected = entry->connection != nullptr;
    return TavixDbResult{};
}

TavixDbResult TavixDb_Query(const std::string& name, const std::string& sql, const std::vector<TavixDbValue>& params,
                            TavixDbResultSet& out)
{
    TavixDbResult result;
    // `held` keeps the entry, and so the connection, alive until the statement has run, even if
    // the name is closed meanwhile.
    const HeldConnection held = Resolve(name, result);
    if (!held.connection)
        return result;
    return held.connection->ExecuteDirect(sql, params, out);
}

TavixDbResult TavixDb_Query(const std::string& name, const std::string& sql, TavixDbResultSet& out)
{
    return TavixDb_Query(name, sql, {}, out);
}

TavixDbResult TavixDb_Exec(const std::string& name, const std::string& sql, const std::vector<TavixDbValue>& params)
{
    return WithDiscardedRows([&](TavixDbResultSet& discarded) { return TavixDb_Query(name, sql, params, discarded); });
}

// Process-wide registry from driver id to driver.
#include "Internal.h"

#include <map>
#include <mutex>

namespace {

std::map<std::string, ITavixDbDriverPlugin*>& DriverRegistry()
{
    static std::map<std::string, ITavixDbDriverPlugin*> registry;
    return registry;
}

// Innermost lock of the layer: nothing else is locked while it is held.
std::mutex& DriverMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

// Two passes under one lock make this all or nothing: with ids "a" and "b" where "b" is taken, the
// first pass returns false and "a" stays unregistered. An id repeated within the driver's own list
// is simply entered once.
bool TavixDatabase_RegisterDriver(ITavixDbDriverPlugin* driver)
{
    if (!driver)
        return false;
    std::lock_guard<std::mutex> lock(DriverMutex());
    const std::vector<std::string> ids = driver->GetDriverIds();
    auto& registry = DriverRegistry();
    for (const std::string& id : ids) {
        if (registry.count(id) != 0)
            return false;
    }
    for (const std::string& id : ids)
        registry.emplace(id, driver);
    return true;
}

// The pointer stays usable after the unlock because registered drivers live until the process
// ends.
ITavixDbDriverPlugin* TavixDatabase_GetDriver(const std::string& id)
{
    std::lock_guard<std::mutex> lock(DriverMutex());
    const auto& registry = DriverRegistry();
    const auto it = registry.find(id);
    return it == registry.end() ? nullptr : it->second;
}

std::vector<std::string> TavixDatabase_GetSupportedDrivers()
{
    // Must come before the lock: registering a driver takes the same non-recursive mutex.
    tavixdb_internal::BuiltinSqliteDriver();
    std::lock_guard<std::mutex> lock(DriverMutex());
    std::vector<std::string> ids;
    for (const auto& [id, driver] : DriverRegistry())
        ids.push_back(id);
    return ids;
}

std::string TavixDatabase_GetVersion()
{
    return "0.1.0";
}

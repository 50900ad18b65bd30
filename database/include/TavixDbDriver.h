// TavixDb driver interfaces and the process-wide driver registry.
#pragma once

#include "TavixDbExport.h"

#include "TavixDbTypes.h"

#include <memory>
#include <string>
#include <vector>

// A prepared statement. Destroyed by its owner before the connection it was
// prepared on, and never while it runs.
class TAVIXDB_API ITavixDbStatement {
public:
    virtual ~ITavixDbStatement() = default;
    // Runs the statement with `params` bound in order and fills `out`.
    virtual TavixDbResult Execute(const std::vector<TavixDbValue>& params, TavixDbResultSet& out) = 0;
};

// An open connection; its destructor closes it.
class TAVIXDB_API ITavixDbConnection {
public:
    virtual ~ITavixDbConnection() = default;
    virtual std::string DriverName() const = 0;
    // Empty on failure, with the failure written into `result`.
    virtual std::unique_ptr<ITavixDbStatement> Prepare(const std::string& sql, TavixDbResult& result) = 0;
    virtual TavixDbResult ExecuteDirect(const std::string& sql, const std::vector<TavixDbValue>& params,
                                        TavixDbResultSet& out) = 0;
};

// A driver serving one or more driver ids. Registered drivers are never
// unregistered and must live until the process ends.
class TAVIXDB_API ITavixDbDriverPlugin {
public:
    virtual ~ITavixDbDriverPlugin() = default;
    virtual std::string GetName() const = 0;
    // Called with the registry locked: must not call the registry functions.
    virtual std::vector<std::string> GetDriverIds() const = 0;
    // Empty on failure, with the failure (and the driver's id) written into
    // `result`.
    virtual std::unique_ptr<ITavixDbConnection> Open(const TavixDbConnectionConfig& config, TavixDbResult& result) = 0;
};

// Registers every id of `driver`; false for null or when one of its ids is
// taken already (nothing is registered then). The driver is not owned.
TAVIXDB_API bool TavixDatabase_RegisterDriver(ITavixDbDriverPlugin* driver);
// The driver registered under exactly `id`, or null.
TAVIXDB_API ITavixDbDriverPlugin* TavixDatabase_GetDriver(const std::string& id);
// Every registered id in ascending byte order (the built-in ids included).
TAVIXDB_API std::vector<std::string> TavixDatabase_GetSupportedDrivers();
TAVIXDB_API std::string TavixDatabase_GetVersion();

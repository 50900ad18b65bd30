// TavixDb: named connections, direct and prepared statements, transactions
// and schema migrations over driver plug-ins, with a built-in SQLite driver.
// Every function may be called from any thread.
#pragma once

#include "TavixDbExport.h"

#include "TavixDbDriver.h"
#include "TavixDbTypes.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Named connections. Registering opens nothing; the first operation that
// needs the connection opens it.
TAVIXDB_API TavixDbResult TavixDb_RegisterConnection(const TavixDbConnectionConfig& config);
TAVIXDB_API TavixDbResult TavixDb_OpenConnection(const std::string& name);
TAVIXDB_API bool TavixDb_HasConnection(const std::string& name);
// Removes the name; work still running on its connection finishes on it.
TAVIXDB_API TavixDbResult TavixDb_CloseConnection(const std::string& name);
TAVIXDB_API TavixDbResult TavixDb_GetConnectionInfo(const std::string& name, TavixDbConnectionInfo& info);

// Direct statements. With the built-in driver, every statement of the text
// runs when `params` is empty, only the first one otherwise.
TAVIXDB_API TavixDbResult TavixDb_Query(const std::string& name, const std::string& sql,
                                        const std::vector<TavixDbValue>& params, TavixDbResultSet& out);
TAVIXDB_API TavixDbResult TavixDb_Query(const std::string& name, const std::string& sql, TavixDbResultSet& out);
TAVIXDB_API TavixDbResult TavixDb_Exec(const std::string& name, const std::string& sql,
                                       const std::vector<TavixDbValue>& params = {});

// Prepared statements, addressed by handle (0 means failure; `result` may
// be null).
TAVIXDB_API std::uint64_t TavixDb_Prepare(const std::string& name, const std::string& sql,
                                          TavixDbResult* result = nullptr);
TAVIXDB_API TavixDbResult TavixDb_QueryPrepared(std::uint64_t handle, const std::vector<TavixDbValue>& params,
                                                TavixDbResultSet& out);
TAVIXDB_API TavixDbResult TavixDb_ExecPrepared(std::uint64_t handle, const std::vector<TavixDbValue>& params = {});
// The same with the values written in the call, TavixDb_ExecPrepared(h, {a, b}):
// they are bound where they are, without a list built on the heap.
TAVIXDB_API TavixDbResult TavixDb_QueryPrepared(std::uint64_t handle, std::initializer_list<TavixDbValue> params,
                                                TavixDbResultSet& out);
TAVIXDB_API TavixDbResult TavixDb_ExecPrepared(std::uint64_t handle, std::initializer_list<TavixDbValue> params);
TAVIXDB_API TavixDbResult TavixDb_Finalize(std::uint64_t handle);

// Transactions ("BEGIN IMMEDIATE"), addressed by handle. A transaction
// belongs to its connection: whatever runs on that connection meanwhile is
// part of it.
TAVIXDB_API std::uint64_t TavixDb_Begin(const std::string& name, TavixDbResult* result = nullptr);
TAVIXDB_API TavixDbResult TavixDb_QueryInTx(std::uint64_t handle, const std::string& sql,
                                            const std::vector<TavixDbValue>& params, TavixDbResultSet& out);
TAVIXDB_API TavixDbResult TavixDb_ExecInTx(std::uint64_t handle, const std::string& sql,
                                           const std::vector<TavixDbValue>& params = {});
TAVIXDB_API TavixDbResult TavixDb_Commit(std::uint64_t handle);
TAVIXDB_API TavixDbResult TavixDb_Rollback(std::uint64_t handle);

// Schema versions, recorded in the table tavixdb_schema_version.
TAVIXDB_API TavixDbResult TavixDb_GetSchemaVersion(const std::string& name, std::int32_t& version);
TAVIXDB_API TavixDbResult TavixDb_Migrate(const std::string& name, const std::vector<TavixDbMigration>& migrations);

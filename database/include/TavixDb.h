// TavixDb: named connections, direct and prepared statements, transactions
// and schema migrations over driver plug-ins, with a built-in SQLite driver.
// Every function may be called from any thread.
#pragma once

#include "TavixDbDriver.h"
#include "TavixDbTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// Named connections. Registering opens nothing; the first operation that
// needs the connection opens it.
TavixDbResult TavixDb_RegisterConnection(const TavixDbConnectionConfig& config);
TavixDbResult TavixDb_OpenConnection(const std::string& name);
bool TavixDb_HasConnection(const std::string& name);
// Removes the name; work still running on its connection finishes on it.
TavixDbResult TavixDb_CloseConnection(const std::string& name);
TavixDbResult TavixDb_GetConnectionInfo(const std::string& name, TavixDbConnectionInfo& info);

// Direct statements. With the built-in driver, every statement of the text
// runs when `params` is empty, only the first one otherwise.
TavixDbResult TavixDb_Query(const std::string& name, const std::string& sql,
                            const std::vector<TavixDbValue>& params, TavixDbResultSet& out);
TavixDbResult TavixDb_Query(const std::string& name, const std::string& sql,
                            TavixDbResultSet& out);
TavixDbResult TavixDb_Exec(const std::string& name, const std::string& sql,
                           const std::vector<TavixDbValue>& params = {});

// Prepared statements, addressed by handle (0 means failure; `result` may
// be null).
std::uint64_t TavixDb_Prepare(const std::string& name, const std::string& sql,
                              TavixDbResult* result = nullptr);
TavixDbResult TavixDb_QueryPrepared(std::uint64_t handle, const std::vector<TavixDbValue>& params,
                                    TavixDbResultSet& out);
TavixDbResult TavixDb_ExecPrepared(std::uint64_t handle,
                                   const std::vector<TavixDbValue>& params = {});
TavixDbResult TavixDb_Finalize(std::uint64_t handle);

// Transactions ("BEGIN IMMEDIATE"), addressed by handle. A transaction
// belongs to its connection: whatever runs on that connection meanwhile is
// part of it.
std::uint64_t TavixDb_Begin(const std::string& name, TavixDbResult* result = nullptr);
TavixDbResult TavixDb_QueryInTx(std::uint64_t handle, const std::string& sql,
                                const std::vector<TavixDbValue>& params, TavixDbResultSet& out);
TavixDbResult TavixDb_ExecInTx(std::uint64_t handle, const std::string& sql,
                               const std::vector<TavixDbValue>& params = {});
TavixDbResult TavixDb_Commit(std::uint64_t handle);
TavixDbResult TavixDb_Rollback(std::uint64_t handle);

// Schema versions, recorded in the table tavixdb_schema_version.
TavixDbResult TavixDb_GetSchemaVersion(const std::string& name, std::int32_t& version);
TavixDbResult TavixDb_Migrate(const std::string& name, const std::vector<TavixDbMigration>& migrations);

// Schema version table and numbered migrations.
#include "Internal.h"

#include <algorithm>

namespace {

// Keeps the schema version in a table of the database itself and raises it by running numbered
// migrations in ascending order. Each migration shares one transaction with the insert of its
// version row, so its changes and its record are committed together. The first failure ends the
// run and leaves the migrations before it committed, so a later call with the same list resumes
// after them.
const char kCreateVersionTable[] =
    "CREATE TABLE IF NOT EXISTS tavixdb_schema_version(version INTEGER NOT NULL, name TEXT, applied_at TEXT)";
// MAX over an empty table is NULL; COALESCE makes that 0, so a new database counts as version 0.
const char kSelectVersion[] = "SELECT COALESCE(MAX(version), 0) AS v FROM tavixdb_schema_version";
const char kRecordVersion[] =
    "INSERT INTO tavixdb_schema_version(version, name, applied_at) VALUES(?, ?, datetime('now'))";

} // namespace

TavixDbResult TavixDb_GetSchemaVersion(const std::string& name, std::int32_t& version)
{
    version = 0;
    TavixDbResult result = TavixDb_Exec(name, kCreateVersionTable, {});
    if (!result.ok)
        return result;
    TavixDbResultSet rows;
    result = TavixDb_Query(name, kSelectVersion, rows);
    if (!result.ok)
        return result;
    if (!rows.rows.empty())
        version = static_cast<std::int32_t>(rows.rows.front()[std::uint64_t{0}].AsInt64());
    return TavixDbResult{};
}

TavixDbResult TavixDb_Migrate(const std::string& name, const std::vector<TavixDbMigration>& migrations)
{
    std::int32_t current = 0;
    TavixDbResult result = TavixDb_GetSchemaVersion(name, current);
    if (!result.ok)
        return result;

    std::vector<TavixDbMigration> sorted = migrations;
    std::sort(sorted.begin(), sorted.end(),
              [](const TavixDbMigration& a, const TavixDbMigration& b) { return a.version < b.version; });

    for (const TavixDbMigration& m : sorted) {
        // `current` moves with each commit, so a repeated number runs once: from version 2, the
        // list 3, 1, 3 applies 3 and skips the rest.
        if (m.version <= current)
            continue;
        if (m.version < 1)
            return TavixDbResult::Error(TavixDbResultCode::InvalidArgument, "migration version must be >= 1");

        TavixDbResult begun;
        const std::uint64_t tx = TavixDb_Begin(name, &begun);
        if (tx == 0)
            return begun;

        result = TavixDb_ExecInTx(tx, m.sql, {});
        if (!result.ok) {
            // The rollback's own result is dropped, so the caller gets the error that stopped the
            // migration.
            tavixdb_internal::FinishTx(tx, "ROLLBACK");
            result.message =
                "migration to version " + std::to_string(m.version) + " ('" + m.name + "') failed: " + result.message;
            return result;
        }
        result =
            TavixDb_ExecInTx(tx, kRecordVersion, {TavixDbValue::FromInt64(m.version), TavixDbValue::FromText(m.name)});
        if (!result.ok) {
            tavixdb_internal::FinishTx(tx, "ROLLBACK");
            return result;
        }
        result = tavixdb_internal::FinishTx(tx, "COMMIT");
        if (!result.ok)
            return result;
        current = m.version;
    }
    return TavixDbResult{};
}

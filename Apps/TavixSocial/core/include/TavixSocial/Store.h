// The social program's persistent state in one SQLite database, reached through
// the database layer under a named connection: accounts, the history of publish
// attempts and the outbox of scheduled posts. Every value travels as a bound
// parameter; networks are stored in their text form.
#pragma once

#include "TavixDb.h"
#include "TavixSocial/SocialTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TavixSocial {

class Store {
public:
    // Empty until Open has registered the connection.
    std::string connectionName;

    // Registers the connection (driver "sqlite", `databasePath`) and brings the
    // schema to its latest version.
    TavixDbResult Open(const std::string& name, const std::string& databasePath);

    // Accounts, ordered by network text, then handle.
    TavixDbResult ListAccounts(std::vector<Account>& out) const;
    TavixDbResult UpsertAccount(const Account& account);
    TavixDbResult RemoveAccount(const std::string& accountId);

    // History: AddHistory sets createdAt (when 0) and, on success, id.
    TavixDbResult AddHistory(HistoryEntry& entry);
    // Newest first; an empty account id selects all accounts, a limit below 1 all rows.
    TavixDbResult ListHistory(const std::string& accountId, int limit, std::vector<HistoryEntry>& out) const;

    // Outbox: EnqueuePost stores a new entry (0 attempts, no error, queued) and
    // sets its id. Its publish key is draft.publishKey, or a new random one that
    // is then written back to the entry.
    TavixDbResult EnqueuePost(OutboxEntry& entry);
    // By scheduled time, then id.
    TavixDbResult ListOutbox(std::vector<OutboxEntry>& out) const;
    // Entries with scheduledAt <= now, by scheduled time, then id.
    TavixDbResult DueOutbox(std::int64_t now, std::vector<OutboxEntry>& out) const;
    TavixDbResult RemoveOutbox(std::int64_t id);
    // Also puts the entry back to Queued. `outcomeUnknown` marks it for good as
    // having had an attempt without an answer; false leaves the mark as it is.
    TavixDbResult RescheduleOutbox(std::int64_t id, std::int64_t scheduledAt, int attempts,
                                   const std::string& lastError, bool outcomeUnknown = false);

    // Delivery (OutboxState). ClaimOutbox marks the entry Sending when it is
    // still in the outbox with the same publish key and account, Queued and due
    // at `now`; `claimed` tells whether it did. The mark is on disk before the
    // call returns.
    TavixDbResult ClaimOutbox(const OutboxEntry& entry, std::int64_t now, bool& claimed);
    // Sending -> Queued, when the entry was not sent after all.
    TavixDbResult ReleaseOutbox(std::int64_t id);
    // Sending -> MayHavePosted; `changed` tells whether it was Sending.
    TavixDbResult MarkOutboxMayHavePosted(std::int64_t id, bool& changed);
    // MayHavePosted -> Queued at `scheduledAt`, with its publish key (the user
    // chose to post it again).
    TavixDbResult RequeueOutbox(std::int64_t id, std::int64_t scheduledAt, bool& changed);
};

// The schema steps Open applies, in order (exposed for tests and tools).
const std::vector<TavixDbMigration>& StoreMigrations();

} // namespace TavixSocial

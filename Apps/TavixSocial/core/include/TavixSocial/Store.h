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

// What one attempt of an outbox entry leaves, stored as one: the change of its
// entry and, when the entry ends, its history row. A history row alone (entry
// id 0) is a publish made now.
struct OutboxOutcome {
    // MayHavePosted: Sending -> MayHavePosted, with its history row only then.
    enum class Change { Reschedule, Remove, MayHavePosted };
    // The entry as it was claimed: an id alone could be reused by a later one.
    std::int64_t entryId = 0;
    std::int64_t scheduledAt = 0;
    std::string accountId;
    Change change = Change::Reschedule;
    // Reschedule: back to Queued at nextAt, with these attempts and error; an
    // unknown outcome marks the entry for good. MayHavePosted: the entry's
    // error becomes lastError when that is not empty.
    std::int64_t nextAt = 0;
    std::int32_t attempts = 0;
    std::string lastError;
    bool outcomeUnknown = false;
    bool withHistory = false;
    HistoryEntry history;
    // Random: an outcome stored again (a journal replayed after a kill) adds no
    // second history row.
    std::string key;
    // Set by StoreOutcome: the entry changed.
    bool changed = false;
};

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
    // Brings a removed entry back whole, in one transaction: its publish key,
    // time, attempts, error and marks, under its old id when that is free
    // (an outcome of the flush that had it then still reaches it). One that
    // was Sending comes back as MayHavePosted, for whether it went out is
    // unknown; a flush never sends it before the user says so. Sets `entry`'s
    // id and state.
    TavixDbResult RestoreOutbox(OutboxEntry& entry);
    // MayHavePosted -> Queued at `scheduledAt`, with its publish key (the user
    // chose to post it again).
    TavixDbResult RequeueOutbox(std::int64_t id, std::int64_t scheduledAt, bool& changed);

    // ----- outcomes of outbox attempts, and the files beside the database
    // (OutboxFiles.cpp): "<db>-outbox.journal" and its lock, "-outbox.lock".

    // Stores the outcome in one transaction: the history row (once per key)
    // and the change of the entry, or neither. A change whose entry is gone or
    // has moved on changes nothing.
    TavixDbResult StoreOutcome(OutboxOutcome& outcome) const;
    // StoreOutcome (the entry's journaled outcome, if any, goes then), and
    // when the database refuses it, the outcome written whole to the journal
    // before anything else happens (kept in memory when the journal cannot be
    // written, which goes to `problems`). Returns StoreOutcome's result.
    TavixDbResult RecordOutcome(OutboxOutcome& outcome, std::vector<std::string>& problems) const;
    // Stores what the journal holds, oldest history rows first; what the
    // database still refuses stays. A journal that cannot be read is kept
    // aside under a new name and the user told (TakeOutboxNotices).
    void ReplayJournal(std::vector<std::string>& problems) const;
    // The journaled outcome of an entry (id, due time, account), if any.
    bool JournaledOutcome(std::int64_t entryId, std::int64_t scheduledAt, const std::string& accountId,
                          OutboxOutcome& outcome, std::vector<std::string>& problems) const;
    // What happened once to the outbox's files and is not told yet (a journal
    // kept aside); told once.
    std::vector<std::string> TakeOutboxNotices() const;

    // The right to flush this database's outbox: one holder in this program
    // and, for a database file, across programs. Released when it goes.
    class OutboxLock {
    public:
        OutboxLock() = default;
        ~OutboxLock();
        OutboxLock(const OutboxLock&) = delete;
        OutboxLock& operator=(const OutboxLock&) = delete;
        // False when another holds it (busy) or the lock file cannot be
        // opened (error).
        bool TryAcquire(const Store& store, bool& busy, std::string& error);

    private:
        std::string key_;
        int fd_ = -1;
    };
};

// The schema steps Open applies, in order (exposed for tests and tools).
const std::vector<TavixDbMigration>& StoreMigrations();

} // namespace TavixSocial

// The store: connection and schema, accounts, history and outbox.
#include "TavixSocial/Store.h"
#include "TavixSocial/Publisher.h"

#include "TavixCanvas/Base64.h"
#include "TavixCanvas/JSON.h"
#include "TavixCanvas/Utf8.h"

#include "FileHelpers.h"

#include <chrono>

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// No foreign key ties history to accounts, so rows outlive their account. The index holds
// account_id and then id downwards, the filter and order ListHistory uses for one account.
constexpr const char kMigration1[] =
    "CREATE TABLE accounts(  account_id TEXT PRIMARY KEY,  network TEXT NOT NULL,  display_name TEXT,  "
    "handle TEXT,  server TEXT);"
    "CREATE TABLE history(  id INTEGER PRIMARY KEY,  account_id TEXT NOT NULL,  network TEXT NOT NULL,  "
    "text TEXT,  media_count INTEGER DEFAULT 0,  succeeded INTEGER DEFAULT 0,  post_id TEXT,  url TEXT,  "
    "error TEXT,  created_at INTEGER DEFAULT 0);"
    "CREATE INDEX idx_history_account ON history(account_id, id DESC);";

// The id has no AUTOINCREMENT, so SQLite may give the id of a deleted last row to a new one. An id
// alone therefore doesn't identify an entry for long, which is why ClaimOutbox also compares the
// publish key. The index serves the due-time query.
constexpr const char kMigration2[] =
    "CREATE TABLE outbox(  id INTEGER PRIMARY KEY,  account_id TEXT NOT NULL,  network TEXT NOT NULL,  "
    "text TEXT,  media_json TEXT,  visibility TEXT,  scheduled_at INTEGER DEFAULT 0,  attempts INTEGER DEFAULT 0,  "
    "last_error TEXT);"
    "CREATE INDEX idx_outbox_due ON outbox(scheduled_at);";

// Each entry's own publish key (rows queued before it existed get one here) and
// where its delivery stands (OutboxState).
constexpr const char kMigration3[] =
    "ALTER TABLE outbox ADD COLUMN publish_key TEXT;"
    "ALTER TABLE outbox ADD COLUMN send_state INTEGER DEFAULT 0;"
    "UPDATE outbox SET publish_key = lower(hex(randomblob(16))) WHERE publish_key IS NULL OR publish_key = '';";

// Whether an earlier attempt of the entry went out without an answer.
constexpr const char kMigration4[] = "ALTER TABLE outbox ADD COLUMN outcome_unknown INTEGER DEFAULT 0;";

// The random key of an outcome stored with its history row: stored again (a
// replay after a kill), it adds no second row.
constexpr const char kMigration5[] = "ALTER TABLE history ADD COLUMN outcome_key TEXT;"
                                     "CREATE UNIQUE INDEX idx_history_outcome ON history(outcome_key);";

// How each attempt ended, as data (0 failed, 1 posted, 2 may have been
// posted); rows of earlier versions told the last by their error text.
constexpr const char kMigration6[] = "ALTER TABLE history ADD COLUMN outcome_kind INTEGER DEFAULT 0;"
                                     "UPDATE history SET outcome_kind = CASE WHEN succeeded <> 0 THEN 1 "
                                     "WHEN substr(error, 1, 28) = 'may have been posted: check ' THEN 2 ELSE 0 END;";

// Both outbox queries share this list, and RowToOutbox reads its columns by name. A new column has
// to be added here and there together.
constexpr const char kOutboxColumns[] =
    "SELECT id, account_id, network, text, media_json, visibility, scheduled_at, attempts, last_error, publish_key, "
    "send_state, outcome_unknown FROM outbox";

// A media path that is not UTF-8 cannot travel as a JSON string: it goes as
// Base64 of its bytes beside a readable (lossy) "path".
constexpr const char kPathBytesKey[] = "path_bytes";

TavixDbValue Text(const std::string& text)
{
    return TavixDbValue::FromText(text);
}

TavixDbValue Int(std::int64_t value)
{
    return TavixDbValue::FromInt64(value);
}

// Builds the failure for input that is turned down before any statement reaches the database.
TavixDbResult Refused(const std::string& message)
{
    TavixDbResult result;
    result.code = TavixDbResultCode::InvalidArgument;
    result.ok = false;
    result.message = message;
    return result;
}

std::string Column(const TavixDbRow& row, const char* name)
{
    return row[std::string(name)].AsString();
}

std::int64_t IntColumn(const TavixDbRow& row, const char* name)
{
    return row[std::string(name)].AsInt64();
}

std::string MediaToJson(const std::vector<MediaAttachment>& media)
{
    JSONValue list = JSONValue::MakeArray();
    for (const MediaAttachment& item : media) {
        JSONValue object = JSONValue::MakeObject();
        // The path is always written here, even when it isn't valid UTF-8. In that case the extra
        // key below carries the exact bytes, and only that key can restore the file name.
        object.Set("path", item.path).Set("mime", item.mime).Set("alt", item.alt);
        if (!TavixCanvas::IsWellFormedUtf8(item.path))
            object.Set(kPathBytesKey, TavixCanvas::Base64Encode(std::string_view(item.path), false));
        list.Append(std::move(object));
    }
    return TavixCanvas::JSON::Serialize(list);
}

// Text that is not a JSON array (the empty text included) reads as no media.
std::vector<MediaAttachment> MediaFromJson(const std::string& text)
{
    std::vector<MediaAttachment> media;
    const JSONValue list = TavixCanvas::JSON::Parse(text);
    if (!list.IsArray())
        return media;
    for (std::uint64_t i = 0; i < list.GetSize(); ++i) {
        const JSONValue& item = list.At(i);
        MediaAttachment attachment{item.Get("path").GetString(""), item.Get("mime").GetString(""),
                                   item.Get("alt").GetString("")};
        const std::string bytes = item.Get(kPathBytesKey).GetString("");
        // The exact bytes win over the readable path, which may have lost characters. Rows without
        // the key keep the path as read.
        if (!bytes.empty()) {
            const std::vector<std::uint8_t> raw = TavixCanvas::Base64Decode(bytes);
            attachment.path.assign(raw.begin(), raw.end());
        }
        media.push_back(std::move(attachment));
    }
    return media;
}

OutboxEntry RowToOutbox(const TavixDbRow& row)
{
    OutboxEntry entry;
    entry.id = IntColumn(row, "id");
    entry.accountId = Column(row, "account_id");
    entry.network = SocialNetworkFromString(Column(row, "network"));
    entry.draft.text = Column(row, "text");
    entry.draft.media = MediaFromJson(Column(row, "media_json"));
    entry.draft.visibility = Column(row, "visibility");
    entry.scheduledAt = IntColumn(row, "scheduled_at");
    entry.attempts = static_cast<std::int32_t>(IntColumn(row, "attempts"));
    entry.lastError = Column(row, "last_error");
    entry.draft.publishKey = Column(row, "publish_key");
    const std::int64_t state = IntColumn(row, "send_state");
    // The stored numbers are 1 for sending and 2 for may have been posted; any other number reads
    // as queued. A further state would thus look ready to send to this code, so a new one needs a
    // case here as well as a schema version that Open can refuse.
    entry.state = state == 1 ? OutboxState::Sending : state == 2 ? OutboxState::MayHavePosted : OutboxState::Queued;
    entry.outcomeUnknown = IntColumn(row, "outcome_unknown") != 0;
    return entry;
}

HistoryEntry RowToHistory(const TavixDbRow& row)
{
    HistoryEntry entry;
    entry.id = IntColumn(row, "id");
    entry.accountId = Column(row, "account_id");
    entry.network = SocialNetworkFromString(Column(row, "network"));
    entry.text = Column(row, "text");
    entry.mediaCount = static_cast<std::int32_t>(IntColumn(row, "media_count"));
    entry.succeeded = IntColumn(row, "succeeded") != 0;
    // Success takes precedence: a row marked as succeeded doesn't count as uncertain, whatever its
    // outcome_kind says. Only kind 2 on an unsuccessful row sets this.
    entry.mayHavePosted = !entry.succeeded && IntColumn(row, "outcome_kind") == 2;
    entry.postId = Column(row, "post_id");
    entry.url = Column(row, "url");
    entry.error = Column(row, "error");
    entry.createdAt = IntColumn(row, "created_at");
    return entry;
}

TavixDbResult QueryOutbox(const std::string& connection, const std::string& sql,
                          const std::vector<TavixDbValue>& params, std::vector<OutboxEntry>& out)
{
    // Clearing first means that a failed query leaves an empty list, not the caller's earlier
    // rows.
    out.clear();
    TavixDbResultSet rows;
    TavixDbResult result = TavixDb_Query(connection, sql, params, rows);
    if (!result.ok)
        return result;
    out.reserve(rows.rows.size());
    for (const TavixDbRow& row : rows.rows)
        out.push_back(RowToOutbox(row));
    return result;
}

} // namespace

// The list has to stay in ascending order of version, because Open takes the last element as the
// newest schema this program knows. Databases already in use have been through these steps, so a
// schema change belongs in a new step at the end and not in an edit of an old one.
const std::vector<TavixDbMigration>& StoreMigrations()
{
    static const std::vector<TavixDbMigration> migrations = {
        {1, "initial schema", kMigration1},        {2, "outbox (scheduled posts)", kMigration2},
        {3, "outbox delivery state", kMigration3}, {4, "outbox unknown outcomes", kMigration4},
        {5, "history outcome keys", kMigration5},  {6, "history outcome kinds", kMigration6},
    };
    return migrations;
}

// Registers the SQLite connection, compares the schema version and only then migrates. The version
// check has to come before the migration, since it decides whether this program may touch the
// database at all. The other methods reach the database through connectionName, so a successful
// Open must come first.
TavixDbResult Store::Open(const std::string& name, const std::string& databasePath)
{
    TavixDbConnectionConfig config;
    config.name = name;
    config.driver = "sqlite";
    config.database = databasePath;
    TavixDbResult result = TavixDb_RegisterConnection(config);
    if (!result.ok)
        return result;
    connectionName = name;
    // A database a newer version wrote holds what this one cannot read (an
    // entry of a state it does not know would show as queued and never go):
    // it is left as it is.
    std::int32_t version = 0;
    result = TavixDb_GetSchemaVersion(connectionName, version);
    if (!result.ok)
        return result;
    // With the steps above this is 6: a database at version 4 goes on to the migration, while one
    // at 7 is refused.
    const std::int32_t known = StoreMigrations().back().version;
    if (version > known) {
        // The connection is closed while its name is still held; clearing the name afterwards
        // leaves the store without a connection to use.
        TavixDb_CloseConnection(connectionName);
        connectionName.clear();
        return TavixDbResult::Error(TavixDbResultCode::InvalidArgument,
                                    databasePath + " was written by a newer version of TavixSocial (its schema " +
                                        std::to_string(version) + ", this version's " + std::to_string(known) +
                                        "); it is left unchanged: use that version");
    }
    return TavixDb_Migrate(connectionName, StoreMigrations());
}

TavixDbResult Store::ListAccounts(std::vector<Account>& out) const
{
    out.clear();
    TavixDbResultSet rows;
    TavixDbResult result = TavixDb_Query(
        connectionName,
        "SELECT account_id, network, display_name, handle, server FROM accounts ORDER BY network, handle", rows);
    if (!result.ok)
        return result;
    out.reserve(rows.rows.size());
    for (const TavixDbRow& row : rows.rows) {
        Account account;
        account.id = Column(row, "account_id");
        account.network = SocialNetworkFromString(Column(row, "network"));
        account.displayName = Column(row, "display_name");
        account.handle = Column(row, "handle");
        account.server = Column(row, "server");
        out.push_back(std::move(account));
    }
    return result;
}

// Inserts the account or, when its id exists, overwrites the other four columns of that row. Empty
// fields in the argument overwrite stored ones too, so pass the complete account and not just what
// changed.
TavixDbResult Store::UpsertAccount(const Account& account)
{
    if (account.id.empty())
        return Refused("account id must not be empty");
    return TavixDb_Exec(connectionName,
                        "INSERT INTO accounts(account_id, network, display_name, handle, server) VALUES(?, ?, ?, ?, ?) "
                        "ON CONFLICT(account_id) DO UPDATE SET network=excluded.network, "
                        "display_name=excluded.display_name, handle=excluded.handle, server=excluded.server",
                        {Text(account.id), Text(ToString(account.network)), Text(account.displayName),
                         Text(account.handle), Text(account.server)});
}

// Only the account row goes. Its history and any outbox entries stay, and a caller that wants them
// gone has to remove them separately.
TavixDbResult Store::RemoveAccount(const std::string& accountId)
{
    return TavixDb_Exec(connectionName, "DELETE FROM accounts WHERE account_id = ?", {Text(accountId)});
}

TavixDbResult Store::AddHistory(HistoryEntry& entry)
{
    // The one writer of history rows.
    OutboxOutcome outcome;
    // Only the history part of the outcome is filled in, so this shares its insert with the
    // outcomes of outbox entries.
    outcome.withHistory = true;
    outcome.history = entry;
    const TavixDbResult result = StoreOutcome(outcome);
    // The creation time is copied back even when storing fails, but the id only on success, so a
    // failed call leaves the caller's id as it was.
    entry.createdAt = outcome.history.createdAt;
    if (result.ok)
        entry.id = outcome.history.id;
    return result;
}

// Lists the newest rows first, by id and not by created_at. An empty account id selects all
// accounts, and a limit of 0 or less returns every row.
TavixDbResult Store::ListHistory(const std::string& accountId, int limit, std::vector<HistoryEntry>& out) const
{
    out.clear();
    std::string sql =
        "SELECT id, account_id, network, text, media_count, succeeded, outcome_kind, post_id, url, error, created_at "
        "FROM history";
    std::vector<TavixDbValue> params;
    if (!accountId.empty()) {
        sql += " WHERE account_id = ?";
        params.push_back(Text(accountId));
    }
    // The clauses are appended in the same order as their parameters, because the placeholders are
    // matched by position: the account id first if there is one, then the limit.
    sql += " ORDER BY id DESC";
    if (limit > 0) {
        sql += " LIMIT ?";
        params.push_back(Int(limit));
    }
    TavixDbResultSet rows;
    TavixDbResult result = TavixDb_Query(connectionName, sql, params, rows);
    if (!result.ok)
        return result;
    out.reserve(rows.rows.size());
    for (const TavixDbRow& row : rows.rows)
        out.push_back(RowToHistory(row));
    return result;
}

// Stores a new entry as queued, with no attempts and no error whatever the argument holds in those
// fields. The id, publish key and state are written back only after the insert succeeds, so a
// failed call leaves the entry unchanged.
TavixDbResult Store::EnqueuePost(OutboxEntry& entry)
{
    if (entry.accountId.empty())
        return Refused("account id must not be empty");
    // A key the caller brings is kept; otherwise a random one is made. An empty key after this
    // means that none could be made, and the entry is refused, since ClaimOutbox and RestoreOutbox
    // rely on the key.
    const std::string key = entry.draft.publishKey.empty() ? core_internal::RandomHexKey() : entry.draft.publishKey;
    if (key.empty()) {
        TavixDbResult failed = Refused("no random publish key could be made");
        // A separate code lets the caller tell this failure from the refusal of an empty account
        // id, which is a mistake in the argument.
        failed.code = TavixDbResultCode::Misuse;
        return failed;
    }
    TavixDbResult result = TavixDb_Exec(
        connectionName,
        "INSERT INTO outbox(account_id, network, text, media_json, visibility, scheduled_at, attempts, last_error, "
        "publish_key, send_state) VALUES(?, ?, ?, ?, ?, ?, 0, '', ?, 0)",
        {Text(entry.accountId), Text(ToString(entry.network)), Text(entry.draft.text),
         Text(MediaToJson(entry.draft.media)), Text(entry.draft.visibility), Int(entry.scheduledAt), Text(key)});
    if (result.ok) {
        entry.id = result.lastInsertId;
        entry.draft.publishKey = key;
        entry.state = OutboxState::Queued;
    }
    return result;
}

// Returns entries of every state, earliest due time first; entries due at the same time come in
// order of id.
TavixDbResult Store::ListOutbox(std::vector<OutboxEntry>& out) const
{
    return QueryOutbox(connectionName, std::string(kOutboxColumns) + " ORDER BY scheduled_at, id", {}, out);
}

// The filter looks at the time only, so entries being sent and those that may have been posted are
// returned as well. Whoever sends must check the state or go by ClaimOutbox, which accepts queued
// entries only. An entry scheduled exactly at `now` counts as due.
TavixDbResult Store::DueOutbox(std::int64_t now, std::vector<OutboxEntry>& out) const
{
    return QueryOutbox(connectionName,
                       std::string(kOutboxColumns) + " WHERE scheduled_at <= ? ORDER BY scheduled_at, id", {Int(now)},
                       out);
}

TavixDbResult Store::RemoveOutbox(std::int64_t id)
{
    return TavixDb_Exec(connectionName, "DELETE FROM outbox WHERE id = ?", {Int(id)});
}

// Puts an entry back in the queue with a new time, whatever state it was in, and keeps its publish
// key. The attempts value is stored as given, not added to the old one, so the caller does the
// counting.
TavixDbResult Store::RescheduleOutbox(std::int64_t id, std::int64_t scheduledAt, int attempts,
                                      const std::string& lastError, bool outcomeUnknown)
{
    // The unknown-outcome mark only ever rises here: a stored 1 with a new 0 stays 1, so a later
    // clear failure doesn't erase the doubt about an earlier attempt. The coalesce is needed
    // because SQLite's max of several arguments is NULL as soon as one of them is NULL.
    return TavixDb_Exec(connectionName,
                        "UPDATE outbox SET scheduled_at = ?, attempts = ?, last_error = ?, send_state = 0, "
                        "outcome_unknown = max(coalesce(outcome_unknown, 0), ?) WHERE id = ?",
                        {Int(scheduledAt), Int(attempts), Text(lastError), Int(outcomeUnknown ? 1 : 0), Int(id)});
}

// Moves an entry from queued to sending for one caller. Of two callers with the same entry, the
// first changes the row to 1; the second then matches no row and gets claimed = false with a
// result that is still ok. Check `claimed`, not just the result, before sending. The publish key
// guards against an id that now belongs to another entry, and the time check against one
// rescheduled since it was read.
TavixDbResult Store::ClaimOutbox(const OutboxEntry& entry, std::int64_t now, bool& claimed)
{
    claimed = false;
    // One statement: the check that the entry is still there, still queued and
    // still due, and the mark, in one transaction.
    TavixDbResult result = TavixDb_Exec(connectionName,
                                        "UPDATE outbox SET send_state = 1 WHERE id = ? AND publish_key IS ? AND "
                                        "account_id = ? AND send_state = 0 AND scheduled_at <= ?",
                                        {Int(entry.id), Text(entry.draft.publishKey), Text(entry.accountId), Int(now)});
    // No matching row is not an error, so the row count is what tells whether the claim was won.
    claimed = result.ok && result.affectedRows == 1;
    return result;
}

// Gives a claim back without touching time, attempts or error, so the entry is due again at once.
// The state condition leaves an entry marked as possibly posted alone; dropping it would put such
// a post back in line to be sent.
TavixDbResult Store::ReleaseOutbox(std::int64_t id)
{
    return TavixDb_Exec(connectionName, "UPDATE outbox SET send_state = 0 WHERE id = ? AND send_state = 1", {Int(id)});
}

// Only an entry being sent can move to this state. A queued or already marked entry stays as it is
// and gives changed = false, with the result still ok.
TavixDbResult Store::MarkOutboxMayHavePosted(std::int64_t id, bool& changed)
{
    changed = false;
    TavixDbResult result =
        TavixDb_Exec(connectionName, "UPDATE outbox SET send_state = 2 WHERE id = ? AND send_state = 1", {Int(id)});
    changed = result.ok && result.affectedRows == 1;
    return result;
}

// Brings back an entry that was removed, with its attempts, error, publish key and unknown-outcome
// mark, where EnqueuePost would start afresh. The caller's entry is updated only once the commit
// has succeeded.
TavixDbResult Store::RestoreOutbox(OutboxEntry& entry)
{
    if (entry.accountId.empty() || entry.draft.publishKey.empty())
        return Refused("a removed entry comes back with its account and publish key");
    // Queued stays queued; the other states come back as possibly posted. An entry removed while
    // being sent may have reached the network, so it must not return to the queue by itself.
    const OutboxState state = entry.state == OutboxState::Queued ? OutboxState::Queued : OutboxState::MayHavePosted;
    std::string error = entry.lastError;
    // An error text that already says the post may be out is kept, since it can hold the reason of
    // an earlier attempt.
    if (entry.state == OutboxState::Sending && !IsMayHavePostedText(error))
        error = MayHavePostedText(entry.network, "it was being sent when it was removed");
    // Its old id when no other entry took it (NULL: a new one).
    std::vector<TavixDbValue> values = {Int(entry.id),
                                        Text(entry.accountId),
                                        Text(ToString(entry.network)),
                                        Text(entry.draft.text),
                                        Text(MediaToJson(entry.draft.media)),
                                        Text(entry.draft.visibility),
                                        Int(entry.scheduledAt),
                                        Int(entry.attempts),
                                        Text(error),
                                        Text(entry.draft.publishKey),
                                        Int(static_cast<std::int64_t>(state)),
                                        Int(entry.outcomeUnknown ? 1 : 0)};
    constexpr const char* kInsert =
        "INSERT INTO outbox(id, account_id, network, text, media_json, visibility, scheduled_at, attempts, "
        "last_error, publish_key, send_state, outcome_unknown) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    TavixDbResult result;
    const std::uint64_t tx = TavixDb_Begin(connectionName, &result);
    // Zero means that no transaction was opened. The reason is in `result`, and there is nothing
    // to roll back.
    if (tx == 0)
        return result;
    TavixDbResultSet taken;
    // The look for the old id and the insert share one transaction, so that the answer still holds
    // when the row is written.
    result = TavixDb_QueryInTx(tx, "SELECT id FROM outbox WHERE id = ?", {Int(entry.id)}, taken);
    // Value 0 is the id. A NULL there makes SQLite choose a new one, so if id 12 has since gone to
    // another entry, this one gets a fresh id instead of failing on the primary key. An id of 0 or
    // less is replaced in the same way.
    if (result.ok) {
        if (entry.id <= 0 || !taken.rows.empty())
            values[0] = TavixDbValue();
        result = TavixDb_ExecInTx(tx, kInsert, values);
    }
    // Taken before the commit, because the commit's own result replaces this one. On the other
    // path the rollback's result is not stored, so the caller sees the error that caused it.
    const std::int64_t id = result.lastInsertId;
    if (result.ok)
        result = TavixDb_Commit(tx);
    else
        TavixDb_Rollback(tx);
    if (result.ok) {
        entry.id = id;
        entry.state = state;
        entry.lastError = error;
    }
    return result;
}

// Queues a possibly posted entry again at a given time. It acts on that state only, and attempts,
// error and the unknown-outcome mark stay as they were, so the doubt about the first attempt
// remains on record.
TavixDbResult Store::RequeueOutbox(std::int64_t id, std::int64_t scheduledAt, bool& changed)
{
    changed = false;
    TavixDbResult result = TavixDb_Exec(
        connectionName, "UPDATE outbox SET send_state = 0, scheduled_at = ? WHERE id = ? AND send_state = 2",
        {Int(scheduledAt), Int(id)});
    changed = result.ok && result.affectedRows == 1;
    return result;
}

} // namespace TavixSocial

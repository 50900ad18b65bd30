// What the outbox keeps beside the database, and outcomes stored as one: the
// journal of outcomes the database refused ("<db>-outbox.journal", changed
// under "<db>-outbox.journal.lock"), the flush lock ("<db>-outbox.lock") and
// the list of finished entries an earlier version kept ("<db>-outbox.finished",
// read once into the journal).
#include "FileHelpers.h"
#include "TavixCanvas/AtomicFile.h"
#include "TavixCanvas/Base64.h"
#include "TavixCanvas/FileOperations.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/JSON.h"
#include "TavixSocial/Publisher.h"
#include "TavixSocial/Store.h"
#include "TavixSocial/UserText.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// The error of an entry whose journaled outcome this version cannot read.
constexpr const char kUnreadOutcomeStart[] =
    "may have been posted: check the network before posting again (its outcome was stored by a newer version "
    "of this program and cannot be read here: ";

// An entry as it was claimed: id, due time and account.
struct EntryKey {
    std::int64_t id = 0;
    std::int64_t scheduledAt = 0;
    std::string accountId;
    auto operator<=>(const EntryKey&) const = default;
};

EntryKey EntryKeyOf(const OutboxOutcome& outcome)
{
    return {outcome.entryId, outcome.scheduledAt, outcome.accountId};
}

// Outcomes the database refused: history rows of publishes made now, and
// outcomes of outbox entries by entry.
struct Journal {
    std::vector<OutboxOutcome> history;
    std::map<EntryKey, OutboxOutcome> outcomes;
    bool Empty() const { return history.empty() && outcomes.empty(); }
};

std::mutex& FilesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Databases whose outbox is being flushed in this program.
std::set<std::string>& LockedOutboxes()
{
    static std::set<std::string> locked;
    return locked;
}

// Journals of databases without a file, and those whose file could not be
// written, by database.
std::map<std::string, Journal>& JournalsInMemory()
{
    static std::map<std::string, Journal> journals;
    return journals;
}

// What is not told yet, by database.
std::map<std::string, std::vector<std::string>>& UntoldNotices()
{
    static std::map<std::string, std::vector<std::string>> notices;
    return notices;
}

// The database file of a store; empty for one in memory or named by URI.
std::string DatabaseFile(const Store& store)
{
    TavixDbConnectionInfo info;
    if (TavixDb_GetConnectionInfo(store.connectionName, info).ok && !info.database.empty() &&
        info.database != ":memory:" && info.database.rfind("file:", 0) != 0)
        return info.database;
    return {};
}

// What the outcomes kept beside a database are filed under.
std::string DatabaseKey(const Store& store)
{
    const std::string file = DatabaseFile(store);
    return file.empty() ? "connection:" + store.connectionName : file;
}

std::string Encoded(const std::string& text)
{
    return TavixCanvas::Base64Encode(std::string_view(text), false);
}

std::string Decoded(const JSONValue& value)
{
    const std::vector<std::uint8_t> bytes = TavixCanvas::Base64Decode(value.GetString(""));
    return std::string(bytes.begin(), bytes.end());
}

// Texts travel as Base64: history texts need not be UTF-8.
JSONValue HistoryJson(const HistoryEntry& h, const std::string& key)
{
    JSONValue row = JSONValue::MakeObject();
    row.Set("account", Encoded(h.accountId))
        .Set("network", ToString(h.network))
        .Set("text", Encoded(h.text))
        .Set("media", JSONValue::MakeInteger(static_cast<std::int64_t>(h.mediaCount)))
        .Set("succeeded", h.succeeded)
        .Set("may_have_posted", h.mayHavePosted)
        .Set("post_id", Encoded(h.postId))
        .Set("url", Encoded(h.url))
        .Set("error", Encoded(h.error))
        .Set("created_at", JSONValue::MakeInteger(h.createdAt))
        .Set("key", key);
    return row;
}

HistoryEntry HistoryFromJson(const JSONValue& row)
{
    HistoryEntry h;
    h.accountId = Decoded(row.Get("account"));
    h.network = SocialNetworkFromString(row.Get("network").GetString(""));
    h.text = Decoded(row.Get("text"));
    h.mediaCount = static_cast<std::int32_t>(row.Get("media").GetInteger(0));
    h.succeeded = row.Get("succeeded").GetBoolean(false);
    h.postId = Decoded(row.Get("post_id"));
    h.url = Decoded(row.Get("url"));
    h.error = Decoded(row.Get("error"));
    h.createdAt = row.Get("created_at").GetInteger(0);
    // Journals of earlier versions told it by the error's text only.
    h.mayHavePosted = !h.succeeded &&
        (row.Contains("may_have_posted") ? row.Get("may_have_posted").GetBoolean(false) : IsMayHavePostedText(h.error));
    return h;
}

std::string SerializeJournal(const Journal& journal)
{
    JSONValue rows = JSONValue::MakeArray();
    for (const OutboxOutcome& h : journal.history)
        rows.Append(HistoryJson(h.history, h.key));
    JSONValue outcomes = JSONValue::MakeArray();
    for (const auto& [key, o] : journal.outcomes) {
        JSONValue row = JSONValue::MakeObject();
        row.Set("id", JSONValue::MakeInteger(key.id))
            .Set("scheduled_at", JSONValue::MakeInteger(key.scheduledAt))
            .Set("account", Encoded(key.accountId))
            .Set("change",
                 o.change == OutboxOutcome::Change::Remove              ? "remove"
                     : o.change == OutboxOutcome::Change::MayHavePosted ? "may_have_posted"
                                                                        : "reschedule")
            .Set("attempts", JSONValue::MakeInteger(static_cast<std::int64_t>(o.attempts)))
            .Set("next_at", JSONValue::MakeInteger(o.nextAt))
            .Set("error", Encoded(o.lastError))
            .Set("unknown", o.outcomeUnknown)
            .Set("key", o.key);
        if (o.withHistory)
            row.Set("history", HistoryJson(o.history, o.key));
        outcomes.Append(std::move(row));
    }
    JSONValue root = JSONValue::MakeObject();
    root.Set("history", std::move(rows)).Set("outcomes", std::move(outcomes));
    return TavixCanvas::JSON::Serialize(root);
}

OutboxOutcome OutcomeFromJson(const JSONValue& row)
{
    OutboxOutcome o;
    o.entryId = row.Get("id").GetInteger(0);
    o.scheduledAt = row.Get("scheduled_at").GetInteger(0);
    o.accountId = Decoded(row.Get("account"));
    // A journal of an earlier version holds reschedules only, without a
    // change. One this version does not know (a newer version's) may stand
    // for a post made: never a reason to send it again.
    const JSONValue& change = row.Get("change");
    const std::string named = change.GetString("");
    const bool unread =
        row.Contains("change") && (named != "remove" && named != "may_have_posted" && named != "reschedule");
    o.change = named == "remove"               ? OutboxOutcome::Change::Remove
        : named == "may_have_posted" || unread ? OutboxOutcome::Change::MayHavePosted
                                               : OutboxOutcome::Change::Reschedule;
    o.attempts = static_cast<std::int32_t>(row.Get("attempts").GetInteger(0));
    o.nextAt = row.Get("next_at").GetInteger(0);
    o.lastError = Decoded(row.Get("error"));
    if (unread) {
        const std::string what = change.GetKind() == TavixCanvas::JSONKind::String
            ? "\"" + OneLineOfAtMost(named, 40) + "\""
            : std::string("not a name");
        o.lastError = std::string(kUnreadOutcomeStart) + what + ")";
    }
    o.outcomeUnknown = row.Get("unknown").GetBoolean(false);
    o.key = row.Get("key").GetString("");
    o.withHistory = row.Get("history").IsObject();
    if (o.withHistory)
        o.history = HistoryFromJson(row.Get("history"));
    return o;
}

// False with the reason when the text is no journal: not JSON (an empty or
// cut file), or not of its shape.
bool ParseJournal(const std::string& text, Journal& journal, std::string& reason)
{
    if (text.empty()) {
        reason = "it is empty";
        return false;
    }
    TavixCanvas::JSONParseResult parsed;
    const JSONValue root = TavixCanvas::JSON::Parse(text, &parsed);
    if (!parsed.success) {
        reason = "it is not a whole outbox journal: " + parsed.error;
        return false;
    }
    const JSONValue& rows = root.Get("history");
    const JSONValue& outcomes = root.Get("outcomes");
    bool shaped = root.IsObject() && rows.IsArray() && outcomes.IsArray();
    for (std::uint64_t i = 0; shaped && i < rows.GetSize(); ++i)
        shaped = rows.At(i).IsObject();
    for (std::uint64_t i = 0; shaped && i < outcomes.GetSize(); ++i)
        shaped = outcomes.At(i).IsObject();
    if (!shaped) {
        reason = "it is not an outbox journal";
        return false;
    }
    for (std::uint64_t i = 0; i < rows.GetSize(); ++i) {
        OutboxOutcome h;
        h.withHistory = true;
        h.history = HistoryFromJson(rows.At(i));
        h.key = rows.At(i).Get("key").GetString("");
        journal.history.push_back(std::move(h));
    }
    for (std::uint64_t i = 0; i < outcomes.GetSize(); ++i) {
        OutboxOutcome o = OutcomeFromJson(outcomes.At(i));
        journal.outcomes[EntryKeyOf(o)] = std::move(o);
    }
    return true;
}

// "20261217T101500Z"
std::string UtcStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = "0";
    if (gmtime_r(&now, &utc) != nullptr)
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Moves what cannot be read to a name of its own beside it, never over another
// file, also where the file system cannot rename without replacing (a stick).
// The new name, or empty with the reason.
std::string KeepAside(const std::string& path, std::string& error)
{
    const std::string folder = TavixCanvas::ParentFolderOfPath(path);
    const std::string name(TavixCanvas::FileNameOfPath(path));
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        error = core_internal::ErrnoText(errno);
        return {};
    }
    const std::string stem = name + ".unreadable-" + UtcStamp();
    std::string aside;
    error = "too many files kept aside already";
    for (int n = 0; n < 100 && aside.empty(); ++n) {
        const std::string candidate = n == 0 ? stem : stem + "-" + std::to_string(n);
        std::string why;
        const int err = TavixCanvas::RenameWithoutReplacing(dirFd, name, dirFd, candidate, &why);
        if (err == 0) {
            aside = TavixCanvas::JoinPath(folder, candidate);
            error.clear();
        } else if (err != EEXIST) {
            error = why.empty() ? core_internal::ErrnoText(err) : why;
            break;
        }
    }
    ::close(dirFd);
    return aside;
}

// Reads the journal file; one that cannot be read is kept aside and the user
// told. False with a reason when it can be neither read nor kept aside: it
// must then not be written over.
bool ReadJournal(const std::string& file, const std::string& key, Journal& journal, std::string& error)
{
    std::string text;
    std::string reason;
    const core_internal::ReadStatus status = core_internal::ReadWholeFile(file, text, reason);
    if (status == core_internal::ReadStatus::Missing)
        return true;
    if (status == core_internal::ReadStatus::Ok && ParseJournal(text, journal, reason))
        return true;
    journal = {};
    std::string moveError;
    const std::string aside = KeepAside(file, moveError);
    if (aside.empty()) {
        error = "the outbox journal " + file + " cannot be read (" + reason + ") nor kept aside (" + moveError +
            "); outcomes are kept in memory";
        return false;
    }
    UntoldNotices()[key].push_back("the outbox journal could not be read (" + reason + "); it was kept as " + aside +
                                   ". Outcomes of scheduled posts it held are not stored: check the history of "
                                   "those posts on their networks");
    return true;
}

bool WriteJournal(const std::string& file, const Journal& journal, std::string& error)
{
    if (journal.Empty()) {
        if (::unlink(file.c_str()) == 0 || errno == ENOENT)
            return true;
        error = core_internal::ErrnoText(errno);
        return false;
    }
    TavixCanvas::AtomicFileOptions options;
    options.newFileMode = 0600;
    return TavixCanvas::WriteFileAtomically(file, SerializeJournal(journal), options, &error);
}

// Changes the journal of a database under this program's lock and, for a
// database file, an advisory lock that other programs take too; a changed
// journal is written back whole (removed when empty). `change` returns whether
// it changed anything. False with a reason when the file could not be read or
// written: the journal is then kept in memory.
template <typename Change> bool UpdateJournal(const Store& store, Change&& change, std::string& error)
{
    const std::string path = DatabaseFile(store);
    const std::string key = DatabaseKey(store);
    std::lock_guard<std::mutex> lock(FilesMutex());
    core_internal::FileLock fileLock;
    if (!path.empty() && !fileLock.Lock(path + "-outbox.journal.lock", error))
        return false;
    Journal journal;
    const std::string file = path + "-outbox.journal";
    const bool readable = path.empty() || ReadJournal(file, key, journal, error);
    bool changed = false;
    const auto kept = JournalsInMemory().find(key);
    if (kept != JournalsInMemory().end()) {
        journal.history.insert(journal.history.end(), kept->second.history.begin(), kept->second.history.end());
        journal.outcomes.merge(kept->second.outcomes);
        JournalsInMemory().erase(kept);
        changed = !path.empty();
    }
    changed = change(journal) || changed;
    if (path.empty() || !readable) {
        if (!journal.Empty())
            JournalsInMemory()[key] = std::move(journal);
        return readable;
    }
    if (!changed)
        return true;
    const bool saved = WriteJournal(file, journal, error);
    if (!saved)
        JournalsInMemory()[key] = std::move(journal);
    return saved;
}

// Finished entries an earlier version listed beside the database: each an
// id, a due time and a Base64 account per line. They go into the journal as
// removals, and the list goes.
void FoldFinishedList(const Store& store, std::vector<std::string>& problems)
{
    const std::string path = DatabaseFile(store);
    std::string text;
    std::string error;
    if (path.empty() ||
        core_internal::ReadWholeFile(path + "-outbox.finished", text, error) != core_internal::ReadStatus::Ok)
        return;
    std::vector<OutboxOutcome> finished;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t tab1 = line.find('\t');
        const std::size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            continue;
        OutboxOutcome o;
        o.change = OutboxOutcome::Change::Remove;
        try {
            o.entryId = std::stoll(line.substr(0, tab1));
            o.scheduledAt = std::stoll(line.substr(tab1 + 1, tab2 - tab1 - 1));
        } catch (...) {
            continue;
        }
        const std::vector<std::uint8_t> account = TavixCanvas::Base64Decode(std::string_view(line).substr(tab2 + 1));
        o.accountId.assign(account.begin(), account.end());
        finished.push_back(std::move(o));
    }
    const bool saved = UpdateJournal(
        store,
        [&](Journal& journal) {
            for (OutboxOutcome& o : finished)
                journal.outcomes.try_emplace(EntryKeyOf(o), o);
            return !finished.empty();
        },
        error);
    if (!saved)
        problems.push_back("cannot update the outbox journal: " + error);
    else
        ::unlink((path + "-outbox.finished").c_str());
}

TavixDbValue TextValue(const std::string& text)
{
    return TavixDbValue::FromText(text);
}

TavixDbValue IntValue(std::int64_t value)
{
    return TavixDbValue::FromInt64(value);
}

// The statements of one outcome inside transaction `tx`.
TavixDbResult OutcomeStatements(std::uint64_t tx, OutboxOutcome& o)
{
    TavixDbResult result;
    o.changed = false;
    const std::vector<TavixDbValue> entry = {IntValue(o.entryId), IntValue(o.scheduledAt), TextValue(o.accountId)};
    if (o.entryId != 0 && o.change == OutboxOutcome::Change::Remove) {
        result = TavixDb_ExecInTx(tx, "DELETE FROM outbox WHERE id = ? AND scheduled_at = ? AND account_id = ?", entry);
    } else if (o.entryId != 0 && o.change == OutboxOutcome::Change::MayHavePosted) {
        // Its error tells the user why; an outcome journaled without one keeps
        // the error the entry had. Also an entry put back to Queued after its
        // outcome was journaled: it is not sent before the user says so.
        std::vector<TavixDbValue> values = {TextValue(o.lastError)};
        values.insert(values.end(), entry.begin(), entry.end());
        result = TavixDb_ExecInTx(tx,
                                  "UPDATE outbox SET send_state = 2, last_error = coalesce(nullif(?, ''), last_error) "
                                  "WHERE id = ? AND scheduled_at = ? AND account_id = ? AND send_state <> 2",
                                  values);
        // Its history row only when it was in flight.
        if (result.ok && result.affectedRows == 0)
            return result;
    } else if (o.entryId != 0) {
        std::vector<TavixDbValue> values = {IntValue(o.nextAt), IntValue(o.attempts), TextValue(o.lastError),
                                            IntValue(o.outcomeUnknown ? 1 : 0)};
        values.insert(values.end(), entry.begin(), entry.end());
        result = TavixDb_ExecInTx(tx,
                                  "UPDATE outbox SET scheduled_at = ?, attempts = ?, last_error = ?, send_state = 0, "
                                  "outcome_unknown = max(coalesce(outcome_unknown, 0), ?) WHERE id = ? AND "
                                  "scheduled_at = ? AND account_id = ? AND send_state <> 2",
                                  values);
    }
    o.changed = result.ok && result.affectedRows > 0;
    if (!result.ok || !o.withHistory)
        return result;
    HistoryEntry& h = o.history;
    if (h.createdAt == 0)
        h.createdAt = static_cast<std::int64_t>(std::time(nullptr));
    result = TavixDb_ExecInTx(
        tx,
        "INSERT OR IGNORE INTO history(account_id, network, text, media_count, succeeded, outcome_kind, post_id, url, "
        "error, created_at, outcome_key) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {TextValue(h.accountId), TextValue(ToString(h.network)), TextValue(h.text), IntValue(h.mediaCount),
         IntValue(h.succeeded ? 1 : 0),
         IntValue(h.succeeded           ? 1
                      : h.mayHavePosted ? 2
                                        : 0),
         TextValue(h.postId), TextValue(h.url), TextValue(h.error), IntValue(h.createdAt),
         o.key.empty() ? TavixDbValue() : TextValue(o.key)});
    if (result.ok && result.affectedRows == 1)
        h.id = result.lastInsertId;
    return result;
}

} // namespace

TavixDbResult Store::StoreOutcome(OutboxOutcome& outcome) const
{
    // A connection of its own for a database file: the transaction then holds
    // nothing another thread runs on the store's connection meanwhile.
    const std::string file = DatabaseFile(*this);
    std::string name = connectionName;
    bool own = false;
    if (!file.empty()) {
        static std::atomic<std::uint64_t> serial{0};
        TavixDbConnectionConfig config;
        config.name = connectionName + "#outcome-" + std::to_string(++serial);
        config.driver = "sqlite";
        config.database = file;
        own = TavixDb_RegisterConnection(config).ok;
        if (own)
            name = config.name;
    }
    TavixDbResult result;
    const std::uint64_t tx = TavixDb_Begin(name, &result);
    if (tx != 0) {
        result = OutcomeStatements(tx, outcome);
        if (result.ok)
            result = TavixDb_Commit(tx);
        else
            TavixDb_Rollback(tx);
    }
    if (own)
        TavixDb_CloseConnection(name);
    return result;
}

TavixDbResult Store::RecordOutcome(OutboxOutcome& outcome, std::vector<std::string>& problems) const
{
    if (outcome.key.empty())
        outcome.key = core_internal::RandomHexKey();
    TavixDbResult result;
    try {
        result = StoreOutcome(outcome);
    } catch (const std::exception& e) {
        result.ok = false;
        result.message = e.what();
    }
    std::string error;
    const EntryKey key = EntryKeyOf(outcome);
    if (result.ok) {
        // An earlier outcome of the entry the store refused is over now.
        if (outcome.entryId != 0 &&
            !UpdateJournal(
                *this, [&](Journal& journal) { return journal.outcomes.erase(key) > 0; }, error))
            problems.push_back("cannot update the outbox journal: " + error);
        return result;
    }
    const bool kept = UpdateJournal(
        *this,
        [&](Journal& journal) {
            if (outcome.entryId == 0)
                journal.history.push_back(outcome);
            else
                journal.outcomes[key] = outcome;
            return true;
        },
        error);
    if (!kept)
        problems.push_back((outcome.entryId == 0 ? "history row for " + outcome.history.accountId
                                                 : "outcome of outbox entry " + std::to_string(outcome.entryId)) +
                           " kept in memory only: " + error);
    return result;
}

void Store::ReplayJournal(std::vector<std::string>& problems) const
{
    FoldFinishedList(*this, problems);
    std::string error;
    const bool saved = UpdateJournal(
        *this,
        [&](Journal& journal) {
            const std::size_t rows = journal.history.size();
            const std::size_t outcomes = journal.outcomes.size();
            std::erase_if(journal.history, [&](OutboxOutcome& row) { return StoreOutcome(row).ok; });
            for (auto it = journal.outcomes.begin(); it != journal.outcomes.end();) {
                const TavixDbResult stored = StoreOutcome(it->second);
                if (!stored.ok)
                    problems.push_back("outcome of outbox entry " + std::to_string(it->first.id) +
                                       " still cannot be stored: " + stored.message);
                it = stored.ok ? journal.outcomes.erase(it) : std::next(it);
            }
            if (!journal.history.empty())
                problems.push_back(std::to_string(journal.history.size()) + " history rows still cannot be stored");
            return journal.history.size() != rows || journal.outcomes.size() != outcomes;
        },
        error);
    if (!saved)
        problems.push_back("cannot update the outbox journal: " + error);
}

bool Store::JournaledOutcome(std::int64_t entryId, std::int64_t scheduledAt, const std::string& accountId,
                             OutboxOutcome& outcome, std::vector<std::string>& problems) const
{
    bool found = false;
    std::string error;
    const bool read = UpdateJournal(
        *this,
        [&](Journal& journal) {
            const auto it = journal.outcomes.find(EntryKey{entryId, scheduledAt, accountId});
            found = it != journal.outcomes.end();
            if (found)
                outcome = it->second;
            return false;
        },
        error);
    if (!read)
        problems.push_back("cannot read the outbox journal: " + error);
    return found;
}

std::vector<std::string> Store::TakeOutboxNotices() const
{
    std::lock_guard<std::mutex> lock(FilesMutex());
    const auto it = UntoldNotices().find(DatabaseKey(*this));
    if (it == UntoldNotices().end())
        return {};
    std::vector<std::string> notices = std::move(it->second);
    UntoldNotices().erase(it);
    return notices;
}

Store::OutboxLock::~OutboxLock()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!key_.empty()) {
        std::lock_guard<std::mutex> lock(FilesMutex());
        LockedOutboxes().erase(key_);
    }
}

bool Store::OutboxLock::TryAcquire(const Store& store, bool& busy, std::string& error)
{
    busy = false;
    const std::string key = DatabaseKey(store);
    {
        std::lock_guard<std::mutex> lock(FilesMutex());
        if (!LockedOutboxes().insert(key).second) {
            busy = true;
            return false;
        }
    }
    key_ = key;
    const std::string path = DatabaseFile(store);
    if (path.empty())
        return true;
    const std::string file = path + "-outbox.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error = "cannot open " + file + ": " + core_internal::ErrnoText(errno);
        return false;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        return true;
    busy = errno == EWOULDBLOCK;
    if (!busy)
        error = "cannot lock " + file + ": " + core_internal::ErrnoText(errno);
    return false;
}

} // namespace TavixSocial

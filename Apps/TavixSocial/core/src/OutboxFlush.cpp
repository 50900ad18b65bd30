// Flushing the outbox: due entries claimed and published with the shared steps,
// failures rescheduled, finished entries recorded and removed. One flush per
// database at a time, across the threads of this program and across programs, so
// an entry found Sending at the start of a flush was left by one that ended
// before it knew the outcome.
#include "FileHelpers.h"
#include "PublishAttempt.h"
#include "TavixCanvas/AtomicFile.h"
#include "TavixCanvas/Base64.h"
#include "TavixCanvas/JSON.h"
#include "TavixNetHttp.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace TavixSocial {

namespace {

using core_internal::CurrentExceptionText;

constexpr int kRetryDelaySeconds = 300;
constexpr int kMaxEarlierAttempts = 4;
constexpr int kRemoveTries = 3;

// A finished entry (posted or given up) whose removal failed. The id alone could
// be reused by a later entry, so the account and due time are part of the key.
struct Finished {
    std::int64_t id = 0;
    std::int64_t scheduledAt = 0;
    std::string accountId;
    auto operator<=>(const Finished&) const = default;
};
using FinishedSet = std::set<Finished>;

Finished KeyOf(const OutboxEntry& entry)
{
    return {entry.id, entry.scheduledAt, entry.accountId};
}

std::mutex& FlushMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Databases being flushed in this program.
std::set<std::string>& BusyDatabases()
{
    static std::set<std::string> busy;
    return busy;
}

// Finished entries that could not be written to their file, by database.
std::map<std::string, FinishedSet>& UnsavedFinished()
{
    static std::map<std::string, FinishedSet> unsaved;
    return unsaved;
}

// Outcomes the store could not record (the reschedule or the release failed):
// the entry was not in flight, its failed attempts still count towards giving
// up, the server's error text is kept for it, and so is an attempt that went out
// without an answer.
struct Unrecorded {
    std::int32_t attempts = 0;
    std::int64_t nextAt = 0;
    std::string lastError;
    bool outcomeUnknown = false;
};

// What the store could not take when a request had ended (a locked database):
// history rows, and reschedules by entry. Kept in a file beside the database,
// written whole before anything else happens to the entry, so that the next
// flush stores it, in this program or after a restart.
struct Journal {
    std::vector<HistoryEntry> history;
    std::map<Finished, Unrecorded> outcomes;
    bool Empty() const { return history.empty() && outcomes.empty(); }
};

// Journals of databases without a file, and those whose file could not be
// written, by database.
std::map<std::string, Journal>& UnsavedJournals()
{
    static std::map<std::string, Journal> journals;
    return journals;
}

std::string Encoded(const std::string& text)
{
    return TavixCanvas::Base64Encode(std::string_view(text), false);
}

std::string Decoded(const TavixCanvas::JSONValue& value)
{
    const std::vector<std::uint8_t> bytes = TavixCanvas::Base64Decode(value.GetString(""));
    return std::string(bytes.begin(), bytes.end());
}

// Texts travel as Base64: history texts need not be UTF-8.
std::string SerializeJournal(const Journal& journal)
{
    using TavixCanvas::JSONValue;
    JSONValue rows = JSONValue::MakeArray();
    for (const HistoryEntry& h : journal.history) {
        JSONValue row = JSONValue::MakeObject();
        row.Set("account", Encoded(h.accountId))
            .Set("network", ToString(h.network))
            .Set("text", Encoded(h.text))
            .Set("media", JSONValue::MakeInteger(static_cast<std::int64_t>(h.mediaCount)))
            .Set("succeeded", h.succeeded)
            .Set("post_id", Encoded(h.postId))
            .Set("url", Encoded(h.url))
            .Set("error", Encoded(h.error))
            .Set("created_at", JSONValue::MakeInteger(h.createdAt));
        rows.Append(std::move(row));
    }
    JSONValue outcomes = JSONValue::MakeArray();
    for (const auto& [key, u] : journal.outcomes) {
        JSONValue row = JSONValue::MakeObject();
        row.Set("id", JSONValue::MakeInteger(key.id))
            .Set("scheduled_at", JSONValue::MakeInteger(key.scheduledAt))
            .Set("account", Encoded(key.accountId))
            .Set("attempts", JSONValue::MakeInteger(static_cast<std::int64_t>(u.attempts)))
            .Set("next_at", JSONValue::MakeInteger(u.nextAt))
            .Set("error", Encoded(u.lastError))
            .Set("unknown", u.outcomeUnknown);
        outcomes.Append(std::move(row));
    }
    JSONValue root = JSONValue::MakeObject();
    root.Set("history", std::move(rows)).Set("outcomes", std::move(outcomes));
    return TavixCanvas::JSON::Serialize(root);
}

// A text that is no journal reads as an empty one.
Journal ParseJournal(const std::string& text)
{
    Journal journal;
    const TavixCanvas::JSONValue root = TavixCanvas::JSON::Parse(text);
    const TavixCanvas::JSONValue& rows = root.Get("history");
    for (std::uint64_t i = 0; i < rows.GetSize(); ++i) {
        const TavixCanvas::JSONValue& row = rows.At(i);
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
        journal.history.push_back(std::move(h));
    }
    const TavixCanvas::JSONValue& outcomes = root.Get("outcomes");
    for (std::uint64_t i = 0; i < outcomes.GetSize(); ++i) {
        const TavixCanvas::JSONValue& row = outcomes.At(i);
        Finished key{row.Get("id").GetInteger(0), row.Get("scheduled_at").GetInteger(0), Decoded(row.Get("account"))};
        Unrecorded u;
        u.attempts = static_cast<std::int32_t>(row.Get("attempts").GetInteger(0));
        u.nextAt = row.Get("next_at").GetInteger(0);
        u.lastError = Decoded(row.Get("error"));
        u.outcomeUnknown = row.Get("unknown").GetBoolean(false);
        journal.outcomes[key] = std::move(u);
    }
    return journal;
}

std::string SerializeFinished(const FinishedSet& set)
{
    std::string text;
    for (const Finished& f : set)
        text += std::to_string(f.id) + '\t' + std::to_string(f.scheduledAt) + '\t' +
            TavixCanvas::Base64Encode(std::string_view(f.accountId), false) + '\n';
    return text;
}

FinishedSet ParseFinished(const std::string& text)
{
    FinishedSet set;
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
        Finished f;
        try {
            f.id = std::stoll(line.substr(0, tab1));
            f.scheduledAt = std::stoll(line.substr(tab1 + 1, tab2 - tab1 - 1));
        } catch (...) {
            continue;
        }
        const std::vector<std::uint8_t> account = TavixCanvas::Base64Decode(std::string_view(line).substr(tab2 + 1));
        f.accountId.assign(account.begin(), account.end());
        set.insert(std::move(f));
    }
    return set;
}

// The database file of a store; empty for one in memory or named by URI.
std::string DatabaseFileOf(const Store& store)
{
    TavixDbConnectionInfo info;
    if (TavixDb_GetConnectionInfo(store.connectionName, info).ok && !info.database.empty() &&
        info.database != ":memory:" && info.database.rfind("file:", 0) != 0)
        return info.database;
    return {};
}

// What the outcomes kept beside a database are filed under.
std::string DatabaseKeyOf(const Store& store)
{
    const std::string file = DatabaseFileOf(store);
    return file.empty() ? "connection:" + store.connectionName : file;
}

// Changes the journal of a database under this program's lock and, for a
// database file, an advisory lock that other programs take too; a changed
// journal is written back (removed when empty). `change` returns whether it
// changed anything and must not take FlushMutex. False with a reason when the
// file could not be written: the journal is then kept in memory.
template <typename Change> bool UpdateJournal(const Store& store, Change&& change, std::string& error)
{
    const std::string path = DatabaseFileOf(store);
    const std::string key = DatabaseKeyOf(store);
    std::lock_guard<std::mutex> lock(FlushMutex());
    core_internal::FileLock fileLock;
    if (!path.empty() && !fileLock.Lock(path + "-outbox.journal.lock", error))
        return false;
    Journal journal;
    const std::string file = path + "-outbox.journal";
    if (!path.empty()) {
        std::string text;
        std::string readError;
        if (core_internal::ReadWholeFile(file, text, readError) == core_internal::ReadStatus::Ok)
            journal = ParseJournal(text);
    }
    bool changed = false;
    const auto unsaved = UnsavedJournals().find(key);
    if (unsaved != UnsavedJournals().end()) {
        journal.history.insert(journal.history.end(), unsaved->second.history.begin(), unsaved->second.history.end());
        journal.outcomes.merge(unsaved->second.outcomes);
        UnsavedJournals().erase(unsaved);
        changed = !path.empty();
    }
    changed = change(journal) || changed;
    if (path.empty()) {
        if (!journal.Empty())
            UnsavedJournals()[key] = std::move(journal);
        return true;
    }
    if (!changed)
        return true;
    bool saved = false;
    if (journal.Empty()) {
        saved = ::unlink(file.c_str()) == 0 || errno == ENOENT;
        if (!saved)
            error = core_internal::ErrnoText(errno);
    } else {
        TavixCanvas::AtomicFileOptions options;
        options.newFileMode = 0600;
        saved = TavixCanvas::WriteFileAtomically(file, SerializeJournal(journal), options, &error);
    }
    if (!saved)
        UnsavedJournals()[key] = std::move(journal);
    return saved;
}

// Holds the right to flush one database: a mark in this program and, for a
// database file, an advisory lock beside it that other programs take too.
class FlushGuard {
public:
    FlushGuard() = default;
    FlushGuard(const FlushGuard&) = delete;
    FlushGuard& operator=(const FlushGuard&) = delete;
    ~FlushGuard()
    {
        if (!key_.empty()) {
            std::lock_guard<std::mutex> lock(FlushMutex());
            BusyDatabases().erase(key_);
        }
    }

    bool Acquire(const Store& store, FlushSummary& summary)
    {
        databasePath_ = DatabaseFileOf(store);
        const std::string key = DatabaseKeyOf(store);
        {
            std::lock_guard<std::mutex> lock(FlushMutex());
            if (!BusyDatabases().insert(key).second) {
                summary.skipped = true;
                return false;
            }
        }
        key_ = key;
        if (databasePath_.empty())
            return true;
        bool busy = false;
        std::string error;
        if (fileLock_.TryLock(databasePath_ + "-outbox.lock", busy, error))
            return true;
        summary.skipped = true;
        if (!busy)
            summary.problems.push_back(error);
        return false;
    }

    const std::string& Key() const { return key_; }

    FinishedSet LoadFinished()
    {
        FinishedSet set;
        if (!databasePath_.empty()) {
            std::string text;
            std::string error;
            if (core_internal::ReadWholeFile(FinishedPath(), text, error) == core_internal::ReadStatus::Ok)
                set = ParseFinished(text);
        }
        std::lock_guard<std::mutex> lock(FlushMutex());
        const auto it = UnsavedFinished().find(key_);
        if (it != UnsavedFinished().end())
            set.insert(it->second.begin(), it->second.end());
        return set;
    }

    // Kept in a file beside the database, so that a later run of the program
    // knows them too; in memory when the file cannot be written.
    void SaveFinished(const FinishedSet& set, FlushSummary& summary)
    {
        std::string error;
        bool saved = databasePath_.empty();
        if (!databasePath_.empty()) {
            if (set.empty()) {
                saved = ::unlink(FinishedPath().c_str()) == 0 || errno == ENOENT;
                if (!saved)
                    error = core_internal::ErrnoText(errno);
            } else {
                TavixCanvas::AtomicFileOptions options;
                options.newFileMode = 0600;
                saved = TavixCanvas::WriteFileAtomically(FinishedPath(), SerializeFinished(set), options, &error);
            }
        }
        std::lock_guard<std::mutex> lock(FlushMutex());
        if (saved && !databasePath_.empty()) {
            UnsavedFinished().erase(key_);
            return;
        }
        UnsavedFinished()[key_] = set;
        if (!saved)
            summary.problems.push_back("cannot record the finished outbox entries: " + error);
    }

private:
    std::string FinishedPath() const { return databasePath_ + "-outbox.finished"; }

    std::string key_;
    std::string databasePath_;
    core_internal::FileLock fileLock_;
};

// Removal with a few quick retries: a busy or briefly failing database should not
// leave a posted entry behind.
TavixDbResult RemoveWithRetries(Store& store, std::int64_t id)
{
    TavixDbResult result;
    for (int attempt = 1; attempt <= kRemoveTries; ++attempt) {
        result = store.RemoveOutbox(id);
        if (result.ok || attempt == kRemoveTries)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt * attempt));
    }
    return result;
}

class Flush {
public:
    Flush(Store& store, CredentialVault& vault, std::int64_t now, const ConnectorFactory& connectors,
          FlushSummary& summary, FlushGuard& guard, const std::atomic<bool>* cancel)
        : store_(store), vault_(vault), now_(now), connectors_(connectors), summary_(summary), guard_(guard),
          cancel_(cancel)
    { }

    void Run()
    {
        FoldJournal();
        std::vector<OutboxEntry> due;
        if (!store_.DueOutbox(now_, due).ok || due.empty())
            return;
        finished_ = guard_.LoadFinished();
        const FinishedSet before = finished_;
        std::vector<OutboxEntry> work;
        FinishedSet seen;
        for (OutboxEntry& entry : due) {
            if (finished_.count(KeyOf(entry)) == 0) {
                work.push_back(std::move(entry));
                continue;
            }
            // Finished by an earlier flush: only its removal is left to do.
            seen.insert(KeyOf(entry));
            const TavixDbResult removed = RemoveWithRetries(store_, entry.id);
            if (removed.ok) {
                finished_.erase(KeyOf(entry));
            } else {
                ++summary_.unremoved;
                summary_.problems.push_back("outbox entry " + std::to_string(entry.id) +
                                            " is finished but still cannot be removed: " + removed.message);
            }
        }
        ForgetVanished(seen);
        if (finished_ != before)
            guard_.SaveFinished(finished_, summary_);

        std::vector<Account> accounts;
        if (!store_.ListAccounts(accounts).ok)
            return;
        for (const OutboxEntry& entry : work) {
            if (Cancelled()) {
                summary_.cancelled = true;
                return;
            }
            try {
                if (entry.state == OutboxState::Sending)
                    LeftInFlight(entry, accounts);
                else if (entry.state == OutboxState::Queued && !WaitsForRateLimit(entry))
                    One(entry, accounts);
                // MayHavePosted: the user decides.
            } catch (...) {
                summary_.problems.push_back("outbox entry " + std::to_string(entry.id) + ": " + CurrentExceptionText());
            }
        }
    }

private:
    // A rate limit met by this account earlier in this run holds its other
    // entries too: each waits until then, the attempt not counted.
    bool WaitsForRateLimit(const OutboxEntry& entry)
    {
        const auto wait = rateLimited_.find(entry.accountId);
        if (wait == rateLimited_.end() || wait->second.first <= now_)
            return false;
        bool claimed = false;
        if (!store_.ClaimOutbox(entry, now_, claimed).ok || !claimed)
            return true;
        Reschedule(entry, wait->second.first, entry.attempts, wait->second.second, entry.outcomeUnknown);
        ++summary_.retried;
        return true;
    }

    // Records of entries that are gone from the outbox altogether.
    void ForgetVanished(const FinishedSet& seen)
    {
        if (finished_.size() == seen.size())
            return;
        std::vector<OutboxEntry> all;
        if (!store_.ListOutbox(all).ok)
            return;
        FinishedSet present;
        for (const OutboxEntry& entry : all)
            present.insert(KeyOf(entry));
        for (auto it = finished_.begin(); it != finished_.end();)
            it = present.count(*it) == 0 ? finished_.erase(it) : std::next(it);
    }

    bool Cancelled() const { return cancel_ != nullptr && cancel_->load(); }

    // Stores what an earlier flush or publish could not: history rows, oldest
    // first, and reschedules of entries still in the outbox under the same key.
    void FoldJournal()
    {
        std::vector<OutboxEntry> all;
        const bool listed = store_.ListOutbox(all).ok;
        std::string error;
        const bool saved = UpdateJournal(
            store_,
            [&](Journal& journal) {
                const std::size_t rows = journal.history.size();
                const std::size_t outcomes = journal.outcomes.size();
                std::erase_if(journal.history, [&](HistoryEntry& row) { return store_.AddHistory(row).ok; });
                if (listed) {
                    for (auto it = journal.outcomes.begin(); it != journal.outcomes.end();) {
                        const auto entry = std::find_if(all.begin(), all.end(),
                                                        [&](const OutboxEntry& e) { return KeyOf(e) == it->first; });
                        const bool gone = entry == all.end() || entry->state == OutboxState::MayHavePosted;
                        const Unrecorded& u = it->second;
                        const bool stored = gone ||
                            store_.RescheduleOutbox(it->first.id, u.nextAt, u.attempts, u.lastError, u.outcomeUnknown)
                                .ok;
                        it = stored ? journal.outcomes.erase(it) : std::next(it);
                    }
                }
                return journal.history.size() != rows || journal.outcomes.size() != outcomes;
            },
            error);
        if (!saved)
            summary_.problems.push_back("cannot update the outbox journal: " + error);
    }

    // The outcome of an earlier attempt that is not stored yet, if any.
    bool Journaled(const OutboxEntry& entry, Unrecorded& outcome)
    {
        bool found = false;
        std::string error;
        UpdateJournal(
            store_,
            [&](Journal& journal) {
                const auto it = journal.outcomes.find(KeyOf(entry));
                found = it != journal.outcomes.end();
                if (found)
                    outcome = it->second;
                return false;
            },
            error);
        return found;
    }

    void JournalOutcome(const OutboxEntry& entry, const Unrecorded& outcome)
    {
        std::string error;
        if (!UpdateJournal(
                store_,
                [&](Journal& journal) {
                    journal.outcomes[KeyOf(entry)] = outcome;
                    return true;
                },
                error))
            summary_.problems.push_back("outcome of outbox entry " + std::to_string(entry.id) +
                                        " kept in memory only: " + error);
    }

    void Unjournal(const OutboxEntry& entry)
    {
        std::string error;
        UpdateJournal(
            store_, [&](Journal& journal) { return journal.outcomes.erase(KeyOf(entry)) > 0; }, error);
    }

    enum class Stored { None, Now, Not };
    // Stores a journaled outcome: None when the entry has none, Now when it is
    // stored now, Not when the store still refuses it (`known` tells it then).
    Stored StoreJournaled(const OutboxEntry& entry, Unrecorded& known)
    {
        if (!Journaled(entry, known))
            return Stored::None;
        const TavixDbResult result =
            store_.RescheduleOutbox(entry.id, known.nextAt, known.attempts, known.lastError, known.outcomeUnknown);
        if (result.ok) {
            Unjournal(entry);
            return Stored::Now;
        }
        summary_.problems.push_back("outbox entry " + std::to_string(entry.id) +
                                    " still cannot be rescheduled: " + result.message);
        return Stored::Not;
    }

    // An entry an earlier flush was publishing when it ended: whether it went
    // out is unknown, so it is not sent again; the user is told. One whose
    // outcome is journaled (a refusal or a stop before the post was sent that
    // the store could not take then) gets that outcome now.
    void LeftInFlight(const OutboxEntry& entry, const std::vector<Account>& accounts)
    {
        Unrecorded known;
        if (StoreJournaled(entry, known) == Stored::None)
            MarkMayHavePosted(entry, accounts, nullptr);
    }

    // Sending -> MayHavePosted, with a history row telling the user to check.
    void MarkMayHavePosted(const OutboxEntry& entry, const std::vector<Account>& accounts, const char* unmarkedNote)
    {
        bool changed = false;
        const TavixDbResult marked = store_.MarkOutboxMayHavePosted(entry.id, changed);
        if (!marked.ok) {
            // It stays Sending: the next flush marks it.
            summary_.problems.push_back("outbox entry " + std::to_string(entry.id) +
                                        " may have been posted but cannot be marked: " + marked.message +
                                        (unmarkedNote ? unmarkedNote : ""));
            return;
        }
        if (!changed)
            return;
        const auto account =
            std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == entry.accountId; });
        HistoryEntry history;
        history.accountId = entry.accountId;
        history.network = account == accounts.end() ? entry.network : account->network;
        history.text = entry.draft.text;
        history.mediaCount = static_cast<std::int32_t>(entry.draft.media.size());
        history.error = MayHavePostedText(history.network);
        Record(history);
        ++summary_.mayHavePosted;
    }

    void One(const OutboxEntry& entry, const std::vector<Account>& accounts)
    {
        // An outcome not stored yet is stored first; the entry goes at its new
        // time. One the store still refuses counts all the same.
        Unrecorded known;
        const Stored journaled = StoreJournaled(entry, known);
        if (journaled == Stored::Now || (journaled == Stored::Not && known.nextAt > now_))
            return;
        const std::int32_t earlierAttempts = journaled == Stored::Not ? known.attempts : entry.attempts;
        const bool unknownBefore = entry.outcomeUnknown || (journaled == Stored::Not && known.outcomeUnknown);

        // Checked and claimed just before sending: an entry cancelled meanwhile
        // (or changed, or claimed elsewhere) is left alone.
        bool claimed = false;
        const TavixDbResult claim = store_.ClaimOutbox(entry, now_, claimed);
        if (!claim.ok) {
            summary_.problems.push_back("outbox entry " + std::to_string(entry.id) +
                                        " could not be claimed: " + claim.message);
            return;
        }
        if (!claimed)
            return;

        const auto account =
            std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == entry.accountId; });
        if (account == accounts.end()) {
            HistoryEntry history;
            history.accountId = entry.accountId;
            history.network = entry.network;
            history.text = entry.draft.text;
            history.mediaCount = static_cast<std::int32_t>(entry.draft.media.size());
            history.error = kAccountRemovedError;
            Record(history);
            FinishEntry(entry, "given up");
            ++summary_.failed;
            return;
        }

        // Every retry of one entry is the same post to the network: its own
        // random key travels with it (draft.publishKey).
        const core_internal::PublishAttempt attempt =
            core_internal::Publish(vault_, *account, entry.draft, connectors_);
        const RetryRisk risk = attempt.result.retryRisk;
        // This or an earlier attempt went out without an answer, although a
        // repeat is recognised: an end without a post is not a plain failure.
        const bool outcomeUnknown = unknownBefore || (attempt.sent && risk == RetryRisk::Recognised);
        if (!attempt.ok) {
            if (Cancelled()) {
                summary_.cancelled = true;
                if (!attempt.sent || risk == RetryRisk::None || risk == RetryRisk::Recognised) {
                    // Stopped before the post could be made, or a repeat is
                    // recognised: it goes out again.
                    Reschedule(entry, entry.scheduledAt, earlierAttempts, entry.lastError, outcomeUnknown);
                    return;
                }
                // Stopped while the post was on its way: it stays Sending,
                // and the next flush tells the user.
                return;
            }
            if (attempt.sent && risk == RetryRisk::Duplicate) {
                // Sent without an answer, and a repeat would be a second post.
                MarkMayHavePosted(entry, accounts, "; it stays marked as being sent");
                return;
            }
        }
        HistoryEntry history;
        history.accountId = account->id;
        history.network = account->network;
        history.text = attempt.post.draft.text;
        history.mediaCount = static_cast<std::int32_t>(attempt.post.draft.media.size());
        if (attempt.ok) {
            history.succeeded = true;
            history.postId = attempt.result.postId;
            history.url = attempt.result.url;
            history.error = attempt.error;
            Record(history);
            FinishEntry(entry, "posted");
            ++summary_.posted;
        } else if (attempt.result.rateLimitedUntil > now_) {
            // Not a failed attempt: the network named when it takes posts of
            // this account again (at most kLongestRateLimitWait ahead, bounded
            // where it is read), and its other entries wait as well.
            const std::int64_t until = attempt.result.rateLimitedUntil;
            auto& wait = rateLimited_[account->id];
            if (until > wait.first)
                wait = {until, attempt.error};
            Reschedule(entry, until, earlierAttempts, attempt.error, outcomeUnknown);
            ++summary_.retried;
        } else if (!attempt.permanent && earlierAttempts < kMaxEarlierAttempts) {
            const std::int32_t attempts = earlierAttempts + 1;
            // Not before the network takes requests again.
            const std::int64_t nextAt =
                std::max(now_ + std::int64_t{kRetryDelaySeconds} * attempts, attempt.result.rateLimitedUntil);
            Reschedule(entry, nextAt, attempts, attempt.error, outcomeUnknown);
            ++summary_.retried;
        } else if (outcomeUnknown) {
            // Given up, but an attempt went out without an answer: the post
            // may be there, and the user is told so.
            MarkMayHavePosted(entry, accounts, "; it stays marked as being sent");
        } else {
            // A refusal no repeat can change ends at once, in the network's words.
            history.error = attempt.permanent
                ? attempt.error
                : attempt.error + " (gave up after " + std::to_string(std::int64_t{earlierAttempts} + 1) + " attempts)";
            Record(history);
            FinishEntry(entry, "given up");
            ++summary_.failed;
        }
    }

    // Back to Queued at `nextAt`. When the store cannot take it now, the
    // outcome is journaled first (a later flush stores it, also after a
    // restart), then the entry is released if the store allows.
    void Reschedule(const OutboxEntry& entry, std::int64_t nextAt, std::int32_t attempts, const std::string& error,
                    bool outcomeUnknown)
    {
        const TavixDbResult result = store_.RescheduleOutbox(entry.id, nextAt, attempts, error, outcomeUnknown);
        if (result.ok)
            return;
        summary_.problems.push_back("outbox entry " + std::to_string(entry.id) +
                                    " could not be rescheduled: " + result.message);
        JournalOutcome(entry, {attempts, nextAt, error, outcomeUnknown});
        const TavixDbResult released = store_.ReleaseOutbox(entry.id);
        if (!released.ok)
            summary_.problems.push_back("outbox entry " + std::to_string(entry.id) +
                                        " stays marked as being sent: " + released.message);
    }

    void Record(HistoryEntry& history)
    {
        const TavixDbResult result = core_internal::RecordHistory(store_, history);
        if (!result.ok)
            summary_.problems.push_back("history row for " + history.accountId +
                                        " not stored yet (kept for the next flush): " + result.message);
    }

    // A finished entry must leave the outbox; when it cannot, it is remembered so
    // that no later flush publishes it again.
    void FinishEntry(const OutboxEntry& entry, const char* what)
    {
        Unjournal(entry);
        const TavixDbResult removed = RemoveWithRetries(store_, entry.id);
        if (removed.ok)
            return;
        ++summary_.unremoved;
        summary_.problems.push_back("outbox entry " + std::to_string(entry.id) + " was " + what +
                                    " but could not be removed: " + removed.message);
        finished_.insert(KeyOf(entry));
        guard_.SaveFinished(finished_, summary_);
    }

    Store& store_;
    CredentialVault& vault_;
    const std::int64_t now_;
    const ConnectorFactory& connectors_;
    FlushSummary& summary_;
    FlushGuard& guard_;
    const std::atomic<bool>* cancel_;
    FinishedSet finished_;
    // Accounts a rate limit holds in this run: until when, and the network's text.
    std::map<std::string, std::pair<std::int64_t, std::string>> rateLimited_;
};

// The calling thread's transfers follow `flag` while it lives.
class ThreadCancelScope {
public:
    explicit ThreadCancelScope(const std::atomic<bool>* flag)
        : active_(flag != nullptr), previous_(active_ ? TavixNet_SetThreadCancelFlag(flag) : nullptr)
    { }
    ~ThreadCancelScope()
    {
        if (active_)
            TavixNet_SetThreadCancelFlag(previous_);
    }
    ThreadCancelScope(const ThreadCancelScope&) = delete;
    ThreadCancelScope& operator=(const ThreadCancelScope&) = delete;

private:
    bool active_;
    const std::atomic<bool>* previous_;
};

} // namespace

namespace core_internal {

TavixDbResult RecordHistory(Store& store, HistoryEntry& entry)
{
    if (entry.createdAt == 0)
        entry.createdAt = static_cast<std::int64_t>(std::time(nullptr));
    TavixDbResult result;
    try {
        result = store.AddHistory(entry);
    } catch (...) {
        result.ok = false;
        result.message = CurrentExceptionText();
    }
    if (!result.ok) {
        // Kept beside the database before anything else happens.
        std::string error;
        UpdateJournal(
            store,
            [&](Journal& journal) {
                journal.history.push_back(entry);
                return true;
            },
            error);
    }
    return result;
}

} // namespace core_internal

std::string MayHavePostedText(SocialNetwork network)
{
    return "may have been posted: check " + DisplayNameOf(network) + " before posting again";
}

FlushSummary FlushDueOutbox(Store& store, CredentialVault& vault, std::int64_t now, const ConnectorFactory& connectors,
                            const std::atomic<bool>* cancel)
{
    FlushSummary summary;
    try {
        const ThreadCancelScope scope(cancel);
        FlushGuard guard;
        if (!guard.Acquire(store, summary))
            return summary;
        Flush(store, vault, now, connectors, summary, guard, cancel).Run();
    } catch (...) {
        summary.problems.push_back(CurrentExceptionText());
    }
    return summary;
}

} // namespace TavixSocial

// Flushing the outbox: due entries claimed and published with the shared steps,
// failures rescheduled, finished entries recorded and removed. One flush per
// database at a time, across the threads of this program and across programs, so
// an entry found Sending at the start of a flush was left by one that ended
// before it knew the outcome. Each outcome is stored as one with the change of
// its entry (Store::RecordOutcome); what the store keeps beside the database is
// the store's.
#include "PublishAttempt.h"
#include "TavixNetHttp.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace TavixSocial {

namespace {

using core_internal::CurrentExceptionText;

constexpr int kRetryDelaySeconds = 300;
constexpr int kMaxEarlierAttempts = 4;
// Why an entry found in Sending may have been posted: the flush that sent it
// ended (stopped, or the program closed or crashed) before the answer came.
constexpr const char* kCutOffReason = "sending was cut off before an answer came";
// Before the error of a last attempt that was answered.
constexpr const char* kEarlierUnansweredReason = "an earlier attempt got no answer; the last: ";

std::string EntryName(const OutboxEntry& entry)
{
    return "outbox entry " + std::to_string(entry.id);
}

// The outcome of an attempt of `entry`, without its change yet.
OutboxOutcome OutcomeFor(const OutboxEntry& entry, OutboxOutcome::Change change)
{
    OutboxOutcome outcome;
    outcome.entryId = entry.id;
    outcome.scheduledAt = entry.scheduledAt;
    outcome.accountId = entry.accountId;
    outcome.change = change;
    return outcome;
}

// What an earlier attempt of an entry left that the store has not taken yet.
struct Earlier {
    bool journaled = false;
    OutboxOutcome outcome;
    std::int32_t attempts = 0;
    bool outcomeUnknown = false;
};

class Flush {
public:
    Flush(Store& store, CredentialVault& vault, std::int64_t now, const ConnectorFactory& connectors,
          FlushSummary& summary, const std::atomic<bool>* cancel)
        : store_(store), vault_(vault), now_(now), connectors_(connectors), summary_(summary), cancel_(cancel)
    { }

    void Run()
    {
        // What earlier flushes and publishes could not store goes first.
        store_.ReplayJournal(summary_.problems);
        TakeNotices();
        std::vector<OutboxEntry> due;
        const TavixDbResult listed = store_.DueOutbox(now_, due);
        if (!listed.ok)
            summary_.problems.push_back("cannot read the outbox: " + listed.message);
        if (!listed.ok || due.empty())
            return;
        std::vector<Account> accounts;
        const TavixDbResult read = store_.ListAccounts(accounts);
        if (!read.ok) {
            summary_.problems.push_back("cannot read the accounts: " + read.message);
            return;
        }
        for (const OutboxEntry& entry : due) {
            if (Cancelled()) {
                summary_.cancelled = true;
                break;
            }
            try {
                Handle(entry, accounts);
            } catch (...) {
                summary_.problems.push_back(EntryName(entry) + ": " + CurrentExceptionText());
            }
        }
        TakeNotices();
    }

private:
    void TakeNotices()
    {
        for (std::string& notice : store_.TakeOutboxNotices())
            summary_.notices.push_back(std::move(notice));
    }

    // One due entry, by where it stands.
    void Handle(const OutboxEntry& entry, const std::vector<Account>& accounts)
    {
        Earlier earlier;
        earlier.journaled =
            store_.JournaledOutcome(entry.id, entry.scheduledAt, entry.accountId, earlier.outcome, summary_.problems);
        if (earlier.journaled && earlier.outcome.change == OutboxOutcome::Change::Remove) {
            // Finished: only storing its outcome is left (the replay told why not).
            ++summary_.unremoved;
            return;
        }
        // May have been posted: only the user sends it again, once the store
        // has taken that outcome.
        if (earlier.journaled && earlier.outcome.change == OutboxOutcome::Change::MayHavePosted)
            return;
        if (entry.state == OutboxState::Sending) {
            // An earlier flush was publishing it when it ended: whether it went
            // out is unknown, so it is not sent again; the user is told. One
            // whose outcome is journaled waits for the store to take that.
            if (!earlier.journaled)
                MarkMayHavePosted(entry, accounts, kCutOffReason, nullptr);
            return;
        }
        // MayHavePosted: the user decides.
        if (entry.state != OutboxState::Queued || WaitsForRateLimit(entry))
            return;
        // A journaled outcome the store still refuses counts all the same: the
        // entry goes at its time.
        if (earlier.journaled && earlier.outcome.nextAt > now_)
            return;
        earlier.attempts = earlier.journaled ? earlier.outcome.attempts : entry.attempts;
        earlier.outcomeUnknown = entry.outcomeUnknown || (earlier.journaled && earlier.outcome.outcomeUnknown);
        One(entry, accounts, earlier);
    }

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

    bool Cancelled() const { return cancel_ != nullptr && cancel_->load(); }

    // Sending -> MayHavePosted, with a history row telling the user to check
    // and why (the entry's error says the same), as one.
    void MarkMayHavePosted(const OutboxEntry& entry, const std::vector<Account>& accounts, const std::string& reason,
                           const char* unmarkedNote)
    {
        OutboxOutcome outcome = OutcomeFor(entry, OutboxOutcome::Change::MayHavePosted);
        const auto account =
            std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == entry.accountId; });
        outcome.withHistory = true;
        outcome.history = HistoryOf(entry, account == accounts.end() ? entry.network : account->network);
        outcome.history.error = MayHavePostedText(outcome.history.network, reason);
        outcome.history.mayHavePosted = true;
        outcome.lastError = outcome.history.error;
        const TavixDbResult marked = store_.StoreOutcome(outcome);
        if (!marked.ok) {
            // It stays Sending: the next flush marks it.
            summary_.problems.push_back(EntryName(entry) + " may have been posted but cannot be marked: " +
                                        marked.message + (unmarkedNote ? unmarkedNote : ""));
            return;
        }
        if (outcome.changed)
            ++summary_.mayHavePosted;
    }

    static HistoryEntry HistoryOf(const OutboxEntry& entry, SocialNetwork network)
    {
        HistoryEntry history;
        history.accountId = entry.accountId;
        history.network = network;
        history.text = entry.draft.text;
        history.mediaCount = static_cast<std::int32_t>(entry.draft.media.size());
        return history;
    }

    // Checked and claimed just before sending: an entry cancelled meanwhile (or
    // changed, or claimed elsewhere) is left alone.
    bool Claim(const OutboxEntry& entry)
    {
        bool claimed = false;
        const TavixDbResult claim = store_.ClaimOutbox(entry, now_, claimed);
        if (!claim.ok)
            summary_.problems.push_back(EntryName(entry) + " could not be claimed: " + claim.message);
        return claim.ok && claimed;
    }

    void One(const OutboxEntry& entry, const std::vector<Account>& accounts, const Earlier& earlier)
    {
        if (!Claim(entry))
            return;
        const auto account =
            std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == entry.accountId; });
        if (account == accounts.end()) {
            HistoryEntry history = HistoryOf(entry, entry.network);
            history.error = kAccountRemovedError;
            Finish(entry, history, "given up");
            ++summary_.failed;
            return;
        }
        // Every retry of one entry is the same post to the network: its own
        // random key travels with it (draft.publishKey).
        const core_internal::PublishAttempt attempt =
            core_internal::Publish(vault_, *account, entry.draft, connectors_);
        // This or an earlier attempt went out without an answer, although a
        // repeat is recognised: an end without a post is not a plain failure.
        const bool outcomeUnknown =
            earlier.outcomeUnknown || (attempt.sent && attempt.result.retryRisk == RetryRisk::Recognised);
        if (!attempt.ok && EndedWithoutAnswer(entry, accounts, attempt, earlier, outcomeUnknown))
            return;
        Settle(entry, accounts, *account, attempt, earlier.attempts, outcomeUnknown);
    }

    // A failed attempt that was stopped, or sent without an answer where a
    // repeat would be a second post; true when it is dealt with.
    bool EndedWithoutAnswer(const OutboxEntry& entry, const std::vector<Account>& accounts,
                            const core_internal::PublishAttempt& attempt, const Earlier& earlier, bool outcomeUnknown)
    {
        const RetryRisk risk = attempt.result.retryRisk;
        if (Cancelled()) {
            summary_.cancelled = true;
            // Stopped before the post could be made, or a repeat is
            // recognised: it goes out again. Stopped while the post was on its
            // way: it stays Sending, and the next flush tells the user.
            if (!attempt.sent || risk == RetryRisk::None || risk == RetryRisk::Recognised)
                Reschedule(entry, entry.scheduledAt, earlier.attempts, entry.lastError, outcomeUnknown);
            return true;
        }
        if (attempt.sent && risk == RetryRisk::Duplicate) {
            MarkMayHavePosted(entry, accounts, attempt.error, "; it stays marked as being sent");
            return true;
        }
        return false;
    }

    // The outcome of an attempt that ended with an answer (or before sending).
    void Settle(const OutboxEntry& entry, const std::vector<Account>& accounts, const Account& account,
                const core_internal::PublishAttempt& attempt, std::int32_t earlierAttempts, bool outcomeUnknown)
    {
        HistoryEntry history;
        history.accountId = account.id;
        history.network = account.network;
        history.text = attempt.post.draft.text;
        history.mediaCount = static_cast<std::int32_t>(attempt.post.draft.media.size());
        if (attempt.ok) {
            history.succeeded = true;
            history.postId = attempt.result.postId;
            history.url = attempt.result.url;
            history.error = attempt.error;
            Finish(entry, history, "posted");
            ++summary_.posted;
        } else if (attempt.result.rateLimitedUntil > now_) {
            // Not a failed attempt: the network named when it takes posts of
            // this account again (at most kLongestRateLimitWait ahead, bounded
            // where it is read), and its other entries wait as well.
            const std::int64_t until = attempt.result.rateLimitedUntil;
            auto& wait = rateLimited_[account.id];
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
            // may be there, and the user is told so, with what the last
            // attempt met.
            const bool unanswered = attempt.sent && attempt.result.retryRisk == RetryRisk::Recognised;
            MarkMayHavePosted(entry, accounts,
                              unanswered ? attempt.error : std::string(kEarlierUnansweredReason) + attempt.error,
                              "; it stays marked as being sent");
        } else {
            // A refusal no repeat can change ends at once, in the network's words.
            history.error = attempt.permanent
                ? attempt.error
                : attempt.error + " (gave up after " + std::to_string(std::int64_t{earlierAttempts} + 1) + " attempts)";
            Finish(entry, history, "given up");
            ++summary_.failed;
        }
    }

    // Back to Queued at `nextAt`. When the store cannot take it now, the
    // outcome is journaled first (a later flush stores it, also after a
    // restart), then the entry is released if the store allows.
    void Reschedule(const OutboxEntry& entry, std::int64_t nextAt, std::int32_t attempts, const std::string& error,
                    bool outcomeUnknown)
    {
        OutboxOutcome outcome = OutcomeFor(entry, OutboxOutcome::Change::Reschedule);
        outcome.nextAt = nextAt;
        outcome.attempts = attempts;
        outcome.lastError = error;
        outcome.outcomeUnknown = outcomeUnknown;
        const TavixDbResult result = store_.RecordOutcome(outcome, summary_.problems);
        if (result.ok)
            return;
        summary_.problems.push_back(EntryName(entry) + " could not be rescheduled: " + result.message);
        const TavixDbResult released = store_.ReleaseOutbox(entry.id);
        if (!released.ok)
            summary_.problems.push_back(EntryName(entry) + " stays marked as being sent: " + released.message);
    }

    // A finished entry leaves the outbox with its history row, as one; when
    // the store refuses, both wait in the journal, and no later flush
    // publishes the entry again.
    void Finish(const OutboxEntry& entry, const HistoryEntry& history, const char* what)
    {
        OutboxOutcome outcome = OutcomeFor(entry, OutboxOutcome::Change::Remove);
        outcome.withHistory = true;
        outcome.history = history;
        const TavixDbResult result = store_.RecordOutcome(outcome, summary_.problems);
        if (result.ok)
            return;
        ++summary_.unremoved;
        summary_.problems.push_back(EntryName(entry) + " was " + what +
                                    " but could not be removed (kept for the next flush): " + result.message);
    }

    Store& store_;
    CredentialVault& vault_;
    const std::int64_t now_;
    const ConnectorFactory& connectors_;
    FlushSummary& summary_;
    const std::atomic<bool>* cancel_;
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
    OutboxOutcome outcome;
    outcome.withHistory = true;
    outcome.history = entry;
    // Refused now, it is kept beside the database (in memory when that
    // cannot be written) and stored by the next flush.
    std::vector<std::string> problems;
    TavixDbResult result;
    try {
        result = store.RecordOutcome(outcome, problems);
    } catch (...) {
        result.ok = false;
        result.message = CurrentExceptionText();
    }
    entry.id = outcome.history.id;
    return result;
}

} // namespace core_internal

FlushSummary FlushDueOutbox(Store& store, CredentialVault& vault, std::int64_t now, const ConnectorFactory& connectors,
                            const std::atomic<bool>* cancel)
{
    FlushSummary summary;
    try {
        const ThreadCancelScope scope(cancel);
        Store::OutboxLock lock;
        bool busy = false;
        std::string error;
        if (!lock.TryAcquire(store, busy, error)) {
            summary.skipped = true;
            if (!busy)
                summary.problems.push_back(error);
            return summary;
        }
        Flush(store, vault, now, connectors, summary, cancel).Run();
    } catch (...) {
        summary.problems.push_back(CurrentExceptionText());
    }
    return summary;
}

} // namespace TavixSocial

// The TavixSocial controller's task set (start, cancel, let go), the publish
// run and the outbox flush.
#include "TavixSocialApp.h"

#include "TavixSocial/ConnectorFactory.h"
#include "TavixSocial/Publisher.h"

#include "TavixNet.h"
#include "TavixNetUrl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

namespace TavixSocial {

namespace {

using namespace TavixCanvas;

// Ends a browser wait as a user who declines does: the redirect listener gets
// an "access_denied" answer.
void DeclineRedirect(const std::string& redirectUri)
{
    // A redirect that already has a query is continued with "&", one without gets "?". The
    // description contains spaces and so has to be URL-encoded.
    const std::string url = redirectUri + (redirectUri.find('?') == std::string::npos ? "?" : "&") +
        "error=access_denied&error_description=" + TavixNet_UrlEncode("TavixSocial was closed");
    TavixNetHttpOptions options;
    // StopWorkers calls this once for each open redirect, one after the other, while its deadline
    // runs, so the limits are short: 3 seconds in all, 2 of them for connecting. The outcome is
    // not looked at, because a listener that is already gone needs no answer.
    options.timeoutMs = 3000;
    options.connectTimeoutMs = 2000;
    options.followRedirects = false;
    options.maxReceiveSize = 64 * 1024; // the listener's own short page
    TavixNetResponse response;
    TavixNet_HttpGet(url, response, options);
}

// The calling thread's transfers follow `flag` while it lives.
class ThreadCancelFlag {
public:
    // The flag that was set before is remembered and put back by the destructor, so these objects
    // can be nested on one thread. The flag must outlive the object, and the object must be
    // destroyed on the thread that made it.
    explicit ThreadCancelFlag(const std::atomic<bool>* flag) : previous_(TavixNet_SetThreadCancelFlag(flag)) { }
    ~ThreadCancelFlag() { TavixNet_SetThreadCancelFlag(previous_); }
    // A copy would put the previous flag back a second time, at the wrong moment.
    ThreadCancelFlag(const ThreadCancelFlag&) = delete;
    ThreadCancelFlag& operator=(const ThreadCancelFlag&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// A publish whose post may have been made although it failed.
bool MayHaveBeenPosted(const HistoryEntry& entry)
{
    return !entry.succeeded && entry.mayHavePosted;
}

// The uncertain case is tested before the failure, because such an entry has succeeded set to
// false as well and would otherwise be shown with the failure mark.
std::string SummaryLine(const std::string& label, const HistoryEntry& entry)
{
    if (MayHaveBeenPosted(entry))
        return "? " + label + " — " + entry.error;
    if (!entry.succeeded)
        return "✗ " + label + " — " + entry.error;
    if (entry.url.empty())
        return "✓ " + label;
    return "✓ " + label + " — " + entry.url;
}

// HandlePost combines these values with std::max, so the order in which PublishRunEnd declares
// them decides which outcome of a mixed run is shown. Reordering the enumerators changes that.
TavixSocialApp::PublishRunEnd RunEndOf(const HistoryEntry& entry)
{
    if (entry.succeeded)
        return TavixSocialApp::PublishRunEnd::AllPosted;
    return MayHaveBeenPosted(entry) ? TavixSocialApp::PublishRunEnd::SomeUnknown
                                    : TavixSocialApp::PublishRunEnd::SomeFailed;
}

// Text and media paths count, the paths in their order: the same two pictures swapped make a
// different draft. The sizes are compared first, so the loop can index both lists.
bool SameDraft(const PostDraft& a, const PostDraft& b)
{
    if (a.text != b.text || a.media.size() != b.media.size())
        return false;
    for (std::size_t i = 0; i < a.media.size(); ++i) {
        if (a.media[i].path != b.media[i].path)
            return false;
    }
    return true;
}

} // namespace

// ----- Tasks

bool TavixSocialApp::StartTask(std::string title, std::function<void(TaskContext&)> work, TaskDoneHandler done)
{
    // After CancelWork nothing new starts. A caller that gets false has to undo what it set up for
    // the task, such as a busy state or a registered wait.
    if (stopping_)
        return false;
    // The shared cancel flag is captured by value, so it stays alive as long as the work, even if
    // the controller goes first.
    std::function<void(TaskContext&)> guarded = [work = std::move(work), cancel = cancel_](TaskContext& context) {
        // Every transfer of this work ends once the work is cancelled.
        const ThreadCancelFlag follow(cancel.get());
        work(context);
    };
    // A task id of 0 means that the task did not start.
    return tasks_.Start(std::move(title), std::move(guarded), std::move(done)) != 0;
}

void TavixSocialApp::CancelWork()
{
    // stopping_ comes first so that no task can begin behind the cancel. Then the shared flag ends
    // running transfers, and CancelAll tells the tasks through their contexts, which wakes a
    // sign-in waiting in OpenSignInPage.
    stopping_ = true;
    cancel_->store(true);
    tasks_.CancelAll();
}

bool TavixSocialApp::StopWorkers(std::chrono::milliseconds limit)
{
    // The deadline is fixed before anything else, so the time spent on declining redirects comes
    // out of the limit and is not added to it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    CancelWork();
    std::vector<std::string> redirects;
    {
        // The redirects are copied out under the lock and the requests sent without it. A request
        // may take seconds, and a sign-in that ends meanwhile needs the mutex to mark itself
        // finished.
        std::lock_guard<std::mutex> lock(*waitsMutex_);
        for (const auto& wait : browserWaits_) {
            if (!wait->finished)
                redirects.insert(redirects.end(), wait->redirectUris.begin(), wait->redirectUris.end());
        }
        browserWaits_.clear();
    }
    for (const std::string& redirect : redirects)
        DeclineRedirect(redirect);
    // By now the work has been told to stop and the browser waits have been answered, so the tasks
    // have a reason to end before the deadline.
    return tasks_.ReleaseAllBy(deadline);
}

// ----- publish run and outbox flush

void TavixSocialApp::HandlePost()
{
    // One run at a time: posting stays true from here until FinishPublish, or until the start is
    // refused.
    if (posting)
        return;
    const PostDraft draft = view.CollectDraft();
    const std::vector<std::string> ids = view.SelectedAccountIds();
    if (draft.text.empty() && draft.media.empty()) {
        TavixCanvasDialogManager::ShowInformation("Write something first.", "Nothing to post", {}, window.get());
        return;
    }
    if (ids.empty()) {
        TavixCanvasDialogManager::ShowInformation("Select at least one account.", "Nothing to post", {}, window.get());
        return;
    }
    std::vector<Account> targets;
    std::vector<std::string> labels;
    // Ids without an account in the list drop out. targets and labels are filled together, so the
    // same index in both means the same account, and the worker needs no access to the
    // controller's list.
    for (const std::string& id : ids) {
        for (const Account& account : accounts) {
            if (account.id == id) {
                targets.push_back(account);
                labels.push_back(AccountLabelAmong(account, accounts));
            }
        }
    }
    posting = true;
    view.SetBusy(true);
    struct Outcome {
        std::vector<std::string> lines;
        PublishRunEnd end = PublishRunEnd::AllPosted;
    };
    auto outcome = std::make_shared<Outcome>();
    // The work gets its own store, vault, draft and accounts, so changes in the window during the
    // run do not reach it. The controller pointer is used only inside the function posted back to
    // the UI thread.
    auto work = [this, store = store, vault = vault, draft, targets, labels, outcome,
                 cancel = cancel_](TaskContext& context) mutable {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Account& account = targets[i];
            // Closed meanwhile: the accounts not reached yet get nothing.
            if (context.IsCancelled() || cancel->load())
                break;
            HistoryEntry entry;
            // An exception counts against its own account alone. It becomes a failed entry with a
            // summary line, and the loop goes on to the next account.
            try {
                entry = PublishOne(store, vault, account, draft, CreateConnector, cancel.get());
            } catch (const std::exception& e) {
                entry.succeeded = false;
                entry.error = e.what();
            } catch (...) {
                entry.succeeded = false;
                entry.error = "publishing failed unexpectedly";
            }
            // Posted after every account, so the history grows during a long run and not just at
            // its end.
            context.Post([this] { RefreshHistory(); });
            outcome->lines.push_back(SummaryLine(labels[i], entry));
            // The maximum is kept, so one account that did not succeed is not hidden by a later
            // one that did.
            outcome->end = std::max(outcome->end, RunEndOf(entry));
        }
    };
    const bool started =
        StartTask("Posting", std::move(work), [this, outcome, draft](TaskEnd end, const std::string& error) {
            // A task that failed outside the loop's own handlers adds its error as a further line;
            // the lines of accounts already reached stay.
            if (end == TaskEnd::Failed) {
                outcome->lines.push_back("✗ " + error);
                outcome->end = std::max(outcome->end, PublishRunEnd::SomeFailed);
            }
            FinishPublish(outcome->lines, outcome->end, draft);
        });
    // FinishPublish does not run in this case, so the busy state is taken back here.
    if (!started) {
        posting = false;
        view.SetBusy(false);
        TavixCanvasDialogManager::ShowError("Could not start publishing; nothing was posted.",
                                            "Posting finished with errors", {}, window.get());
    }
}

void TavixSocialApp::FinishPublish(const std::vector<std::string>& lines, PublishRunEnd end, const PostDraft& posted)
{
    // The busy state goes first, whatever follows.
    posting = false;
    view.SetBusy(false);
    std::string summary;
    for (const std::string& line : lines)
        summary += (summary.empty() ? "" : "\n") + line;
    // OK in the box: the keyboard back to the post text (the Post button had
    // it, and lost it while it was disabled).
    const DialogCallback refocus = [this, alive = std::weak_ptr<int>(alive_)](DialogResult) {
        // The box may be closed after the controller is gone, so alive is tested before view is
        // read.
        if (alive.lock() && view.textArea)
            view.textArea->Focus();
    };
    switch (end) {
    case PublishRunEnd::AllPosted:
        // Only what was posted goes: a draft changed during the run stays.
        if (SameDraft(view.CollectDraft(), posted)) {
            // The order matters: SaveDraft collects the draft from the view, so the view has to be
            // cleared first. Removed pictures belonged to the draft just posted, and their Undo
            // must not put them into the next one.
            view.ClearAfterPost();
            ForgetPictureRemovals();
            SaveDraft();
        }
        TavixCanvasDialogManager::ShowInformation(summary, "Posted", refocus, window.get());
        break;
    case PublishRunEnd::SomeUnknown:
        // Not a failure to try again at once: a second Post could post twice.
        TavixCanvasDialogManager::ShowWarning(summary, "Posting finished: some may have been posted", refocus,
                                              window.get());
        break;
    case PublishRunEnd::SomeFailed:
        TavixCanvasDialogManager::ShowError(summary, "Posting finished with errors", refocus, window.get());
        break;
    }
}

void TavixSocialApp::FlushOutbox()
{
    // A flush that comes during a publish run or another flush is dropped, not queued. Its due
    // entries stay in the outbox for a later call.
    if (posting || flushing)
        return;
    flushing = true;
    struct Outcome {
        bool changed = false;
        std::vector<std::string> problems;
        std::vector<std::string> notices;
    };
    auto outcome = std::make_shared<Outcome>();
    // The work uses copies of the store and the vault and does not capture the controller, which
    // is touched again only in the completion handler.
    auto work = [store = store, vault = vault, outcome, cancel = cancel_](TaskContext&) mutable {
        FlushSummary summary =
            FlushDueOutbox(store, vault, static_cast<std::int64_t>(std::time(nullptr)), CreateConnector, cancel.get());
        // Logged before the moves below, which leave summary.problems without its texts.
        for (const std::string& problem : summary.problems)
            std::fprintf(stderr, "TavixSocial: outbox: %s\n", problem.c_str());
        // Any entry that was posted, retried, failed, left uncertain or not removed makes the
        // lists stale. A flush with all five counts at zero leaves them alone.
        outcome->changed = summary.posted != 0 || summary.retried != 0 || summary.failed != 0 ||
            summary.mayHavePosted != 0 || summary.unremoved != 0;
        outcome->problems = std::move(summary.problems);
        outcome->notices = std::move(summary.notices);
    };
    const bool started =
        StartTask("Sending scheduled posts", std::move(work), [this, outcome](TaskEnd end, const std::string& error) {
            // Cleared before the lists and the message, so that a later flush is not held up by
            // what follows.
            flushing = false;
            if (end == TaskEnd::Failed)
                outcome->problems.push_back(error);
            if (outcome->changed) {
                RefreshHistory();
                RefreshScheduled();
            }
            ShowOutboxProblems(outcome->problems, outcome->notices);
        });
    if (!started)
        flushing = false;
}

// Notices are shown whenever they come, while problems are compared as one joined text with those
// of the previous flush. Both go into a single warning, and with neither there is no box.
void TavixSocialApp::ShowOutboxProblems(const std::vector<std::string>& problems,
                                        const std::vector<std::string>& notices)
{
    // A problem that stays (a locked database) is told again only once it
    // changes; what happened once is told once.
    std::string current;
    for (const std::string& problem : problems)
        current += (current.empty() ? "" : "\n") + problem;
    std::string text;
    for (const std::string& notice : notices)
        text += (text.empty() ? "" : "\n\n") + notice;
    if (current != shownOutboxProblems_ && !current.empty())
        text += (text.empty() ? "" : "\n\n") + current;
    // Remembered even when empty, so a problem that went away and returns is told again: "locked"
    // is shown, a second "locked" in a row is not, then a flush without problems clears the
    // memory, and the next "locked" is shown once more.
    shownOutboxProblems_ = current;
    if (!text.empty())
        TavixCanvasDialogManager::ShowWarning(text, "Scheduled posts: problems", {}, window.get());
}

} // namespace TavixSocial

// The TavixSocial controller: owns the store, the vault, the accounts, the main
// window, the add-account wizard and the compose screen, and turns every user
// request into store calls or background tasks.
//
// Threads: everything here runs on the UI thread except the work of the
// background tasks (publish run, outbox flush, sign-ins; TavixCanvas
// BackgroundTask.h, one TaskSet). A task's work holds copies of its inputs (the
// store and the vault are handles on files) and its results reach the UI
// thread at once, through the task, only while the controller holds it.
// Closing the main window keeps the unsent draft and cancels the running work
// (its transfers are aborted); the controller lets go of its tasks before it
// goes away (StopWorkers, also run by the destructor).
//
// A source per part: TavixSocialApp.cpp (start-up, the window, its commands),
// TavixSocialAppPublish.cpp (the task set, publish run, outbox flush),
// TavixSocialAppScheduled.cpp (post later, the lists, removals and Undo),
// TavixSocialAppAccounts.cpp (labels, sign-ins), TavixSocialAppDraft.cpp
// (media, the unsent draft).
#pragma once

#include "TavixSocialAccountWizard.h"
#include "TavixSocialComposeView.h"

#include "TavixSocial/CredentialVault.h"
#include "TavixSocial/SocialTypes.h"
#include "TavixSocial/Store.h"

#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/TavixCanvasUI.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TavixSocial {

class TavixSocialApp {
public:
    TavixSocialApp();
    ~TavixSocialApp();
    TavixSocialApp(const TavixSocialApp&) = delete;
    TavixSocialApp& operator=(const TavixSocialApp&) = delete;

    Store store;
    CredentialVault vault;
    std::vector<Account> accounts; // UI thread only
    std::string dataDir;
    std::shared_ptr<TavixCanvas::TavixCanvasWindowBase> window;
    AccountWizard wizard;
    ComposeView view;
    bool posting = false; // UI thread only
    bool flushing = false; // UI thread only: a flush task runs

    // The period of the outbox flush in milliseconds, read by CreateMainWindow.
    std::uint32_t outboxFlushIntervalMs = 15000;
    // Shows a sign-in page in the browser; runs on the UI thread with an http or
    // https URL. The desktop's browser by default.
    std::function<void(const std::string&)> openUrl;
    // The wall clock (epoch seconds) the post-later dialog presets and checks
    // times with.
    std::function<std::int64_t()> wallClock;

    // Creates the data folder (owner-only), opens the store, sets the vault's
    // folder and loads the accounts. False when the store cannot be opened,
    // with the reason in `error` when given.
    bool Initialize(const std::string& dataDir, std::string* error = nullptr);
    // Builds the main window (not shown), wires the view, starts the timers,
    // fills the lists and starts the first outbox flush.
    std::shared_ptr<TavixCanvas::TavixCanvasWindowBase> CreateMainWindow();

    // UI thread: accounts, target rows, history and scheduled lists anew.
    void Refresh();

    void HandlePost();
    void FlushOutbox();
    void HandleAddAccount();
    // Signs in with the input; the outcome goes to `report` while the dialog
    // it came from is open, else to a message.
    void HandleWizardSubmit(const WizardInput& input, SignInReport report = {});
    void HandleAddMedia();
    // Reads the type of an attached file's content in a task, for the
    // compose view's warnings.
    void ReadAttachedType(const std::string& path);
    void HandlePostLater();
    void ScheduleDraft(const PostDraft& draft, const std::vector<std::string>& accountIds, std::int64_t scheduledAt);
    void RefreshHistory();
    void RefreshScheduled();
    // An entry that may have been posted goes out again (same publish key).
    void HandlePostAgain(std::int64_t outboxId);
    // A scheduled post's chip was closed: the entry leaves the store and the
    // notification offers it back.
    void RemoveScheduled(std::int64_t outboxId);
    // A picture's chip was closed (it was at `index` among the pictures): the
    // notification offers it back.
    void RemovedPicture(const std::string& path, std::size_t index);
    // Takes back the user's last removal, whichever it was: a scheduled post
    // comes back as it was (time, text, media, account, publish key,
    // attempts), a picture to its place in the draft; false when none is
    // left or it cannot come back.
    bool UndoRemoval();
    bool CanUndoRemoval() const { return !removed_.empty(); }

    // The unsent draft: kept in the data folder ("draft.json") when the main
    // window closes, brought back by CreateMainWindow; an empty draft removes
    // the file. False (and the reason) when it cannot be written.
    bool SaveDraft(std::string* error = nullptr);
    void LoadDraft();
    std::string DraftPath() const { return dataDir + "/draft.json"; }

    // UI thread: cancels the running work: no further task starts, running
    // transfers are aborted, a flush leaves the entry it was sending in flight
    // (or queued again when its post was not sent yet).
    void CancelWork();
    // UI thread: cancels the work, ends the browser waits of running sign-ins
    // and lets go of every task, waiting at most `limit` for their work to
    // end. False when some work was still running then: it was left to end on
    // its own and touches nothing of the controller. Results not shown yet are
    // dropped.
    bool StopWorkers(std::chrono::milliseconds limit = std::chrono::seconds(2));
    // How a publish run ended, worst last.
    enum class PublishRunEnd { AllPosted, SomeUnknown, SomeFailed };

    // UI thread: the tasks running now.
    std::vector<TavixCanvas::TaskSet::Entry> RunningTasks() const { return tasks_.Running(); }

private:
    // The loopback redirects a sign-in's browser pages lead back to.
    struct BrowserWait {
        std::vector<std::string> redirectUris;
        bool finished = false;
    };

    // The system's clock in epoch seconds: wallClock's default.
    static std::int64_t SystemNow();
    // Starts a task whose transfers follow the controller's cancel flag; false
    // when the controller is stopping or no task can be started.
    bool StartTask(std::string title, std::function<void(TavixCanvas::TaskContext&)> work,
                   TavixCanvas::TaskDoneHandler done);
    // Worker thread: opens the sign-in page on the UI thread and waits for it.
    static void OpenSignInPage(TavixCanvas::TaskContext& context, const std::shared_ptr<BrowserWait>& wait,
                               const std::shared_ptr<std::mutex>& waitsMutex,
                               const std::function<void(const std::string&)>& openUrl, const std::string& url);
    void FinishPublish(const std::vector<std::string>& lines, PublishRunEnd end, const PostDraft& posted);
    // What a flush reports that the lists do not show, in a message.
    void ShowOutboxProblems(const std::vector<std::string>& problems, const std::vector<std::string>& notices);
    void FinishSignIn(const TavixNetResult& result, const Account& account, const std::string& credentials,
                      const SignInReport& report);
    void ShowPostLaterDialog(const PostDraft& draft, const std::vector<std::string>& accountIds);
    // The scheduled time, or false with the reason to show beside the field.
    bool ReadPostLaterTime(const TavixCanvas::TCDate& date, const std::string& timeText, std::int64_t& when,
                           std::string& refusal) const;
    std::string AccountLabel(const std::string& accountId) const;
    void ShowUndoOfLastRemoval();
    // Puts a removed scheduled post back into the store as it was (`entry`
    // gets its new id).
    TavixDbResult RestoreScheduled(OutboxEntry& entry);
    // The pictures' removals leave the stack: the draft they were in went.
    void ForgetPictureRemovals();

    // Sign-ins waiting for their browser page; guarded by *waitsMutex_ (the
    // sign-in's work adds the redirect it waits on).
    std::shared_ptr<std::mutex> waitsMutex_ = std::make_shared<std::mutex>();
    std::vector<std::shared_ptr<BrowserWait>> browserWaits_;
    bool stopping_ = false; // UI thread only
    // The flush problems told last (UI thread only).
    std::string shownOutboxProblems_;
    // Set when the work is cancelled; every task's transfers follow it.
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::uint32_t> timers_;
    // What the user removed, the last removal last (UI thread): a scheduled
    // post (its entry) or a picture of the draft (its path and place).
    struct Removal {
        std::optional<OutboxEntry> scheduled;
        std::string picture;
        std::size_t pictureIndex = 0;
    };
    std::vector<Removal> removed_;
    // Ctrl+Z: the Undo of the notification.
    std::unique_ptr<TavixCanvas::CommandSet> commands_;
    // Dialog callbacks hold it weakly and do nothing once the controller is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last: let go of first.
    TavixCanvas::TaskSet tasks_;
};

// What the program calls an account: its handle, and when another of
// `accounts` has the same handle (one name on two servers, or on two ports of
// one host), also its server: "@me@127.0.0.1:8443" for a handle that ends in
// the server's host, else "me.example (pds.example)".
std::string AccountLabelAmong(const Account& account, const std::vector<Account>& accounts);

// The data folder: $XDG_DATA_HOME/TavixSocial, else $HOME/.local/share/TavixSocial,
// else ./TavixSocial (a variable set to "" counts as unset).
std::string ChooseDataDirectory();

// Creates `path` and its missing parents, each new folder owner-only (0700).
// True when `path` is a folder afterwards.
bool CreatePrivateDirectories(const std::string& path);

// Reads "H", "H:M" or "HH:MM" (blanks around allowed), hour 0-23, minute 0-59.
bool ReadTimeOfDay(const std::string& text, int& hour, int& minute);

// The post-later preset for `now`: the next full hour in local time, with its
// date (the next day once the hour passes midnight). False when the local time
// cannot be had.
bool NextFullHour(std::int64_t now, TavixCanvas::TCDate& date, int& hour);

} // namespace TavixSocial

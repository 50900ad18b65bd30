// The TavixSocial controller: start-up, the UI queue and timers, the publish
// run and the outbox flush, sign-ins, media, post later, and the two lists.
#include "TavixSocialApp.h"

#include "TavixSocial/ConnectorFactory.h"
#include "TavixSocial/ConnectorSupport.h"

#include "TavixSocial/Publisher.h"

#include "TavixCanvas/AtomicFile.h"
#include "TavixCanvas/Base64.h"
#include "TavixCanvas/JSON.h"
#include "TavixCanvas/StringUtil.h"
#include "TavixCanvas/Utf8.h"
#include "TavixNet.h"
#include "TavixNetUrl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace TavixSocial {

namespace {

using namespace TavixCanvas;

constexpr int kHistoryLines = 6;
constexpr std::size_t kExcerptBytes = 60;
constexpr std::size_t kChipExcerptCharacters = 16;

bool IsLoopbackHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The loopback redirect a consent page leads back to; empty when the URL names
// none.
std::string LoopbackRedirectOf(const std::string& consentUrl)
{
    TavixNetUrlComponents page;
    if (!TavixNet_ParseUrl(consentUrl, page).ok)
        return {};
    const auto it = page.queryParams.find("redirect_uri");
    if (it == page.queryParams.end())
        return {};
    TavixNetUrlComponents redirect;
    if (!TavixNet_ParseUrl(it->second, redirect).ok || redirect.scheme != "http" || !IsLoopbackHost(redirect.host))
        return {};
    return it->second;
}

// Ends a browser wait as a user who declines does: the redirect listener gets
// an "access_denied" answer.
void DeclineRedirect(const std::string& redirectUri)
{
    const std::string url = redirectUri + (redirectUri.find('?') == std::string::npos ? "?" : "&") +
        "error=access_denied&error_description=" + TavixNet_UrlEncode("TavixSocial was closed");
    TavixNetHttpOptions options;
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
    explicit ThreadCancelFlag(const std::atomic<bool>* flag) : previous_(TavixNet_SetThreadCancelFlag(flag)) { }
    ~ThreadCancelFlag() { TavixNet_SetThreadCancelFlag(previous_); }
    ThreadCancelFlag(const ThreadCancelFlag&) = delete;
    ThreadCancelFlag& operator=(const ThreadCancelFlag&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// A failure to reach a server in the library's words ("Couldn't connect to
// server") names the server: the one typed, else the one the request went to.
std::string WithServerNamed(const TavixNetResult& result, const std::string& typed)
{
    switch (result.code) {
    case TavixNetResultCode::ResolveFailed:
    case TavixNetResultCode::ConnectFailed:
    case TavixNetResultCode::Timeout:
    case TavixNetResultCode::TlsHandshakeFailed:
    case TavixNetResultCode::CertificateInvalid:
    case TavixNetResultCode::SendFailed:
    case TavixNetResultCode::ReceiveFailed:
    case TavixNetResultCode::Unknown: break;
    default: return result.message;
    }
    std::string server = TavixCanvas::Trim(typed, " \t");
    TavixNetUrlComponents parts;
    if (server.empty() && TavixNet_ParseUrl(result.context, parts).ok && !parts.host.empty())
        server = parts.host + (parts.port > 0 ? ":" + std::to_string(parts.port) : "");
    if (server.empty() || result.message.find(server) != std::string::npos)
        return result.message;
    return result.message + " (" + server + ")";
}

// A publish whose post may have been made although it failed.
bool MayHaveBeenPosted(const HistoryEntry& entry)
{
    return !entry.succeeded && entry.mayHavePosted;
}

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

TavixSocialApp::PublishRunEnd RunEndOf(const HistoryEntry& entry)
{
    if (entry.succeeded)
        return TavixSocialApp::PublishRunEnd::AllPosted;
    return MayHaveBeenPosted(entry) ? TavixSocialApp::PublishRunEnd::SomeUnknown
                                    : TavixSocialApp::PublishRunEnd::SomeFailed;
}

// The first 60 bytes of `text`, ending on a whole character, and "…"; the
// whole text when it is short enough.
std::string Excerpt(const std::string& text)
{
    if (text.size() <= kExcerptBytes)
        return text;
    std::size_t cut = kExcerptBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "…";
}

// What tells a scheduled post from another of its account and time on its
// chip: the start of its text on one line (16 characters and "…"), quoted, or
// the name of its first file when it has no text.
std::string ChipExcerpt(const PostDraft& draft)
{
    std::string line;
    std::size_t characters = 0;
    bool space = false; // white space seen after the last character taken
    bool cut = false;
    for (const char byte : draft.text) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = !line.empty();
            continue;
        }
        if ((c & 0xC0) != 0x80) { // the first byte of a character
            if (characters + (space ? 2 : 1) > kChipExcerptCharacters) {
                cut = true;
                break;
            }
            if (space)
                line += ' ';
            characters += space ? 2 : 1;
            space = false;
        }
        line += byte;
    }
    if (!line.empty())
        return "“" + line + (cut ? "…”" : "”");
    return draft.media.empty() ? std::string() : MediaFileName(draft.media.front().path);
}

std::string FormatScheduledTime(std::int64_t scheduledAt)
{
    const std::time_t when = static_cast<std::time_t>(scheduledAt);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr)
        return "(time unknown)";
    char buffer[24];
    if (std::strftime(buffer, sizeof buffer, "%d.%m. %H:%M", &local) == 0)
        return "(time unknown)";
    return buffer;
}

std::int64_t SystemNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

constexpr std::size_t kMaxDraftFileBytes = 16 * 1024 * 1024;

// The controller's commands; the notification's Undo button is bound to "undo".
const CommandEntry<TavixSocialApp> kSocialCommands[] = {
    {"undo",
     "Undo",
     {"<Control>z"},
     [](TavixSocialApp& a, const CommandContext&) { return a.CanUndoRemoval(); },
     [](TavixSocialApp& a, const CommandContext&) { a.UndoRemoval(); }},
};

// A text as a JSON member; bytes that are not UTF-8 go as Base64 under
// `key` + "_bytes" beside a readable copy, so nothing is lost.
void SetLosslessText(JSONValue& object, const std::string& key, const std::string& text)
{
    object.Set(key, text);
    if (!TavixCanvas::IsWellFormedUtf8(text))
        object.Set(key + "_bytes", TavixCanvas::Base64Encode(std::string_view(text), false));
}

std::string GetLosslessText(const JSONValue& object, const std::string& key)
{
    const std::string bytes = object.Get(key + "_bytes").GetString("");
    if (bytes.empty())
        return object.Get(key).GetString("");
    const std::vector<std::uint8_t> raw = TavixCanvas::Base64Decode(bytes);
    return std::string(raw.begin(), raw.end());
}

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

// ----- free helpers

std::string AccountLabelAmong(const Account& account, const std::vector<Account>& accounts)
{
    const bool shared = std::any_of(accounts.begin(), accounts.end(), [&](const Account& other) {
        return other.id != account.id && other.handle == account.handle;
    });
    if (!shared || account.server.empty())
        return account.handle;
    std::string server = account.server;
    for (const char* scheme : {"https://", "http://"}) {
        if (server.rfind(scheme, 0) == 0) {
            server.erase(0, std::char_traits<char>::length(scheme));
            break;
        }
    }
    server = server.substr(0, server.find('/'));
    // A handle that ends in the server's host gets the rest of the server (its
    // port) there: "@me@127.0.0.1:8443".
    const std::size_t colon = server.rfind(':');
    const std::string host = colon == std::string::npos || server.back() == ']' ? server : server.substr(0, colon);
    const std::string ending = "@" + host;
    if (host != server && account.handle.size() > ending.size() &&
        account.handle.compare(account.handle.size() - ending.size(), ending.size(), ending) == 0)
        return account.handle + server.substr(host.size());
    return account.handle + " (" + server + ")";
}

std::string ChooseDataDirectory()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg)
        return std::string(xdg) + "/TavixSocial";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.local/share/TavixSocial";
    return "./TavixSocial";
}

bool CreatePrivateDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    std::filesystem::path prefix;
    for (const std::filesystem::path& part : std::filesystem::path(path)) {
        prefix /= part;
        if (part.empty() || part == "/")
            continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool ReadTimeOfDay(const std::string& text, int& hour, int& minute)
{
    const std::string t = TavixCanvas::Trim(text, " \t");
    auto digits = [&](std::size_t from, std::size_t to, int& value) {
        if (to <= from || to - from > 2)
            return false;
        value = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            value = value * 10 + (t[i] - '0');
        }
        return true;
    };
    const std::size_t colon = t.find(':');
    int h = 0;
    int m = 0;
    if (colon == std::string::npos) {
        if (!digits(0, t.size(), h))
            return false;
    } else if (!digits(0, colon, h) || !digits(colon + 1, t.size(), m)) {
        return false;
    }
    if (h > 23 || m > 59)
        return false;
    hour = h;
    minute = m;
    return true;
}

bool NextFullHour(std::int64_t now, TavixCanvas::TCDate& date, int& hour)
{
    const std::time_t current = static_cast<std::time_t>(now);
    std::tm local{};
    if (localtime_r(&current, &local) == nullptr)
        return false;
    // One hour on, cut to the hour; mktime carries 24:00 into the next day.
    local.tm_hour += 1;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    const std::time_t next = std::mktime(&local);
    std::tm shown{};
    if (next == static_cast<std::time_t>(-1) || localtime_r(&next, &shown) == nullptr)
        return false;
    date = {shown.tm_year + 1900, shown.tm_mon + 1, shown.tm_mday};
    hour = shown.tm_hour;
    return true;
}

// ----- start-up

TavixSocialApp::TavixSocialApp() : commands_(std::make_unique<CommandSet>())
{
    openUrl = [](const std::string& url) {
        if (!TavixCanvas::OpenURL(url))
            throw std::runtime_error("no web browser could be started");
    };
    wallClock = SystemNow;
}

TavixSocialApp::~TavixSocialApp()
{
    StopWorkers();
    if (TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent()) {
        for (const std::uint32_t id : timers_)
            app->StopTimer(id);
    }
    timers_.clear();
    alive_.reset();
    // The window's widgets call into the view, which goes with the controller.
    if (window && window->IsOpen())
        window->Close();
}

bool TavixSocialApp::Initialize(const std::string& directory, std::string* error)
{
    // A folder that cannot be made shows up as a store that cannot be opened.
    CreatePrivateDirectories(directory);
    if (const TavixDbResult opened = store.Open("tavixsocial", directory + "/social.db"); !opened.ok) {
        if (error != nullptr)
            *error = opened.message;
        return false;
    }
    vault.directory = directory + "/vault";
    dataDir = directory;
    store.ListAccounts(accounts);
    return true;
}

std::shared_ptr<TavixCanvasWindowBase> TavixSocialApp::CreateMainWindow()
{
    WindowConfig config;
    config.title = "TavixSocial";
    config.width = 990;
    config.height = 700;
    window = CreateWindow(config);
    if (!window)
        return window;

    window->AddChild(std::make_shared<TavixCanvasLabel>("tsTitle", 16, 8, 400, 28, "TavixSocial"));
    window->AddChild(view.Build());

    view.onAddMedia = [this] { HandleAddMedia(); };
    view.onAddAccount = [this] { HandleAddAccount(); };
    view.onPost = [this] { HandlePost(); };
    view.onPostLater = [this] { HandlePostLater(); };
    view.onCancelScheduled = [this](std::int64_t outboxId) { RemoveScheduled(outboxId); };
    view.onPostAgain = [this](std::int64_t outboxId) { HandlePostAgain(outboxId); };
    view.onMediaAdded = [this](const std::string& path) { ReadAttachedType(path); };
    view.onMediaRemoved = [this](const std::string& path, std::size_t index) { RemovedPicture(path, index); };
    AddCommands(*commands_, *this, kSocialCommands);
    commands_->Bind(view.undoButton, "undo");
    commands_->SetWindow(window);
    commands_->AttachTo(*window);
    // Closing keeps the unsent draft and stops the running work.
    window->SetCloseCallback([this] {
        std::string error;
        if (!SaveDraft(&error))
            std::fprintf(stderr, "TavixSocial: the draft could not be kept: %s\n", error.c_str());
        CancelWork();
    });

    LoadDraft();
    Refresh();

    if (TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent()) {
        timers_.push_back(app->StartTimer(outboxFlushIntervalMs, true, [this](std::uint32_t) { FlushOutbox(); }));
    }
    FlushOutbox();
    return window;
}

// ----- Tasks

bool TavixSocialApp::StartTask(std::string title, std::function<void(TaskContext&)> work, TaskDoneHandler done)
{
    if (stopping_)
        return false;
    std::function<void(TaskContext&)> guarded = [work = std::move(work), cancel = cancel_](TaskContext& context) {
        // Every transfer of this work ends once the work is cancelled.
        const ThreadCancelFlag follow(cancel.get());
        work(context);
    };
    return tasks_.Start(std::move(title), std::move(guarded), std::move(done)) != 0;
}

void TavixSocialApp::CancelWork()
{
    stopping_ = true;
    cancel_->store(true);
    tasks_.CancelAll();
}

bool TavixSocialApp::StopWorkers(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    CancelWork();
    std::vector<std::string> redirects;
    {
        std::lock_guard<std::mutex> lock(*waitsMutex_);
        for (const auto& wait : browserWaits_) {
            if (!wait->finished)
                redirects.insert(redirects.end(), wait->redirectUris.begin(), wait->redirectUris.end());
        }
        browserWaits_.clear();
    }
    for (const std::string& redirect : redirects)
        DeclineRedirect(redirect);
    return tasks_.ReleaseAllBy(deadline);
}

void TavixSocialApp::Refresh()
{
    store.ListAccounts(accounts);
    // The rows show labels: two accounts of one handle also show their servers.
    std::vector<Account> labelled = accounts;
    for (Account& account : labelled)
        account.handle = AccountLabelAmong(account, accounts);
    view.SetAccounts(labelled);
    RefreshHistory();
    RefreshScheduled();
}

// ----- publish run and outbox flush

void TavixSocialApp::HandlePost()
{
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
    auto work = [this, store = store, vault = vault, draft, targets, labels, outcome,
                 cancel = cancel_](TaskContext& context) mutable {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const Account& account = targets[i];
            // Closed meanwhile: the accounts not reached yet get nothing.
            if (context.IsCancelled() || cancel->load())
                break;
            HistoryEntry entry;
            try {
                entry = PublishOne(store, vault, account, draft, CreateConnector, cancel.get());
            } catch (const std::exception& e) {
                entry.succeeded = false;
                entry.error = e.what();
            } catch (...) {
                entry.succeeded = false;
                entry.error = "publishing failed unexpectedly";
            }
            context.Post([this] { RefreshHistory(); });
            outcome->lines.push_back(SummaryLine(labels[i], entry));
            outcome->end = std::max(outcome->end, RunEndOf(entry));
        }
    };
    const bool started =
        StartTask("Posting", std::move(work), [this, outcome, draft](TaskEnd end, const std::string& error) {
            if (end == TaskEnd::Failed) {
                outcome->lines.push_back("✗ " + error);
                outcome->end = std::max(outcome->end, PublishRunEnd::SomeFailed);
            }
            FinishPublish(outcome->lines, outcome->end, draft);
        });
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
        if (alive.lock() && view.textArea)
            view.textArea->Focus();
    };
    switch (end) {
    case PublishRunEnd::AllPosted:
        // Only what was posted goes: a draft changed during the run stays.
        if (SameDraft(view.CollectDraft(), posted)) {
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
    if (posting || flushing)
        return;
    flushing = true;
    struct Outcome {
        bool changed = false;
        std::vector<std::string> problems;
        std::vector<std::string> notices;
    };
    auto outcome = std::make_shared<Outcome>();
    auto work = [store = store, vault = vault, outcome, cancel = cancel_](TaskContext&) mutable {
        FlushSummary summary =
            FlushDueOutbox(store, vault, static_cast<std::int64_t>(std::time(nullptr)), CreateConnector, cancel.get());
        for (const std::string& problem : summary.problems)
            std::fprintf(stderr, "TavixSocial: outbox: %s\n", problem.c_str());
        outcome->changed = summary.posted != 0 || summary.retried != 0 || summary.failed != 0 ||
            summary.mayHavePosted != 0 || summary.unremoved != 0;
        outcome->problems = std::move(summary.problems);
        outcome->notices = std::move(summary.notices);
    };
    const bool started =
        StartTask("Sending scheduled posts", std::move(work), [this, outcome](TaskEnd end, const std::string& error) {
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
    shownOutboxProblems_ = current;
    if (!text.empty())
        TavixCanvasDialogManager::ShowWarning(text, "Scheduled posts: problems", {}, window.get());
}

// ----- sign-in

void TavixSocialApp::HandleAddAccount()
{
    std::weak_ptr<int> alive = alive_;
    wizard.ShowWithSignIn(window.get(), [this, alive](const WizardInput& input, SignInReport report) {
        if (alive.lock())
            HandleWizardSubmit(input, std::move(report));
    });
}

void TavixSocialApp::HandleWizardSubmit(const WizardInput& input, SignInReport report)
{
    const std::shared_ptr<ISocialConnector> connector = CreateConnector(static_cast<SocialNetwork>(input.network));
    if (!connector) {
        if (report)
            report("No such network.");
        return;
    }
    auto wait = std::make_shared<BrowserWait>();
    {
        std::lock_guard<std::mutex> lock(*waitsMutex_);
        browserWaits_.push_back(wait);
    }
    struct Outcome {
        TavixNetResult result;
        Account account;
        std::string credentials;
    };
    auto outcome = std::make_shared<Outcome>();
    auto work = [connector, input, wait, outcome, mutex = waitsMutex_, openUrl = openUrl](TaskContext& context) {
        AuthInput auth;
        auth.server = input.server;
        auth.identifier = input.identifier;
        auth.secret = input.secret;
        auth.clientId = input.clientId;
        auth.onOpenUrl = [&context, wait, mutex, openUrl](const std::string& url) {
            OpenSignInPage(context, wait, mutex, openUrl, url);
        };
        try {
            outcome->result = connector->Authenticate(auth, outcome->account, outcome->credentials);
        } catch (const std::exception& e) {
            outcome->result = TavixNetResult::Error(TavixNetResultCode::Unknown, e.what());
        }
        std::lock_guard<std::mutex> lock(*mutex);
        wait->finished = true;
    };
    const bool started = StartTask("Signing in", std::move(work),
                                   [this, wait, outcome, input, report](TaskEnd end, const std::string& error) {
                                       {
                                           std::lock_guard<std::mutex> lock(*waitsMutex_);
                                           std::erase(browserWaits_, wait);
                                       }
                                       if (end == TaskEnd::Failed)
                                           outcome->result = TavixNetResult::Error(TavixNetResultCode::Unknown, error);
                                       if (!outcome->result.ok)
                                           outcome->result.message = WithServerNamed(outcome->result, input.server);
                                       FinishSignIn(outcome->result, outcome->account, outcome->credentials, report);
                                   });
    if (!started) {
        {
            std::lock_guard<std::mutex> lock(*waitsMutex_);
            std::erase(browserWaits_, wait);
        }
        if (report)
            report("The sign-in could not be started.");
    }
}

void TavixSocialApp::OpenSignInPage(TaskContext& context, const std::shared_ptr<BrowserWait>& wait,
                                    const std::shared_ptr<std::mutex>& waitsMutex,
                                    const std::function<void(const std::string&)>& openUrl, const std::string& url)
{
    // Worker thread. A throw ends the sign-in with the text as its reason.
    if (!IsOpenableURL(url))
        throw std::runtime_error("the sign-in page is not a web address");
    if (context.IsCancelled())
        throw std::runtime_error("sign-in cancelled: TavixSocial is closing");
    {
        std::lock_guard<std::mutex> lock(*waitsMutex);
        const std::string redirect = LoopbackRedirectOf(url);
        if (!redirect.empty())
            wait->redirectUris.push_back(redirect);
    }
    // The page opens on the UI thread; the sign-in waits for the outcome, so
    // that a browser that cannot be opened ends it at once.
    struct Opening {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool cancelled = false;
        std::string error;
    };
    auto opening = std::make_shared<Opening>();
    // A controller that lets go of the task no longer runs what it posted: its
    // cancel ends the wait.
    const CancelHook wake = context.OnCancel([opening] {
        std::lock_guard<std::mutex> lock(opening->mutex);
        opening->cancelled = true;
        opening->done.notify_all();
    });
    context.Post([url, opening, openUrl] {
        std::string error;
        try {
            if (openUrl)
                openUrl(url);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "the browser failed";
        }
        std::lock_guard<std::mutex> lock(opening->mutex);
        opening->finished = true;
        opening->error = error;
        opening->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(opening->mutex);
    opening->done.wait(lock, [&] { return opening->finished || opening->cancelled; });
    if (!opening->finished)
        throw std::runtime_error("sign-in cancelled: TavixSocial is closing");
    if (!opening->error.empty())
        throw std::runtime_error(opening->error);
}

void TavixSocialApp::FinishSignIn(const TavixNetResult& result, const Account& account, const std::string& credentials,
                                  const SignInReport& report)
{
    // A failure goes to the dialog while it is open, else to a message.
    const auto fail = [&](const std::string& reason) {
        if (!report || !report(reason))
            TavixCanvasDialogManager::ShowError(reason, "Sign-in failed", {}, window.get());
    };
    if (!result.ok) {
        fail(result.message);
        return;
    }
    if (!vault.Store(account.id, credentials)) {
        fail("Could not save the account's credentials.");
        return;
    }
    if (!store.UpsertAccount(account).ok) {
        // A new account's credentials do not stay behind without their account.
        const bool known = std::any_of(accounts.begin(), accounts.end(),
                                       [&](const Account& listed) { return listed.id == account.id; });
        if (!known)
            vault.Remove(account.id);
        fail("Could not save the account.");
        return;
    }
    if (report)
        report("");
    Refresh();
    TavixCanvasDialogManager::ShowInformation("Connected " + account.handle + ".", "Account added", {}, window.get());
}

// ----- media

void TavixSocialApp::HandleAddMedia()
{
    FileDialogOptions options;
    options.title = "Attach image";
    options.filters = {{"Images", {"png", "jpg", "jpeg", "gif", "webp"}}};
    options.parent = window.get();
    std::weak_ptr<int> alive = alive_;
    TavixCanvasFileLoader::OpenFileDialog(options, [this, alive](DialogResult result, const std::string& path) {
        if (result == DialogResult::OK && !path.empty() && alive.lock())
            view.AddMedia(path);
    });
}

void TavixSocialApp::ReadAttachedType(const std::string& path)
{
    auto type = std::make_shared<std::string>();
    auto size = std::make_shared<std::int64_t>(-1);
    auto work = [path, type, size](TaskContext&) {
        MediaAttachment media;
        media.path = path;
        std::string read;
        // A file that cannot be read is told when it is posted.
        if (ReadMediaType(media, read, size.get()).ok)
            *type = TavixCanvas::AsciiLower(read);
    };
    StartTask("Reading " + MediaFileName(path), std::move(work),
              [this, path, type, size](TaskEnd end, const std::string&) {
                  if (end == TaskEnd::Finished && !type->empty())
                      view.SetMediaType(path, *type, *size);
              });
}

// ----- post later

void TavixSocialApp::HandlePostLater()
{
    const PostDraft draft = view.CollectDraft();
    const std::vector<std::string> ids = view.SelectedAccountIds();
    if (draft.text.empty() && draft.media.empty()) {
        TavixCanvasDialogManager::ShowInformation("Write something first.", "Nothing to schedule", {}, window.get());
        return;
    }
    if (ids.empty()) {
        TavixCanvasDialogManager::ShowInformation("Select at least one account.", "Nothing to schedule", {},
                                                  window.get());
        return;
    }
    ShowPostLaterDialog(draft, ids);
}

void TavixSocialApp::ShowPostLaterDialog(const PostDraft& draft, const std::vector<std::string>& accountIds)
{
    auto dialog = MakeProgramDialog("Post later", 400, 220);

    TCDate presetDate;
    int presetHour = 0;
    const bool preset = NextFullHour(wallClock ? wallClock() : SystemNow(), presetDate, presetHour);

    auto row = MakeFlexBox("plRow", 0, 0, 0, 32, 0, 8, 2);
    row->SetAlignSelf(4);
    auto date = std::make_shared<TavixCanvasDatePicker>("plDate", 0, 0, 180, 28);
    auto time = std::make_shared<TavixCanvasTextInput>("plTime", 0, 0, 90, 28);
    if (preset) {
        date->SetSelectedDate(presetDate, false);
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d", presetHour, 0);
        time->SetText(text);
    }
    date->SetAccessibleName("Date");
    time->SetAccessibleName("Time");
    row->AddChild(date);
    row->AddChild(time);
    dialog->AddChild(row);

    auto hint = std::make_shared<TavixCanvasLabel>(
        "plHint", 0, 0, 360, 40, "The post goes out when TavixSocial is running at (or after) this local time.");
    hint->SetWrap(TextWrap::Word);
    dialog->AddChild(hint);

    // A refused time keeps the dialog open, with the reason under the fields.
    auto error = std::make_shared<TavixCanvasLabel>("plError", 0, 0, 360, 20, "");
    error->SetWrap(TextWrap::Word);
    error->SetTextColor(Color{176, 0, 32, 255});
    auto accepted = std::make_shared<std::int64_t>(-1);
    auto buttons = MakeFlexBox("plButtons", 0, 0, 0, 36, 0, 10, 2);
    buttons->AddStretchSpacer(1);
    // The buttons live inside the dialog, so they hold it weakly.
    std::weak_ptr<TavixCanvasUIElement> weak = dialog->weak_from_this();
    auto schedule = std::make_shared<TavixCanvasButton>("plSchedule", 0, 0, 110, 28, "Schedule");
    schedule->onClick = [this, weak, date, time, error, accepted, alive = std::weak_ptr<int>(alive_)] {
        auto d = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock());
        if (!d || !alive.lock())
            return;
        std::int64_t when = 0;
        std::string refusal;
        if (!ReadPostLaterTime(date->GetSelectedDate(), time->GetText(), when, refusal)) {
            error->SetText(refusal);
            if (!error->GetParentElement())
                d->InsertChild(1, error);
            // Heard as GTK's fields tell it: the time is invalid, the reason
            // its error message; the keyboard goes where it is mended.
            time->SetInvalid(error.get());
            time->Focus();
            return;
        }
        *accepted = when;
        d->CloseDialog(DialogResult::OK);
    };
    auto cancel = std::make_shared<TavixCanvasButton>("plCancel", 0, 0, 80, 28, "Cancel");
    cancel->onClick = [weak] {
        if (auto d = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock()))
            d->CloseDialog(DialogResult::Cancel);
    };
    buttons->AddChild(schedule);
    buttons->AddChild(cancel);
    dialog->AddChild(buttons);

    std::weak_ptr<int> alive = alive_;
    TavixCanvasDialogManager::ShowDialog(
        dialog,
        [this, alive, accepted, draft, accountIds](DialogResult result) {
            if (result != DialogResult::OK || *accepted < 0 || !alive.lock())
                return;
            ScheduleDraft(draft, accountIds, *accepted);
        },
        window.get());
    BindDialogKeys(
        *dialog, [schedule] { schedule->onClick(); },
        [weak] {
            if (auto d = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock()))
                d->CloseDialog(DialogResult::Cancel);
        });
}

bool TavixSocialApp::ReadPostLaterTime(const TCDate& date, const std::string& timeText, std::int64_t& scheduledAt,
                                       std::string& refusal) const
{
    int hour = 0;
    int minute = 0;
    std::time_t when = static_cast<std::time_t>(-1);
    if (ReadTimeOfDay(timeText, hour, minute)) {
        std::tm local{};
        local.tm_sec = 0;
        local.tm_min = minute;
        local.tm_hour = hour;
        local.tm_mday = date.day;
        local.tm_mon = date.month - 1;
        local.tm_year = date.year - 1900;
        local.tm_isdst = -1;
        when = std::mktime(&local);
    }
    if (when == static_cast<std::time_t>(-1)) {
        refusal = "That date/time could not be understood.";
        return false;
    }
    scheduledAt = static_cast<std::int64_t>(when);
    if (scheduledAt <= (wallClock ? wallClock() : SystemNow())) {
        refusal = "That time has already passed. Choose a later time.";
        return false;
    }
    return true;
}

void TavixSocialApp::ScheduleDraft(const PostDraft& draft, const std::vector<std::string>& accountIds,
                                   std::int64_t scheduledAt)
{
    std::vector<OutboxEntry> stored;
    std::string failure;
    for (const std::string& id : accountIds) {
        for (const Account& account : accounts) {
            if (account.id != id || !failure.empty())
                continue;
            OutboxEntry entry;
            entry.id = 0;
            entry.accountId = account.id;
            entry.network = account.network;
            entry.draft = draft;
            entry.scheduledAt = scheduledAt;
            entry.attempts = 0;
            entry.lastError.clear();
            // Each entry gets its own random publish key from the store.
            entry.draft.publishKey.clear();
            const TavixDbResult result = store.EnqueuePost(entry);
            if (result.ok)
                stored.push_back(entry);
            else
                failure = result.message.empty() ? "the store refused it" : result.message;
        }
    }
    if (!failure.empty() || stored.empty()) {
        // All or nothing: the draft stays for another try. What cannot be taken
        // back is said, and its chips stay in the list.
        std::string left;
        std::string removalError;
        std::size_t leftCount = 0;
        for (const OutboxEntry& entry : stored) {
            const TavixDbResult removed = store.RemoveOutbox(entry.id);
            if (removed.ok)
                continue;
            ++leftCount;
            left += (left.empty() ? "" : ", ") + AccountLabel(entry.accountId);
            removalError = removed.message;
        }
        RefreshScheduled();
        std::string message = failure.empty() ? "None of the selected accounts is connected any more."
                                              : "The post could not be scheduled: " + failure;
        if (leftCount > 0)
            message += "\n" + std::string(leftCount == 1 ? "One entry" : std::to_string(leftCount) + " entries") +
                " could not be taken back and " + (leftCount == 1 ? "stays" : "stay") + " scheduled (" + left +
                "): " + removalError + "\nClose " + (leftCount == 1 ? "its chip" : "their chips") +
                " under “Scheduled” before trying again.";
        TavixCanvasDialogManager::ShowError(message, "Post later", {}, window.get());
        return;
    }
    view.ClearAfterPost();
    ForgetPictureRemovals();
    SaveDraft();
    RefreshScheduled();
    view.scheduledRow->Announce("Post scheduled for " + FormatScheduledTime(scheduledAt));
}

// ----- history and scheduled lists

std::string TavixSocialApp::AccountLabel(const std::string& accountId) const
{
    for (const Account& account : accounts) {
        if (account.id == accountId)
            return AccountLabelAmong(account, accounts);
    }
    return accountId;
}

void TavixSocialApp::RefreshHistory()
{
    std::vector<HistoryEntry> entries;
    store.ListHistory("", kHistoryLines, entries);
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const HistoryEntry& entry : entries) {
        const std::string label = AccountLabel(entry.accountId);
        if (entry.succeeded) {
            std::string line = "✓  " + label + " — “" + Excerpt(entry.text) + "”";
            if (!entry.url.empty())
                line += "  " + entry.url;
            lines.push_back(std::move(line));
        } else {
            lines.push_back("✗  " + label + " — " + entry.error);
        }
    }
    view.SetHistoryLines(lines);
}

void TavixSocialApp::RefreshScheduled()
{
    std::vector<OutboxEntry> entries;
    store.ListOutbox(entries);
    std::vector<ComposeView::ScheduledItem> items;
    items.reserve(entries.size());
    for (const OutboxEntry& entry : entries) {
        std::string line = AccountLabel(entry.accountId) + " · " + FormatScheduledTime(entry.scheduledAt);
        if (const std::string excerpt = ChipExcerpt(entry.draft); !excerpt.empty())
            line += " · " + excerpt;
        if (entry.attempts > 0)
            line += " · retry " + std::to_string(entry.attempts);
        const bool unsure = entry.state == OutboxState::MayHavePosted;
        if (unsure) {
            SocialNetwork network = entry.network;
            for (const Account& account : accounts) {
                if (account.id == entry.accountId) {
                    network = account.network;
                    break;
                }
            }
            // The entry's error says why; one stored without it gets the text alone.
            line += " · " + (IsMayHavePostedText(entry.lastError) ? entry.lastError : MayHavePostedText(network, ""));
        } else if (entry.state == OutboxState::Sending) {
            line += " · sending…";
        }
        items.push_back({entry.id, std::move(line), unsure});
    }
    view.SetScheduled(items);
}

void TavixSocialApp::HandlePostAgain(std::int64_t outboxId)
{
    bool changed = false;
    const TavixDbResult result = store.RequeueOutbox(outboxId, wallClock ? wallClock() : SystemNow(), changed);
    RefreshScheduled();
    if (!result.ok) {
        TavixCanvasDialogManager::ShowError("The post could not be queued again: " + result.message, "Post again", {},
                                            window.get());
        return;
    }
    if (changed)
        FlushOutbox();
}

// ----- removing a scheduled post, and its Undo

void TavixSocialApp::RemoveScheduled(std::int64_t outboxId)
{
    std::vector<OutboxEntry> entries;
    store.ListOutbox(entries);
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const OutboxEntry& e) { return e.id == outboxId; });
    const TavixDbResult result = store.RemoveOutbox(outboxId);
    if (result.ok && found != entries.end())
        removed_.push_back({*found, {}, 0});
    RefreshScheduled();
    ShowUndoOfLastRemoval();
    if (!result.ok)
        TavixCanvasDialogManager::ShowError("The scheduled post could not be removed: " + result.message, "Scheduled",
                                            {}, window.get());
}

void TavixSocialApp::RemovedPicture(const std::string& path, std::size_t index)
{
    removed_.push_back({std::nullopt, path, index});
    ShowUndoOfLastRemoval();
}

void TavixSocialApp::ForgetPictureRemovals()
{
    std::erase_if(removed_, [](const Removal& r) { return !r.scheduled; });
    ShowUndoOfLastRemoval();
}

void TavixSocialApp::ShowUndoOfLastRemoval()
{
    if (removed_.empty()) {
        view.ShowUndo("");
    } else if (const Removal& last = removed_.back(); !last.scheduled) {
        view.ShowUndo("Removed picture: " + MediaFileName(last.picture));
    } else {
        const OutboxEntry& entry = *last.scheduled;
        std::string text = "Removed: " + AccountLabel(entry.accountId) + " · " + FormatScheduledTime(entry.scheduledAt);
        if (const std::string excerpt = ChipExcerpt(entry.draft); !excerpt.empty())
            text += " · " + excerpt;
        view.ShowUndo(text);
    }
    commands_->Refresh();
}

TavixDbResult TavixSocialApp::RestoreScheduled(OutboxEntry& entry)
{
    // Whole, in one transaction, under its old id where that is free: a
    // flush never sees it half back.
    return store.RestoreOutbox(entry);
}

bool TavixSocialApp::UndoRemoval()
{
    if (removed_.empty())
        return false;
    Removal last = removed_.back();
    if (!last.scheduled) {
        removed_.pop_back();
        view.InsertMedia(last.picture, last.pictureIndex);
        ShowUndoOfLastRemoval();
        return true;
    }
    const TavixDbResult result = RestoreScheduled(*last.scheduled);
    if (!result.ok) {
        TavixCanvasDialogManager::ShowError("The scheduled post could not be brought back: " + result.message, "Undo",
                                            {}, window.get());
        return false;
    }
    removed_.pop_back();
    RefreshScheduled();
    ShowUndoOfLastRemoval();
    view.FocusScheduled(last.scheduled->id);
    view.scheduledRow->Announce("Scheduled post back: " + AccountLabel(last.scheduled->accountId) + " · " +
                                FormatScheduledTime(last.scheduled->scheduledAt));
    return true;
}

// ----- the unsent draft

bool TavixSocialApp::SaveDraft(std::string* error)
{
    if (dataDir.empty())
        return true;
    const PostDraft draft = view.CollectDraft();
    if (draft.text.empty() && draft.media.empty()) {
        if (::unlink(DraftPath().c_str()) == 0 || errno == ENOENT)
            return true;
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    JSONValue root = JSONValue::MakeObject();
    SetLosslessText(root, "text", draft.text);
    JSONValue media = JSONValue::MakeArray();
    for (const MediaAttachment& item : draft.media) {
        JSONValue object = JSONValue::MakeObject();
        SetLosslessText(object, "path", item.path);
        media.Append(std::move(object));
    }
    root.Set("media", std::move(media));
    TavixCanvas::AtomicFileOptions options;
    options.newFileMode = 0600;
    return TavixCanvas::WriteFileAtomically(DraftPath(), TavixCanvas::JSON::Serialize(root), options, error);
}

void TavixSocialApp::LoadDraft()
{
    if (dataDir.empty())
        return;
    std::ifstream in(DraftPath(), std::ios::binary);
    if (!in)
        return;
    std::string text(kMaxDraftFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxDraftFileBytes) {
        std::fprintf(stderr, "TavixSocial: %s is too large to be a draft; left as it is\n", DraftPath().c_str());
        return;
    }
    const JSONValue root = TavixCanvas::JSON::Parse(text);
    if (!root.IsObject())
        return;
    PostDraft draft;
    draft.text = GetLosslessText(root, "text");
    const JSONValue& media = root.Get("media");
    for (std::uint64_t i = 0; media.IsArray() && i < media.GetSize(); ++i) {
        MediaAttachment item;
        item.path = GetLosslessText(media.At(i), "path");
        if (!item.path.empty())
            draft.media.push_back(std::move(item));
    }
    view.RestoreDraft(draft);
}

} // namespace TavixSocial

// The TavixSocial controller's start-up: the data folder, the store and the
// accounts, the main window with its commands and timers, and the lists filled
// anew (the other parts: TavixSocialApp.h).
#include "TavixSocialApp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace TavixSocial {

namespace {

using namespace TavixCanvas;

// The controller's commands; the notification's Undo button is bound to "undo".
const CommandEntry<TavixSocialApp> kSocialCommands[] = {
    {"undo",
     "Undo",
     {"<Control>z"},
     [](TavixSocialApp& a, const CommandContext&) { return a.CanUndoRemoval(); },
     [](TavixSocialApp& a, const CommandContext&) { a.UndoRemoval(); }},
};

} // namespace

// ----- free helpers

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

// ----- start-up

std::int64_t TavixSocialApp::SystemNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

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

} // namespace TavixSocial

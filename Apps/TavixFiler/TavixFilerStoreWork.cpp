// The filer's own files written on a worker of their folder's mount.
#include "TavixFilerStoreWork.h"

#include "TavixFilerSettingsDialog.h"
#include "TavixFilerUi.h"
#include "TavixFilerWindow.h"

#include <algorithm>

#include "TavixCanvas/Application.h"

namespace TavixFiler {

FilerStoreWrites::FilerStoreWrites(std::string folder,
                                   std::function<void(const std::string&, const std::string&)> failed,
                                   std::function<void(const std::string&)> silent)
    : folder_(std::move(folder)), failed_(std::move(failed)), silent_(std::move(silent))
{ }

FilerStoreWrites::~FilerStoreWrites()
{
    ReleaseBy(std::chrono::steady_clock::now());
}

void FilerStoreWrites::Add(const std::string& name, Write write)
{
    if (released_)
        return;
    files_[name].waiting = std::move(write);
    Pump(name);
}

void FilerStoreWrites::SetReady()
{
    ready_ = true;
    for (auto& [name, file] : files_)
        Pump(name);
}

void FilerStoreWrites::DropWaiting()
{
    for (auto& [name, file] : files_)
        file.waiting = nullptr;
}

bool FilerStoreWrites::Busy(const std::string& name) const
{
    const auto it = files_.find(name);
    return it != files_.end() && (it->second.running || it->second.waiting);
}

void FilerStoreWrites::ReleaseBy(std::chrono::steady_clock::time_point deadline)
{
    released_ = true;
    ready_ = false;
    for (auto& [name, file] : files_) {
        file.waiting = nullptr;
        *file.alive = false;
        // The work holds its values only: a write stuck in the kernel is left behind.
        file.task.ReleaseBy(deadline);
        file.running = false;
    }
}

// Starts the file's waiting write unless one is under way: a file is never
// written by two workers at once.
void FilerStoreWrites::Pump(const std::string& name)
{
    File& file = files_[name];
    if (!ready_ || file.running || !file.waiting)
        return;
    auto write = std::make_shared<Write>(std::move(file.waiting));
    file.waiting = nullptr;
    auto error = std::make_shared<std::string>();
    auto ok = std::make_shared<bool>(false);
    file.task = BackgroundTask::StartOn(
        folder_, [write, folder = folder_, error, ok](TaskContext&) { *ok = (*write)(folder, error.get()); },
        [this, name, error, ok](TaskEnd end, const std::string& thrown) {
            File& done = files_[name];
            done.running = false;
            *done.alive = false;
            done.alive = std::make_shared<bool>(true);
            if (end == TaskEnd::Failed)
                failed_(name, thrown);
            else if (end == TaskEnd::Finished)
                failed_(name, *ok ? std::string() : error->empty() ? "unknown error" : *error);
            Pump(name);
        });
    if (!file.task.IsValid()) { // no application loop: here and now
        const bool written = (*write)(folder_, error.get());
        failed_(name, written ? std::string() : error->empty() ? "unknown error" : *error);
        return;
    }
    file.running = true;
    if (TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent()) {
        // The timer holds no window: the write's own flag says whether it still matters.
        std::weak_ptr<bool> alive = file.alive;
        app->StartTimer(kSilentAfterMs, false, [alive, name, silent = silent_](std::uint32_t) {
            if (auto flag = alive.lock(); flag && *flag)
                silent(name);
        });
    }
}

} // namespace TavixFiler

// ----- the window's side

namespace TavixFiler {

namespace {

// How long the window waits for the stored files before it says their folder
// does not answer (they come within milliseconds from a disk that answers).
constexpr std::uint32_t kStoreReadSilentAfterMs = 500;

const char* StoreWhat(const std::string& name)
{
    if (name == "config.ini")
        return "the settings";
    if (name == "history.txt")
        return "the history";
    return "the favorites";
}

} // namespace

bool TavixFilerWindow::StoresIdle() const
{
    if (storeRead_.IsRunning())
        return false;
    for (const char* name : {"config.ini", "history.txt", "favorites.txt"})
        if (storeWrites_ && storeWrites_->Busy(name))
            return false;
    return true;
}

// Nothing is written before the stored files were read: a save meanwhile
// waits, and is made again from what was read and what the user changed.
void TavixFilerWindow::StartStoreRead()
{
    const std::string folder = TavixFilerSettings::GetConfigDirectory();
    settingsAtStart_ = settings;
    storeWrites_ = std::make_unique<FilerStoreWrites>(
        folder, [this](const std::string& name, const std::string& reason) { StoreWriteFailed(name, reason); },
        [this](const std::string& name) { StoreWriteSilent(name); });
    const FilerStoreWriter hand = [writes = storeWrites_.get()](const std::string& name,
                                                                FilerStoreWrites::Write write) {
        writes->Add(name, std::move(write));
    };
    settings.writer = hand;
    history.writer = hand;
    favorites.writer = hand;
    auto read = std::make_shared<StoredValues>();
    const auto load = [folder](StoredValues& values) {
        values.settings.Load(folder);
        values.history.Load(folder);
        values.favorites.Load(folder);
    };
    storeRead_ = BackgroundTask::StartOn(
        folder, [read, load](TaskContext&) { load(*read); },
        [this, read](TaskEnd end, const std::string& error) {
            StoresRead(end == TaskEnd::Finished ? read.get() : nullptr, error);
        });
    TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent();
    if (!storeRead_.IsValid() || app == nullptr) { // no application loop: here and now
        load(*read);
        StoresRead(read.get(), {});
        return;
    }
    std::weak_ptr<bool> waiting = storeReadWaiting_; // owned by the window alone
    app->StartTimer(kStoreReadSilentAfterMs, false, [this, waiting, folder](std::uint32_t) {
        if (auto flag = waiting.lock(); !flag || !*flag)
            return;
        storesSilence_ = "The settings folder " + folder + " does not answer: the default settings are used";
        UpdateStatusBar();
        if (statusLabel)
            statusLabel->Announce(storesSilence_);
    });
}

void TavixFilerWindow::StoresRead(StoredValues* read, const std::string& error)
{
    *storeReadWaiting_ = false;
    storesSilence_.clear();
    if (read == nullptr) {
        // Nothing is written over files that could not be read.
        storesSilence_ = "The settings could not be read (" + error + "): the defaults are used and not saved";
        UpdateStatusBar();
        return;
    }
    storeWrites_->DropWaiting();
    const bool settingsChanged = TakeStoredSettings(read->settings);
    const bool historyChanged = TakeStoredHistory(read->history);
    const bool favoritesChanged = TakeStoredFavorites(read->favorites);
    storeWrites_->SetReady();
    ApplySettings();
    if (settingsChanged)
        settings.Save();
    if (historyChanged)
        history.Save();
    if (favoritesChanged)
        favorites.Save();
    RefreshPinnedTreeNodes();
    if (historyVisible)
        RefreshHistoryTabs();
    if (favoritesVisible)
        RefreshFavoritesTabs();
    UpdateStatusBar();
}

// A value the user changed while the read was under way stays; the others
// are the stored ones. True when the user changed one (it is saved then).
bool TavixFilerWindow::TakeStoredSettings(const TavixFilerSettings& stored)
{
    bool changed = false;
    const auto take = [&changed](auto& value, const auto& atStart, const auto& storedValue) {
        if (value == atStart)
            value = storedValue;
        else
            changed = true;
    };
    take(settings.checkered, settingsAtStart_.checkered, stored.checkered);
    take(settings.colour, settingsAtStart_.colour, stored.colour);
    take(settings.promptApplication, settingsAtStart_.promptApplication, stored.promptApplication);
    return changed;
}

// What was used meanwhile goes in front of the stored history, its counts
// added to theirs.
bool TavixFilerWindow::TakeStoredHistory(TavixFilerHistory& stored)
{
    bool changed = false;
    for (std::size_t kind = 0; kind < history.lists.size(); ++kind) {
        auto& merged = stored.lists[kind];
        const auto& used = history.lists[kind];
        changed = changed || !used.empty();
        for (auto it = used.rbegin(); it != used.rend(); ++it) {
            FilerHistoryItem item = *it;
            const auto same = std::find_if(merged.begin(), merged.end(),
                                           [&](const FilerHistoryItem& old) { return old.path == item.path; });
            if (same != merged.end()) {
                item.useCount += same->useCount;
                merged.erase(same);
            }
            merged.insert(merged.begin(), std::move(item));
        }
        if (merged.size() > kFilerListLimit)
            merged.resize(kFilerListLimit);
        history.lists[kind] = std::move(merged);
    }
    return changed;
}

// Pins made meanwhile follow the stored ones.
bool TavixFilerWindow::TakeStoredFavorites(TavixFilerFavorites& stored)
{
    bool changed = false;
    for (std::size_t kind = 0; kind < favorites.lists.size(); ++kind) {
        auto& merged = stored.lists[kind];
        for (const FilerFavoriteItem& item : favorites.lists[kind]) {
            const bool known = std::any_of(merged.begin(), merged.end(),
                                           [&](const FilerFavoriteItem& old) { return old.path == item.path; });
            if (!known && merged.size() < kFilerListLimit) {
                merged.push_back(item);
                changed = true;
            }
        }
        favorites.lists[kind] = std::move(merged);
    }
    return changed;
}

void TavixFilerWindow::StoreWriteFailed(const std::string& name, const std::string& reason)
{
    if (name == "config.ini")
        TavixFilerSettingsDialog::ShowSaveFailure(reason);
    if (reason.empty())
        return;
    if (name == "favorites.txt")
        ShowStatusError("cannot save the favorites: " + reason + " (the pins are kept until the window closes)");
    else
        ShowStatusError(std::string("cannot save ") + StoreWhat(name) + ": " + reason);
}

void TavixFilerWindow::StoreWriteSilent(const std::string& name)
{
    const std::string reason =
        "the settings folder " + storeWrites_->Folder() + " does not answer; it is saved when it does";
    if (name == "config.ini")
        TavixFilerSettingsDialog::ShowSaveFailure(reason);
    ShowStatusError(std::string("cannot save ") + StoreWhat(name) + " yet: " + reason);
}

} // namespace TavixFiler

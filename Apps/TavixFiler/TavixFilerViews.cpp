// The history and favourites views, what the window records in the usage
// history, and pinning from the Pin menu.
#include "TavixFilerWindow.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixFiler {

using namespace filer_ui;

namespace {

// Whether the window's keyboard focus is in `part` (when shown), or in no
// widget at all.
bool KeyboardIn(const TavixCanvasUIElement* part, const TavixCanvasWindowBase* window)
{
    // A null or hidden part gives false, even when no widget has the focus. SetViewVisible relies
    // on this when it passes nullptr for a pane that does not matter.
    if (part == nullptr || window == nullptr || !part->IsVisible())
        return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window->GetGtkWindow()));
    // No focus at all counts as inside, so the caller then gives the keyboard a place. Otherwise
    // the focus must be the part's own widget or one below it.
    return focus == nullptr || focus == part->GetWidget() || gtk_widget_is_ancestor(focus, part->GetWidget());
}

} // namespace

// ----- building

void TavixFilerWindow::BuildView(bool isHistory)
{
    // Both views are built alike: a pane holds the tabs, each tab a page, each page one list. The
    // position n of a list is also its kind's number in the stores, so the order of the tabs must
    // match the enums. contentBox must exist already, as the finished pane is added to it.
    const std::string prefix = isHistory ? "tfl-history" : "tfl-favorites";
    auto pane = MakeLayoutBox(prefix + "-pane");
    pane->SetFlexDirection(2);
    pane->SetFlexAlignItems(3);
    pane->SetFlexGrow(1);
    pane->SetFlexShrink(1);
    pane->SetAlignSelf(4);

    auto tabs = std::make_shared<TavixCanvasTabbedContainer>(prefix + "-tabs", -1.0f, -1.0f, -1.0f, -1.0f);
    tabs->SetTabFontSize(9);
    tabs->SetTabHeight(30);
    tabs->SetTabMinWidth(90);
    tabs->SetCloseMode(TabCloseMode::None);
    tabs->SetFlexGrow(1);
    tabs->SetFlexShrink(1);
    tabs->SetAlignSelf(4);
    tabs->onTabSwitched = [this](int, int) { UpdateStatusBar(); };

    auto& lists = isHistory ? historyFilers : favoritesFilers;
    for (std::size_t n = 0; n < lists.size(); ++n) {
        const std::string number = std::to_string(n);
        auto page = MakeLayoutBox(prefix + "-page-" + number);
        page->SetFlexDirection(2);
        page->SetFlexAlignItems(3);
        auto list = std::make_shared<TavixCanvasFilerWidget>(prefix + "-filer-" + number, 0.0f, 0.0f, 0.0f, 0.0f);
        ApplyListStyle(*list);
        list->SetViewType(FilerViewType::SmallIcons);
        // The lists are shown in the order in which the store gives them.
        list->SetFileListOrderPreserved(true);
        list->SetShowHiddenFiles(true);
        list->openPathInNewTab = true;
        list->openPathLabel = "Open path (in new tab)";
        list->SetFlexGrow(1);
        list->SetFlexShrink(1);
        list->SetAlignSelf(4);

        list->onSelectionChanged = [this](const std::vector<FilerEntry>&) {
            commands->Refresh();
            UpdateStatusBar();
        };
        list->onContentsChanged = [this] { UpdateStatusBar(); };
        // For /home/a/x.txt this records the file, then asks for /home/a to be recorded as a
        // folder, and last leaves the view for /home/a with x.txt selected.
        list->onEntryOpened = [this](const FilerEntry& entry) {
            RecordEntryInHistory(entry);
            RecordFolderInHistory(ParentFolderOfPath(entry.path));
            OpenHistoryEntry(entry.path, false);
        };
        list->onPathChanged = [this](const std::string& path) { OpenHistoryEntry(path, true); };
        // The browsing view comes back before the tab is added, so the new tab is in sight. An
        // entry with no parent folder leaves the view open.
        list->onOpenContainingFolder = [this](const FilerEntry& entry) {
            const std::string parent = ParentFolderOfPath(entry.path);
            if (parent.empty())
                return;
            ShowBrowsingView();
            AddNewTab(parent, true);
        };
        list->onError = [this](const std::string& message) { ShowStatusError(message); };
        AttachFileWork(*list);
        // Delete takes entries off the list; "Move to Trash" asks and
        // trashes the files themselves (the key table binds Delete here).
        ConfigureListCommands(*list, false);

        page->AddChild(list);
        lists[n] = list;
        tabs->AddTab(kHistoryTabTitles[n], page);
    }
    tabs->SetActiveTab(0);
    pane->AddChild(tabs);
    // The pane starts hidden and is shown through SetViewVisible, which also fills its lists.
    pane->SetVisible(false);
    contentBox->AddChild(pane);
    (isHistory ? historyPane : favoritesPane) = pane;
    (isHistory ? historyTabs : favoritesTabs) = tabs;
}

void TavixFilerWindow::BuildHistoryView()
{
    BuildView(true);
}

void TavixFilerWindow::BuildFavoritesView()
{
    BuildView(false);
}

// ----- filling, showing and hiding

void TavixFilerWindow::RefreshViewTabs(bool isHistory)
{
    // The stored entries are shown first, without waiting for a disk. The look that follows runs
    // on workers and shows the lists again only if it found a change.
    ShowStoredLists(isHistory);
    LookAtStoredPaths();
}

void TavixFilerWindow::ShowStoredLists(bool isHistory)
{
    auto& lists = isHistory ? historyFilers : favoritesFilers;
    for (std::size_t kind = 0; kind < lists.size(); ++kind) {
        // A slot is null until BuildView has filled it.
        if (!lists[kind])
            continue;
        lists[kind]->ShowFileList(isHistory ? history.Listed(static_cast<FilerHistoryKind>(kind))
                                            : favorites.Listed(static_cast<FilerFavoriteKind>(kind)));
    }
}

void TavixFilerWindow::LookAtStoredPaths()
{
    // Paths are grouped by mount so that each mount gets one task, and a share that hangs holds up
    // only its own group. Both stores are gathered whichever view asked, since a finished look
    // updates both.
    std::map<std::string, std::vector<std::string>> byMount;
    auto add = [&byMount](const std::vector<std::string>& paths) {
        for (const std::string& path : paths)
            byMount[BackgroundTask::MountOf(path)].push_back(path);
    };
    for (std::size_t kind = 0; kind < history.lists.size(); ++kind)
        add(history.Listed(static_cast<FilerHistoryKind>(kind)));
    for (std::size_t kind = 0; kind < favorites.lists.size(); ++kind)
        add(favorites.Listed(static_cast<FilerFavoriteKind>(kind)));
    for (auto& [mount, paths] : byMount)
        LookAtStoredPlaces(mount, std::move(paths), false);
}

// Stored paths whose mount's name is `key` are looked at on its pool; one a
// link there leads onto another mount is looked at alone (keyed by itself),
// where the link leads, so a share that does not answer holds only its look.
void TavixFilerWindow::LookAtStoredPlaces(const std::string& key, std::vector<std::string> paths, bool alone)
{
    BackgroundTask& look = storedLooks[key];
    if (look.IsRunning())
        return; // a disk that does not answer is asked once
    struct Seen {
        std::vector<std::string> gone;
        std::vector<std::string> absent;
        std::vector<std::string> elsewhere;
    };
    // The worker fills this and the completion reads it afterwards. Both closures share ownership,
    // so it lives as long as either needs it.
    auto seen = std::make_shared<Seen>();
    look = BackgroundTask::StartOn(
        key,
        [paths, seen, alone](TaskContext& ctx) {
            std::vector<std::string> here;
            // A path that leads onto another mount is not touched here but set aside for a look of
            // its own. In a look made alone every path counts as here, so elsewhere stays empty
            // and the follow-up looks end after one step.
            for (const std::string& path : paths)
                (alone || BackgroundTask::ReachedOn(path, ctx.Mount()) ? here : seen->elsewhere).push_back(path);
            // Gone paths are dropped from the stores further down. Absent ones are only noted as
            // not being a folder now, which also takes in plain files and paths whose state cannot
            // be read.
            seen->gone = PlainlyGonePaths(here);
            for (const std::string& path : here) {
                std::error_code ec;
                if (!ctx.IsCancelled() && !(std::filesystem::is_directory(path, ec) && !ec))
                    seen->absent.push_back(path);
            }
        },
        [this, paths, seen](TaskEnd end, const std::string&) {
            // A look that failed or was cancelled changes nothing: the stores and absentPins stay
            // as they were.
            if (end != TaskEnd::Finished)
                return;
            const auto among = [](const std::vector<std::string>& list, const std::string& path) {
                return std::find(list.begin(), list.end(), path) != list.end();
            };
            bool changed = false;
            for (const std::string& path : paths) {
                // There is no answer yet for these paths. Without the skip they would count as
                // present and be taken out of absentPins before their own look has run.
                if (among(seen->elsewhere, path))
                    continue;
                const bool absent = among(seen->absent, path);
                // A path newly absent is inserted and counts as a change; one already known as
                // absent is not, so a repeated look causes no redraw. The set is updated before
                // "|| changed" is tested, as the other order would skip the update after the first
                // change.
                changed = (absent ? absentPins.insert(path).second : absentPins.erase(path) != 0) || changed;
            }
            if (!seen->gone.empty()) {
                history.Drop(seen->gone);
                favorites.Drop(seen->gone);
                changed = true;
            }
            // This comes before the test of changed, so the separate looks start even when this
            // one found nothing new.
            for (const std::string& path : seen->elsewhere)
                LookAtStoredPlaces(path, {path}, true);
            if (!changed)
                return;
            // The lists are shown through ShowStoredLists and not RefreshViewTabs, which would
            // start another look at the disks after each one that found a change.
            RefreshPinnedTreeNodes();
            ShowStoredLists(true);
            ShowStoredLists(false);
        });
}

void TavixFilerWindow::RefreshHistoryTabs()
{
    RefreshViewTabs(true);
}

void TavixFilerWindow::RefreshFavoritesTabs()
{
    RefreshViewTabs(false);
}

void TavixFilerWindow::SetViewVisible(bool isHistory, bool visible)
{
    // A reference to the member flag, so the assignments below switch the view's real state. The
    // history, the favourites and the browsing pane take turns: one of them is shown at a time.
    bool& shown = isHistory ? historyVisible : favoritesVisible;
    const auto& pane = isHistory ? historyPane : favoritesPane;
    TavixCanvasButton* button = (isHistory ? historyButton : favoritesButton).get();
    // Asking for the state already in place does nothing, so callers may hide a view without
    // checking it first. Before the panes are built the call has no effect either.
    if (visible == shown || !pane || !splitPane)
        return;
    // The keyboard was in what is about to go (or nowhere): it follows to
    // the list shown instead.
    const bool focusGoes = KeyboardIn(visible ? splitPane.get() : pane.get(), window.get()) ||
        KeyboardIn(visible ? (isHistory ? favoritesPane : historyPane).get() : nullptr, window.get());
    if (visible) {
        // The other view is closed first, which brings splitPane back for a moment until it is
        // hidden below. The nested call passes false, so it goes no deeper.
        SetViewVisible(!isHistory, false);
        shown = true;
        StyleToggleButton(button, true);
        // The lists are filled before the pane appears. While hidden they may be out of date,
        // because the recording and clearing methods refresh only a visible view.
        RefreshViewTabs(isHistory);
        splitPane->SetVisible(false);
        pane->SetVisible(true);
    } else {
        shown = false;
        StyleToggleButton(button, false);
        pane->SetVisible(false);
        splitPane->SetVisible(true);
    }
    UpdateStatusBar();
    UpdateWindowTitle();
    // The list is chosen after the flags and panes have switched, so the keyboard lands in the new
    // view and not in the one just hidden.
    if (focusGoes && window)
        FocusShownList(*window, VisibleFiler());
}

void TavixFilerWindow::SetHistoryVisible(bool visible)
{
    SetViewVisible(true, visible);
}

void TavixFilerWindow::SetFavoritesVisible(bool visible)
{
    SetViewVisible(false, visible);
}

void TavixFilerWindow::ShowBrowsingView()
{
    // At most one of the two is open, so at least one of these calls returns at once.
    SetHistoryVisible(false);
    SetFavoritesVisible(false);
}

void TavixFilerWindow::OpenHistoryEntry(const std::string& path, bool isFolder)
{
    if (path.empty())
        return;
    ShowBrowsingView();
    if (isFolder) {
        NavigateTo(path);
        return;
    }
    // A file is not opened here: the active tab goes to its parent folder and the file is selected
    // there. A path without a parent only closes the view.
    const std::string parent = ParentFolderOfPath(path);
    if (parent.empty())
        return;
    NavigateTo(parent);
    if (activeFiler)
        activeFiler->SelectPath(path);
}

void TavixFilerWindow::RemoveFromView(bool isHistory, std::size_t kind, const std::vector<FilerEntry>& entries)
{
    // Works on the items of either store, as it needs nothing but their path. Entries are matched
    // by exact path, and the result tells whether the list became shorter.
    auto drop = [&entries](auto& list) {
        const auto before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const auto& item) {
                                      return std::any_of(entries.begin(), entries.end(), [&](const FilerEntry& entry) {
                                          return entry.path == item.path;
                                      });
                                  }),
                   list.end());
        return list.size() != before;
    };
    bool saved = true;
    if (isHistory) {
        // The range is tested before the list is indexed. When nothing matched, the method ends
        // here, without a save or a refresh.
        if (kind >= history.lists.size() || !drop(history.lists[kind]))
            return;
        // The entries are already out of the list in memory, so a failed save does not bring them
        // back. The result is kept and reported after UpdateStatusBar, so that the error is the
        // last text set.
        saved = history.Save();
        RefreshHistoryTabs();
    } else {
        if (kind >= favorites.lists.size() || !drop(favorites.lists[kind]))
            return;
        saved = favorites.Save();
        RefreshFavoritesTabs();
    }
    UpdateStatusBar();
    if (saved)
        return;
    if (isHistory)
        ShowStatusError("cannot save the history: " + history.LastSaveError());
    else
        ReportFavoritesSaveFailure();
}

// ----- recording

void TavixFilerWindow::RecordEntryInHistory(const FilerEntry& entry)
{
    // Folders take the other route, which asks first whether the path is a folder. For files the
    // extension and mode decide which list they go to.
    if (entry.isDirectory) {
        RecordFolderInHistory(entry.path);
        return;
    }
    if (!history.Record(HistoryKindOfFile(entry.extension, entry.mode), entry.path))
        ShowStatusError("cannot save the history: " + history.LastSaveError());
}

void TavixFilerWindow::RecordFolderInHistory(const std::string& path)
{
    // The answer may come after the caller's string is gone, so the path is captured by value. A
    // path that is no folder is passed over without a message.
    AskIsFolder(path, [this, path](bool folder) {
        if (folder)
            RecordExistingFolder(path);
    });
}

void TavixFilerWindow::RecordExistingFolder(const std::string& path)
{
    if (!history.Record(FilerHistoryKind::Folder, path))
        ShowStatusError("cannot save the history: " + history.LastSaveError());
    const auto& folders = historyFilers[static_cast<std::size_t>(FilerHistoryKind::Folder)];
    // Only the folder list has changed, so only it is shown again. A hidden view needs nothing, as
    // it is filled when it opens.
    if (historyVisible && folders) {
        folders->ShowFileList(history.Listed(FilerHistoryKind::Folder));
        LookAtStoredPaths(); // the gone ones go once a worker saw them
    }
}

void TavixFilerWindow::ClearHistory()
{
    for (auto& list : history.lists)
        list.clear();
    // The emptied lists are saved whether or not the view is shown. A failure is reported last,
    // after the status bar has been updated.
    const bool saved = history.Save();
    if (historyVisible) {
        RefreshHistoryTabs();
        UpdateStatusBar();
    }
    if (!saved)
        ShowStatusError("cannot save the history: " + history.LastSaveError());
}

void TavixFilerWindow::ClearFavorites()
{
    for (auto& list : favorites.lists)
        list.clear();
    const bool saved = favorites.Save();
    // The folders pinned in the tree are one of the lists just cleared, so their nodes must be
    // refreshed even while the favourites view is hidden.
    RefreshPinnedTreeNodes();
    if (favoritesVisible) {
        RefreshFavoritesTabs();
        UpdateStatusBar();
    }
    if (!saved)
        ReportFavoritesSaveFailure();
}

// ----- pinning

bool TavixFilerWindow::AppendPin(FilerFavoriteKind kind, const std::string& path)
{
    auto& list = favorites.lists[static_cast<std::size_t>(kind)];
    // A full list refuses the new pin instead of dropping an old one. Like a duplicate, this gives
    // false without a message.
    if (list.size() >= kFilerListLimit)
        return false;
    for (const FilerFavoriteItem& item : list) {
        // Paths are compared as text, so two spellings of one folder count as two pins.
        if (item.path == path)
            return false;
    }
    if (!FilerStoreCanHold(path)) {
        ShowStatusError("cannot pin \"" + DisplayNameOfPath(path) + "\": its name holds a line break");
        return false;
    }
    list.push_back({path, static_cast<std::int64_t>(std::time(nullptr))});
    // A failed save is reported, yet the result is still true: the pin is in the list in memory,
    // and the caller has to refresh what it shows.
    if (!favorites.Save())
        ReportFavoritesSaveFailure();
    return true;
}

void TavixFilerWindow::ReportFavoritesSaveFailure()
{
    ShowStatusError("cannot save the favorites: " + favorites.LastSaveError() +
                    " (the pins are kept until the window closes)");
}

std::vector<FilerEntry> TavixFilerWindow::PinTargets() const
{
    const TavixCanvasFilerWidget* list = nullptr;
    // In the history or favourites view an empty selection means no targets. Only while browsing
    // does the folder on show stand in for it.
    const bool inView = favoritesVisible || historyVisible;
    if (favoritesVisible)
        list = ActiveFavoritesFiler();
    else if (historyVisible)
        list = ActiveHistoryFiler();
    else
        list = activeFiler.get();
    if (list == nullptr)
        return {};
    std::vector<FilerEntry> targets = list->GetSelectedEntries();
    if (!targets.empty() || inView)
        return targets;
    // The folder the list shows (read as a folder on a worker), not a list of files.
    const std::string& folder = list->GetCurrentPath();
    if (folder.empty() || list->IsShowingFileList())
        return {};
    // Name, path and the folder flag are enough, because FavoriteKindOf reads the extension and
    // mode only for entries that are not folders.
    FilerEntry entry;
    entry.name = std::string(FileNameOfPath(folder));
    entry.path = folder;
    entry.isDirectory = true;
    return {entry};
}

std::vector<MenuItemData> TavixFilerWindow::BuildPinMenuItems()
{
    const std::vector<FilerEntry> targets = PinTargets();
    // False for an empty selection, and false as soon as one target is a file, since the tree
    // takes folders only.
    bool allFolders = !targets.empty();
    for (const FilerEntry& target : targets)
        allFolders = allFolders && target.isDirectory;
    // Each item is checked while all it would pin is pinned there already
    // (its on/off state, shown and spoken): choosing it then unpins them;
    // otherwise it pins the rest.
    const auto pinned = [this](FilerFavoriteKind kind, const std::string& path) {
        for (const FilerFavoriteItem& item : favorites.lists[static_cast<std::size_t>(kind)]) {
            if (item.path == path)
                return true;
        }
        return false;
    };
    // With two folders selected and one of them pinned, this ends up false, so the item is
    // unchecked. Choosing it then pins the second folder, while AppendPin turns the first away as
    // a duplicate.
    bool inFavorites = !targets.empty();
    // Starts from allFolders, so the tree item is never checked while it is disabled.
    bool inTree = allFolders;
    for (const FilerEntry& target : targets) {
        inFavorites = inFavorites && pinned(FavoriteKindOf(target), target.path);
        inTree = inTree && pinned(FilerFavoriteKind::Tree, target.path);
    }
    // Whether to pin or unpin is fixed when the menu is built, but the targets are read again when
    // the item is chosen.
    MenuItemData favoritesItem = MenuItemData::Action("Favorites", [this, inFavorites] {
        if (inFavorites)
            UnpinTargets(false);
        else
            PinTargetsToFavorites();
    });
    favoritesItem.type = MenuItemType::Check;
    favoritesItem.checked = inFavorites;
    favoritesItem.enabled = !targets.empty();
    MenuItemData treeItem = MenuItemData::Action("Treeview", [this, inTree] {
        if (inTree)
            UnpinTargets(true);
        else
            PinTargetsToTree();
    });
    treeItem.type = MenuItemType::Check;
    treeItem.checked = inTree;
    treeItem.enabled = allFolders;
    return {favoritesItem, treeItem};
}

FilerFavoriteKind TavixFilerWindow::FavoriteKindOf(const FilerEntry& target)
{
    // The cast relies on files and apps having the same numbers in the history enum and the
    // favourites enum.
    return target.isDirectory ? FilerFavoriteKind::Folder
                              : static_cast<FilerFavoriteKind>(HistoryKindOfFile(target.extension, target.mode));
}

void TavixFilerWindow::UnpinTargets(bool fromTree)
{
    // The targets are copied before anything is removed, as each removal refreshes the lists they
    // were selected in.
    const std::vector<FilerEntry> targets = PinTargets();
    if (fromTree) {
        for (const FilerEntry& target : targets)
            UnpinTreeFolder(target.path);
        return;
    }
    // RemoveFromView works on one list per call, so the targets are sorted by kind first. Three
    // files and one folder make two calls, each with its own save. The tree's pins are left alone.
    for (const FilerFavoriteKind kind : {FilerFavoriteKind::File, FilerFavoriteKind::Folder, FilerFavoriteKind::App}) {
        std::vector<FilerEntry> ofKind;
        std::copy_if(targets.begin(), targets.end(), std::back_inserter(ofKind),
                     [kind](const FilerEntry& target) { return FavoriteKindOf(target) == kind; });
        if (!ofKind.empty())
            RemoveFromView(false, static_cast<std::size_t>(kind), ofKind);
    }
}

void TavixFilerWindow::PinTargetsToFavorites()
{
    bool added = false;
    // AppendPin saves after each pin it adds, so five new targets mean five saves. One refused
    // target does not stop the rest.
    for (const FilerEntry& target : PinTargets()) {
        if (!target.path.empty() && AppendPin(FavoriteKindOf(target), target.path))
            added = true;
    }
    if (added && favoritesVisible) {
        RefreshFavoritesTabs();
        UpdateStatusBar();
        // AppendPin has reported a failed save already, but the status bar has been updated since,
        // so the failure is shown again.
        if (!favorites.LastSaveError().empty())
            ReportFavoritesSaveFailure();
    }
}

} // namespace TavixFiler

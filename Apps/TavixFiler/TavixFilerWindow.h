// TavixFiler's main window: menu bar, navigation row, command bar, folder tree,
// browsing tabs, history and favourites views, preview pane and status bar.
// The header names the desktop layer's types only by declaration, so code that
// needs the stores alone (TavixFilerStores.h) stays free of GTK.
#pragma once

#include "TavixFilerNamespace.h"
#include "TavixCanvas/FileBrowsingForward.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/FilerModel.h"
#include "TavixFilerFileWork.h"
#include "TavixFilerFolderWatches.h"
#include "TavixFilerStoreWork.h"
#include "TavixFilerStores.h"

namespace TavixFiler {

// The tree's id of a pinned folder's node: the prefix, then the folder's path.
inline constexpr std::string_view kPinPrefix = "tfl-pin:";

// One browsing tab: its file list and its own back/forward list.
struct FilerTabState {
    std::shared_ptr<TavixCanvasFilerWidget> filer;
    std::shared_ptr<TavixCanvasContainer> page; // holds filer; the tab container's content
    std::vector<std::string> pathHistory; // folders shown, oldest first
    std::size_t historyIndex = 0; // the current folder in pathHistory
    // Back, forward or a search given up: the folder at pathHistory[index] is
    // being read; once it opens the index moves there and the list stays.
    struct HistoryStep {
        std::size_t index = 0;
        std::string target;
    };
    std::optional<HistoryStep> historyStep;
    std::string searchQuery; // the query whose results the tab shows
    // What of the tab's own waits on a disk that does not answer; shown in
    // the status line while the tab is, until the answer comes or the tab moves on.
    std::string diskSilence;
};

// The keyboard goes to a list of the window's that is shown (a tab's files).
void FocusShownList(TavixCanvasWindowBase& window, TavixCanvasFilerWidget* list);
// The shown list takes the focus again once the closed list's view has gone
// (for a screen reader: see the definition).
void FocusAgainWhenGone(TavixCanvasFilerWidget& closed, const std::shared_ptr<TavixCanvasWindowBase>& window,
                        const std::shared_ptr<TavixCanvasFilerWidget>& shown);

class TavixFilerWindow {
public:
    // The window's paste, move and delete run as `work`, which the program
    // owns and which goes on after the window closed; without one the window
    // has work of its own, which ends with it.
    explicit TavixFilerWindow(std::shared_ptr<FilerFileWork> work = nullptr);
    ~TavixFilerWindow();
    TavixFilerWindow(const TavixFilerWindow&) = delete;
    TavixFilerWindow& operator=(const TavixFilerWindow&) = delete;

    // Builds the window, loads the stores and opens the first tab at the start
    // folder; false when the desktop window could not be made.
    bool Initialize(const std::string& startPath);
    void Show();

    // ----- members, in build order; widgets stay null until their builder ran
    std::shared_ptr<TavixCanvasWindowBase> window;
    // Every command of the window, once each; the menus, buttons, the lists'
    // context menus and the key table name them.
    std::unique_ptr<CommandSet> commands;
    std::shared_ptr<TavixCanvasMenu> menuBar;
    std::shared_ptr<TavixCanvasTreeView> folderTree;
    std::shared_ptr<TavixCanvasTabbedContainer> tabContainer;
    std::shared_ptr<TavixCanvasFilerWidget> activeFiler;
    std::shared_ptr<TavixCanvasMediaViewer> preview;
    std::shared_ptr<TavixCanvasSplitPane> splitPane;
    std::shared_ptr<TavixCanvasContainer> contentBox;
    std::shared_ptr<TavixCanvasContainer> historyPane;
    std::shared_ptr<TavixCanvasTabbedContainer> historyTabs;
    std::array<std::shared_ptr<TavixCanvasFilerWidget>, 3> historyFilers;
    std::shared_ptr<TavixCanvasContainer> favoritesPane;
    std::shared_ptr<TavixCanvasTabbedContainer> favoritesTabs;
    std::array<std::shared_ptr<TavixCanvasFilerWidget>, 3> favoritesFilers;
    std::shared_ptr<TavixCanvasMenu> treeContextMenu;
    std::shared_ptr<TavixCanvasContainer> previewPane;
    std::shared_ptr<TavixCanvasBreadcrumb> breadcrumb;
    std::shared_ptr<TavixCanvasTextInput> locationInput; // in the breadcrumb's place while a location is typed
    std::shared_ptr<TavixCanvasTextInput> searchInput;
    std::shared_ptr<TavixCanvasLabel> statusLabel;
    std::shared_ptr<TavixCanvasButton> backButton;
    std::shared_ptr<TavixCanvasButton> forwardButton;
    std::shared_ptr<TavixCanvasButton> upButton;
    std::shared_ptr<TavixCanvasButton> previewButton;
    std::shared_ptr<TavixCanvasButton> historyButton;
    std::shared_ptr<TavixCanvasButton> favoritesButton;
    std::shared_ptr<TavixCanvasDropdown> sortDropdown;
    std::shared_ptr<TavixCanvasButton> sortOrderButton; // its icon shows the direction
    std::shared_ptr<TavixCanvasDropdown> viewDropdown;
    std::shared_ptr<TavixCanvasDropdown> videoModeDropdown;
    std::vector<std::unique_ptr<FilerTabState>> tabStates;
    int nextTabNumber = 0;
    std::set<std::string> loadedTreeNodes;
    std::map<std::string, std::vector<std::function<void()>>> treeLoading; // nodes being read, what waits for them
    std::deque<BackgroundTask> treeReads;
    std::uint64_t treeSync = 0; // the latest selection of the tree following the list
    // The subfolder probe: folders read off the UI thread, the latest asked
    // first; each answer reaches ApplySubfolderProbe.
    struct ProbeAnswer {
        std::string path;
        bool hasSubfolders = false;
    };
    static std::optional<ProbeAnswer> ProbeFolder(std::string& path, const std::function<bool()>& cancelled);
    TaskQueue<std::string, ProbeAnswer> probe{
        ProbeFolder, [this](ProbeAnswer answer) { ApplySubfolderProbe(answer.path, answer.hasSubfolders); }};
    // Tasks of the window itself (search); file work is the program's.
    TaskSet tasks;
    std::shared_ptr<FilerFileWork> fileWork;
    std::shared_ptr<TavixCanvasContainer> reportPane; // the failed items of file work, until dismissed
    std::shared_ptr<TavixCanvasContainer> taskPane; // one row per running task, with Cancel
    std::uint64_t searchTaskId = 0;
    std::uint64_t searchGeneration = 0; // results of an older search are dropped
    std::vector<std::string> searchResults;
    std::string searchQueryRunning;
    std::weak_ptr<TavixCanvasFilerWidget> searchList; // the list the results go to
    std::uint32_t searchRefreshTimer = 0; // the list shows new results at its tick
    bool syncingTree = false;
    bool syncingControls = false;
    bool previewEnabled = true;
    bool previewPaneShown = false;
    int previewPaneWidth = 0;
    bool historyVisible = false;
    bool favoritesVisible = false;
    TavixFilerSettings settings;
    TavixFilerHistory history;
    TavixFilerFavorites favorites;
    // The three files are read at start on a worker of their folder's mount
    // and written on its workers; the window does not wait for either.
    bool StoresIdle() const;

    // ----- builders (Initialize runs them once, in this order)
    void RegisterCommands();
    void BuildTabbedContainer();
    std::shared_ptr<TavixCanvasMenu> BuildMenuBar();
    std::shared_ptr<TavixCanvasContainer> BuildNavigationRow();
    std::shared_ptr<TavixCanvasContainer> BuildCommandBar();
    void BuildFolderTree();
    void BuildSplitLayout();
    void BuildHistoryView();
    void BuildFavoritesView();
    // Once the lists are built: the lists' commands join the window's, keys
    // that act inside the lists are bound, the buttons name their commands
    // and the key table takes the window's keys.
    void FinishCommands();
    // The menu bar's menus, which name commands (once they all exist).
    void FillMenuBar();
    // A menu item of a command; toggles show whether they are on.
    MenuItemData CommandMenuItem(const std::string& name);
    // A tool button that starts a command (bound by FinishCommands).
    std::shared_ptr<TavixCanvasButton> CommandButton(const std::string& id, const std::string& text,
                                                     const std::string& iconFile, int width, const std::string& name);
    // Whether a list is one of the history (true) or favourites lists, and which.
    std::optional<std::pair<bool, std::size_t>> ViewOfList(const TavixCanvasFilerWidget* list) const;
    // A list's own commands as the window has them: the trash asks the
    // window's question; Delete and Shift+Delete in the history and
    // favourites lists are the window's.
    void ConfigureListCommands(TavixCanvasFilerWidget& list, bool isBrowsingList);

    // ----- settings and the prompt
    void OpenSettingsDialog();
    void ApplySettings();
    void OpenSystemPrompt();

    // ----- command bar
    void CreateNewFolder();
    void CreateNewFile();
    void NewItemMade(FilerTabState& tab, const std::string& base, const std::string& made, const std::string& error);
    // The list a command acts on: the list it was started in, else the one shown.
    TavixCanvasFilerWidget* CommandTarget(const CommandContext& context) const;
    // The tree node a command of the tree acts on: the one its menu was
    // opened on (the context's item), else the selected one (its id; empty:
    // none); the folder it stands for.
    std::string TreeCommandNode(const CommandContext& context) const;
    std::string TreeCommandFolder(const CommandContext& context) const;
    // That node as the items of the tree's trash: none for a node without a
    // folder or a top-level folder.
    std::vector<std::string> TreeCommandNodes(const CommandContext& context) const;
    // A location typed in the breadcrumb's place: shown with the current
    // folder selected; Enter opens it, Escape gives the breadcrumb back.
    void ShowLocationInput();
    void HideLocationInput();
    void OpenTypedLocation(const std::string& text);

    // ----- tabs and navigation
    void AddNewTab(const std::string& path, bool activate);
    void AddStartTab(const std::string& startPath);
    // Closes tab `index` unless it is the last; false when it stays.
    bool CloseTab(int index);
    // Lets go of tab `index`'s state before its tab goes; false for the last tab.
    bool ForgetTab(int index);
    // Activates the tab `delta` places on, round the ends.
    void StepTab(int delta);
    void WireFilerCallbacks(FilerTabState* tab);
    void HandleTabSwitched(int index);
    void HandlePathChanged(FilerTabState* tab, const std::string& path);
    void NavigateTo(const std::string& path);
    // The active tab's folder listed again in place of its search results.
    void ShowFolderAgain();
    void NavigateUp();
    void NavigateBack();
    void NavigateForward();
    void StepThroughHistory(FilerTabState& tab, std::size_t index, const char* direction);
    void UpdateNavButtons();
    void UpdateWindowTitle();
    FilerTabState* ActiveTabState() const;
    bool IsActiveTab(const FilerTabState* tab) const;
    int TabIndexOf(const FilerTabState* tab) const;
    TavixCanvasFilerWidget* VisibleFiler() const;
    TavixCanvasFilerWidget* ActiveHistoryFiler() const;
    TavixCanvasFilerWidget* ActiveFavoritesFiler() const;

    // ----- folder tree
    using TreeChildren = std::vector<std::pair<std::string, std::pair<std::string, std::string>>>; // path, (text, icon)
    // A node's children are read on a worker of its folder's disk, one level
    // at a time; `then` runs once they are in the tree (at once when they are).
    void EnsureTreeChildren(TreeNode* node, std::function<void()> then = {});
    void TreeChildrenRead(const std::string& id, const TreeChildren& children);
    // Reads `path`'s children on a worker of its disk, then `then` here.
    void ReadTreeChildren(const std::string& path, std::function<void(const TreeChildren&)> then);
    void SyncTreeSelection(const std::string& path);
    void SyncTreeLevel(std::vector<std::string> chain, std::size_t level, std::uint64_t sync);
    void ApplyTreeFolder(const std::string& path, const TreeChildren& wanted);
    void AddTreeFolderNode(const std::string& parentId, const std::string& path, const std::string& text,
                           const std::string& iconName);
    std::string TreeNodeTargetPath(const TreeNode* node) const;
    // Brings the node of a folder in line with the disk after its contents
    // changed: a filled node gains new subfolders at their place and loses
    // those gone; an unfilled one gets or loses its expander.
    void RefreshTreeFolder(const std::string& path);
    static TreeChildren TreeChildrenOf(const std::string& id);
    void RefreshPinnedTreeNodes();
    void PinTargetsToTree();

    // ----- subfolder probe worker
    void QueueSubfolderProbe(const std::string& path);
    void StopSubfolderProbeWorker(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                      BackgroundTask::kDefaultGrace);
    void ApplySubfolderProbe(const std::string& path, bool hasSubfolders);
    // No folder waits and none is being probed (for tests).
    bool SubfolderProbeIdle();

    // ----- history and favourites views
    void RefreshHistoryTabs();
    void RefreshFavoritesTabs();
    void SetHistoryVisible(bool visible);
    void SetFavoritesVisible(bool visible);
    void ShowBrowsingView();
    void OpenHistoryEntry(const std::string& path, bool isFolder);
    void RecordEntryInHistory(const FilerEntry& entry);
    void RecordFolderInHistory(const std::string& path);
    // Entries leave a history or favourites list (and its file); the files stay.
    void RemoveFromView(bool isHistory, std::size_t kind, const std::vector<FilerEntry>& entries);
    void ClearHistory();
    void ClearFavorites();

    // ----- pinning
    std::vector<FilerEntry> PinTargets() const;
    std::vector<MenuItemData> BuildPinMenuItems();
    void PinTargetsToFavorites();
    // Removes the targets' pins from their favourites lists, or from the tree.
    void UnpinTargets(bool fromTree);

    // ----- preview pane
    void UpdatePreviewPane();
    void SetPreviewEnabled(bool enabled);
    void ApplyPreviewSelectionPolicy();
    std::string PreviewablePathForSelection() const;

    // ----- search and status bar
    // Searches below the active tab's folder as a task; results show as they
    // are found. A new search, Escape or Cancel stops the one running.
    void RunSearch(const std::string& query);
    bool IsSearching() const { return searchTaskId != 0; }
    void CancelSearch();
    void AddSearchResult(std::uint64_t generation, const std::string& path);
    // Shows the results gathered; `then` runs once the list shows them.
    void ShowSearchResults(std::function<void()> then = {});
    // Sets a search's status line once the list shows its results (the list's
    // own counts would write over it), if its list is the one shown.
    std::function<void()> SearchStatus(const std::string& text);
    // Forgets the search of a list that shows a folder again: its task, its
    // results still to come and the pending refresh of the list.
    void DropSearch();
    void StopSearchRefresh();
    // ----- background tasks: the progress pane
    void UpdateTaskPane();
    // Runs `update` of the progress or problems pane; when the keyboard was in
    // the pane and has nowhere to be after it, the shown list takes it.
    void KeepFocusThrough(const TavixCanvasContainer& pane, const std::function<void()>& update);
    // File work, the search, or the clean-up of cancelled file work runs.
    bool HasRunningTasks() const;
    // Lets a list's paste and delete run as the program's file work.
    void AttachFileWork(TavixCanvasFilerWidget& list);
    // File work ended: what it removed leaves the tree and the tabs, the
    // folders it changed are read again, and what failed is told.
    void FileWorkEnded(const FilerOperationOutcome& outcome);
    void FileWorkSeen(const FilerOperationOutcome& outcome, const std::vector<std::string>& removed,
                      const std::function<void()>& tell);
    // Cancels every task of the window and its lists and waits a short,
    // bounded time for them (closing).
    void ReleaseAllTasks();
    // Whether `path` is a folder, asked on a worker of its mount's pool;
    // `then` gets the answer on the UI thread while the window lives. A disk
    // that does not answer is never waited for: `silent` (when given) runs
    // if no answer came within a moment, and the window goes on meanwhile.
    void AskIsFolder(const std::string& path, std::function<void(bool)> then, std::function<void()> silent = {});
    // Runs `work` on a worker of the disk of `path`, then `then` here once it
    // ended; `silent` here once it has not answered for 1.5 s.
    void RunOnDiskOf(const std::string& path, std::function<void()> work, std::function<void()> then,
                     std::function<void()> silent = {});
    // `work` on the disk of the tab's folder `path`; the tab says `silence`
    // while the disk is silent, and `then` runs while the tab is open.
    void RunForTab(FilerTabState* tab, const std::string& path, const std::string& silence, std::function<void()> work,
                   std::function<void(FilerTabState&)> then);
    std::deque<BackgroundTask> folderAsks;
    std::uint64_t typedLocationAsk = 0; // the latest Go to; older answers are dropped
    void GoToTypedFolder(const std::string& path);
    void RecordExistingFolder(const std::string& path);
    void UpdateStatusBar();
    // Shows "Error: " and the message in the status bar.
    void ShowStatusError(const std::string& message);

    // ----- tree context menu and folder operations
    void ShowTreeContextMenu(TreeNode* node, const TCEvent& event);
    // Moves the folder of a tree node to the trash as file work.
    void TrashTreeFolder(const std::string& path);
    void PasteIntoFolder(const std::string& target);
    // Runs file work of the window: its `collect` fills the outcome from what
    // the work left, then the file work is told it ended.
    void StartFileWork(FilerOperation operation);
    void UnpinTreeFolder(const std::string& path);

private:
    bool HandleEscape(const TCEvent& event);
    void SetViewVisible(bool history, bool visible);
    void RefreshViewTabs(bool history);
    void ShowStoredLists(bool history);
    // The stored paths (history, favourites, pins) looked at on workers of
    // their mounts: the plainly gone are dropped, pins not there now marked;
    // the views follow when that changed something.
    void LookAtStoredPaths();
    void LookAtStoredPlaces(const std::string& key, std::vector<std::string> paths, bool alone);
    std::map<std::string, BackgroundTask> storedLooks; // one per mount at a time
    std::set<std::string> absentPins;
    void BuildView(bool history);
    // Appends a pin of that kind with the current time and saves, unless the
    // list is full or holds the path already.
    bool AppendPin(FilerFavoriteKind kind, const std::string& path);
    // The favourites list a pinned entry goes to (by its kind of file).
    static FilerFavoriteKind FavoriteKindOf(const FilerEntry& target);
    // Tells in the status bar that favorites.txt could not be written.
    void ReportFavoritesSaveFailure();
    // ----- the stores' folder (TavixFilerStoreWork.cpp)
    struct StoredValues {
        TavixFilerSettings settings;
        TavixFilerHistory history;
        TavixFilerFavorites favorites;
    };
    void StartStoreRead();
    // The read's answer (null when it failed): what the user changed
    // meanwhile is kept on top of it, then saving starts.
    void StoresRead(StoredValues* read, const std::string& error);
    bool TakeStoredSettings(const TavixFilerSettings& stored);
    bool TakeStoredHistory(TavixFilerHistory& stored);
    bool TakeStoredFavorites(TavixFilerFavorites& stored);
    void StoreWriteFailed(const std::string& name, const std::string& reason);
    void StoreWriteSilent(const std::string& name);
    std::unique_ptr<FilerStoreWrites> storeWrites_;
    BackgroundTask storeRead_;
    TavixFilerSettings settingsAtStart_; // the defaults, to tell the user's changes
    std::shared_ptr<bool> storeReadWaiting_ = std::make_shared<bool>(true);
    std::string storesSilence_; // in the status bar while the read has not answered
    // Shows the active list's sort field or view type (0..last) in a dropdown
    // without acting on it.
    void SyncDropdown(TavixCanvasDropdown* dropdown, int index, int last);
    std::vector<TavixCanvasFilerWidget*> AllFilers() const;
    std::vector<std::pair<std::shared_ptr<TavixCanvasButton>, std::string>> commandButtons_;
    std::unique_ptr<FilerTaskRows> taskRows_;
    std::unique_ptr<FilerReportPane> reports_;
    std::uint64_t fileWorkListener_ = 0;
    // The sort dropdown and the sort-direction button's icon, as the list sorts.
    void SyncSortControls(const TavixCanvasFilerWidget& filer);
    // Watches on the folders of filled tree nodes: changes made by other
    // programs reach the tree too (by folder path; released with the window).
    std::unique_ptr<FolderWatches> treeWatches_;
    void WatchTreeFolder(const std::string& path);
    void ForgetTreeWatchesInside(const std::string& folder);

public:
    // The tree's watches (none before a tree node was filled).
    const FolderWatches* TreeWatches() const { return treeWatches_.get(); }
};

} // namespace TavixFiler

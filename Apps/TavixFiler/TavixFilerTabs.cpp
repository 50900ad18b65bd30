// Browsing tabs: one file list per tab with its own back and forward list,
// navigation, the tab and window titles and the navigation buttons' states.
#include "TavixFilerWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixFiler {

using namespace filer_ui;

// Tab i of the container and tabStates[i] must stand for the same tab, because ActiveTabState,
// TabIndexOf and HandleTabSwitched go from one to the other by index alone. The callbacks set here
// carry switches, closings and moves over to tabStates.
void TavixFilerWindow::BuildTabbedContainer()
{
    tabContainer = std::make_shared<TavixCanvasTabbedContainer>("tfl-tabs", -1.0f, -1.0f, -1.0f, -1.0f);
    tabContainer->SetTabFontSize(9);
    tabContainer->SetTabHeight(30);
    tabContainer->SetTabMinWidth(90);
    tabContainer->SetCloseMode(TabCloseMode::Closable);
    tabContainer->SetFlexGrow(1);
    tabContainer->SetFlexShrink(1);
    tabContainer->SetAlignSelf(4);
    tabContainer->onTabSwitched = [this](int, int index) { HandleTabSwitched(index); };
    tabContainer->onTabCloseRequest = [this](int index) { return ForgetTab(index); };
    tabContainer->onTabMoved = [this](int from, int to) {
        // The larger index is checked against the size, so both are in range. After the erase one
        // state fewer is left, and a move to the last place still inserts validly at the end.
        if (from < 0 || to < 0 || from == to || static_cast<std::size_t>(std::max(from, to)) >= tabStates.size())
            return;
        // Taking the tab out first makes "to" its final index, with no correction for the
        // direction: moving 0 to 2 in A, B, C gives B, C and then B, C, A. Only the unique_ptr
        // moves, so the raw pointers held by the list callbacks stay valid.
        std::unique_ptr<FilerTabState> moved = std::move(tabStates[static_cast<std::size_t>(from)]);
        tabStates.erase(tabStates.begin() + from);
        tabStates.insert(tabStates.begin() + to, std::move(moved));
    };
}

// Builds the page and its list, stores the state, wires the callbacks and only then adds the tab
// and opens the path. The state has to be in tabStates before AddTab and SetActiveTab, since
// HandleTabSwitched looks it up there by index.
void TavixFilerWindow::AddNewTab(const std::string& path, bool activate)
{
    if (activate)
        ShowBrowsingView();
    auto tab = std::make_unique<FilerTabState>();
    // A running number instead of the tab count: after a tab is closed the count would give out an
    // identifier that another tab still has.
    ++nextTabNumber;
    const std::string number = std::to_string(nextTabNumber);

    tab->page = MakeLayoutBox("tfl-tab-page-" + number);
    tab->page->SetFlexDirection(2);
    tab->page->SetFlexAlignItems(3);
    tab->filer = std::make_shared<TavixCanvasFilerWidget>("tfl-filer-" + number, 0.0f, 0.0f, 0.0f, 0.0f);
    ApplyListStyle(*tab->filer);
    tab->filer->SetViewType(FilerViewType::MediumIcons);
    tab->filer->previewSelectionPolicy = previewEnabled;
    tab->filer->SetFlexGrow(1);
    tab->filer->SetFlexShrink(1);
    tab->filer->SetAlignSelf(4);
    tab->page->AddChild(tab->filer);

    // Taken before the move below, which leaves tab empty. The state itself lives on the heap, so
    // this address holds even when the vector grows.
    FilerTabState* state = tab.get();
    tabStates.push_back(std::move(tab));
    WireFilerCallbacks(state);

    const int index = tabContainer->AddTab(TabTitleForPath(path), state->page);
    if (activate)
        tabContainer->SetActiveTab(index);
    // The tab may have been closed by a callback meanwhile.
    if (TabIndexOf(state) < 0)
        return;
    // Comes after the callbacks are wired, so that the opened folder reaches HandlePathChanged,
    // which writes the first entry of the tab's back and forward list.
    state->filer->SetPath(path);
    if (activate && IsActiveTab(state) && window)
        FocusShownList(*window, state->filer.get()); // the keys go to the new tab's files
}

void FocusShownList(TavixCanvasWindowBase& window, TavixCanvasFilerWidget* list)
{
    if (list == nullptr)
        return;
    // A page just switched to is shown by the next layout: it is laid out
    // now, so that its list is on the screen when it takes the keys (and a
    // screen reader hears of it).
    window.UpdateLayout();
    list->Focus();
}

namespace {

// Weak references, so a handler waiting for the closed view keeps neither the window nor the list
// alive.
struct FocusAgain {
    std::weak_ptr<TavixCanvasWindowBase> window;
    std::weak_ptr<TavixCanvasFilerWidget> list;
};

} // namespace

// GTK's accessibility drops a focus change it has not told yet when a widget
// that had the focus long before (at the window's start) goes meanwhile: once
// the closed list's view is gone, the list shown takes the focus anew.
void FocusAgainWhenGone(TavixCanvasFilerWidget& closed, const std::shared_ptr<TavixCanvasWindowBase>& window,
                        const std::shared_ptr<TavixCanvasFilerWidget>& shown)
{
    GtkWidget* view = closed.GetViewWidget();
    if (view == nullptr)
        return;
    g_signal_connect_data(
        view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* again = static_cast<FocusAgain*>(data);
            if (auto* app = TavixCanvasApplicationBase::GetCurrent()) {
                // The struct is copied into the task because it is deleted along with the signal's
                // closure, which can happen before the posted task runs.
                app->PostToUIThread([target = *again] {
                    const auto top = target.window.lock();
                    const auto list = target.list.lock();
                    // Checked when the task runs, not when it was posted: the window may have
                    // closed by then, or the user may have moved to another control, whose focus
                    // must not be taken.
                    if (!top || !top->IsOpen() || !list || !list->HasFocus())
                        return;
                    GtkWidget* focused = list->GetViewWidget();
                    // The list has the focus at this point, so asking for it again would be no
                    // change. Clearing the window's focus first makes the next call a real focus
                    // change.
                    gtk_window_set_focus(GTK_WINDOW(gtk_widget_get_toplevel(focused)), nullptr);
                    list->Focus();
                });
            }
        }),
        new FocusAgain{window, shown}, +[](gpointer data, GClosure*) { delete static_cast<FocusAgain*>(data); },
        static_cast<GConnectFlags>(0));
}

// The callbacks keep a raw pointer to the tab's state, so the state must live as long as its list
// can call them. Background tabs report too: whatever touches the controls shared by all tabs is
// behind IsActiveTab, while recording history and refreshing the tree happen for any tab.
void TavixFilerWindow::WireFilerCallbacks(FilerTabState* tab)
{
    TavixCanvasFilerWidget& filer = *tab->filer;
    filer.onEntryOpened = [this, tab](const FilerEntry& entry) {
        // Folders reach the history through onFolderOpened below; here a file is recorded, and
        // with it one use of the folder it lies in.
        if (entry.isDirectory)
            return;
        RecordEntryInHistory(entry);
        RecordFolderInHistory(ParentFolderOfPath(entry.path));
        if (IsActiveTab(tab) && TavixCanvasMediaViewer::IsSupportedMedia(entry.path)) {
            if (previewEnabled)
                UpdatePreviewPane();
            else
                SetPreviewEnabled(true);
        }
    };
    filer.onPathChanged = [this, tab](const std::string& path) { HandlePathChanged(tab, path); };
    filer.onSelectionChanged = [this, tab](const std::vector<FilerEntry>&) {
        if (IsActiveTab(tab)) {
            commands->Refresh();
            UpdateStatusBar();
            UpdatePreviewPane();
        }
    };
    filer.onContentsChanged = [this, tab] {
        // A folder made, renamed or removed here shows in the tree at once.
        if (!tab->filer->IsShowingFileList())
            RefreshTreeFolder(tab->filer->GetCurrentPath());
        if (IsActiveTab(tab)) {
            // While results are shown no tree node stands for the list, so a
            // click on the searched folder's node brings the folder back.
            if (tab->filer->IsShowingFileList() && folderTree) {
                // The flag is up only while the code itself changes the selection, which sets this
                // apart from a click on a node.
                syncingTree = true;
                folderTree->SelectNode(nullptr, false);
                syncingTree = false;
            }
            UpdateStatusBar();
            UpdatePreviewPane();
        }
    };
    filer.onListingProgress = [this, tab] {
        if (IsActiveTab(tab))
            UpdateStatusBar();
    };
    filer.onFolderOpened = [this](const std::string& path) { RecordFolderInHistory(path); };
    filer.onViewTypeChanged = [this, tab](FilerViewType type) {
        // 7 is the highest index SyncDropdown lets through; a view type beyond it would leave the
        // dropdown as it is.
        if (IsActiveTab(tab))
            SyncDropdown(viewDropdown.get(), static_cast<int>(type), 7);
    };
    filer.onSortChanged = [this, tab](FilerSortField, bool) {
        if (IsActiveTab(tab))
            SyncSortControls(*tab->filer);
    };
    filer.onOpenContainingFolder = [this](const FilerEntry& entry) {
        const std::string parent = ParentFolderOfPath(entry.path);
        if (!parent.empty())
            AddNewTab(parent, true);
    };
    filer.onError = [this](const std::string& message) { ShowStatusError(message); };
    AttachFileWork(filer);
    ConfigureListCommands(filer, true);
}

namespace {

// An empty path, as in a tab whose first folder has not opened yet, leaves the breadcrumb
// unchanged. Clicks go through NavigateTo, so they enter the back and forward list like any other
// navigation.
void FillBreadcrumb(TavixFilerWindow& owner, const std::string& path)
{
    if (!owner.breadcrumb || path.empty())
        return;
    FolderBreadcrumbOptions options;
    options.rootText = "Computer";
    options.showRoot = true;
    options.navigateToCurrent = true;
    BuildFolderBreadcrumb(
        owner.breadcrumb, path, [&owner](const std::string& target) { owner.NavigateTo(target); }, options);
}

} // namespace

// Brings the controls that all tabs share in line with the tab now in front. activeFiler is set
// first because later steps, such as UpdateWindowTitle, read it.
void TavixFilerWindow::HandleTabSwitched(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= tabStates.size() ||
        !tabStates[static_cast<std::size_t>(index)]->filer)
        return;
    FilerTabState& tab = *tabStates[static_cast<std::size_t>(index)];
    activeFiler = tab.filer;
    const std::string path = activeFiler->GetCurrentPath();
    FillBreadcrumb(*this, path);
    // There is one search field for all tabs, so each tab keeps its own query and gets it back
    // here.
    if (searchInput)
        searchInput->SetText(tab.searchQuery);
    UpdateNavButtons();
    if (!path.empty())
        SyncTreeSelection(path);
    UpdateStatusBar();
    UpdateWindowTitle();
    SyncSortControls(*activeFiler);
    SyncDropdown(viewDropdown.get(), static_cast<int>(activeFiler->GetViewType()), 7);
    UpdatePreviewPane();
}

// Runs when a tab's list reports its folder. A pending step whose target is this path only moves
// historyIndex; any other arrival is a new navigation that cuts the forward entries and appends.
// The tab's own state is updated first, even in the background, and the shared controls only for
// the active tab.
void TavixFilerWindow::HandlePathChanged(FilerTabState* tab, const std::string& path)
{
    // The list shows a folder again: what the search still finds, and the
    // results waiting for the next refresh, are dropped.
    if (searchList.lock() == tab->filer)
        DropSearch();
    const bool stepping = tab->historyStep && tab->historyStep->target == path;
    if (stepping)
        tab->historyIndex = tab->historyStep->index;
    // Cleared in both cases: if another folder arrived than the one stepped to, a leftover step
    // could later pass a normal navigation off as a step.
    tab->historyStep.reset();
    if (!stepping) {
        // With A, B, C and index 0, opening D removes B and C and gives A, D with index 1.
        if (tab->historyIndex + 1 < tab->pathHistory.size())
            tab->pathHistory.erase(tab->pathHistory.begin() + static_cast<std::ptrdiff_t>(tab->historyIndex) + 1,
                                   tab->pathHistory.end());
        // A path equal to the last entry is not added twice. After the cut above historyIndex
        // already points at that entry, so it needs no change: with A, B and index 0, a new
        // arrival at A leaves just A and index 0.
        if (tab->pathHistory.empty() || tab->pathHistory.back() != path) {
            tab->pathHistory.push_back(path);
            tab->historyIndex = tab->pathHistory.size() - 1;
        }
    }
    if (const int index = TabIndexOf(tab); index >= 0 && tabContainer)
        tabContainer->SetTabTitle(index, TabTitleForPath(path));
    // Done before the check for the active tab, or HandleTabSwitched would later put an outdated
    // query back into the search field.
    tab->searchQuery.clear();
    tab->diskSilence.clear(); // the tab moved on
    tab->filer->openPathInNewTab = false;
    tab->filer->openPathLabel = "Open Path";
    if (!IsActiveTab(tab))
        return;
    HideLocationInput();
    if (searchInput)
        searchInput->SetText("");
    FillBreadcrumb(*this, path);
    UpdateNavButtons();
    SyncTreeSelection(path);
    UpdateStatusBar();
    UpdatePreviewPane();
    UpdateWindowTitle();
}

void TavixFilerWindow::NavigateTo(const std::string& path)
{
    ShowBrowsingView();
    if (!activeFiler || path.empty())
        return;
    // A listing still under way goes to SetPath even if the path is the folder shown, as the tab
    // may be on its way elsewhere. With nothing under way, the shown folder is opened again only
    // when search results cover it.
    if (path != activeFiler->GetCurrentPath() || !activeFiler->ListingPath().empty())
        activeFiler->SetPath(path);
    else if (activeFiler->IsShowingFileList() || activeFiler->IsListingFileList())
        ShowFolderAgain();
}

// Search results give way to the folder they were found in; the back and
// forward list stays as it was.
void TavixFilerWindow::ShowFolderAgain()
{
    FilerTabState* tab = ActiveTabState();
    if (tab == nullptr || !tab->filer || !(tab->filer->IsShowingFileList() || tab->filer->IsListingFileList()))
        return;
    // A step to the index the tab already has: HandlePathChanged then takes the reopening for a
    // step and keeps the forward entries. With A, B, C and index 1, a plain reopening of B would
    // cut C.
    tab->historyStep = FilerTabState::HistoryStep{tab->historyIndex, tab->filer->GetCurrentPath()};
    tab->filer->SetPath(tab->filer->GetCurrentPath(), [tab](bool opened) {
        if (!opened)
            tab->historyStep.reset();
    });
}

void TavixFilerWindow::NavigateUp()
{
    if (!activeFiler)
        return;
    const std::filesystem::path current(activeFiler->GetCurrentPath());
    // The parent of "/" is "/" itself, so the comparison ends the climb at the root; "/home/a"
    // leads to "/home".
    if (current.has_parent_path() && current.parent_path() != current)
        NavigateTo(current.parent_path().string());
}

void TavixFilerWindow::NavigateBack()
{
    ShowBrowsingView();
    FilerTabState* tab = ActiveTabState();
    // Counts from the step still pending, if there is one, so quick presses add up: at index 3 the
    // first press aims at 2 and the second at 1, although historyIndex is still 3.
    const std::size_t at = tab == nullptr ? 0 : tab->historyStep ? tab->historyStep->index : tab->historyIndex;
    if (tab == nullptr || at == 0 || tab->pathHistory.empty())
        return;
    StepThroughHistory(*tab, at - 1, "back");
}

void TavixFilerWindow::NavigateForward()
{
    ShowBrowsingView();
    FilerTabState* tab = ActiveTabState();
    const std::size_t at = tab == nullptr ? 0 : tab->historyStep ? tab->historyStep->index : tab->historyIndex;
    // The last entry has nothing after it: with three entries and at = 2, 3 >= 3 stops here.
    // Adding on the left also avoids subtracting from an unsigned size.
    if (tab == nullptr || tab->pathHistory.empty() || at + 1 >= tab->pathHistory.size())
        return;
    StepThroughHistory(*tab, at + 1, "forward");
}

// The index moves only when the folder opened (HandlePathChanged); otherwise
// the list and the shown folder stay in step and the status line says why.
void TavixFilerWindow::StepThroughHistory(FilerTabState& tab, std::size_t index, const char* direction)
{
    // A copy, because pathHistory can change before the callback below uses the path for its
    // message.
    const std::string target = tab.pathHistory[index];
    // Set before SetPath, since HandlePathChanged needs it to tell this step from a new
    // navigation. The failure branch below withdraws it, so that it cannot match a later visit to
    // the same folder.
    tab.historyStep = FilerTabState::HistoryStep{index, target};
    FilerTabState* stepped = &tab; // the list's read ends before its tab goes
    tab.filer->SetPath(target, [this, stepped, target, way = std::string(direction)](bool opened) {
        if (opened)
            return;
        stepped->historyStep.reset();
        UpdateNavButtons();
        AskIsFolder(target, [this, target, way](bool present) {
            ShowStatusError("cannot go " + way + " to \"" + target +
                            "\": " + (present ? "the folder cannot be opened" : "the folder no longer exists"));
        });
    });
}

void TavixFilerWindow::UpdateNavButtons()
{
    commands->Refresh(); // back, forward, up and the rest follow what can run
}

void TavixFilerWindow::UpdateWindowTitle()
{
    if (!window)
        return;
    // The history view goes before the favorites, and both before the folder. While no folder has
    // opened yet, the title stays as it was.
    if (historyVisible)
        window->SetTitle("History - TavixFiler");
    else if (favoritesVisible)
        window->SetTitle("Favorites - TavixFiler");
    else if (activeFiler && !activeFiler->GetCurrentPath().empty())
        window->SetTitle(DisplayNameOfPath(activeFiler->GetCurrentPath()) + " - TavixFiler");
}

// last is the highest valid index, not a count. An index outside 0 to last changes nothing, and
// syncingControls is up only during the selection made by the code.
void TavixFilerWindow::SyncDropdown(TavixCanvasDropdown* dropdown, int index, int last)
{
    if (dropdown == nullptr || index < 0 || index > last)
        return;
    syncingControls = true;
    dropdown->SetSelectedIndex(index, false);
    syncingControls = false;
}

// The container's index is checked against tabStates because the two are changed one after the
// other and can differ in length for a moment. Callers must expect null.
FilerTabState* TavixFilerWindow::ActiveTabState() const
{
    if (!tabContainer)
        return nullptr;
    const int index = tabContainer->activeTabIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= tabStates.size())
        return nullptr;
    return tabStates[static_cast<std::size_t>(index)].get();
}

bool TavixFilerWindow::IsActiveTab(const FilerTabState* tab) const
{
    return tab != nullptr && ActiveTabState() == tab;
}

// Compares addresses without reading through the pointer, so AddNewTab can ask about a state that
// may already have been destroyed; -1 then means it is gone.
int TavixFilerWindow::TabIndexOf(const FilerTabState* tab) const
{
    for (std::size_t i = 0; i < tabStates.size(); ++i) {
        if (tabStates[i].get() == tab)
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

// The index of the view's active tab picks one of three lists, 0 to 2; no container or an index
// outside that range gives null.
TavixCanvasFilerWidget* ListOfView(const std::shared_ptr<TavixCanvasTabbedContainer>& tabs,
                                   const std::array<std::shared_ptr<TavixCanvasFilerWidget>, 3>& lists)
{
    if (!tabs)
        return nullptr;
    const int index = tabs->activeTabIndex;
    return index >= 0 && index <= 2 ? lists[static_cast<std::size_t>(index)].get() : nullptr;
}

} // namespace

TavixCanvasFilerWidget* TavixFilerWindow::ActiveHistoryFiler() const
{
    return ListOfView(historyTabs, historyFilers);
}

TavixCanvasFilerWidget* TavixFilerWindow::ActiveFavoritesFiler() const
{
    return ListOfView(favoritesTabs, favoritesFilers);
}

// A shown favorites or history view decides the result even when it has no list to give: the
// answer is then null, not the browsing list hidden behind it.
TavixCanvasFilerWidget* TavixFilerWindow::VisibleFiler() const
{
    if (favoritesVisible)
        return ActiveFavoritesFiler();
    if (historyVisible)
        return ActiveHistoryFiler();
    return activeFiler.get();
}

} // namespace TavixFiler

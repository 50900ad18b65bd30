// The window's commands, one definition each: the menu bar, the navigation
// row, the command bar, the lists' context menus and the key table name them.
#include "TavixFilerWindow.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixFiler {

using namespace filer_ui;

namespace {

std::vector<std::string> SelectedPaths(const TavixCanvasFilerWidget* list)
{
    std::vector<std::string> paths;
    if (list != nullptr) {
        for (const FilerEntry& entry : list->GetSelectedEntries())
            paths.push_back(entry.path);
    }
    return paths;
}

// The folder of a pinned node of the tree, from its id.
std::optional<std::string> PinnedPathOf(const std::string& id)
{
    if (id.compare(0, kPinPrefix.size(), kPinPrefix) != 0)
        return std::nullopt;
    return id.substr(kPinPrefix.size());
}

bool HasParentFolder(const std::string& path)
{
    const std::filesystem::path p(path);
    return !path.empty() && p.has_parent_path() && p.parent_path() != p;
}

// The commands of the file lists the window offers for the list a command
// acts on; their definitions are the lists' own.
constexpr const char* kListCommands[] = {"cut",   "copy",   "paste",      "rename",
                                         "trash", "delete", "select-all", "show-hidden"};

using W = TavixFilerWindow;
using Context = const CommandContext&;

bool HasTab(W& w, Context)
{
    return w.ActiveTabState() != nullptr;
}

bool HasSeveralTabs(W& w, Context)
{
    return w.tabStates.size() > 1;
}

// The window's commands (the lists' own join them in FinishCommands).
const CommandEntry<W> kWindowCommands[] = {
    // ----- going places
    {"back",
     "Back",
     {"<Alt>Left"},
     [](W& w, Context) {
         const FilerTabState* state = w.ActiveTabState();
         return state != nullptr && state->historyIndex > 0;
     },
     [](W& w, Context) { w.NavigateBack(); }},
    {"forward",
     "Forward",
     {"<Alt>Right"},
     [](W& w, Context) {
         const FilerTabState* state = w.ActiveTabState();
         return state != nullptr && state->historyIndex + 1 < state->pathHistory.size();
     },
     [](W& w, Context) { w.NavigateForward(); }},
    {"up",
     "Parent Folder",
     {"<Alt>Up"},
     [](W& w, Context) { return w.activeFiler && HasParentFolder(w.activeFiler->GetCurrentPath()); },
     [](W& w, Context) { w.NavigateUp(); }},
    {"home", "Home Folder", {"<Alt>Home"}, HasTab, [](W& w, Context) { w.NavigateTo(HomeFolderValue()); }},
    {"location", "Go to Location...", {"<Control>l"}, HasTab, [](W& w, Context) { w.ShowLocationInput(); }},
    {"search",
     "Search",
     {"<Control>f"},
     nullptr,
     [](W& w, Context) {
         w.ShowBrowsingView();
         if (w.searchInput)
             w.searchInput->Focus(); // its text selected, ready to be typed over
     }},
    {"refresh",
     "Refresh",
     {"F5", "<Control>r"},
     nullptr,
     [](W& w, Context) {
         if (w.historyVisible)
             w.RefreshHistoryTabs();
         else if (w.favoritesVisible)
             w.RefreshFavoritesTabs();
         else if (w.activeFiler)
             w.activeFiler->Refresh();
     }},

    // ----- tabs
    {"new-tab",
     "New Tab",
     {"<Control>t"},
     nullptr,
     [](W& w, Context) {
         const bool shown = w.activeFiler && !w.activeFiler->GetCurrentPath().empty();
         w.AddNewTab(shown ? w.activeFiler->GetCurrentPath() : HomeFolderValue(), true);
     }},
    {"close-tab",
     "Close Tab",
     {"<Control>w"},
     HasSeveralTabs,
     [](W& w, Context) {
         if (w.tabContainer)
             w.CloseTab(w.tabContainer->activeTabIndex);
     }},
    {"next-tab",
     "Next Tab",
     {"<Control>Page_Down", "<Control>Tab"},
     HasSeveralTabs,
     [](W& w, Context) { w.StepTab(1); }},
    {"previous-tab",
     "Previous Tab",
     {"<Control>Page_Up", "<Control><Shift>Tab"},
     HasSeveralTabs,
     [](W& w, Context) { w.StepTab(-1); }},

    // ----- files (the lists' own commands join in FinishCommands)
    {"new-folder", "New Folder", {"<Control><Shift>n"}, nullptr, [](W& w, Context) { w.CreateNewFolder(); }},
    {"new-file", "New File", {}, nullptr, [](W& w, Context) { w.CreateNewFile(); }},
    // In the history and favourites lists Delete takes entries off the list.
    {.name = "remove-from-view",
     .label = "Remove from List",
     .accels = {},
     .run =
         [](W& w, Context c) {
             const auto view = w.ViewOfList(w.CommandTarget(c));
             std::vector<FilerEntry> entries(c.items.size());
             for (std::size_t i = 0; i < entries.size(); ++i)
                 entries[i].path = c.items[i];
             if (view)
                 w.RemoveFromView(view->first, view->second, entries);
         },
     .items =
         [](W& w, Context c) {
             const TavixCanvasFilerWidget* list = w.CommandTarget(c);
             return w.ViewOfList(list) ? SelectedPaths(list) : std::vector<std::string>{};
         },
     .question =
         [](W& w, Context c) {
             const auto view = w.ViewOfList(w.CommandTarget(c));
             return RemoveFromListQuestion(c.items, view && view->first ? "the history" : "the favorites");
         },
     .questionTitle = "Remove"},

    // ----- the folder tree's nodes (its context menu and keys): the node
    // the menu was opened on, else the one selected
    {"tree-copy",
     "Copy",
     {},
     [](W& w, Context c) { return !w.TreeCommandFolder(c).empty(); },
     [](W& w, Context c) {
         if (TavixCanvasClipboard* clipboard = GetClipboard())
             clipboard->SetFiles({w.TreeCommandFolder(c)}, false);
     }},
    // A pin may not show where its folder lies: the question names its path.
    {.name = "tree-trash",
     .label = "Move to Trash",
     .accels = {"Delete"},
     .run =
         [](W& w, Context c) {
             for (const std::string& id : c.items)
                 w.TrashTreeFolder(PinnedPathOf(id).value_or(id));
         },
     .items = [](W& w, Context c) { return w.TreeCommandNodes(c); },
     .question =
         [](W&, Context c) {
             const std::string& id = c.items.front();
             return TrashQuestion({PinnedPathOf(id).value_or(DisplayNameOfPath(id))});
         },
     .questionTitle = "Delete"},
    {"tree-paste",
     "Paste",
     {},
     [](W& w, Context c) {
         std::vector<std::string> files;
         bool cut = false;
         return !w.TreeCommandFolder(c).empty() && ReadClipboardFiles(files, cut);
     },
     [](W& w, Context c) { w.PasteIntoFolder(w.TreeCommandFolder(c)); }},
    {"tree-unpin",
     "Unpin",
     {},
     [](W& w, Context c) { return PinnedPathOf(w.TreeCommandNode(c)).has_value(); },
     [](W& w, Context c) { w.UnpinTreeFolder(w.TreeCommandFolder(c)); }},

    // ----- views, settings and the rest
    {"toggle-history",
     "History",
     {"<Control>y"},
     nullptr,
     [](W& w, Context) {
         if (w.historyPane && w.splitPane)
             w.SetHistoryVisible(!w.historyVisible);
     }},
    {"toggle-favorites",
     "Favorites",
     {"<Control>d"},
     nullptr,
     [](W& w, Context) {
         if (w.favoritesPane && w.splitPane)
             w.SetFavoritesVisible(!w.favoritesVisible);
     }},
    {"toggle-preview", "Preview", {"F3"}, nullptr, [](W& w, Context) { w.SetPreviewEnabled(!w.previewEnabled); }},
    {"settings", "Settings...", {"<Control>comma"}, nullptr, [](W& w, Context) { w.OpenSettingsDialog(); }},
    {"clear-history", "Clear History", {}, nullptr, [](W& w, Context) { w.ClearHistory(); }},
    {"clear-favorites", "Clear Favorites", {}, nullptr, [](W& w, Context) { w.ClearFavorites(); }},
    {"open-prompt", "Open prompt", {}, nullptr, [](W& w, Context) { w.OpenSystemPrompt(); }},
};

} // namespace

TavixCanvasFilerWidget* TavixFilerWindow::CommandTarget(const CommandContext& context) const
{
    if (auto* list = context.SourceAs<TavixCanvasFilerWidget>())
        return list;
    return VisibleFiler();
}

void TavixFilerWindow::RegisterCommands()
{
    AddCommands(*commands, *this, kWindowCommands);
}

void TavixFilerWindow::FinishCommands()
{
    CommandSet& set = *commands;
    // The lists' commands, run in the list they are started in (or the one
    // shown); their labels and keys are the lists' own.
    const CommandSet& own = historyFilers[0]->Commands();
    for (const char* name : kListCommands) {
        Command forward;
        forward.name = name;
        if (const auto command = own.Get(name)) {
            forward.label = command->label;
            forward.accels = command->accels;
        }
        auto inList = [this](const CommandContext& context) {
            CommandContext there = context;
            TavixCanvasFilerWidget* list = CommandTarget(context);
            if (list != nullptr)
                there.source = list->weak_from_this();
            return std::pair{list, there};
        };
        forward.enabled = [inList, name = std::string(name)](const CommandContext& context) {
            auto [list, there] = inList(context);
            return list != nullptr && list->Commands().IsEnabled(name, there);
        };
        forward.run = [inList, name = std::string(name)](const CommandContext& context) {
            auto [list, there] = inList(context);
            if (list != nullptr)
                list->Commands().Run(name, there);
        };
        const std::vector<std::string> accels = forward.accels;
        set.Add(std::move(forward));
        // File keys act while a list has the focus.
        set.SetAccels(name, {});
        for (const auto& pane : {std::static_pointer_cast<TavixCanvasUIElement>(tabContainer),
                                 std::static_pointer_cast<TavixCanvasUIElement>(historyPane),
                                 std::static_pointer_cast<TavixCanvasUIElement>(favoritesPane)})
            set.SetAccels(name, accels, pane);
    }
    // Delete means the trash in the browsing lists and the tree, and "off the
    // list" in the history and favourites; Shift+Delete removes files only in
    // the browsing lists.
    for (const auto& pane : {std::static_pointer_cast<TavixCanvasUIElement>(historyPane),
                             std::static_pointer_cast<TavixCanvasUIElement>(favoritesPane)})
        set.SetAccels("trash", {}, pane);
    set.SetAccels("tree-trash", {});
    set.SetAccels("tree-trash", {"Delete"}, folderTree);
    set.SetAccels("delete", {});
    set.SetAccels("delete", {"<Shift>Delete"}, tabContainer);
    set.SetAccels("remove-from-view", {"Delete"}, historyPane);
    set.SetAccels("remove-from-view", {"Delete"}, favoritesPane);
    for (const auto& [button, name] : commandButtons_)
        set.Bind(button, name);
    FillMenuBar();
    set.AttachTo(*window);
}

std::vector<std::string> TavixFilerWindow::TreeCommandNodes(const CommandContext& context) const
{
    const TreeNode* node = nullptr;
    if (folderTree)
        node = context.items.empty() ? folderTree->GetSelectedNode() : folderTree->FindNode(context.items.front());
    if (node == nullptr || TreeNodeTargetPath(node).empty())
        return {};
    const bool pin = PinnedPathOf(node->id).has_value();
    if (!pin && node->GetParent() != nullptr && node->GetParent() == folderTree->GetRootNode())
        return {}; // a top-level folder (the home folder, the root) stays
    return {node->id};
}

std::string TavixFilerWindow::TreeCommandNode(const CommandContext& context) const
{
    const TreeNode* node = nullptr;
    if (folderTree)
        node = context.items.empty() ? folderTree->GetSelectedNode() : folderTree->FindNode(context.items.front());
    return node != nullptr ? node->id : std::string();
}

std::string TavixFilerWindow::TreeCommandFolder(const CommandContext& context) const
{
    const TreeNode* node = folderTree ? folderTree->FindNode(TreeCommandNode(context)) : nullptr;
    return node != nullptr ? TreeNodeTargetPath(node) : std::string();
}

std::optional<std::pair<bool, std::size_t>> TavixFilerWindow::ViewOfList(const TavixCanvasFilerWidget* list) const
{
    for (const bool isHistory : {true, false}) {
        const auto& lists = isHistory ? historyFilers : favoritesFilers;
        for (std::size_t kind = 0; kind < lists.size(); ++kind) {
            if (list != nullptr && lists[kind].get() == list)
                return std::pair{isHistory, kind};
        }
    }
    return std::nullopt;
}

MenuItemData TavixFilerWindow::CommandMenuItem(const std::string& name)
{
    MenuItemData item = commands->MenuItem(name);
    const TavixCanvasFilerWidget* list = VisibleFiler();
    const std::pair<const char*, bool> toggles[] = {{"show-hidden", list != nullptr && list->GetShowHiddenFiles()},
                                                    {"toggle-preview", previewEnabled},
                                                    {"toggle-history", historyVisible},
                                                    {"toggle-favorites", favoritesVisible}};
    for (const auto& [toggle, on] : toggles) {
        if (name == toggle) {
            item.type = MenuItemType::Check;
            item.checked = on;
        }
    }
    return item;
}

// The trash asks the window's question; in the history and favourites lists
// Delete and Shift+Delete are the window's (off the list).
void TavixFilerWindow::ConfigureListCommands(TavixCanvasFilerWidget& list, bool isBrowsingList)
{
    list.trashQuestion = [](const std::vector<std::string>& names, bool listed) {
        return TrashQuestion(names, listed);
    };
    if (!isBrowsingList) {
        list.Commands().SetAccels("trash", {});
        list.Commands().SetAccels("delete", {});
        return;
    }
    // A new document is made as the window's New File: on a worker of the folder's disk.
    if (const auto own = list.Commands().Get("new-document")) {
        Command made = *own;
        made.run = [this](const CommandContext&) { CreateNewFile(); };
        list.Commands().Add(std::move(made));
    }
}

// ----- tabs

bool TavixFilerWindow::ForgetTab(int index)
{
    if (tabStates.size() <= 1)
        return false; // the last tab stays
    if (index < 0 || static_cast<std::size_t>(index) >= tabStates.size())
        return true;
    tabStates[static_cast<std::size_t>(index)]->filer->StopListing();
    tabStates.erase(tabStates.begin() + index);
    return true;
}

bool TavixFilerWindow::CloseTab(int index)
{
    if (!tabContainer || index < 0 || static_cast<std::size_t>(index) >= tabStates.size())
        return false;
    const std::shared_ptr<TavixCanvasFilerWidget> closed = tabStates[static_cast<std::size_t>(index)]->filer;
    if (!ForgetTab(index))
        return false;
    tabContainer->RemoveTab(index);
    commands->Refresh();
    if (window && activeFiler) {
        FocusShownList(*window, activeFiler.get());
        FocusAgainWhenGone(*closed, window, activeFiler);
    }
    return true;
}

void TavixFilerWindow::StepTab(int delta)
{
    const int count = static_cast<int>(tabStates.size());
    if (!tabContainer || count < 2)
        return;
    ShowBrowsingView();
    tabContainer->SetActiveTab(((tabContainer->activeTabIndex + delta) % count + count) % count);
    if (window)
        FocusShownList(*window, activeFiler.get());
}

// ----- a typed location

void TavixFilerWindow::ShowLocationInput()
{
    if (!locationInput || !breadcrumb)
        return;
    ShowBrowsingView();
    locationInput->SetText(activeFiler ? activeFiler->GetCurrentPath() : std::string());
    breadcrumb->SetVisible(false);
    locationInput->SetVisible(true);
    window->UpdateLayout(); // the field is on the screen before it takes the keys
    locationInput->Focus(); // the text is selected, ready to be typed over
}

namespace {

// The breadcrumb back in the typed location's place; the keyboard goes to the
// list when the location had it.
void HideLocation(TavixCanvasTextInput* input, TavixCanvasBreadcrumb* crumb, TavixCanvasFilerWidget* list)
{
    if (input == nullptr || !input->IsVisible())
        return;
    const bool hadFocus = input->HasFocus();
    input->SetVisible(false);
    if (crumb != nullptr)
        crumb->SetVisible(true);
    if (hadFocus && list != nullptr)
        list->Focus();
}

} // namespace

void TavixFilerWindow::HideLocationInput()
{
    HideLocation(locationInput.get(), breadcrumb.get(), activeFiler.get());
}

void TavixFilerWindow::OpenTypedLocation(const std::string& text)
{
    std::string path = text;
    if (path == "~" || path.rfind("~/", 0) == 0)
        path = HomeFolderValue() + path.substr(1);
    // Asked on a worker: a share that does not answer holds a thread of its
    // own pool, never the window; a later location replaces this one.
    const std::uint64_t asked = ++typedLocationAsk;
    AskIsFolder(
        path,
        [this, text, path, asked](bool folder) {
            if (asked != typedLocationAsk)
                return;
            if (!folder) {
                ShowStatusError("cannot open \"" + text + "\": no such folder");
                return;
            }
            GoToTypedFolder(path);
        },
        [this, text, asked] {
            if (asked == typedLocationAsk)
                ShowStatusError("\"" + text +
                                "\" does not answer (its disk may be gone or asleep); type another location");
        });
}

void TavixFilerWindow::GoToTypedFolder(const std::string& path)
{
    NavigateTo(std::filesystem::path(path).lexically_normal().string());
    // Once the key that submitted it is done with the field.
    if (auto* app = TavixCanvasApplicationBase::GetCurrent()) {
        app->PostToUIThread([input = std::weak_ptr(locationInput), crumb = std::weak_ptr(breadcrumb),
                             list = std::weak_ptr(activeFiler)] {
            HideLocation(input.lock().get(), crumb.lock().get(), list.lock().get());
        });
    }
}

} // namespace TavixFiler

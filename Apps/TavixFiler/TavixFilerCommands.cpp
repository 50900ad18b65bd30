// The window's commands, one definition each: the menu bar, the navigation
// row, the command bar, the lists' context menus and the key table name them.
#include "TavixFilerWindow.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixCanvas {

using namespace filer_ui;

namespace {

using Enabled = std::function<bool(const CommandContext&)>;
using Action = std::function<void(const CommandContext&)>;

Command MakeCommand(const char* name, const char* label, std::vector<std::string> accels, Enabled enabled, Action run)
{
    Command command;
    command.name = name;
    command.label = label;
    command.accels = std::move(accels);
    command.enabled = std::move(enabled);
    command.run = std::move(run);
    return command;
}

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
constexpr const char* kListCommands[] = {"cut", "copy", "paste", "rename", "delete", "select-all", "show-hidden"};

} // namespace

TavixCanvasFilerWidget* TavixFilerWindow::CommandTarget(const CommandContext& context) const
{
    if (auto* list = context.SourceAs<TavixCanvasFilerWidget>())
        return list;
    return VisibleFiler();
}

void TavixFilerWindow::RegisterCommands()
{
    CommandSet& set = *commands;
    auto tab = [this](const CommandContext&) { return ActiveTabState() != nullptr; };
    auto severalTabs = [this](const CommandContext&) { return tabStates.size() > 1; };

    // ----- going places
    set.Add(MakeCommand(
        "back", "Back", {"<Alt>Left"},
        [this](const CommandContext&) {
            const FilerTabState* state = ActiveTabState();
            return state != nullptr && state->historyIndex > 0;
        },
        [this](const CommandContext&) { NavigateBack(); }));
    set.Add(MakeCommand(
        "forward", "Forward", {"<Alt>Right"},
        [this](const CommandContext&) {
            const FilerTabState* state = ActiveTabState();
            return state != nullptr && state->historyIndex + 1 < state->pathHistory.size();
        },
        [this](const CommandContext&) { NavigateForward(); }));
    set.Add(MakeCommand(
        "up", "Parent Folder", {"<Alt>Up"},
        [this](const CommandContext&) { return activeFiler && HasParentFolder(activeFiler->currentPath); },
        [this](const CommandContext&) { NavigateUp(); }));
    set.Add(MakeCommand("home", "Home Folder", {"<Alt>Home"}, tab,
                        [this](const CommandContext&) { NavigateTo(HomeFolderValue()); }));
    set.Add(MakeCommand("location", "Go to Location...", {"<Control>l"}, tab,
                        [this](const CommandContext&) { ShowLocationInput(); }));
    set.Add(MakeCommand("search", "Search", {"<Control>f"}, nullptr, [this](const CommandContext&) {
        ShowBrowsingView();
        if (searchInput)
            searchInput->Focus(); // its text selected, ready to be typed over
    }));
    set.Add(MakeCommand("refresh", "Refresh", {"F5", "<Control>r"}, nullptr, [this](const CommandContext&) {
        if (historyVisible)
            RefreshHistoryTabs();
        else if (favoritesVisible)
            RefreshFavoritesTabs();
        else if (activeFiler)
            activeFiler->Refresh();
    }));

    // ----- tabs
    set.Add(MakeCommand("new-tab", "New Tab", {"<Control>t"}, nullptr, [this](const CommandContext&) {
        AddNewTab(activeFiler && !activeFiler->currentPath.empty() ? activeFiler->currentPath : HomeFolderValue(),
                  true);
    }));
    set.Add(MakeCommand("close-tab", "Close Tab", {"<Control>w"}, severalTabs, [this](const CommandContext&) {
        if (tabContainer)
            CloseTab(tabContainer->activeTabIndex);
    }));
    set.Add(MakeCommand("next-tab", "Next Tab", {"<Control>Page_Down", "<Control>Tab"}, severalTabs,
                        [this](const CommandContext&) { StepTab(1); }));
    set.Add(MakeCommand("previous-tab", "Previous Tab", {"<Control>Page_Up", "<Control><Shift>Tab"}, severalTabs,
                        [this](const CommandContext&) { StepTab(-1); }));

    // ----- files
    set.Add(MakeCommand("new-folder", "New Folder", {"<Control><Shift>n"}, nullptr,
                        [this](const CommandContext&) { CreateNewFolder(); }));
    set.Add(MakeCommand("new-file", "New File", {}, nullptr, [this](const CommandContext&) {
        ShowBrowsingView();
        if (activeFiler)
            activeFiler->CreateNewDocument(FilerNewDocumentType{"Text", "txt", ""});
    }));
    // Whichever way it starts (key, button, menu, a list's context menu) it
    // asks the same question about the entries selected when it started.
    // In the folder tree it acts on a node's folder.
    Command trash = MakeCommand("trash", "Move to Trash", {"Delete"}, nullptr, [this](const CommandContext& context) {
        if (!FromTree(context)) {
            TrashPaths(CommandTarget(context), context.items);
            return;
        }
        for (const std::string& id : context.items)
            TrashTreeFolder(PinnedPathOf(id).value_or(id));
    });
    trash.items = [this](const CommandContext& context) {
        return FromTree(context) ? TreeCommandNodes(context) : SelectedPaths(CommandTarget(context));
    };
    trash.question = [this](const CommandContext& context) {
        // A pin may not show where its folder lies: the question names its path.
        if (FromTree(context)) {
            const std::string& id = context.items.front();
            return TrashQuestion({PinnedPathOf(id).value_or(DisplayNameOfPath(id))});
        }
        const TavixCanvasFilerWidget* list = CommandTarget(context);
        // Entries of a file list may lie anywhere: the question names their paths.
        if (list == nullptr || list->showingFileList)
            return TrashQuestion(context.items, true);
        std::vector<std::string> names;
        for (const std::string& path : context.items)
            names.push_back(std::string(FileNameOfPath(path)));
        return TrashQuestion(names);
    };
    trash.questionTitle = "Delete";
    set.Add(std::move(trash));
    // In the history and favourites lists Delete takes entries off the list.
    Command remove =
        MakeCommand("remove-from-view", "Remove from List", {}, nullptr, [this](const CommandContext& context) {
            const auto view = ViewOfList(CommandTarget(context));
            std::vector<FilerEntry> entries(context.items.size());
            for (std::size_t i = 0; i < entries.size(); ++i)
                entries[i].path = context.items[i];
            if (view)
                RemoveFromView(view->first, view->second, entries);
        });
    remove.items = [this](const CommandContext& context) {
        const TavixCanvasFilerWidget* list = CommandTarget(context);
        return ViewOfList(list) ? SelectedPaths(list) : std::vector<std::string>{};
    };
    remove.question = [this](const CommandContext& context) {
        const auto view = ViewOfList(CommandTarget(context));
        return RemoveFromListQuestion(context.items, view && view->first ? "the history" : "the favorites");
    };
    remove.questionTitle = "Remove";
    set.Add(std::move(remove));

    // ----- views, settings and the rest
    set.Add(MakeCommand("toggle-history", "History", {"<Control>y"}, nullptr, [this](const CommandContext&) {
        if (historyPane && splitPane)
            SetHistoryVisible(!historyVisible);
    }));
    set.Add(MakeCommand("toggle-favorites", "Favorites", {"<Control>d"}, nullptr, [this](const CommandContext&) {
        if (favoritesPane && splitPane)
            SetFavoritesVisible(!favoritesVisible);
    }));
    set.Add(MakeCommand("toggle-preview", "Preview", {"F3"}, nullptr,
                        [this](const CommandContext&) { SetPreviewEnabled(!previewEnabled); }));
    set.Add(MakeCommand("settings", "Settings...", {"<Control>comma"}, nullptr,
                        [this](const CommandContext&) { OpenSettingsDialog(); }));
    set.Add(
        MakeCommand("clear-history", "Clear History", {}, nullptr, [this](const CommandContext&) { ClearHistory(); }));
    set.Add(MakeCommand("clear-favorites", "Clear Favorites", {}, nullptr,
                        [this](const CommandContext&) { ClearFavorites(); }));
    set.Add(
        MakeCommand("open-prompt", "Open prompt", {}, nullptr, [this](const CommandContext&) { OpenSystemPrompt(); }));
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
    // Delete means the trash in the browsing lists and "off the list" in the
    // history and favourites; Shift+Delete removes files only in the former.
    set.SetAccels("trash", {});
    set.SetAccels("trash", {"Delete"}, tabContainer);
    set.SetAccels("trash", {"Delete"}, folderTree);
    set.SetAccels("delete", {});
    set.SetAccels("delete", {"<Shift>Delete"}, tabContainer);
    set.SetAccels("remove-from-view", {"Delete"}, historyPane);
    set.SetAccels("remove-from-view", {"Delete"}, favoritesPane);
    for (const auto& [button, name] : commandButtons_)
        set.Bind(button, name);
    FillMenuBar();
    set.AttachTo(*window);
}

bool TavixFilerWindow::FromTree(const CommandContext& context) const
{
    return folderTree && context.SourceAs<TavixCanvasTreeView>() == folderTree.get();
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

void TavixFilerWindow::ShareListCommands(TavixCanvasFilerWidget& list, bool isBrowsingList)
{
    list.Commands().Add(commands->Get("trash"));
    if (!isBrowsingList) {
        list.Commands().SetAccels("trash", {});
        list.Commands().SetAccels("delete", {});
    }
}

void TavixFilerWindow::TrashPaths(TavixCanvasFilerWidget* list, const std::vector<std::string>& paths)
{
    if (list == nullptr || paths.empty())
        return;
    // Exactly what the question named, whatever is selected by now.
    list->ClearSelection();
    bool any = false;
    for (const std::string& path : paths) {
        for (std::size_t i = 0; i < list->entries.size(); ++i) {
            if (list->entries[i].path == path) {
                list->SelectIndex(static_cast<int>(i), any);
                any = true;
                break;
            }
        }
    }
    if (any)
        list->DeleteSelection(false);
    if (historyVisible)
        RefreshHistoryTabs();
    if (favoritesVisible)
        RefreshFavoritesTabs();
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
    locationInput->SetText(activeFiler ? activeFiler->currentPath : std::string());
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
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_directory(path, ec) || ec) {
        ShowStatusError("cannot open \"" + text + "\": no such folder");
        return;
    }
    NavigateTo(std::filesystem::path(path).lexically_normal().string());
    // Once the key that submitted it is done with the field.
    if (auto* app = TavixCanvasApplicationBase::GetCurrent()) {
        app->PostToUIThread([input = std::weak_ptr(locationInput), crumb = std::weak_ptr(breadcrumb),
                             list = std::weak_ptr(activeFiler)] {
            HideLocation(input.lock().get(), crumb.lock().get(), list.lock().get());
        });
    }
}

} // namespace TavixCanvas

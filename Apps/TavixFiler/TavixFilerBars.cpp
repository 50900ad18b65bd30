// The menu bar, the navigation row and the command bar.
#include "TavixFilerWindow.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "TavixCanvas/FileOperations.h"
#include "TavixCanvas/FilerColumns.h"

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixFiler {

using namespace filer_ui;

namespace {

// Builds the window's three bars and makes new folders and files. Buttons tied to commands get no
// click handler here: CommandButton notes each with its command name, and FinishCommands later
// binds them and calls FillMenuBar, so the bars must be built before that. The drop-downs act
// directly on the active list or the preview, and SyncSortControls carries a list's sort back to
// the controls. New items are made through RunForTab and reported to NewItemMade. The order of
// this table matters too: the "View" drop-down's index picks from it.
constexpr std::array<FilerViewType, 8> kViewTypes = {FilerViewType::Details,    FilerViewType::List,
                                                     FilerViewType::SmallIcons, FilerViewType::MediumIcons,
                                                     FilerViewType::LargeIcons, FilerViewType::ExtraLargeIcons,
                                                     FilerViewType::SizeBars,   FilerViewType::Treemap};
// Indexed by the "Video" drop-down, so the order must match its labels: index 1, "5 s clip", picks
// Clip5Seconds.
constexpr std::array<VideoPreviewMode, 3> kVideoModes = {VideoPreviewMode::Autoplay, VideoPreviewMode::Clip5Seconds,
                                                         VideoPreviewMode::StillImage};

constexpr const char* kSortAscendingIcon = "sort-alpha-down.svg";
constexpr const char* kSortDescendingIcon = "sort-alpha-down-alt.svg";

// The order of the items is the contract with onSelect: the handlers use the index they get to
// look up a parallel table, and ignore the text.
std::shared_ptr<TavixCanvasDropdown> MakeDropdown(const std::string& id, float width,
                                                  const std::vector<const char*>& items, int initial,
                                                  std::function<void(int, const std::string&)> onSelect)
{
    auto dropdown = std::make_shared<TavixCanvasDropdown>(id, 0.0f, 0.0f, width, 26.0f);
    ApplyDropdownFontSize(dropdown.get());
    for (const char* item : items)
        dropdown->AddItem(item);
    dropdown->SetSelectedIndex(initial, false);
    // Attached only after the initial choice is set, so building the bar can't run the handler
    // while other parts of the window may still be absent.
    dropdown->onSelectionChanged = std::move(onSelect);
    dropdown->SetFlexGrow(0);
    dropdown->SetFlexShrink(0);
    return dropdown;
}

std::shared_ptr<TavixCanvasLabel> MakeSeparator(const std::string& id)
{
    auto label = MakeBarLabel(id, 9, 24, "|");
    label->SetTextColor({200, 200, 206, 255});
    return label;
}

// Starts renaming the first entry of the list with this path, if any.
void StartRenameOf(TavixCanvasFilerWidget& list, const std::string& path)
{
    for (std::size_t i = 0; i < list.GetEntries().size(); ++i) {
        // Paths are compared as exact strings, so the caller must pass the path spelled as the
        // list spells it; with no match nothing is renamed.
        if (list.GetEntries()[i].path == path) {
            list.StartRename(static_cast<int>(i));
            return;
        }
    }
}

// A 9 pt text field of the navigation row; Enter hands its text to onSubmit.
// Width 0: it takes the room left.
std::shared_ptr<TavixCanvasTextInput> MakeBarInput(const std::string& id, float width, const std::string& placeholder,
                                                   std::function<void(const std::string&)> onSubmit)
{
    auto input = std::make_shared<TavixCanvasTextInput>(id, 0.0f, 0.0f, width, 26.0f);
    input->SetFontSize(9);
    input->SetPlaceholder(placeholder);
    input->onSubmit = [onSubmit = std::move(onSubmit)](const std::string& text) {
        onSubmit(text);
        return true;
    };
    // The search field passes 200 and keeps that width; the location field passes 0 and both grows
    // and shrinks with the row.
    input->SetFlexGrow(width > 0 ? 0 : 1);
    input->SetFlexShrink(width > 0 ? 0 : 1);
    input->SetAlignSelf(3);
    return input;
}

std::shared_ptr<TavixCanvasLabel> MakeCaption(const std::string& id, float width, const std::string& text)
{
    auto label = MakeBarLabel(id, width, 24, text);
    label->SetTextAlignment(2, 1);
    return label;
}

// Looks only at the row's direct children and returns null when none has the id, which lets
// NameBarControls run on either row.
std::shared_ptr<TavixCanvasUIElement> ChildById(const TavixCanvasContainer& row, const std::string& id)
{
    for (const auto& child : row.GetChildElements()) {
        if (child->GetId() == id)
            return child;
    }
    return nullptr;
}

// Names a screen reader says for the bars' controls that show no text (an
// icon, a sign, a value), and the captions that name the drop-down lists.
void NameBarControls(TavixCanvasContainer& row)
{
    // (The buttons of commands take their commands' labels.)
    static constexpr std::pair<const char*, const char*> kNames[] = {
        {"tfl-location", "Location"},
        {"tfl-search", "Search"},
        {"tfl-sort-order", "Sort direction"},
    };
    // Ids the row lacks are skipped, so one table serves both rows: the navigation row has the
    // location and search fields, the command bar the sort direction.
    for (const auto& [id, name] : kNames) {
        if (auto element = ChildById(row, id))
            element->SetAccessibleName(name);
    }
    // Pairs of caption id and control id. Both must already be children of the same row, or the
    // control stays without its label.
    static constexpr std::pair<const char*, const char*> kCaptions[] = {
        {"tfl-sort-lbl", "tfl-sort"}, {"tfl-view-lbl", "tfl-view"}, {"tfl-video-lbl", "tfl-video-mode"}};
    for (const auto& [caption, field] : kCaptions) {
        auto label = ChildById(row, caption);
        auto control = ChildById(row, field);
        if (label && control)
            control->SetLabelledBy(*label);
    }
}

} // namespace

// ----- menu bar

std::shared_ptr<TavixCanvasMenu> TavixFilerWindow::BuildMenuBar()
{
    // The bar is returned without items. FillMenuBar adds them from FinishCommands, once the
    // commands that the items name are registered.
    auto bar = std::make_shared<TavixCanvasMenu>("tfl-menubar", 0.0f, 0.0f, 0.0f, 24.0f);
    bar->SetMenuType(MenuType::Bar);
    MenuStyle style = bar->GetStyle();
    style.background = kBarBackground;
    style.fontSize = 9;
    bar->SetStyle(style);
    bar->InvalidateLayout();

    menuBar = bar;
    menuBar->SetHeight(CSSLayout::Dimension::Px(24));
    menuBar->SetFlexGrow(0);
    menuBar->SetFlexShrink(0);
    menuBar->SetAlignSelf(4);
    return menuBar;
}

void TavixFilerWindow::FillMenuBar()
{
    // Each menu names commands; its items are made as it opens, so they show
    // what can run now.
    auto menu = [this](const char* title, std::vector<const char*> names) {
        // The names are captured by copy because the provider runs long after this helper has
        // returned. Only the first character is tested for a separator, so a command name must not
        // begin with "-"; "close-tab" is still a command.
        return MenuItemData::Provided(title, [this, names] {
            std::vector<MenuItemData> items;
            for (const char* name : names)
                items.push_back(*name == '-' ? MenuItemData::Separator() : CommandMenuItem(name));
            return items;
        });
    };
    menuBar->AddItem(menu("File", {"new-tab", "close-tab", "-", "new-folder", "new-file"}));
    menuBar->AddItem(menu("Edit", {"cut", "copy", "paste", "rename", "trash", "delete", "-", "select-all"}));
    menuBar->AddItem(
        menu("View", {"refresh", "show-hidden", "-", "toggle-preview", "toggle-history", "toggle-favorites"}));
    menuBar->AddItem(
        menu("Go", {"back", "forward", "up", "home", "location", "search", "-", "next-tab", "previous-tab"}));
    menuBar->AddItem(menu("Settings", {"settings", "-", "clear-history", "clear-favorites"}));
    // Its entries come from BuildPinMenuItems instead of a fixed list of command names, and are
    // likewise made when asked for.
    menuBar->AddItem(MenuItemData::Provided("Pin", [this] { return BuildPinMenuItems(); }));
    menuBar->AddItem(menu("Extras", {"open-prompt"}));
}

// ----- navigation row

std::shared_ptr<TavixCanvasContainer> TavixFilerWindow::BuildNavigationRow()
{
    auto row = MakeToolRow("tfl-nav-row");
    row->SetPadding(6, 8, 2, 8);
    row->InvalidateLayout();

    auto newTab = CommandButton("tfl-new-tab", "+", "", 30, "new-tab");
    newTab->SetFontSize(9);
    row->AddChild(newTab);

    backButton = CommandButton("tfl-back", "", "arrow-left.svg", 30, "back");
    forwardButton = CommandButton("tfl-forward", "", "arrow-right.svg", 30, "forward");
    upButton = CommandButton("tfl-up", "", "arrow-up.svg", 30, "up");
    row->AddChild(backButton);
    row->AddChild(forwardButton);
    row->AddChild(upButton);
    row->AddChild(CommandButton("tfl-refresh", "", "reload.svg", 30, "refresh"));

    historyButton = CommandButton("tfl-history", "", "clock-five.svg", 30, "toggle-history");
    // Styled from the current flag, so the button matches the view's state from the start; the
    // favorites button below does the same.
    StyleToggleButton(historyButton.get(), historyVisible);
    row->AddChild(historyButton);
    favoritesButton = CommandButton("tfl-favorites", "", "rating-heart-on.svg", 30, "toggle-favorites");
    StyleToggleButton(favoritesButton.get(), favoritesVisible);
    row->AddChild(favoritesButton);

    breadcrumb = std::make_shared<TavixCanvasBreadcrumb>("tfl-breadcrumb", 0.0f, 0.0f, 0.0f, 28.0f);
    BreadcrumbStyle crumbs = BreadcrumbStyle::Arrow();
    crumbs.fontSize = 9;
    crumbs.text = kButtonText;
    crumbs.currentText = {20, 20, 24, 255};
    crumbs.hoverBackground = {0, 0, 0, 18};
    crumbs.itemPadding = 5;
    crumbs.cornerRadius = 4;
    breadcrumb->SetStyle(crumbs);
    breadcrumb->SetFlexGrow(1);
    breadcrumb->SetFlexShrink(1);
    breadcrumb->SetAlignSelf(3);
    row->AddChild(breadcrumb);

    // Enter doesn't close the field at once: OpenTypedLocation first asks whether the folder
    // exists, and the field is hidden only after GoToTypedFolder. A mistyped path thus stays there
    // to be corrected.
    locationInput =
        MakeBarInput("tfl-location", 0, "Folder to open", [this](const std::string& text) { OpenTypedLocation(text); });
    // Shares its place with the breadcrumb, and both grow to fill the row. ShowLocationInput and
    // HideLocation swap their visibility, so one of them is to be visible at a time.
    locationInput->SetVisible(false);
    row->AddChild(locationInput);
    searchInput = MakeBarInput("tfl-search", 200, "Search", [this](const std::string& text) { RunSearch(text); });
    row->AddChild(searchInput);
    // Must come after the children are added, since the controls are looked up by id in the row.
    NameBarControls(*row);
    return row;
}

// ----- command bar

std::shared_ptr<TavixCanvasContainer> TavixFilerWindow::BuildCommandBar()
{
    auto row = MakeToolRow("tfl-command-bar");
    row->SetPadding(2, 8, 6, 8);
    row->InvalidateLayout();
    row->SetBorderWidths(0, 0, 1, 0);
    row->SetBorderColor(kRule);

    row->AddChild(CommandButton("tfl-new-folder", "New folder", "add-folder.svg", 0, "new-folder"));
    row->AddChild(CommandButton("tfl-new-file", "New file", "add-document.svg", 0, "new-file"));
    row->AddChild(MakeSeparator("tfl-sep1"));
    row->AddChild(CommandButton("tfl-cut", "", "scissors.svg", 30, "cut"));
    row->AddChild(CommandButton("tfl-copy", "", "copy.svg", 30, "copy"));
    row->AddChild(CommandButton("tfl-paste", "", "clipboard-list.svg", 30, "paste"));
    row->AddChild(CommandButton("tfl-rename", "", "edit.svg", 30, "rename"));
    // Despite its id, this button runs "trash"; the separate "delete" command is offered in the
    // Edit menu.
    row->AddChild(CommandButton("tfl-delete", "", "delete.svg", 30, "trash"));
    row->AddChild(MakeSeparator("tfl-sep2"));

    row->AddChild(MakeCaption("tfl-sort-lbl", 42, "Sort"));
    // Titles are taken in the order of FilerSortColumns, so a drop-down index is also an index
    // into that table.
    std::vector<const char*> sortTitles;
    for (const FilerColumn* column : FilerSortColumns())
        sortTitles.push_back(column->title);
    // While syncingControls is set, a changed selection is the window showing a list's state, not
    // a user's choice, and must not be sent back as a new sort. The range check guards the table
    // lookup below.
    sortDropdown = MakeDropdown("tfl-sort", 104, sortTitles, 0, [this](int index, const std::string&) {
        if (syncingControls || index < 0 || static_cast<std::size_t>(index) >= FilerSortColumns().size() ||
            !activeFiler)
            return;
        // Only the field changes; the list's present direction is passed along, as SetSort takes
        // both.
        activeFiler->SetSort(FilerSortColumns()[static_cast<std::size_t>(index)]->sortField,
                             activeFiler->GetSortAscending());
    });
    row->AddChild(sortDropdown);
    // Not a command, so it has its own handler and isn't in commandButtons_. It keeps the field
    // and flips the direction; the icon is changed in SyncSortControls.
    sortOrderButton = MakeToolButton("tfl-sort-order", "", kSortAscendingIcon, 30, [this] {
        if (activeFiler)
            activeFiler->SetSort(activeFiler->GetSortField(), !activeFiler->GetSortAscending());
    });
    row->AddChild(sortOrderButton);

    row->AddChild(MakeCaption("tfl-view-lbl", 44, "View"));
    // The labels must stay in the order of kViewTypes. The initial index 3 is "Medium icons",
    // which maps to FilerViewType::MediumIcons.
    viewDropdown = MakeDropdown(
        "tfl-view", 130,
        {"Details", "List", "Small icons", "Medium icons", "Large icons", "Extra large icons", "Size bars", "Treemap"},
        3, [this](int index, const std::string&) {
            // 7 is the last index of the eight view types; a new view needs a label, an entry in
            // kViewTypes and a higher limit here.
            if (syncingControls || index < 0 || index > 7 || !activeFiler)
                return;
            activeFiler->SetViewType(kViewTypes[static_cast<std::size_t>(index)]);
        });
    row->AddChild(viewDropdown);

    // An empty box that takes the spare width, which pushes the video and preview controls to the
    // far end of the row.
    auto stretch = MakeLayoutBox("tfl-cmd-stretch");
    stretch->SetFlexGrow(1);
    stretch->SetFlexShrink(1);
    row->AddChild(stretch);

    row->AddChild(MakeCaption("tfl-video-lbl", 44, "Video"));
    videoModeDropdown = MakeDropdown("tfl-video-mode", 104, {"Autoplay", "5 s clip", "Still image"}, 0,
                                     [this](int index, const std::string&) {
                                         // This choice goes to the preview, not to the active
                                         // list, and is dropped when there is no preview.
                                         if (index < 0 || index > 2 || !preview)
                                             return;
                                         preview->SetVideoPreviewMode(kVideoModes[static_cast<std::size_t>(index)]);
                                     });
    row->AddChild(videoModeDropdown);

    previewButton = CommandButton("tfl-preview-toggle", "Preview", "split-screen.svg", 0, "toggle-preview");
    row->AddChild(previewButton);
    StyleToggleButton(previewButton.get(), previewEnabled);
    NameBarControls(*row);
    return row;
}

// Made on a worker of the folder's disk: one that does not answer holds no
// window, and the tab says so.
void TavixFilerWindow::CreateNewFolder()
{
    // The history or favorites may be on screen; the browsing view has to be back before the new
    // folder can be renamed in its list.
    ShowBrowsingView();
    FilerTabState* tab = ActiveTabState();
    if (tab == nullptr || !tab->filer)
        return;
    // The folder is fixed now, because the tab may move elsewhere while the work runs; NewItemMade
    // compares against this copy.
    const std::string base = tab->filer->GetCurrentPath();
    if (base.empty()) {
        ShowStatusError("cannot create folder");
        return;
    }
    // Carries the result from the work to the callback. Both lambdas share ownership, so it
    // outlives this method, and an empty string means that nothing was made.
    auto made = std::make_shared<std::string>();
    RunForTab(
        tab, base,
        "cannot create a folder in \"" + base + "\" yet: it does not answer (its disk may be gone or asleep)",
        [base, made] {
            const std::string candidate = NewFolderCandidate(base);
            std::error_code ec;
            // create_directory returns false without an error when the folder already exists, so
            // both results are checked: a folder that someone else made first is not taken for the
            // new one.
            if (std::filesystem::create_directory(candidate, ec) && !ec)
                *made = candidate;
        },
        [this, base, made](FilerTabState& at) { NewItemMade(at, base, *made, "cannot create folder"); });
}

void TavixFilerWindow::CreateNewFile()
{
    ShowBrowsingView();
    FilerTabState* tab = ActiveTabState();
    if (tab == nullptr || !tab->filer)
        return;
    const std::string base = tab->filer->GetCurrentPath();
    // Refused when the list has no path or shows a list of files instead of a folder's contents.
    if (base.empty() || tab->filer->IsShowingFileList()) {
        ShowStatusError("cannot create a document here");
        return;
    }
    // The path and the error text travel together from the work to the callback.
    struct Made {
        std::string path;
        std::string error;
    };
    auto made = std::make_shared<Made>();
    RunForTab(
        tab, base, "cannot create a file in \"" + base + "\" yet: it does not answer (its disk may be gone or asleep)",
        [base, made] {
            // NewItemMade tells success from failure by the path alone, so it is emptied on
            // failure whatever CreateNewDocument left in it.
            if (!CreateNewDocument(base, FilerNewDocumentType{"Text", "txt", ""}, &made->path, &made->error))
                made->path.clear();
        },
        [this, base, made](FilerTabState& at) {
            // The message is put together here, after the work has finished, because made->error
            // is still empty when the lambda is created.
            NewItemMade(at, base, made->path, "cannot create a document: " + made->error);
        });
}

// A new folder or file made in `base` (none: `error`) is renamed in the tab
// that still shows its folder.
void TavixFilerWindow::NewItemMade(FilerTabState& tab, const std::string& base, const std::string& made,
                                   const std::string& error)
{
    // A failure is shown only while its tab is the active one; otherwise the message would seem to
    // concern another tab's folder.
    if (made.empty()) {
        if (IsActiveTab(&tab))
            ShowStatusError(error);
        return;
    }
    // Recorded for each item made, even when the tab has since moved to another folder.
    RecordFolderInHistory(base);
    TavixCanvasFilerWidget* list = tab.filer.get(); // its Refresh calls back only while it lives
    // If the user went from "/a" to "/b" meanwhile, an item made in "/a" leaves the list alone.
    // Otherwise the rename waits for the refresh, since StartRenameOf can find the item only once
    // it is among the entries.
    if (list->GetCurrentPath() == base && !list->IsShowingFileList())
        list->Refresh([list, made] { StartRenameOf(*list, made); });
}

std::shared_ptr<TavixCanvasButton> TavixFilerWindow::CommandButton(const std::string& id, const std::string& text,
                                                                   const std::string& iconFile, int width,
                                                                   const std::string& name)
{
    // No handler is given because FinishCommands binds the button to its command by name. A button
    // created after that call would not be bound by it.
    auto button = MakeToolButton(id, text, iconFile, width, nullptr);
    commandButtons_.emplace_back(button, name);
    return button;
}

void TavixFilerWindow::SyncSortControls(const TavixCanvasFilerWidget& filer)
{
    // The field's numeric value serves as the drop-down index, so FilerSortColumns has to keep the
    // order of the sort field enum. The last argument is the highest valid index: 4 for five
    // columns.
    SyncDropdown(sortDropdown.get(), static_cast<int>(filer.GetSortField()),
                 static_cast<int>(FilerSortColumns().size()) - 1);
    // The icon shows the list's present direction, not the one a click would give.
    if (sortOrderButton)
        sortOrderButton->SetIcon(IconPath(filer.GetSortAscending() ? kSortAscendingIcon : kSortDescendingIcon));
}

} // namespace TavixFiler

// The file list's context menu: opened by a right click, a key or a test.
#include <gtk/gtk.h>

#include <algorithm>

#include "TavixCanvas/Window.h"
#include "FilerImpl.h"

namespace TavixCanvas {

// Takes the pointer's place in screen coordinates and hands ShowContextMenu window coordinates.
// The selection is settled first, since the menu's items depend on it.
void TavixCanvasFilerWidget::Impl::RightClick(GtkWidget* widget, int index, double screenX, double screenY)
{
    const std::vector<int>& selected = self->selectedIndices_;
    // A click on a selected row keeps the whole selection, so that cut, copy and trash act on all
    // of it; a click on another row selects that row alone. A negative index changes nothing.
    if (index >= 0 && std::find(selected.begin(), selected.end(), index) == selected.end()) {
        self->SelectIndex(index, false);
    }
    int ox = 0;
    int oy = 0;
    // The origin is the toplevel's place on the screen: a click at x 500 in a window at x 300
    // opens the menu at 200.
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &ox, &oy);
    ShowContextMenu(index, screenX - ox, screenY - oy);
}

void TavixCanvasFilerWidget::Impl::ShowContextMenu(int index, double windowX, double windowY)
{
    TavixCanvasWindowBase* window = self->GetWindow();
    if (!window) {
        return;
    }
    // A negative coordinate means no pointer place: the menu goes 24 pixels into the row, halfway
    // down. A row at 0, 60 and 20 high gives 24, 70; without a row it is 24, 0.
    if (windowX < 0.0 || windowY < 0.0) {
        const CSSLayout::Rect2D<int> r = index >= 0 ? RowRect(index) : CSSLayout::Rect2D<int>{0, 0, 0, 0};
        int x = r.x + 24;
        int y = r.y + r.height / 2;
        gtk_widget_translate_coordinates(self->GetWidget(), window->GetGtkWindow(), x, y, &x, &y);
        windowX = x;
        windowY = y;
    }
    TavixCanvasFilerWidget* s = self;
    // Built anew at every opening, so that the checks and enabled states are those of this moment.
    const std::vector<MenuItemData> items = ContextMenuItems(index);
    if (!contextMenu) {
        contextMenu = std::make_shared<TavixCanvasMenu>(s->GetId() + "-menu", 0.0f, 0.0f, 200.0f, 0.0f);
        contextMenu->SetMenuType(MenuType::Popup);
        contextMenu->onClosed = [this] { menuOpen = false; };
    }
    // The menu object is made once and used again: without this it would show the former items
    // too.
    contextMenu->ClearItems();
    for (const MenuItemData& item : items) {
        contextMenu->AddItem(item);
    }
    PopupSettings settings;
    settings.owner = s;
    // Stays as set here until onClosed clears it; OpenContextMenu returns it.
    menuOpen = contextMenu->OpenMenu(static_cast<float>(windowX), static_cast<float>(windowY), window, settings);
}

bool TavixCanvasFilerWidget::OpenContextMenu(int index)
{
    if (index >= 0 && std::find(selectedIndices_.begin(), selectedIndices_.end(), index) == selectedIndices_.end()) {
        SelectIndex(index, false);
    }
    impl_->ShowContextMenu(index, -1.0, -1.0);
    return impl_->menuOpen;
}

std::vector<MenuItemData> TavixCanvasFilerWidget::Impl::ContextMenuItems(int index)
{
    TavixCanvasFilerWidget* s = self;
    CommandContext context;
    context.source = s->weak_from_this();
    // The context carries the entry's path, not its index: EntryOf looks it up again, and gives -1
    // if the entry has gone. With no entry here, EntryOf falls back to the first selected.
    if (const FilerEntry* entry = EntryAt(index))
        context.items = {entry->path};
    std::vector<MenuItemData> items;
    auto add = [&](const char* name) { items.push_back(commands.MenuItem(name, context)); };
    add("open");
    add("open-path");
    items.back().label = s->openPathLabel;
    items.push_back(MenuItemData::Separator());
    for (const char* name : {"cut", "copy", "paste", "rename", "trash", "delete"}) {
        add(name);
        // The clipboard is asked only if the command is enabled by itself, as the answer may have
        // to be waited for.
        if (std::string_view(name) == "paste")
            items.back().enabled = items.back().enabled && CanPaste();
    }
    items.push_back(MenuItemData::Separator());
    add("new-document");
    items.push_back(MenuItemData::Separator());
    static const char* const kViews[] = {"Details",           "List",      "Small icons", "Medium icons", "Large icons",
                                         "Extra large icons", "Size bars", "Treemap"};
    std::vector<MenuItemData> viewItems;
    // The place in kViews is the view type's number (3 is "Medium icons"), so its order and this
    // count must change together with the types.
    for (int v = 0; v < 8; ++v) {
        MenuItemData item = MenuItemData::Action(kViews[v], [s, v] { s->SetViewType(v); });
        item.type = MenuItemType::Radio;
        item.checked = static_cast<int>(s->viewType_) == v;
        viewItems.push_back(std::move(item));
    }
    items.push_back(MenuItemData::Submenu("View", std::move(viewItems)));
    std::vector<MenuItemData> sortItems;
    for (const FilerColumn* column : FilerSortColumns()) {
        const int f = column->sortField;
        // Picking a field keeps the direction in force when the item is clicked; the two items
        // below keep the field instead.
        MenuItemData item = MenuItemData::Action(column->title, [s, f] { s->SetSort(f, s->sortAscending_); });
        item.type = MenuItemType::Radio;
        item.checked = static_cast<int>(s->sortField_) == f;
        sortItems.push_back(std::move(item));
    }
    sortItems.push_back(MenuItemData::Separator());
    for (const bool ascending : {true, false}) {
        MenuItemData item = MenuItemData::Action(ascending ? "Ascending" : "Descending",
                                                 [s, ascending] { s->SetSort(s->sortField_, ascending); });
        item.type = MenuItemType::Radio;
        item.checked = s->sortAscending_ == ascending;
        sortItems.push_back(std::move(item));
    }
    items.push_back(MenuItemData::Submenu("Sort by", std::move(sortItems)));
    add("show-hidden");
    items.back().type = MenuItemType::Check;
    items.back().checked = s->GetShowHiddenFiles();
    add("refresh");
    return items;
}

} // namespace TavixCanvas

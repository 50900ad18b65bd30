// Menus over GtkMenuBar and GtkMenu. Each GTK item carries a copy of its
// MenuItemData; provided submenus are filled again whenever they open.
#include "TavixCanvas/Menu.h"

#include <gtk/gtk.h>

#include "TavixCanvas/Window.h"
#include "TavixCanvas/WidgetStyle.h"
#include "util/WidgetCss.h"
#include "util/Guarded.h"

namespace TavixCanvas {

using namespace ui_internal;

MenuItemData MenuItemData::Action(const std::string& label, std::function<void()> action)
{
    MenuItemData item;
    item.type = MenuItemType::Action;
    item.label = label;
    item.action = std::move(action);
    return item;
}

MenuItemData MenuItemData::Separator()
{
    MenuItemData item;
    item.type = MenuItemType::Separator;
    return item;
}

MenuItemData MenuItemData::Submenu(const std::string& label, std::vector<MenuItemData> items)
{
    MenuItemData item;
    item.type = MenuItemType::Submenu;
    item.label = label;
    item.items = std::move(items);
    return item;
}

// The result is an ordinary submenu item whose itemsProvider is set. BuildShell then ignores
// `items` and calls the provider, once while building and again through RefreshProvided.
MenuItemData MenuItemData::Provided(const std::string& label, std::function<std::vector<MenuItemData>()> provider)
{
    MenuItemData item;
    item.type = MenuItemType::Submenu;
    item.label = label;
    item.itemsProvider = std::move(provider);
    return item;
}

// What a GTK menu item knows of its menu.
struct TavixCanvasMenu::Built {
    MenuItemData item;
    // Not owned, and to be used only while `alive` has not expired: a closed popup is destroyed
    // from an idle callback, so its items can outlive the menu object.
    TavixCanvasMenu* menu = nullptr;
    // Watches the menu's alive_ flag, whose storage goes away with the menu.
    std::weak_ptr<bool> alive;
};

namespace {

// Gives null for a widget that BuildShell did not make, so callers check the result.
TavixCanvasMenu::Built* BuiltOf(GtkWidget* widget)
{
    return static_cast<TavixCanvasMenu::Built*>(g_object_get_data(G_OBJECT(widget), "tc-menu-item"));
}

// The result is a snapshot of borrowed pointers, so BuildShell can destroy the children while
// looping over it. A null shell counts as empty, which lets FindItemWidget step past an item
// without a submenu.
std::vector<GtkWidget*> ChildrenOf(GtkWidget* shell)
{
    std::vector<GtkWidget*> out;
    if (!shell) {
        return out;
    }
    GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* k = kids; k; k = k->next) {
        out.push_back(GTK_WIDGET(k->data));
    }
    g_list_free(kids);
    return out;
}

void ForEachWidget(GtkWidget* widget, const std::function<void(GtkWidget*)>& fn)
{
    fn(widget);
    if (GTK_IS_CONTAINER(widget)) {
        for (GtkWidget* child : ChildrenOf(widget)) {
            ForEachWidget(child, fn);
        }
    }
}

} // namespace

TavixCanvasMenu::TavixCanvasMenu(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h), alive_(std::make_shared<bool>(true))
{
    EnsureWidgetCss();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    AttachWidget(box);
    // Fills css_ before any shell exists. The box stays empty until SetMenuType or AddItem calls
    // Rebuild, which makes the bar.
    SetStyle(style_);
}

TavixCanvasMenu::~TavixCanvasMenu()
{
    *alive_ = false;
    // The flag is already false here, so CloseMenu takes the popup down without calling onClosed
    // on an object being destroyed.
    CloseMenu();
}

void TavixCanvasMenu::SetMenuType(MenuType type)
{
    type_ = type;
    Rebuild();
}

void TavixCanvasMenu::AddItem(const MenuItemData& item)
{
    items_.push_back(item);
    // A bar is refilled from items_ on each addition. A popup reads items_ only in OpenMenu, so
    // one that is already open does not change.
    Rebuild();
}

void TavixCanvasMenu::ClearItems()
{
    items_.clear();
    Rebuild();
}

void TavixCanvasMenu::SetStyle(const MenuStyle& style)
{
    style_ = style;
    const std::string font = "font-size: " + CssNumber(style_.fontSize) + "pt;";
    const Color background = ThemedColor(style_.background, ColorRole::Surface);
    const Color text = InkWithContrast(ThemedColor(style_.text, ColorRole::Ink), background);
    // The rules are kept as text because shells are built later and repeatedly, and ApplyStyle
    // gives them to each new widget. The item's minimum height leaves out the 4px padding above
    // and below: an itemHeight of 28 gives 20px of content plus 8px of padding.
    css_ = "menubar, menu, menuitem, label, accellabel { " + font + " color: " + CssColor(text) + "; }" +
        " menubar, menu, .menu { background-color: " + CssColor(background) + "; background-image: none; }" +
        " menuitem { min-height: " + CssPx(style_.itemHeight - 8.0f) + "; padding: 4px " +
        CssPx(style_.horizontalPadding) + "; }" +
        " menuitem:hover { background-color: " + CssColor(ThemedColor(style_.hoverBackground, ColorRole::Surface)) +
        "; }" + " menuitem:disabled, menuitem:disabled label, label:disabled { color: " +
        CssColor(ThemedColor(style_.disabledText, ColorRole::Ink)) + "; }" +
        " separator { background-color: " + CssColor(ThemedColor(style_.separator, ColorRole::Line)) +
        "; min-height: 1px; }";
    // Shells that already exist are restyled here; those built later take css_ from ApplyStyle.
    if (bar_) {
        ApplyStyle(bar_);
    }
    if (popup_) {
        ApplyStyle(popup_);
    }
    ContentChanged();
    InvalidateLayout();
}

void TavixCanvasMenu::ApplyStyle(GtkWidget* widget)
{
    const std::string css = css_;
    ForEachWidget(widget, [&css](GtkWidget* w) { SetWidgetCss(w, css); });
    if (GTK_IS_MENU(widget)) {
        // A GtkMenu lives in a popup window of its own, which the walk down from the menu does not
        // reach, so that window gets the rules separately.
        if (GtkWidget* top = gtk_widget_get_toplevel(widget)) {
            SetWidgetCss(top, css);
        }
    }
}

// Refills `shell` in place and returns it, calling itself for submenus. Old items go first, and
// their Built data with them, so pointers to earlier item widgets must not be kept across a call.
GtkWidget* TavixCanvasMenu::BuildShell(GtkWidget* shell, const std::vector<MenuItemData>& items, bool bar)
{
    for (GtkWidget* old : ChildrenOf(shell)) {
        gtk_widget_destroy(old);
    }
    for (const MenuItemData& item : items) {
        // Hidden items get no widget at all, so FindItemWidget and ShownItems do not see them
        // either.
        if (!item.visible) {
            continue;
        }
        GtkWidget* widget = nullptr;
        switch (item.type) {
        case MenuItemType::Separator: widget = gtk_separator_menu_item_new(); break;
        case MenuItemType::Check:
        case MenuItemType::Radio:
            widget = gtk_check_menu_item_new_with_label(item.label.c_str());
            gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(widget), item.type == MenuItemType::Radio);
            // Setting a check item active emits "activate". This happens before the handler below
            // is connected, so building a checked item does not run its action.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
            break;
        case MenuItemType::Action:
        case MenuItemType::Submenu: widget = gtk_menu_item_new_with_label(item.label.c_str()); break;
        }
        // The accelerator is only displayed beside the label; nothing here makes the key
        // combination work. The top row of a bar shows none.
        if (!item.shortcut.empty() && item.type != MenuItemType::Separator && !bar) {
            if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label && GTK_IS_ACCEL_LABEL(label)) {
                guint key = 0;
                GdkModifierType mods = static_cast<GdkModifierType>(0);
                // A text such as "<Control>s" yields the key s and the Control mask; text that
                // cannot be parsed yields zero for both.
                gtk_accelerator_parse(item.shortcut.c_str(), &key, &mods);
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
            }
        }
        auto* built = new Built{item, this, alive_};
        built->item.items.clear(); // kept in the submenu's own items
        // The widget owns the Built and deletes it along with its data, so no other code may free
        // it or hold on to it.
        g_object_set_data_full(G_OBJECT(widget), "tc-menu-item", built,
                               [](gpointer data) { delete static_cast<Built*>(data); });
        gtk_widget_set_sensitive(widget, item.enabled);
        if (item.type == MenuItemType::Submenu) {
            GtkWidget* submenu = gtk_menu_new();
            // The submenu is filled now even when a provider exists, so the item has its contents
            // before it is first selected. Provided items nested inside are built the same way.
            BuildShell(submenu, item.itemsProvider ? item.itemsProvider() : item.items, false);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
            if (item.itemsProvider) {
                // "select" fires when the pointer or the keyboard reaches the item. No menu
                // pointer is passed; RefreshProvided finds it through the item's Built and checks
                // it there.
                g_signal_connect(widget, "select", G_CALLBACK(+[](GtkMenuItem* menuItem, gpointer) {
                                     TavixCanvasMenu::RefreshProvided(GTK_WIDGET(menuItem));
                                 }),
                                 nullptr);
            }
        } else if (item.type != MenuItemType::Separator) {
            g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* menuItem, gpointer) {
                                 Built* b = BuiltOf(GTK_WIDGET(menuItem));
                                 if (!b || b->alive.expired() || !b->item.action) {
                                     return;
                                 }
                                 // The action is copied first because it may rebuild the menu, for
                                 // example through ClearItems, which destroys this item and the
                                 // Built holding the original function.
                                 std::function<void()> action = b->item.action;
                                 RunGuarded(action);
                             }),
                             nullptr);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
    }
    // New GTK 3 widgets start hidden. For a GtkMenu this shows only the children, not the menu
    // itself, so the popup stays closed until it is popped up.
    gtk_widget_show_all(shell);
    return shell;
}

void TavixCanvasMenu::RefreshProvided(GtkWidget* menuItem)
{
    Built* b = BuiltOf(menuItem);
    if (!b || b->alive.expired() || !b->item.itemsProvider) {
        return;
    }
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menuItem));
    // The same GtkMenu is refilled rather than replaced, so the item's submenu stays attached; its
    // new widgets then need the style again.
    b->menu->BuildShell(sub, b->item.itemsProvider(), false);
    b->menu->ApplyStyle(sub);
}

void TavixCanvasMenu::Rebuild()
{
    // Only the bar is kept up to date here. Changing to another type destroys the bar, and popups
    // are left to OpenMenu.
    if (type_ == MenuType::Bar) {
        if (!bar_) {
            bar_ = gtk_menu_bar_new();
            gtk_box_pack_start(GTK_BOX(GetWidget()), bar_, TRUE, TRUE, 0);
        }
        BuildShell(bar_, items_, true);
        ApplyStyle(bar_);
        gtk_widget_show(bar_);
    } else if (bar_) {
        gtk_widget_destroy(bar_);
        bar_ = nullptr;
    }
    ContentChanged();
}

bool TavixCanvasMenu::OpenMenu(float x, float y, TavixCanvasWindowBase* window, const PopupSettings& settings)
{
    // An earlier popup is closed even if the checks below then fail, so a false result still means
    // that this menu is no longer open.
    CloseMenu();
    if (!window || !window->GetGtkWindow() || items_.empty()) {
        return false;
    }
    GtkWidget* top = window->GetGtkWindow();
    // The popup is placed relative to the window's GdkWindow, which exists only once the window is
    // realized.
    if (!gtk_widget_get_realized(top)) {
        return false;
    }
    popup_ = gtk_menu_new();
    // Takes a reference of this object's own, which the idle callback in CloseMenu releases.
    g_object_ref_sink(popup_);
    BuildShell(popup_, items_, false);
    GtkWidget* attach = settings.owner && settings.owner->GetWidget() ? settings.owner->GetWidget() : top;
    gtk_menu_attach_to_widget(GTK_MENU(popup_), attach, nullptr);
    gtk_menu_shell_set_take_focus(GTK_MENU_SHELL(popup_), settings.takeFocus);
    gtk_menu_set_reserve_toggle_size(GTK_MENU(popup_), settings.reserveToggleSpace);
    ApplyStyle(popup_);
    // The laid-out width comes first, then a width set in pixels; otherwise the menu takes its
    // natural width. The height of -1 leaves that side natural in every case.
    if (const float w = ComputedRect().width; w > 0.0f) {
        gtk_widget_set_size_request(popup_, static_cast<int>(w), -1);
    } else if (GetWidth().unit == CSSLayout::DimensionUnit::Px && GetWidth().value > 0.0f) {
        gtk_widget_set_size_request(popup_, static_cast<int>(GetWidth().value), -1);
    }
    // This back pointer is cleared by CloseMenu, so a "deactivate" arriving after the close finds
    // null and does nothing.
    g_object_set_data(G_OBJECT(popup_), "tc-menu", this);
    g_signal_connect(popup_, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         auto* menu = static_cast<TavixCanvasMenu*>(g_object_get_data(G_OBJECT(shell), "tc-menu"));
                         if (!menu) {
                             return;
                         }
                         menu->CloseMenu();
                     }),
                     nullptr);
    // A one-pixel rectangle at the given point, in the window's coordinates. With both gravities
    // north-west, the menu's top left corner is put there.
    GdkRectangle rect{static_cast<int>(x), static_cast<int>(y), 1, 1};
    GdkEvent* trigger = gtk_get_current_event();
    if (!trigger) {
        // Opened by the program, not by a click: a release of the pointer
        // stands in, so the menu knows which seat it grabs.
        trigger = gdk_event_new(GDK_BUTTON_RELEASE);
        // gdk_event_free releases the event's window, so the event needs a reference of its own.
        trigger->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
        trigger->button.send_event = TRUE;
        trigger->button.time = GDK_CURRENT_TIME;
        trigger->button.x = x;
        trigger->button.y = y;
        trigger->button.button = 1;
        gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(top))));
    }
    gtk_menu_popup_at_rect(GTK_MENU(popup_), gtk_widget_get_window(top), &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    if (trigger) {
        gdk_event_free(trigger);
    }
    if (auto self = std::static_pointer_cast<TavixCanvasUIElement>(shared_from_this())) {
        window->SetActivePopupElement(self);
    }
    // Held weakly, so an open menu does not keep its window alive.
    popupWindow_ = window->weak_from_this();
    return true;
}

void TavixCanvasMenu::CloseMenu()
{
    if (!popup_) {
        return;
    }
    GtkWidget* popup = popup_;
    // Cleared before any GTK call, so a nested CloseMenu returns at once and the popup is released
    // only once.
    popup_ = nullptr;
    g_object_set_data(G_OBJECT(popup), "tc-menu", nullptr);
    gtk_menu_popdown(GTK_MENU(popup));
    gtk_menu_detach(GTK_MENU(popup));
    // Destroyed after the activation that may be running in it.
    g_idle_add(
        +[](gpointer data) -> gboolean {
            // The popup arrives as data because by now popup_ may name a newer menu and the menu
            // object itself may be gone. Destroying it empties it; the unref gives back the
            // reference taken in OpenMenu.
            GtkWidget* w = GTK_WIDGET(data);
            gtk_widget_destroy(w);
            g_object_unref(w);
            return G_SOURCE_REMOVE;
        },
        popup);
    if (auto window = popupWindow_.lock()) {
        // Another popup may have registered with the window since, and its entry must stay.
        if (window->GetActivePopupElement().get() == this) {
            window->SetActivePopupElement(nullptr);
        }
    }
    popupWindow_.reset();
    // Skipped when called from the destructor. Otherwise the callback runs last, when IsOpen is
    // already false, so it can open the menu again.
    if (*alive_) {
        Notify([this] {
            if (onClosed) {
                auto callback = onClosed;
                callback();
            }
        });
    }
}

bool TavixCanvasMenu::IsOpen() const
{
    return popup_ && gtk_widget_get_visible(popup_);
}

// Follows the labels one level at a time: {"File", "Open"} finds File in the root shell, then Open
// in File's submenu. Of items with equal labels, the first wins. An empty path gives null.
GtkWidget* TavixCanvasMenu::FindItemWidget(const std::vector<std::string>& labels) const
{
    GtkWidget* shell = type_ == MenuType::Bar ? bar_ : popup_;
    GtkWidget* found = nullptr;
    for (const std::string& label : labels) {
        // Reset on each level, so a missing label is not answered with the item found one level
        // above.
        found = nullptr;
        for (GtkWidget* child : ChildrenOf(shell)) {
            if (GTK_IS_MENU_ITEM(child) && !GTK_IS_SEPARATOR_MENU_ITEM(child)) {
                const gchar* text = gtk_menu_item_get_label(GTK_MENU_ITEM(child));
                if (text && label == text) {
                    found = child;
                    break;
                }
            }
        }
        if (!found) {
            return nullptr;
        }
        shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(found));
    }
    return found;
}

GtkWidget* TavixCanvasMenu::GetMenuWidget(const std::vector<std::string>& labels) const
{
    if (labels.empty()) {
        // An empty path names the root shell, which is null while no bar or popup exists.
        return type_ == MenuType::Bar ? bar_ : popup_;
    }
    GtkWidget* item = FindItemWidget(labels);
    return item ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
}

std::vector<std::pair<std::string, bool>> TavixCanvasMenu::ShownItems(const std::vector<std::string>& labels) const
{
    std::vector<std::pair<std::string, bool>> out;
    for (GtkWidget* child : ChildrenOf(GetMenuWidget(labels))) {
        if (!gtk_widget_get_visible(child)) {
            continue;
        }
        if (GTK_IS_SEPARATOR_MENU_ITEM(child)) {
            // Separators are listed as "-" and enabled, so their position in the menu can still be
            // seen.
            out.emplace_back("-", true);
        } else if (GTK_IS_MENU_ITEM(child)) {
            const gchar* text = gtk_menu_item_get_label(GTK_MENU_ITEM(child));
            out.emplace_back(text ? text : "", gtk_widget_get_sensitive(child) != FALSE);
        }
    }
    return out;
}

bool TavixCanvasMenu::ActivateItem(const std::vector<std::string>& labels)
{
    // Each submenu on the way is filled as opening it would.
    for (std::size_t depth = 1; depth < labels.size(); ++depth) {
        // The path is looked up again at each depth because refreshing a parent replaces the
        // widgets below it. For {"A", "B", "C"}, A is refreshed, then B inside the new A, and C is
        // looked up last.
        GtkWidget* parent = FindItemWidget({labels.begin(), labels.begin() + static_cast<long>(depth)});
        if (!parent || !gtk_widget_is_sensitive(parent)) {
            return false;
        }
        RefreshProvided(parent);
    }
    GtkWidget* item = FindItemWidget(labels);
    // An item that opens a submenu has no action to run, so it counts as a failure, like a missing
    // or disabled one.
    if (!item || !gtk_widget_is_sensitive(item) || gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
        return false;
    }
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    // Activation does not go through the pointer, so the shells are closed by hand. popup_ is read
    // only now because the action may have closed or reopened the menu; the "deactivate" handler
    // leads on to CloseMenu.
    if (popup_) {
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(popup_));
    }
    if (bar_) {
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar_));
    }
    return true;
}

void TavixCanvasMenu::ThemeChanged()
{
    ApplyLook();
    // css_ holds resolved colours, so it is built anew from the stored style, and existing shells
    // are restyled with it.
    SetStyle(style_);
}

} // namespace TavixCanvas

// Menus: a menu bar in the layout (GtkMenuBar) or a popup menu opened at a
// point of a window (GtkMenu). Items are actions, separators, check items and
// submenus, fixed or produced by a provider each time the submenu opens.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/Color.h"
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

typedef struct _GtkWidget GtkWidget;

namespace TavixCanvas {

enum class MenuItemType : std::int32_t { Action = 0, Separator = 1, Check = 2, Radio = 3, Submenu = 4 };

struct TAVIXCANVAS_UI_API MenuItemData {
    MenuItemType type = MenuItemType::Action;
    std::string label;
    std::string shortcut; // shown at the right ("Ctrl+C"); informative only
    bool enabled = true; // a disabled item is shown but cannot be chosen
    bool visible = true;
    bool checked = false; // Check and Radio items
    std::function<void()> action;
    std::vector<MenuItemData> items; // Submenu: fixed items
    std::function<std::vector<MenuItemData>()> itemsProvider; // Submenu: asked each time it opens

    static MenuItemData Action(const std::string& label, std::function<void()> action);
    static MenuItemData Separator();
    static MenuItemData Submenu(const std::string& label, std::vector<MenuItemData> items);
    static MenuItemData Provided(const std::string& label, std::function<std::vector<MenuItemData>()> provider);
};

struct MenuStyle {
    Color background{250, 250, 252, 255};
    Color text{33, 33, 36, 255};
    Color hoverBackground{220, 232, 246, 255};
    Color disabledText{150, 150, 156, 255};
    Color separator{220, 220, 226, 255};
    float fontSize = 11.0f; // points
    float itemHeight = 24.0f;
    float horizontalPadding = 10.0f;
};

enum class MenuType : std::int32_t { Bar = 0, Popup = 1 };

struct PopupSettings {
    bool reserveToggleSpace = true; // room for check marks beside every label
    bool takeFocus = true; // the menu has the keyboard while open
    TavixCanvasUIElement* owner = nullptr; // element the menu belongs to; null: the window
};

class TAVIXCANVAS_UI_API TavixCanvasMenu : public TavixCanvasUIElement {
public:
    TavixCanvasMenu(const std::string& id, float x, float y, float width, float height);
    ~TavixCanvasMenu() override;

    void SetMenuType(MenuType type);
    void SetMenuType(int type) { SetMenuType(static_cast<MenuType>(type)); }
    MenuType GetMenuType() const { return type_; }

    void AddItem(const MenuItemData& item);
    void ClearItems();
    const std::vector<MenuItemData>& GetItems() const { return items_; }

    const MenuStyle& GetStyle() const { return style_; }
    void SetStyle(const MenuStyle& style);

    // Popup menus: opens at (x, y) in the window's coordinates. False when the
    // menu has no items or the window is not shown.
    bool OpenMenu(float x, float y, TavixCanvasWindowBase* window, const PopupSettings& settings = {});
    void CloseMenu();
    bool IsOpen() const;

    // Chooses an item as a click does: the labels from the top level down, e.g.
    // {"Settings", "Clear History"}. False when the item is missing or disabled.
    bool ActivateItem(const std::vector<std::string>& labels);
    // The rows a submenu (or, with no labels, the open popup or the bar) shows
    // now, as (label, enabled); a separator reads "-".
    std::vector<std::pair<std::string, bool>> ShownItems(const std::vector<std::string>& labels = {}) const;
    // The GTK menu of a submenu (or of the open popup), for real input.
    GtkWidget* GetMenuWidget(const std::vector<std::string>& labels = {}) const;

    std::function<void()> onClosed;

    // What a GTK menu item knows of its menu (defined in the library's sources).
    struct Built;

protected:
    void ThemeChanged() override;

private:
    void Rebuild();
    GtkWidget* BuildShell(GtkWidget* shell, const std::vector<MenuItemData>& items, bool bar);
    GtkWidget* FindItemWidget(const std::vector<std::string>& labels) const;
    void ApplyStyle(GtkWidget* widget);
    static void RefreshProvided(GtkWidget* menuItem);

    MenuType type_ = MenuType::Bar;
    std::vector<MenuItemData> items_;
    MenuStyle style_;
    GtkWidget* bar_ = nullptr; // the bar (Bar type)
    GtkWidget* popup_ = nullptr; // the open popup (Popup type)
    std::weak_ptr<TavixCanvasWindowBase> popupWindow_;
    std::string css_;
    std::shared_ptr<bool> alive_;
};

} // namespace TavixCanvas

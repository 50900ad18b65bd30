// Menus, the breadcrumb and the colour picker in real windows.
#include "BrowseTestUtil.h"

#include "TavixCanvas/Breadcrumb.h"
#include "TavixCanvas/ColorPicker.h"
#include "TavixCanvas/Menu.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test_ui/RealInput.h"

#include <gtk/gtk.h>

namespace {

using namespace browse_test;
using Rows = std::vector<std::pair<std::string, bool>>;

// Works menus, the breadcrumb and the colour picker in real windows and compares what their
// callbacks recorded with what the widgets report. MenuItemWidget turns a label into the GTK item
// to click: null if there is none, the last one if several match. Menus open and input arrives
// through the event loop, so the tests wait for a mapped widget or a recorded callback before
// going on. The picker tests get their click positions from GetPartRect, once the layout has
// settled.
GtkWidget* MenuItemWidget(GtkWidget* shell, const std::string& label)
{
    GtkWidget* found = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* k = kids; k; k = k->next) {
        const gchar* text = gtk_menu_item_get_label(GTK_MENU_ITEM(k->data));
        if (text && label == text) {
            found = GTK_WIDGET(k->data);
        }
    }
    g_list_free(kids);
    return found;
}

} // namespace

// Sets a submenu with fixed items beside one whose items come from a provider. Actions add a word
// to ran, so the test can tell which of them ran and in what order.
TEST(Menu, BarWithSeparatorsSubmenusProvidersAndDisabledItems)
{
    auto window = ShowWindow(500, 260);
    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    auto bar = std::make_shared<T::TavixCanvasMenu>("menubar", 0, 0, 0, 24);
    bar->SetMenuType(0);
    T::MenuStyle style = bar->GetStyle();
    style.background = {249, 249, 251, 255};
    style.fontSize = 9.0f;
    bar->SetStyle(style);
    std::vector<std::string> ran;
    bool pinEnabled = false;
    int provided = 0;
    bar->AddItem(T::MenuItemData::Submenu(
        "Settings",
        {T::MenuItemData::Action("Settings...", [&] { ran.push_back("settings"); }), T::MenuItemData::Separator(),
         T::MenuItemData::Action("Clear History", [&] { ran.push_back("history"); }),
         T::MenuItemData::Action("Clear Favorites", [&] { ran.push_back("favorites"); })}));
    // The provider captures pinEnabled by reference and reads it at each call. Changing the flag
    // is enough for the next opening to show it; the bar is not rebuilt.
    bar->AddItem(T::MenuItemData::Provided("Pin", [&] {
        ++provided;
        auto favorites = T::MenuItemData::Action("Favorites", [&] { ran.push_back("pin"); });
        favorites.enabled = pinEnabled;
        auto tree = T::MenuItemData::Action("Treeview", [&] { ran.push_back("tree"); });
        tree.enabled = false;
        return std::vector<T::MenuItemData>{favorites, tree};
    }));
    bar->AddItem(
        T::MenuItemData::Submenu("Extras", {T::MenuItemData::Action("Open prompt", [&] { ran.push_back("prompt"); })}));
    window->AddChild(bar);
    Settle(*window);

    // Each row is a label with its enabled state, and a separator is reported as "-" and enabled.
    // An argument gives the path of the submenu to list.
    EXPECT_EQ(bar->ShownItems(), (Rows{{"Settings", true}, {"Pin", true}, {"Extras", true}}));
    EXPECT_EQ(bar->ShownItems({"Settings"}),
              (Rows{{"Settings...", true}, {"-", true}, {"Clear History", true}, {"Clear Favorites", true}}));

    // Open "Settings" with the mouse and choose "Clear History".
    GtkWidget* settings = MenuItemWidget(bar->GetMenuWidget(), "Settings");
    ASSERT_NE(settings, nullptr);
    ClickWidget(settings, 10, 8);
    GtkWidget* submenu = bar->GetMenuWidget({"Settings"});
    // The submenu's widget can exist before it is on screen, and a click sent before it is mapped
    // would miss it.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return gtk_widget_get_mapped(submenu); }));
    ScreenshotGtk(gtk_widget_get_toplevel(submenu), "filebrowse-menu-open");
    ClickWidget(MenuItemWidget(submenu, "Clear History"), 20, 8);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, std::vector<std::string>{"history"});

    // The provider runs whenever the submenu opens; disabled items do nothing.
    const int before = provided;
    // The item is refused because the provider returns it disabled, yet the count must rise: the
    // provider is asked before the item is judged.
    EXPECT_FALSE(bar->ActivateItem({"Pin", "Favorites"}));
    EXPECT_GT(provided, before);
    EXPECT_EQ(bar->ShownItems({"Pin"}), (Rows{{"Favorites", false}, {"Treeview", false}}));
    pinEnabled = true;
    EXPECT_TRUE(bar->ActivateItem({"Pin", "Favorites"}));
    EXPECT_EQ(ran.back(), "pin");
    EXPECT_FALSE(bar->ActivateItem({"Pin", "Treeview"}));
    EXPECT_FALSE(bar->ActivateItem({"Nope"}));

    // Opened by the mouse, the submenu shows what the provider says now.
    pinEnabled = false;
    // Counted afresh, since the calls above have already raised the number and only the mouse
    // click is of interest now.
    const int beforeClick = provided;
    ClickWidget(MenuItemWidget(bar->GetMenuWidget(), "Pin"), 10, 8);
    GtkWidget* pin = bar->GetMenuWidget({"Pin"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return pin && gtk_widget_get_mapped(pin); }));
    EXPECT_GT(provided, beforeClick);
    EXPECT_EQ(bar->ShownItems({"Pin"}), (Rows{{"Favorites", false}, {"Treeview", false}}));
    // An open GTK menu holds the input grab, so it is closed before the window is disposed of.
    tavix_test_ui::PressKeyNamed("Escape");
    T::Testing::WaitUntil([&] { return !gtk_widget_get_mapped(pin); });
    Dispose(window);
}

// The same popup gets two clicks: one on a disabled item, which must change nothing, and one on an
// enabled item, which must run its action and close the menu. An empty chosen means that no action
// has run.
TEST(Menu, PopupOpensAtAPointAndClosesAfterAChoice)
{
    auto window = ShowWindow(400, 300);
    auto menu = std::make_shared<T::TavixCanvasMenu>("tfl-tree-menu", 0, 0, 160, 0);
    menu->SetMenuType(1);
    std::string chosen;
    menu->AddItem(T::MenuItemData::Action("Copy", [&] { chosen = "copy"; }));
    auto disabled = T::MenuItemData::Action("Delete", [&] { chosen = "delete"; });
    disabled.enabled = false;
    menu->AddItem(disabled);
    menu->AddItem(T::MenuItemData::Separator());
    menu->AddItem(T::MenuItemData::Action("Unpin", [&] { chosen = "unpin"; }));
    int closed = 0;
    menu->onClosed = [&] { ++closed; };
    ASSERT_TRUE(menu->OpenMenu(40, 50, window.get()));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return menu->IsOpen() && gtk_widget_get_mapped(menu->GetMenuWidget()); }));
    // The window keeps track of its open popup; the entry must be gone again once the menu has
    // closed.
    EXPECT_EQ(window->GetActivePopupElement().get(), menu.get());
    EXPECT_EQ(menu->ShownItems(), (Rows{{"Copy", true}, {"Delete", false}, {"-", true}, {"Unpin", true}}));
    ScreenshotGtk(gtk_widget_get_toplevel(menu->GetMenuWidget()), "filebrowse-menu-popup");
    ClickWidget(MenuItemWidget(menu->GetMenuWidget(), "Delete"), 20, 8);
    // Nothing is expected to happen, so there is no condition to wait for: pending events are
    // handled and then the result is checked. The menu has to stay open, because the next click
    // goes to the same one.
    T::Testing::ProcessEvents();
    EXPECT_TRUE(chosen.empty()) << "a disabled item cannot be chosen";
    ClickWidget(MenuItemWidget(menu->GetMenuWidget(), "Unpin"), 20, 8);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, "unpin");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !menu->IsOpen(); }));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(window->GetActivePopupElement(), nullptr);
    Dispose(window);
}

TEST(Breadcrumb, PartsOfAFolderPathNavigate)
{
    auto window = ShowWindow(600, 80);
    auto crumb = std::make_shared<T::TavixCanvasBreadcrumb>("crumb", 0, 0, 0, 28);
    crumb->EditItem().SetFlexGrow(1.0f);
    T::BreadcrumbStyle style = T::BreadcrumbStyle::Arrow();
    style.fontSize = 9.0f;
    crumb->SetStyle(style);
    window->AddChild(crumb);
    std::vector<std::string> went;
    T::FolderBreadcrumbOptions options;
    T::BuildFolderBreadcrumb(
        crumb, "/home/ann/Pictures/", [&](const std::string& p) { went.push_back(p); }, options);
    Settle(*window);
    const auto& items = crumb->GetItems();
    // The trailing slash adds no empty part. The four items lead to "/", "/home", "/home/ann" and
    // "/home/ann/Pictures".
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "Computer");
    EXPECT_EQ(items[0].value, "/");
    EXPECT_EQ(items[2].text, "ann");
    EXPECT_EQ(items[2].value, "/home/ann");
    EXPECT_EQ(items[3].value, "/home/ann/Pictures");
    // Index 2 is "ann", a folder above the current one, so the click has to navigate.
    ClickWidget(crumb->GetItemWidget(2), 6, 6);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !went.empty(); }));
    EXPECT_EQ(went[0], "/home/ann");
    Screenshot(*window, "filebrowse-breadcrumb");

    // Without this option the last item, which is the folder itself, does nothing. For "/" the
    // only item is also the last, so the click must leave the single earlier entry in went.
    options.navigateToCurrent = false;
    T::BuildFolderBreadcrumb(
        crumb, "/", [&](const std::string& p) { went.push_back(p); }, options);
    ASSERT_EQ(crumb->GetItems().size(), 1u);
    crumb->ClickItem(0);
    EXPECT_EQ(went.size(), 1u) << "the folder itself does not navigate then";
    Dispose(window);
}

// Changes during a gesture go to changing and its final result to chosen. The count of chosen
// grows through the whole test, 1 for the drag, 2 for the hue and 3 for the swatch, so a step
// added or moved shifts the later counts and indexes.
TEST(ColorPicker, ChangingWhileDraggingChosenOnRelease)
{
    auto window = ShowWindow(320, 420);
    auto picker = std::make_shared<T::TavixCanvasColorPicker>("picker", 0, 0, 280, 380);
    picker->SetColor({255, 255, 255, 255}, false);
    picker->referenceColor = {255, 255, 255, 255};
    T::ColorPickerStyle light;
    light.background = {249, 249, 251, 255};
    light.surface = {240, 240, 244, 255};
    light.border = {210, 210, 216, 255};
    light.text = {40, 40, 44, 255};
    light.mutedText = {120, 120, 126, 255};
    light.inputBackground = {255, 255, 255, 255};
    light.inputBorder = {190, 190, 196, 255};
    light.accent = {60, 140, 220, 255};
    light.handleBorder = {90, 90, 96, 255};
    picker->SetStyle(light);
    picker->SetUIScale(0.85f);
    picker->SetShowAlpha(false);
    std::vector<T::Color> changing;
    std::vector<T::Color> chosen;
    picker->onColorChanging = [&](T::Color c) { changing.push_back(c); };
    picker->onColorChosen = [&](T::Color c) { chosen.push_back(c); };
    window->AddChild(picker);
    Settle(*window);

    // Drag across the square from the top left (white) to the bottom left (black).
    const auto square = picker->GetPartRect(T::ColorPickerPart::SaturationValue);
    ASSERT_GT(square.height, 50.0f);
    // The x stays 2 pixels from the left edge, where saturation is close to zero, while y runs
    // down to the last row, where brightness is close to zero. The colour passes through greys and
    // ends almost black, hence the red below 10.
    Drag(*picker, static_cast<int>(square.x + 2), static_cast<int>(square.y + 2), static_cast<int>(square.x + 2),
         static_cast<int>(square.y + square.height - 1));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !chosen.empty(); }));
    // The drag has to report more than once on its way, but it counts as one choice, made on
    // release.
    EXPECT_GE(changing.size(), 2u);
    EXPECT_EQ(chosen.size(), 1u);
    EXPECT_LT(chosen[0].r, 10);
    EXPECT_EQ(chosen[0].a, 255);
    EXPECT_EQ(picker->GetColor(), chosen[0]);

    // A hue and a full saturation: pure colours.
    picker->SetColor({255, 0, 0, 255}, false);
    const auto hue = picker->GetPartRect(T::ColorPickerPart::Hue);
    // A third of the hue range is 120 of 360 degrees, which is pure green. The limits of 200 and
    // 60 leave room for being a few pixels off.
    Click(*picker, static_cast<int>(hue.x + hue.width / 3.0f), static_cast<int>(hue.y + hue.height / 2));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return chosen.size() == 2; }));
    EXPECT_GT(chosen[1].g, 200); // a third of the way: green
    EXPECT_LT(chosen[1].r, 60);

    // A swatch is chosen at once.
    const auto swatch = picker->GetPartRect(T::ColorPickerPart::Swatch, 6);
    Click(*picker, static_cast<int>(swatch.x + 4), static_cast<int>(swatch.y + 4));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return chosen.size() == 3; }));
    // The index of a swatch part is also its index in the presets.
    EXPECT_EQ(chosen[2], picker->GetPresets()[6]);
    Screenshot(*window, "filebrowse-color-picker");
    Dispose(window);
}

namespace {

// A screen reader reads the colour as the chooser's description ("#RRGGBB",
// not a number), and the hex field's text; both follow a change.
TEST(ColorPicker, ItsColourIsItsAccessibleDescription)
{
    auto window = ShowWindow(320, 420);
    auto picker = std::make_shared<T::TavixCanvasColorPicker>("picker", 0, 0, 280, 380);
    picker->SetColor({255, 255, 255, 255}, false);
    picker->SetShowAlpha(false);
    std::vector<T::Color> chosen;
    picker->onColorChosen = [&](T::Color c) { chosen.push_back(c); };
    window->AddChild(picker);
    Settle(*window);
    // The accessible object belongs to the child inside the picker's outer widget, not to the
    // outer widget itself.
    AtkObject* accessible = gtk_widget_get_accessible(gtk_bin_get_child(GTK_BIN(picker->GetWidget())));
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_COLOR_CHOOSER);
    EXPECT_FALSE(ATK_IS_VALUE(accessible)) << "no number to read";
    // Reads the description anew at each call, so it can be compared before and after the click.
    // GTK may return null here, which must not be passed to std::string.
    const auto described = [accessible] {
        const char* text = atk_object_get_description(accessible);
        return std::string(text ? text : "");
    };
    EXPECT_EQ(described(), "#FFFFFF");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(picker->GetHexField())), "#FFFFFF");

    // A swatch clicked: both follow.
    const auto swatch = picker->GetPartRect(T::ColorPickerPart::Swatch, 7);
    Click(*picker, static_cast<int>(swatch.x + 4), static_cast<int>(swatch.y + 4));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return chosen.size() == 1; }));
    const T::Color preset = picker->GetPresets()[7];
    // Room for "#", six hex digits and the closing null.
    char hex[8];
    // The expected text is built from the preset, so the test holds for any palette. Two digits
    // per channel keep a leading zero: 10 becomes "0A".
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", preset.r, preset.g, preset.b);
    EXPECT_EQ(described(), hex);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(picker->GetHexField())), hex);
    Dispose(window);
}

} // namespace

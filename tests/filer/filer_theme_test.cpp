// The file manager window in the theme's light and dark variants: every text
// stands out from what is drawn behind it, and the dark variant is dark.
// Screenshots: <build>/screenshots/filer_theme_{light,dark}*.png.
#include "FilerFixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "BrowseTestUtil.h"
#include "TavixFilerSettingsDialog.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

namespace {

using namespace filer_ui_test;

// Saves the window and checks the contrast of its texts; returns the PNG.
std::string ShotAndCheck(TavixFiler::TavixFilerWindow& filer, const std::string& name)
{
    Settle(filer);
    gtk_container_check_resize(GTK_CONTAINER(filer.window->GetGtkWindow()));
    const std::string png = browse_test::Screenshot(*filer.window, name);
    const auto low = tavix_test_ui::LowContrastTexts(filer.window->GetGtkWindow(), png);
    EXPECT_TRUE(low.empty()) << name << ":\n" << tavix_test_ui::JoinLines(low);
    return png;
}

TEST(FilerTheme, EveryTextReadsInTheLightAndTheDarkVariant)
{
    FilerHome home;
    const std::string docs = home.Path("Documents");
    home.Touch("Documents/report.txt", "quarterly numbers\n");
    home.Touch("Documents/p06_video.webm", std::string(4096, 'v'));
    home.Folder("Documents/Archive");
    auto filer = OpenFiler(docs);
    ASSERT_TRUE(filer);
    SelectNames(*filer->activeFiler, {"report.txt"});
    const std::string light = ShotAndCheck(*filer, "filer_theme_light");
    EXPECT_GT(tavix_test_ui::NearWhiteShare(light), 0.5);

    // The user picks the dark variant while the window is open.
    tavix_test_ui::DarkTheme dark;
    const std::string png = ShotAndCheck(*filer, "filer_theme_dark");
    EXPECT_LT(tavix_test_ui::NearWhiteShare(png), 0.05) << png;
    // The details view's rows and header, and the size bars.
    filer->activeFiler->SetViewType(T::FilerViewType::Details);
    ShotAndCheck(*filer, "filer_theme_dark_details");
    filer->activeFiler->SetViewType(T::FilerViewType::SizeBars);
    const std::string bars = ShotAndCheck(*filer, "filer_theme_dark_sizebars");
    EXPECT_LT(tavix_test_ui::NearWhiteShare(bars), 0.05) << bars;
    CloseFiler(filer);
}

// The settings window opened in this variant ("dark", "light"): its texts
// read, its controls are named, its colour picker says its colour.
void SettingsReadIn(const std::string& variant)
{
    FilerHome home;
    auto filer = OpenFiler(home.Path("Documents"));
    ASSERT_TRUE(filer);
    const std::string png = ShotAndCheck(*filer, "filer_theme_" + variant + "_start");
    if (variant == "dark") {
        EXPECT_LT(tavix_test_ui::NearWhiteShare(png), 0.05) << png;
    }
    filer->OpenSettingsDialog();
    std::shared_ptr<T::TavixCanvasWindowBase> settings;
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] { return (settings = TavixFiler::TavixFilerSettingsDialog::GetWindow()) != nullptr; }));
    T::Testing::WaitForLayout(*settings);
    const std::string settingsPng = browse_test::Screenshot(*settings, "filer_theme_" + variant + "_settings");
    const auto low = tavix_test_ui::LowContrastTexts(settings->GetGtkWindow(), settingsPng);
    EXPECT_TRUE(low.empty()) << tavix_test_ui::JoinLines(low);
    // Its controls are named too; the colour picker says its colour.
    const auto unnamed = tavix_test_ui::UnnamedInteractive(settings->GetGtkWindow());
    EXPECT_TRUE(unnamed.empty()) << tavix_test_ui::JoinLines(unnamed);
    const auto picker = T::Testing::FindElement(*settings, "tfl-set-ti-picker");
    ASSERT_TRUE(picker);
    // The drawn chooser (below it, the hex field).
    AtkObject* chooser = gtk_widget_get_accessible(gtk_bin_get_child(GTK_BIN(picker->GetWidget())));
    EXPECT_EQ(atk_object_get_role(chooser), ATK_ROLE_COLOR_CHOOSER);
    EXPECT_STREQ(atk_object_get_name(chooser), "Preset colour:");
    EXPECT_STREQ(atk_object_get_description(chooser), "#FFFFFF"); // white when nothing was stored
    TavixFiler::TavixFilerSettingsDialog::Release();
    CloseFiler(filer);
}

TEST(FilerTheme, TheSettingsWindowReadsInBothVariants)
{
    // The dark variant; the light one after it (its colour picker too).
    for (const bool darkVariant : {true, false}) {
        SCOPED_TRACE(darkVariant ? "dark" : "light");
        std::optional<tavix_test_ui::DarkTheme> dark;
        if (darkVariant)
            dark.emplace();
        SettingsReadIn(darkVariant ? "dark" : "light");
    }
}

} // namespace

namespace {

// The accessible object of an element's focus widget.
AtkObject* AccessibleOf(const std::string& id, const TavixFiler::TavixFilerWindow& filer)
{
    const auto element = T::Testing::FindElement(*filer.window, id);
    EXPECT_TRUE(element) << id;
    return element ? gtk_widget_get_accessible(element->GetWidget()) : nullptr;
}

// The names of the objects an accessible's relation of `type` points at.
std::vector<std::string> RelationTargets(AtkObject* object, AtkRelationType type)
{
    std::vector<std::string> names;
    AtkRelationSet* relations = atk_object_ref_relation_set(object);
    if (AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, type)) {
        GPtrArray* targets = atk_relation_get_target(relation);
        for (guint i = 0; i < targets->len; ++i)
            names.push_back(atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, i))));
    }
    g_object_unref(relations);
    return names;
}

TEST(FilerTheme, EveryControlHasANameAScreenReaderSays)
{
    FilerHome home;
    home.Touch("Documents/report.txt", "numbers\n");
    auto filer = OpenFiler(home.Path("Documents"));
    ASSERT_TRUE(filer);
    GtkWidget* window = filer->window->GetGtkWindow();
    const auto unnamed = tavix_test_ui::UnnamedInteractive(window);
    EXPECT_TRUE(unnamed.empty()) << tavix_test_ui::JoinLines(unnamed)
                                 << tavix_test_ui::DescribeAccessibles(gtk_widget_get_accessible(window), 8);
    // The icon-only buttons say what they do: their commands' labels.
    const std::pair<const char*, const char*> buttons[] = {
        {"tfl-back", "Back"},
        {"tfl-forward", "Forward"},
        {"tfl-up", "Parent Folder"},
        {"tfl-refresh", "Refresh"},
        {"tfl-cut", "Cut"},
        {"tfl-copy", "Copy"},
        {"tfl-paste", "Paste"},
        {"tfl-rename", "Rename"},
        {"tfl-delete", "Move to Trash"},
        {"tfl-history", "History"},
        {"tfl-favorites", "Favorites"},
        {"tfl-new-tab", "New Tab"},
        {"tfl-sort-order", "Sort direction"},
    };
    for (const auto& [id, name] : buttons) {
        AtkObject* button = AccessibleOf(id, *filer);
        ASSERT_TRUE(button);
        // History and favourites show or hide their views: toggles.
        const bool toggle = std::string(id) == "tfl-history" || std::string(id) == "tfl-favorites";
        EXPECT_EQ(atk_object_get_role(button), toggle ? ATK_ROLE_TOGGLE_BUTTON : ATK_ROLE_PUSH_BUTTON) << id;
        EXPECT_STREQ(atk_object_get_name(button), name) << id;
    }
    EXPECT_STREQ(atk_object_get_name(AccessibleOf("tfl-search", *filer)), "Search");
    // The drop-down lists are named by their captions, linked both ways.
    for (const auto& [dropdown, caption] :
         {std::pair{"tfl-sort", "Sort"}, std::pair{"tfl-view", "View"}, std::pair{"tfl-video-mode", "Video"}}) {
        AtkObject* list = AccessibleOf(dropdown, *filer);
        ASSERT_TRUE(list);
        EXPECT_STREQ(atk_object_get_name(list), caption);
        EXPECT_EQ(RelationTargets(list, ATK_RELATION_LABELLED_BY), std::vector<std::string>{caption}) << dropdown;
    }
    // The preview button says whether the preview is on, and follows a click.
    AtkObject* preview = AccessibleOf("tfl-preview-toggle", *filer);
    ASSERT_TRUE(preview);
    EXPECT_EQ(atk_object_get_role(preview), ATK_ROLE_TOGGLE_BUTTON);
    const auto checked = [preview] {
        AtkStateSet* states = atk_object_ref_state_set(preview);
        const bool on = atk_state_set_contains_state(states, ATK_STATE_CHECKED);
        g_object_unref(states);
        return on;
    };
    const bool wasOn = filer->previewEnabled;
    EXPECT_EQ(checked(), wasOn);
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*T::Testing::FindElement(*filer->window, "tfl-preview-toggle")));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->previewEnabled != wasOn; }));
    EXPECT_EQ(checked(), !wasOn);

    // The Pin menu's items are check items, checked once what they pin is pinned.
    SelectNames(*filer->activeFiler, {"report.txt"});
    auto pins = filer->BuildPinMenuItems();
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].type, T::MenuItemType::Check);
    EXPECT_FALSE(pins[0].checked);
    filer->PinTargetsToFavorites();
    pins = filer->BuildPinMenuItems();
    EXPECT_TRUE(pins[0].checked) << "report.txt is among the favourites";
    EXPECT_FALSE(pins[1].checked);

    // The history and favourites views, each with its lists' tabs.
    for (const bool history : {true, false}) {
        T::TavixCanvasButton* view = (history ? filer->historyButton : filer->favoritesButton).get();
        ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*view));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return history ? filer->historyVisible : filer->favoritesVisible; }));
        Settle(*filer);
        const auto inView = tavix_test_ui::UnnamedInteractive(window);
        EXPECT_TRUE(inView.empty()) << view->GetAccessibleName() << ":\n" << tavix_test_ui::JoinLines(inView);
    }
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*filer->favoritesButton));
    Settle(*filer);

    AtkObject* sortCaption = AccessibleOf("tfl-sort-lbl", *filer);
    ASSERT_TRUE(sortCaption);
    EXPECT_EQ(RelationTargets(sortCaption, ATK_RELATION_LABEL_FOR).size(), 1u);
    CloseFiler(filer);
}

} // namespace

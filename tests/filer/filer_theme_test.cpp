// The file manager window in the theme's light and dark variants: every text
// stands out from what is drawn behind it, and the dark variant is dark.
// Screenshots: <build>/screenshots/filer_theme_{light,dark}*.png.
#include "FilerFixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "BrowseTestUtil.h"
#include "TavixFilerSettingsDialog.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/XvfbEnvironment.h"

namespace {

using namespace filer_ui_test;

// Saves the window and checks the contrast of its texts; returns the PNG.
std::string ShotAndCheck(T::TavixFilerWindow& filer, const std::string& name)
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

TEST(FilerTheme, OpenedInTheDarkVariantTheSettingsWindowReadsToo)
{
    tavix_test_ui::DarkTheme dark;
    FilerHome home;
    auto filer = OpenFiler(home.Path("Documents"));
    ASSERT_TRUE(filer);
    const std::string png = ShotAndCheck(*filer, "filer_theme_dark_start");
    EXPECT_LT(tavix_test_ui::NearWhiteShare(png), 0.05) << png;
    filer->OpenSettingsDialog();
    std::shared_ptr<T::TavixCanvasWindowBase> settings;
    ASSERT_TRUE(
        T::Testing::WaitUntil([&] { return (settings = T::TavixFilerSettingsDialog::GetWindow()) != nullptr; }));
    T::Testing::WaitForLayout(*settings);
    const std::string settingsPng = browse_test::Screenshot(*settings, "filer_theme_dark_settings");
    const auto low = tavix_test_ui::LowContrastTexts(settings->GetGtkWindow(), settingsPng);
    EXPECT_TRUE(low.empty()) << tavix_test_ui::JoinLines(low);
    T::TavixFilerSettingsDialog::Release();
    CloseFiler(filer);
}

} // namespace

// Where the keyboard is in the file manager, as a screen reader finds it (the
// accessible object holding the "focused" state) and as GTK has it: in the
// current tab's files at start and after the keys that change tabs or
// folders, in the search field after Ctrl+F; and the arrows then move there.
#include "FilerFixture.h"

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BrowseTestUtil.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

namespace {

using namespace filer_ui_test;

GtkWidget* Toplevel(const TavixFiler::TavixFilerWindow& filer)
{
    return gtk_widget_get_toplevel(filer.activeFiler->GetWidget());
}

// What a screen reader hears as focused, for messages.
std::string FocusedText(const TavixFiler::TavixFilerWindow& filer)
{
    AtkObject* focused = tavix_test_ui::RefFocusedAccessible(gtk_widget_get_accessible(Toplevel(filer)));
    std::string text = tavix_test_ui::DescribeAccessible(focused);
    if (focused) {
        g_object_unref(focused);
    }
    return text;
}

// The focus is on `widget` for GTK, and a screen reader finds it there: the
// focused accessible is the widget's, or one of its items.
bool FocusIsOn(const TavixFiler::TavixFilerWindow& filer, GtkWidget* widget)
{
    if (!widget || gtk_window_get_focus(GTK_WINDOW(Toplevel(filer))) != widget)
        return false;
    AtkObject* view = gtk_widget_get_accessible(widget);
    AtkObject* focused = tavix_test_ui::RefFocusedAccessible(gtk_widget_get_accessible(Toplevel(filer)));
    const bool on = focused && (focused == view || atk_object_get_parent(focused) == view);
    if (focused)
        g_object_unref(focused);
    return on;
}

bool FocusInFiles(const TavixFiler::TavixFilerWindow& filer)
{
    return filer.activeFiler && FocusIsOn(filer, filer.activeFiler->GetViewWidget());
}

TEST(FilerFocus, TheKeyboardStaysWithTheFiles)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string other = home.Folder("other");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        home.Touch(std::string("other/") + name);
    home.Touch("work/one.txt");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return FocusInFiles(*filer); })) << "at start: " << FocusedText(*filer);

    // In order: the keys, what they did, then where the keyboard is.
    const std::function<bool()> inFiles = [&] { return FocusInFiles(*filer); };
    const struct {
        std::vector<std::string> keys; // combos, or "type:" and text
        std::function<bool()> done;
        std::function<bool()> focus;
        const char* what;
    } steps[] = {
        {{"Control_L+t"},
         [&] { return filer->tabStates.size() == 2 && filer->tabContainer->activeTabIndex == 1; },
         inFiles,
         "a new tab"},
        {{"Control_L+l", "type:" + other, "Return"},
         [&] { return ActivePath(*filer) == other; },
         inFiles,
         "a typed location opened"},
        {{"Control_L+l", "Escape"},
         [&] { return !filer->locationInput->IsVisible(); },
         inFiles,
         "a typed location given up"},
        {{"Control_L+f"},
         [] { return true; },
         [&] { return FocusIsOn(*filer, filer->searchInput->GetWidget()); },
         "the search field"},
        {{"Escape"}, [] { return true; }, inFiles, "Escape in the empty search field gives the keys back"},
        {{"Control_L+Page_Up"}, [&] { return filer->tabContainer->activeTabIndex == 0; }, inFiles, "the tab before"},
        {{"Control_L+w"}, [&] { return filer->tabStates.size() == 1; }, inFiles, "the tab closed"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        for (const std::string& key : step.keys) {
            if (key.rfind("type:", 0) == 0) {
                ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->locationInput->HasFocus(); }));
                tavix_test_ui::TypeWithKeyboard(key.substr(5));
            } else {
                tavix_test_ui::PressKeyCombo(key);
            }
        }
        ASSERT_TRUE(T::Testing::WaitUntil(step.done));
        WaitForListing(*filer);
        EXPECT_TRUE(T::Testing::WaitUntil(step.focus)) << FocusedText(*filer);
    }

    // The arrows move among the files, not in the folder tree.
    filer->NavigateTo(other);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == other; }));
    Settle(*filer);
    tavix_test_ui::PressKeyCombo("Control_L+l");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->locationInput->HasFocus(); }));
    tavix_test_ui::TypeWithKeyboard(other);
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(T::Testing::WaitUntil(inFiles)) << FocusedText(*filer);
    const std::string treeNode = filer->folderTree->GetSelectedNode() ? filer->folderTree->GetSelectedNode()->id : "";
    tavix_test_ui::PressKeyNamed("Right");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return !filer->activeFiler->GetSelectedEntries().empty(); }))
        << FocusedText(*filer);
    EXPECT_EQ(filer->folderTree->GetSelectedNode() ? filer->folderTree->GetSelectedNode()->id : "", treeNode);
    Settle(*filer);
    T::Testing::SaveScreenshot(*filer->window, tavix_test_ui::ScreenshotDir() + "/filer_focus_after_location.png");
    CloseFiler(filer);
}

} // namespace

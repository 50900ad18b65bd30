// The file manager's keys, pressed as a user presses them (XTest) in the real
// window: going places, tabs, a typed location, refresh, the list's own keys,
// Delete asking what every other way to the trash asks, and the keys shown
// beside the menu items.
#include "FilerFixture.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "BrowseTestUtil.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"

namespace {

namespace fs = std::filesystem;
using namespace filer_ui_test;

int ActiveTab(const TavixFiler::TavixFilerWindow& filer)
{
    return filer.tabContainer->activeTabIndex;
}

// The steps form one chain in one window: each expectation builds on the place and tab the step
// before left, so moving or dropping a step changes what the later ones must show. The window
// opens in work/A/B, goes up to A, back to B, forward to A and then home, and from there on the
// steps are about tabs.
TEST(FilerKeys, EachKeyGoesWhereItsMenuItemGoes)
{
    FilerHome home;
    const std::string a = home.Folder("work/A");
    const std::string b = home.Folder("work/A/B");
    auto filer = OpenFiler(b);
    ASSERT_TRUE(filer);
    FocusList(*filer);

    // In order: each key, then what the window shows once it acted.
    const struct {
        const char* combo;
        // Polled after the key is pressed. The lambdas hold filer and home by reference and read
        // the live window at each poll, so both must outlive the loop.
        std::function<bool()> done;
        const char* what;
    } steps[] = {
        {"Alt_L+Up", [&] { return ActivePath(*filer) == a; }, "the parent folder"},
        {"Alt_L+Left", [&] { return ActivePath(*filer) == b; }, "back"},
        {"Alt_L+Right", [&] { return ActivePath(*filer) == a; }, "forward"},
        {"Alt_L+Home", [&] { return ActivePath(*filer) == home.Home(); }, "home"},
        {"Control_L+t", [&] { return filer->tabStates.size() == 2 && ActiveTab(*filer) == 1; }, "a new tab"},
        {"Control_L+Page_Up", [&] { return ActiveTab(*filer) == 0; }, "the tab before"},
        {"Control_L+Page_Down", [&] { return ActiveTab(*filer) == 1; }, "the tab after"},
        {"Control_L+Tab", [&] { return ActiveTab(*filer) == 0; }, "the next tab, round the end"},
        {"Control_L+Shift_L+Tab", [&] { return ActiveTab(*filer) == 1; }, "the tab before, round the start"},
        {"Control_L+w", [&] { return filer->tabStates.size() == 1 && ActiveTab(*filer) == 0; }, "the tab closed"},
        {"Control_L+w", [&] { return filer->tabStates.size() == 1; }, "the last tab stays"},
    };
    // A failed step is reported with EXPECT, so the steps after it still run. One early failure
    // can therefore bring later ones with it; read the first one first.
    for (const auto& step : steps) {
        tavix_test_ui::PressKeyCombo(step.combo);
        EXPECT_TRUE(T::Testing::WaitUntil(step.done)) << step.combo << ": " << step.what;
        // The shown path can be right before the rows are read, so the listing is waited for
        // before the next key is pressed.
        WaitForListing(*filer);
    }
    // Closing a tab has to leave activeFiler pointing at the list of the tab that remains. That is
    // the first tab, which had gone home before the second one was opened.
    EXPECT_EQ(filer->tabStates[0]->filer.get(), filer->activeFiler.get());
    EXPECT_EQ(ActivePath(*filer), home.Home());
    CloseFiler(filer);
}

// One window runs through the whole test, and the folders follow on from each other: work, then
// work/deep/er by typing, then work/deep by BackSpace, where F5, F2 and Ctrl+A are tried.
TEST(FilerKeys, ATypedLocationRefreshAndTheListsOwnKeys)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string deep = home.Folder("work/deep/er");
    home.Touch("work/one.txt");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    FocusList(*filer);

    // Ctrl+L: the folder's path, selected, in the breadcrumb's place.
    tavix_test_ui::PressKeyCombo("Control_L+l");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->locationInput->IsVisible(); }));
    EXPECT_FALSE(filer->breadcrumb->IsVisible());
    EXPECT_TRUE(filer->locationInput->HasFocus());
    // The field starts with the full path. As that text is selected, the path typed next replaces
    // it instead of being added to its end.
    EXPECT_EQ(filer->locationInput->GetText(), work);
    // A folder that is not there: said so, the field stays for a correction.
    tavix_test_ui::TypeWithKeyboard(home.Path("nowhere"));
    tavix_test_ui::PressKeyNamed("Return");
    // The message quotes the path as it was typed, in full, and the window must still show the old
    // folder afterwards.
    const std::string refused = "Error: cannot open \"" + home.Path("nowhere") + "\": no such folder";
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return StatusText(*filer) == refused; })) << StatusText(*filer);
    EXPECT_TRUE(filer->locationInput->IsVisible());
    EXPECT_EQ(ActivePath(*filer), work);
    // Typed over, Enter opens it; the breadcrumb comes back.
    filer->locationInput->SetText("");
    // The tilde has to be expanded by the window: the typed ~/work/deep/er must arrive as the
    // absolute path held in deep.
    tavix_test_ui::TypeWithKeyboard("~/work/deep/er");
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == deep; })) << ActivePath(*filer);
    // Checked without a wait: by the time the new path shows, the field must already have given
    // its place back.
    EXPECT_FALSE(filer->locationInput->IsVisible());
    EXPECT_TRUE(filer->breadcrumb->IsVisible());
    // Escape gives the breadcrumb back without going anywhere.
    tavix_test_ui::PressKeyCombo("Control_L+l");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->locationInput->IsVisible(); }));
    tavix_test_ui::PressKeyNamed("Escape");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return !filer->locationInput->IsVisible(); }));
    EXPECT_EQ(ActivePath(*filer), deep);

    // BackSpace, with the list's focus, goes to the parent as before.
    FocusList(*filer);
    // Keys go to the widget that has the focus. In a text field BackSpace would delete a
    // character, so the list is focused before it is pressed.
    tavix_test_ui::PressKeyNamed("BackSpace");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == home.Path("work/deep"); }));
    WaitForListing(*filer);

    // F5 reads the folder again: a file made meanwhile shows up.
    home.Touch("work/deep/late.txt");
    tavix_test_ui::PressKeyNamed("F5");
    // IndexOfName gives a negative number for a name that is not among the rows, so zero or more
    // means the file is listed.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return IndexOfName(*filer->activeFiler, "late.txt") >= 0; }));

    // F2 renames the selected entry in place; Ctrl+A selects everything.
    Settle(*filer);
    SelectNames(*filer->activeFiler, {"late.txt"});
    FocusList(*filer);
    tavix_test_ui::PressKeyNamed("F2");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->activeFiler->IsRenaming(); }));
    tavix_test_ui::PressKeyNamed("Escape");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !filer->activeFiler->IsRenaming(); }));
    // The rename editor had the keyboard. Without the focus back on the list, Ctrl+A could go to a
    // text field instead of the rows.
    FocusList(*filer);
    tavix_test_ui::PressKeyCombo("Control_L+a");
    // work/deep holds two entries by now, the folder er and the file late.txt.
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return filer->activeFiler->GetSelectedEntries().size() == 2; }));
    CloseFiler(filer);
}

// Each route is answered with No, so the one file is still there for the next route to ask about.
// Only after the loop does a Yes really move it, which is why that part has to come last.
TEST(FilerKeys, DeleteAsksWhatTheButtonAndTheMenusAsk)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string doomed = home.Touch("work/note2.txt", "x");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    const struct {
        // Used for the failure trace and also to choose the extra focus checks below: a label
        // containing "Delete" gets them. The two keyboard routes do, while the button and the two
        // menus do not.
        const char* route;
        // An ASSERT inside one of these lambdas leaves the lambda and not the test, so after a
        // failed start the loop body goes on to wait for the question.
        std::function<void()> start;
    } routes[] = {
        {"Delete key",
         [&] {
             FocusList(*filer);
             tavix_test_ui::PressKeyNamed("Delete");
         }},
        {"keypad Delete",
         [&] {
             FocusList(*filer);
             tavix_test_ui::PressKeyNamed("KP_Delete");
         }},
        {"trash button",
         [&] { ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*T::Testing::FindElement(*filer->window, "tfl-delete"))); }},
        {"menu bar",
         [&] {
             ASSERT_TRUE(filer->menuBar->ActivateItem({"Edit", "Move to Trash"}));
         }},
        {"context menu",
         [&] {
             ASSERT_TRUE(filer->activeFiler->OpenContextMenu(IndexOfName(*filer->activeFiler, "note2.txt")));
             GtkWidget* item = nullptr;
             // The popup item may not exist at the first poll. The condition stores what it finds,
             // so item is set once the wait has succeeded.
             ASSERT_TRUE(T::Testing::WaitUntil([&] { return (item = PopupItem("Move to Trash")) != nullptr; }));
             browse_test::ClickMenuItem(item);
         }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.route);
        Settle(*filer);
        // The selection is made anew for each route, because the refresh and the focus changes of
        // the round before are not relied on to keep it.
        SelectNames(*filer->activeFiler, {"note2.txt"});
        ASSERT_EQ(filer->activeFiler->GetSelectedEntries().size(), 1u);
        route.start();
        ASSERT_TRUE(T::Testing::WaitUntil([] { return !OpenQuestions().empty(); }));
        // Comparing the whole list also proves that one question is open, not two, and that its
        // title and text are the same for every route.
        EXPECT_EQ(OpenQuestions(), (std::vector<std::string>{"Delete: Move \"note2.txt\" to the trash?"}));
        EXPECT_TRUE(fs::exists(doomed)) << "nothing goes before the answer";
        if (std::string(route.route).find("Delete") != std::string::npos) {
            // Given the keyboard (as the desktop's window manager gives it), the
            // box marks the button Return answers: the safe No.
            GtkWidget* box = T::ShownMessageBoxes()[0].dialog;
            // X refuses the input focus to a window that is not viewable, so the box must be
            // mapped before it is given the keyboard.
            ASSERT_TRUE(T::Testing::WaitUntil([box] { return gtk_widget_get_mapped(box) != FALSE; }));
            ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow("Delete")));
            // Activation arrives as an event from the X server, some time after the focus was
            // requested, so it is waited for before the focus widget is looked at.
            ASSERT_TRUE(T::Testing::WaitUntil([box] { return gtk_window_is_active(GTK_WINDOW(box)) != FALSE; }));
            EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(box)),
                      gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_NO));
            // GTK draws the focus mark only while this flag is set. Having the focus on No would
            // not be enough for a user to see which button Return presses.
            EXPECT_TRUE(gtk_window_get_focus_visible(GTK_WINDOW(box)));
        }
        ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::No));
        Settle(*filer);
        EXPECT_TRUE(fs::exists(doomed));
        GtkWindow* main = GTK_WINDOW(filer->window->GetGtkWindow());
        // The box may have taken the keyboard, so the main window, found by its title, gets it
        // back and must be active again. Otherwise the key of the next route would not reach the
        // list.
        ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(gtk_window_get_title(main))));
        ASSERT_TRUE(T::Testing::WaitUntil([main] { return gtk_window_is_active(main) != FALSE; }));
    }
    // Yes: to the trash, whichever way it was asked.
    SelectNames(*filer->activeFiler, {"note2.txt"});
    FocusList(*filer);
    tavix_test_ui::PressKeyNamed("Delete");
    ASSERT_TRUE(T::Testing::WaitUntil([] { return !OpenQuestions().empty(); }));
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::Yes));
    // The move to the trash runs as a task of the window, so the disk is looked at once the tasks
    // are done and not right after the answer.
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_FALSE(fs::exists(doomed));
    // A trash folder keeps the trashed files themselves in its "files" subfolder.
    EXPECT_TRUE(fs::exists(TrashFolder() + "/files/note2.txt"));
    // With nothing selected the key asks nothing.
    Settle(*filer);
    filer->activeFiler->ClearSelection();
    FocusList(*filer);
    tavix_test_ui::PressKeyNamed("Delete");
    // No change is expected here, so there is no condition to wait for: the pending events are run
    // and then the questions must still be none.
    T::Testing::ProcessEvents();
    EXPECT_TRUE(OpenQuestions().empty());
    CloseFiler(filer);
}

// The accelerators shown beside the items of a menu, by label (GTK's names).
std::map<std::string, std::string> ShownKeys(GtkWidget* menu)
{
    std::map<std::string, std::string> keys;
    // GTK hands over the list cells but not the widgets in them, so g_list_free at the end is all
    // that is owed.
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* i = items; i; i = i->next) {
        // A separator is a menu item too but has no label, and other children may be plain
        // widgets; both are passed over here.
        GtkWidget* label = GTK_IS_MENU_ITEM(i->data) ? gtk_bin_get_child(GTK_BIN(i->data)) : nullptr;
        if (!label || !GTK_IS_ACCEL_LABEL(label))
            continue;
        guint key = 0;
        GdkModifierType mods = static_cast<GdkModifierType>(0);
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
        // Items without a key are left out of the map. A comparison with the full expected map
        // therefore also fails when an item shows a key that was not expected.
        if (key == 0)
            continue;
        // The name is a newly allocated string. The map copies it into a std::string before it is
        // freed.
        gchar* name = gtk_accelerator_name(key, mods);
        keys[gtk_menu_item_get_label(GTK_MENU_ITEM(i->data))] = name;
        g_free(name);
    }
    g_list_free(items);
    return keys;
}

TEST(FilerKeys, MenuItemsShowTheirKeys)
{
    FilerHome home;
    home.Touch("a.txt");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    using Keys = std::map<std::string, std::string>;
    // Each map must be complete for its menu: a missing, changed or extra key fails the
    // comparison. The order of the entries does not matter, as a map sorts them by label.
    // "<Primary>" is GTK's name for Ctrl on this platform.
    const struct {
        const char* menu;
        Keys keys;
    } menus[] = {
        {"File", {{"New Tab", "<Primary>t"}, {"Close Tab", "<Primary>w"}, {"New Folder", "<Primary><Shift>n"}}},
        {"Edit",
         {{"Cut", "<Primary>x"},
          {"Copy", "<Primary>c"},
          {"Paste", "<Primary>v"},
          {"Rename", "F2"},
          {"Move to Trash", "Delete"},
          {"Delete Permanently", "<Shift>Delete"},
          {"Select All", "<Primary>a"}}},
        {"View",
         {{"Refresh", "F5"},
          {"Show hidden files", "<Primary>h"},
          {"Preview", "F3"},
          {"History", "<Primary>y"},
          {"Favorites", "<Primary>d"}}},
        {"Go",
         {{"Back", "<Alt>Left"},
          {"Forward", "<Alt>Right"},
          {"Parent Folder", "<Alt>Up"},
          {"Home Folder", "<Alt>Home"},
          {"Go to Location...", "<Primary>l"},
          {"Search", "<Primary>f"},
          {"Next Tab", "<Primary>Page_Down"},
          {"Previous Tab", "<Primary>Page_Up"}}},
    };
    for (const auto& m : menus) {
        GtkWidget* menu = filer->menuBar->GetMenuWidget({m.menu});
        ASSERT_NE(menu, nullptr) << m.menu;
        EXPECT_EQ(ShownKeys(menu), m.keys) << m.menu;
    }
    // A list's context menu shows the keys of the list.
    Settle(*filer);
    ASSERT_TRUE(filer->activeFiler->OpenContextMenu(IndexOfName(*filer->activeFiler, "a.txt")));
    GtkWidget* item = nullptr;
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return (item = PopupItem("Move to Trash")) != nullptr; }));
    // The item found by its label leads to the whole popup, because the parent of a menu item is
    // the menu it sits in.
    const Keys shown = ShownKeys(gtk_widget_get_parent(item));
    // at() throws for a missing label, so an item without its key fails the test instead of
    // comparing as empty.
    EXPECT_EQ(shown.at("Move to Trash"), "Delete");
    EXPECT_EQ(shown.at("Rename"), "F2");
    EXPECT_EQ(shown.at("Copy"), "<Primary>c");
    tavix_test_ui::PressKeyNamed("Escape");
    CloseFiler(filer);
}

} // namespace

namespace {

// Both sides must agree: the element's own flag and the sensitivity of the GTK widget the user
// clicks. A button flagged but still clickable does not count as off. An id that is not found
// gives false as well.
bool Off(TavixFiler::TavixFilerWindow& filer, const char* id)
{
    const auto element = T::Testing::FindElement(*filer.window, id);
    return element && element->disabled && !gtk_widget_is_sensitive(element->GetWidget());
}

} // namespace

TEST(FilerKeys, TheCommandBarFollowsWhatCanRun)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    home.Touch("work/a.txt");
    home.Touch("work/b.txt");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    // These four depend on the selection. Paste and Back follow other state, so they are checked
    // on their own.
    const char* const selectionButtons[] = {"tfl-cut", "tfl-copy", "tfl-rename", "tfl-delete"};
    for (const char* id : selectionButtons)
        EXPECT_TRUE(Off(*filer, id)) << id << " with nothing selected";
    EXPECT_FALSE(Off(*filer, "tfl-paste")) << "a folder is shown";
    // A fresh window has no earlier folder to go back to. The button comes on after the first
    // navigation, at the end of the test.
    EXPECT_TRUE(Off(*filer, "tfl-back"));

    // Two entries are selected on purpose: Rename has to be on for several entries too, not just
    // for one.
    SelectNames(*filer->activeFiler, {"a.txt", "b.txt"});
    for (const char* id : selectionButtons)
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return !Off(*filer, id); })) << id << " with two selected";
    filer->activeFiler->ClearSelection();
    for (const char* id : selectionButtons)
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return Off(*filer, id); })) << id << " after the selection went";

    filer->NavigateTo(home.Home());
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return !Off(*filer, "tfl-back"); }));
    CloseFiler(filer);
}

TEST(FilerKeys, CopyCutAndPasteByKeys)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string copies = home.Folder("work/copies");
    const std::string moved = home.Folder("work/moved");
    home.Touch("work/keep.txt", "kept");
    home.Touch("work/move.txt", "moved");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    // In order: what is selected in `from`, the keys, then where the file went.
    const struct {
        const char* name;
        const char* combo;
        std::string into;
        bool sourceStays;
    } cases[] = {{"keep.txt", "Control_L+c", copies, true}, {"move.txt", "Control_L+x", moved, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combo);
        // The round before ended in its target folder, so each round first returns to the folder
        // that holds the source file.
        filer->NavigateTo(work);
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == work; }));
        WaitForListing(*filer);
        SelectNames(*filer->activeFiler, {c.name});
        FocusList(*filer);
        tavix_test_ui::PressKeyCombo(c.combo);
        // The folder changes between the copy or cut and the paste, so what was taken must outlast
        // the listing it was selected in.
        filer->NavigateTo(c.into);
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == c.into; }));
        FocusList(*filer);
        tavix_test_ui::PressKeyCombo("Control_L+v");
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return fs::exists(c.into + "/" + c.name); }));
        // The target can appear while the task is still at work, so its end is awaited before the
        // source is checked.
        ASSERT_TRUE(WaitForTasks(*filer));
        EXPECT_EQ(fs::exists(work + "/" + c.name), c.sourceStays);
        EXPECT_GE(IndexOfName(*filer->activeFiler, c.name), 0) << "the pasted file is shown";
    }
    CloseFiler(filer);
}

// F2 pressed while the rename before it is still being made (Return and F2 in
// one go): no editor is ever open without being a rename (an editor the view
// does not know of is drawn over and still takes typing); once the rows are
// read again the editor is open, shown, on the renamed file.
TEST(FilerKeys, ARenameStartedRightAfterAnotherIsShown)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    home.Touch("work/first.txt", "1");
    home.Touch("work/second.txt", "2");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    T::TavixCanvasFilerWidget& list = *filer->activeFiler;
    list.SetViewType(T::FilerViewType::Details);
    WaitForListing(*filer);
    Settle(*filer);
    // The editors the view holds now.
    const auto editors = [&] {
        // The GTK callback is a plain function pointer, so the inner lambda can capture nothing
        // and gets the vector through the data pointer.
        std::vector<GtkWidget*> found;
        gtk_container_foreach(
            GTK_CONTAINER(list.GetViewWidget()),
            [](GtkWidget* child, gpointer out) { static_cast<std::vector<GtkWidget*>*>(out)->push_back(child); },
            &found);
        return found;
    };
    // The name the file has now. It goes from first.txt to renamed0.txt, renamed1.txt and
    // renamed2.txt, as each round renames the result of the one before.
    std::string from = "first.txt";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string to = "renamed" + std::to_string(round) + ".txt";
        SelectNames(list, {from});
        FocusList(*filer);
        tavix_test_ui::PressKeyNamed("F2");
        // The view's state and its widgets are checked together: it says it is renaming and holds
        // exactly one editor.
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return list.IsRenaming() && editors().size() == 1; }));
        // Selects the whole name in the editor, extension included, so that the typed name
        // replaces all of it.
        tavix_test_ui::PressKeyCombo("Control_L+a");
        tavix_test_ui::TypeWithKeyboard(to);
        // Both keys go out in one call with no wait between them, so F2 can arrive before the
        // first rename has finished.
        tavix_test_ui::PressKeysNamed({"Return", "F2"});
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return fs::exists(fs::path(work) / to); }));
        // Either answer is fine at this moment, open or not yet open, as long as the state and the
        // editor widget agree.
        EXPECT_EQ(list.IsRenaming(), !editors().empty()) << "just renamed";
        // The second F2's editor, on the file as it is named now.
        ASSERT_TRUE(T::Testing::WaitUntil([&] {
            // Settling inside the condition lets the rows be read again between polls. The editor
            // counts once the selection carries the new name.
            Settle(*filer);
            return list.IsRenaming() && editors().size() == 1 && !list.GetSelectedEntries().empty() &&
                list.GetSelectedEntries().front().name == to;
        }));
        ASSERT_TRUE(GTK_IS_ENTRY(editors().front()));
        EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(editors().front())), to);
        if (round == 0) {
            browse_test::Screenshot(*filer->window, "filer-rename-right-after-another");
        }
        // Drops the second rename, so the file keeps the name in to and the next round can select
        // it.
        tavix_test_ui::PressKeyNamed("Escape");
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return !list.IsRenaming() && editors().empty(); }));
        WaitForListing(*filer);
        from = to;
    }
    // After three rounds this is renamed2.txt, and the neighbour must not have been touched by any
    // of the renames.
    EXPECT_TRUE(fs::exists(fs::path(work) / from));
    EXPECT_TRUE(fs::exists(fs::path(work) / "second.txt"));
    CloseFiler(filer);
}

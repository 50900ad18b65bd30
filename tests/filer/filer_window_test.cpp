// The file manager window in a real window on the tests' own display, driven
// through the layer's calls and real input (XTest), with HOME and the XDG
// folders pointed at a fixture tree.
#include "FilerFixture.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "BrowseTestUtil.h"
#include "TavixFilerLogic.h"
#include "TavixFilerSettingsDialog.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/RealInput.h"

namespace {

namespace fs = std::filesystem;
using namespace filer_ui_test;

// Looks at the name itself and not at what a link leads to, so a dangling symbolic link counts as
// existing.
bool Exists(const std::string& path)
{
    // With the error code overload a status that cannot be read gives "false" and no exception, so
    // a check on an unreachable path fails as an expectation and does not end the test by a throw.
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// ----- start folder, title, navigation

TEST(FilerWindow, StartFolderFromTheCommandLineElseHome)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string file = home.Touch("work/notes.txt");
    struct Case {
        std::string start;
        std::string shown;
    };
    // A folder opens as itself; the other three fall back to the home folder. A file does not open
    // its parent: for work/notes.txt the window shows home, not work. The empty string stands for
    // a start without an argument.
    for (const Case& c :
         {Case{work, work}, Case{file, home.Home()}, Case{"", home.Home()}, Case{home.Path("missing"), home.Home()}}) {
        auto filer = OpenFiler(c.start);
        ASSERT_TRUE(filer);
        // The start folder is looked at on a worker: at once, or a little later.
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == c.shown; })) << c.start;
        // Looks like the wait above, but prints both paths when they differ, where the wait can
        // print only the start value.
        EXPECT_EQ(ActivePath(*filer), c.shown) << c.start;
        // Window and tab take the last part of the path, so a folder /x/work reads "work -
        // TavixFiler" in the window and "work" on its tab.
        EXPECT_EQ(filer->window->GetTitle(), fs::path(c.shown).filename().string() + " - TavixFiler");
        ASSERT_EQ(filer->tabStates.size(), 1u);
        EXPECT_EQ(filer->tabContainer->GetTabTitle(0), fs::path(c.shown).filename().string());
        // Each round closes its window before the next one opens, as all four rounds share one
        // home folder and its settings.
        CloseFiler(filer);
    }
}

// The ids of the root container's children are compared as one list, so a row added, lost or moved
// fails here and the message shows both orders.
TEST(FilerWindow, BuildsItsRowsInOrder)
{
    FilerHome home;
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    const auto children = filer->window->GetRootContainer()->GetChildElements();
    std::vector<std::string> ids;
    for (const auto& child : children)
        ids.push_back(child->GetId());
    // A row that is hidden at the start is still a child and keeps its place in this list; the two
    // visibility checks below tell it apart from the rows on show.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"tfl-menubar", "tfl-nav-row", "tfl-command-bar", "tfl-content", "tfl-report",
                                        "tfl-tasks", "tfl-status"}));
    EXPECT_FALSE(T::Testing::FindElement(*filer->window, "tfl-tasks")->IsVisible()); // shown while tasks run
    EXPECT_FALSE(T::Testing::FindElement(*filer->window, "tfl-report")->IsVisible()); // shown while failures wait
    // Each pair is a row's label and whether it can be chosen. A separator is reported as "-" with
    // true, as the Settings menu below shows.
    EXPECT_EQ(filer->menuBar->ShownItems(),
              (std::vector<std::pair<std::string, bool>>{{"File", true},
                                                         {"Edit", true},
                                                         {"View", true},
                                                         {"Go", true},
                                                         {"Settings", true},
                                                         {"Pin", true},
                                                         {"Extras", true}}));
    EXPECT_EQ(filer->menuBar->ShownItems({"Settings"}),
              (std::vector<std::pair<std::string, bool>>{
                  {"Settings...", true}, {"-", true}, {"Clear History", true}, {"Clear Favorites", true}}));
    // Top level of the tree: Pinned, Home, then the drives (the root first).
    const T::TreeNode* root = filer->folderTree->GetRootNode();
    ASSERT_NE(root, nullptr);
    // Three is a lower bound: how many drives follow the root depends on the machine, so only the
    // first three nodes are checked.
    ASSERT_GE(root->children.size(), 3u);
    // The Pinned heading has a fixed id because it is no folder, while Home and the root use their
    // path as id. That is why FindNode can be given a path elsewhere in these tests.
    EXPECT_EQ(root->children[0]->id, "tfl-pinned");
    EXPECT_EQ(root->children[1]->id, home.Home());
    EXPECT_EQ(root->children[1]->data.text, "Home");
    EXPECT_EQ(root->children[2]->id, "/");
    EXPECT_EQ(root->children[2]->data.text, "/");
    CloseFiler(filer);
}

// One history is walked through its ends: a alone, a and b, back, forward, then the root folder.
// At each stop the buttons must agree with the place in the history, and Up with whether the
// folder has a parent.
TEST(FilerWindow, TitleAndTheStatesOfBackForwardAndUp)
{
    FilerHome home;
    const std::string a = home.Folder("work/A");
    const std::string b = home.Folder("work/A/B");
    auto filer = OpenFiler(a);
    ASSERT_TRUE(filer);
    // The history holds one entry, so there is nothing on either side of it. Up is on because
    // work/A has a parent.
    EXPECT_TRUE(filer->backButton->disabled);
    EXPECT_TRUE(filer->forwardButton->disabled);
    EXPECT_FALSE(filer->upButton->disabled);

    filer->NavigateTo(b);
    Settle(*filer);
    EXPECT_EQ(filer->window->GetTitle(), "B - TavixFiler");
    EXPECT_FALSE(filer->backButton->disabled);
    EXPECT_TRUE(filer->forwardButton->disabled);

    // A real click and not NavigateBack(), so that the button's own connection is tested too. The
    // folder changes after the click is handled, hence the wait before any state is read.
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*filer->backButton));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == a; }));
    // Now at the first of {a, b}: nothing lies before it and b lies after it, so the two buttons
    // have changed places.
    EXPECT_TRUE(filer->backButton->disabled);
    EXPECT_FALSE(filer->forwardButton->disabled);
    EXPECT_EQ(filer->window->GetTitle(), "A - TavixFiler");

    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*filer->forwardButton));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == b; }));
    EXPECT_TRUE(filer->forwardButton->disabled);
    // Back and Forward move the position in the list and leave the list alone. If they were
    // recorded as visits, it would read a, b, a, b here.
    EXPECT_EQ(filer->tabStates[0]->pathHistory, (std::vector<std::string>{a, b}));

    filer->NavigateTo("/");
    Settle(*filer);
    // The root has no parent, so Up is off. It also has no last path part to show, and both titles
    // use "/" itself.
    EXPECT_TRUE(filer->upButton->disabled);
    EXPECT_EQ(filer->window->GetTitle(), "/ - TavixFiler");
    EXPECT_EQ(filer->tabContainer->GetTabTitle(0), "/");
    // Called directly, since the button is off. At the root it must leave the path as it was.
    filer->NavigateUp();
    WaitForListing(*filer);
    EXPECT_EQ(ActivePath(*filer), "/");
    CloseFiler(filer);
}

// The first tab visits a, b and c and goes back twice, so it stands at index 0 of {a, b, c}.
// Opening d there drops b and c and leaves {a, d} at index 1.
TEST(FilerWindow, TabsKeepTheirOwnHistories)
{
    FilerHome home;
    const std::string a = home.Folder("A"), b = home.Folder("B"), c = home.Folder("C"), d = home.Folder("D");
    auto filer = OpenFiler(a);
    ASSERT_TRUE(filer);
    filer->NavigateTo(b);
    WaitForListing(*filer);
    filer->NavigateTo(c);
    WaitForListing(*filer);
    filer->NavigateBack();
    WaitForListing(*filer);
    filer->NavigateBack();
    WaitForListing(*filer);
    EXPECT_EQ(ActivePath(*filer), a);
    filer->NavigateTo(d);
    Settle(*filer);
    // The record is held by pointer in tabStates, so this reference stays good when the second tab
    // makes the vector grow. It is compared again after that tab has gone.
    TavixFiler::FilerTabState& first = *filer->tabStates[0];
    EXPECT_EQ(first.pathHistory, (std::vector<std::string>{a, d}));
    EXPECT_EQ(first.historyIndex, 1u);

    // A new tab opens the active folder and starts a history of its own.
    ASSERT_TRUE(T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-new-tab")));
    Settle(*filer);
    ASSERT_EQ(filer->tabStates.size(), 2u);
    // A tab made with the button becomes the active one, so the calls that follow act on it and
    // not on the first tab.
    EXPECT_EQ(filer->tabContainer->activeTabIndex, 1);
    EXPECT_EQ(ActivePath(*filer), d);
    filer->NavigateTo(b);
    WaitForListing(*filer);
    // The new history begins with d, the folder it was opened on, and b is added to it. The first
    // tab's list must not have seen that visit.
    EXPECT_EQ(filer->tabStates[1]->pathHistory, (std::vector<std::string>{d, b}));
    EXPECT_EQ(first.pathHistory, (std::vector<std::string>{a, d}));

    // Switching back brings the first tab's folder, title and buttons.
    filer->tabContainer->SetActiveTab(0);
    Settle(*filer);
    EXPECT_EQ(ActivePath(*filer), d);
    EXPECT_EQ(filer->window->GetTitle(), "D - TavixFiler");
    // The first tab stands at index 1 of {a, d}, so Back is on. The button must be worked out
    // again from the tab switched to.
    EXPECT_FALSE(filer->backButton->disabled);

    // Closing a tab drops its record; the last tab never closes.
    EXPECT_TRUE(filer->tabContainer->ClickCloseButton(1));
    Settle(*filer);
    ASSERT_EQ(filer->tabStates.size(), 1u);
    // Compared by address: it is the closed tab's record that went, and the first tab still has
    // the very same one with its history.
    EXPECT_EQ(filer->tabStates[0].get(), &first);
    // What the call returns is not looked at, because what counts is that the record and the tab
    // are both still there afterwards.
    filer->tabContainer->ClickCloseButton(0);
    Settle(*filer);
    EXPECT_EQ(filer->tabStates.size(), 1u);
    EXPECT_EQ(filer->tabContainer->GetTabCount(), 1);
    CloseFiler(filer);
}

// Tabs on the strip and records in tabStates are matched by position, so moving a tab has to move
// its record as well, or a tab would show the folder and history of another.
TEST(FilerWindow, MovedTabsKeepTheirRecordsInOrder)
{
    FilerHome home;
    const std::string a = home.Folder("A"), b = home.Folder("B"), c = home.Folder("C");
    auto filer = OpenFiler(a);
    ASSERT_TRUE(filer);
    filer->AddNewTab(b, true);
    WaitForListing(*filer);
    filer->AddNewTab(c, true);
    Settle(*filer);
    // Plain addresses, used as identities. Comparing paths would miss a record whose contents were
    // exchanged while the records themselves stayed where they were.
    std::vector<TavixFiler::FilerTabState*> before;
    for (const auto& tab : filer->tabStates)
        before.push_back(tab.get());
    // Moves the first tab to the last place: A, B, C becomes B, C, A. The records must follow as
    // 1, 2, 0 of the old order, and not as a swap of the two ends, which would give 2, 1, 0.
    ASSERT_TRUE(filer->tabContainer->DragTab(0, 2));
    Settle(*filer);
    ASSERT_EQ(filer->tabStates.size(), 3u);
    EXPECT_EQ(filer->tabStates[0].get(), before[1]);
    EXPECT_EQ(filer->tabStates[1].get(), before[2]);
    EXPECT_EQ(filer->tabStates[2].get(), before[0]);
    CloseFiler(filer);
}

// ----- command bar

TEST(FilerWindow, NewFolderTakesTheNextNumberAndStartsItsRename)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    // The plain name counts as the first, so with "New folder" and "New folder (2)" taken the next
    // one is "New folder (3)".
    home.Folder("work/New folder");
    home.Folder("work/New folder (2)");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*T::Testing::FindElement(*filer->window, "tfl-new-folder")));
    // The folder is made off the main thread, so the disk is waited for first. Settle then lets
    // the list read it and start the rename that the next lines look at.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return fs::is_directory(work + "/New folder (3)"); }));
    Settle(*filer);
    // Renaming with exactly one entry selected, and that entry the new one: typing now would name
    // the new folder and no other.
    EXPECT_TRUE(filer->activeFiler->IsRenaming());
    ASSERT_EQ(filer->activeFiler->GetSelectedEntries().size(), 1u);
    EXPECT_EQ(filer->activeFiler->GetSelectedEntries()[0].name, "New folder (3)");
    // The base folder is recorded as a folder use.
    const auto folders = filer->history.Paths(TavixFiler::FilerHistoryKind::Folder);
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), work);
    CloseFiler(filer);
}

// Two ways to fail, one while making a folder and one while listing a folder, must both end as a
// line beginning with "Error: " in the status bar.
TEST(FilerWindow, AFailedOperationShowsAnErrorLine)
{
    FilerHome home;
    const std::string gone = home.Folder("gone");
    auto filer = OpenFiler(gone);
    ASSERT_TRUE(filer);
    // Taken away behind the window's back. The list still shows the folder, so the button works
    // and the failure comes from the disk.
    fs::remove(gone);
    T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-new-folder"));
    // Made on a worker of the folder's disk: the answer comes back.
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return StatusText(*filer) == "Error: cannot create folder"; }))
        << StatusText(*filer);
    // A folder the list cannot open reports through the list.
    filer->NavigateTo(home.Path("no-such-folder"));
    WaitForListing(*filer);
    // rfind with position 0 asks whether the text starts with "Error: " without searching the
    // rest. The wording after it comes from the list and is left open.
    EXPECT_EQ(StatusText(*filer).rfind("Error: ", 0), 0u) << StatusText(*filer);
    CloseFiler(filer);
}

// Refresh of a folder removed while it is shown: the status bar says why the
// list is empty, also after later updates, until a folder is read again.
TEST(FilerWindow, RefreshOfAFolderRemovedMeanwhileShowsAnError)
{
    FilerHome home;
    const std::string gone = home.Folder("gone");
    home.Touch("gone/a.txt");
    home.Touch("gone/b.txt");
    auto filer = OpenFiler(gone);
    ASSERT_TRUE(filer);
    // The counts before the folder goes, so that the error below is known to have replaced them.
    ASSERT_EQ(StatusText(*filer), "2 items");
    fs::remove_all(gone);
    ASSERT_TRUE(T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-refresh")));
    ASSERT_TRUE(WaitForListing(*filer));
    // After this prefix comes the reason, which depends on the system, so the text is compared
    // only up to the colon.
    const std::string error = "Error: cannot open folder \"" + gone + "\": ";
    EXPECT_EQ(StatusText(*filer).rfind(error, 0), 0u) << StatusText(*filer);
    // The two files read earlier must not stay on show beside the error: a listing that failed
    // leaves an empty list.
    EXPECT_TRUE(filer->activeFiler->GetEntries().empty());
    filer->UpdateStatusBar(); // what a selection or tab change runs
    EXPECT_EQ(StatusText(*filer).rfind(error, 0), 0u) << StatusText(*filer);
    // The folder back and read again: the counts return.
    home.Touch("gone/c.txt");
    ASSERT_TRUE(T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-refresh")));
    ASSERT_TRUE(WaitForListing(*filer));
    // Writing c.txt brought the folder back with one file in it. The count is in the singular, and
    // the remembered error has to be forgotten once a reading succeeds.
    EXPECT_EQ(StatusText(*filer), "1 item");
    CloseFiler(filer);
}

// The same question is answered once with Yes and once with No. Nothing may move before the
// answer, and after Yes only the selected file may go.
TEST(FilerWindow, DeleteFromTheCommandBarAsksAndMovesToTheTrash)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    home.Touch("work/old.txt", "old");
    home.Touch("work/keep.txt", "keep");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    SelectNames(*filer->activeFiler, {"old.txt"});
    T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-delete"));
    // OpenQuestions gives each open box as title, colon and text, so one string checks the heading
    // and the wording together.
    ASSERT_EQ(OpenQuestions(), (std::vector<std::string>{"Delete: Move \"old.txt\" to the trash?"}));
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::Yes));
    // The move runs as a task. Its end is waited for first and the list's own update after it,
    // since the files are looked for on the disk straight away.
    ASSERT_TRUE(WaitForTasks(*filer));
    Settle(*filer);
    EXPECT_FALSE(Exists(work + "/old.txt"));
    EXPECT_TRUE(Exists(work + "/keep.txt"));
    // The trash keeps the data under files/ and a record of each entry under info/, as the desktop
    // trash specification lays it out. Finding the file there shows that it was moved and not
    // erased.
    EXPECT_TRUE(Exists(TrashFolder() + "/files/old.txt"));

    SelectNames(*filer->activeFiler, {"keep.txt"});
    T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-delete"));
    ASSERT_EQ(OpenQuestions().size(), 1u);
    T::Testing::AnswerMessageBox(0, T::DialogResult::No);
    Settle(*filer);
    EXPECT_TRUE(Exists(work + "/keep.txt"));
    CloseFiler(filer);
}

// Both scripts would leave the file "ran" if they were started. One has an extension and the other
// has none, as the two are told apart when they are recorded in the history.
TEST(FilerWindow, OpeningAProgramNeverRunsIt)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string marker = work + "/ran";
    for (const char* name : {"run-me.sh", "tool"}) {
        const std::string script = home.Touch(std::string("work/") + name, "#!/bin/sh\ntouch '" + marker + "'\n");
        ::chmod(script.c_str(), 0755);
    }
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    for (const char* name : {"run-me.sh", "tool"}) {
        // Opening is accepted here and refused later, once the content type is known, so true does
        // not mean that anything was opened. The refusal is read from the status bar.
        ASSERT_TRUE(filer->activeFiler->OpenEntry(IndexOfName(*filer->activeFiler, name)));
        // Its content type is read on a worker first.
        const std::string refusal = "Error: \"" + std::string(name) + "\" is a program";
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return StatusText(*filer).rfind(refusal, 0) == 0; }))
            << StatusText(*filer);
    }
    // This wait is meant to run out. Its result is dropped: the 300 milliseconds give a program
    // that was started by mistake time to leave its mark before the check.
    T::Testing::WaitUntil([&] { return Exists(marker); }, std::chrono::milliseconds(300));
    EXPECT_FALSE(Exists(marker));
    // Each is still remembered as opened: the one without extension and with an
    // execute bit as an app, its folder as a folder.
    EXPECT_EQ(filer->history.Paths(TavixFiler::FilerHistoryKind::App), std::vector<std::string>{work + "/tool"});
    // The execute bit alone does not make an app: run-me.sh has it too, but its extension puts it
    // among the files.
    EXPECT_EQ(filer->history.Paths(TavixFiler::FilerHistoryKind::File), std::vector<std::string>{work + "/run-me.sh"});
    EXPECT_EQ(filer->history.Paths(TavixFiler::FilerHistoryKind::Folder), std::vector<std::string>{work});
    CloseFiler(filer);
}

// ----- the Settings and Extras menus

TEST(FilerWindow, OpenPromptStartsTheProgramInTheActiveFolderOrSaysWhyNot)
{
    FilerHome home;
    // A folder name full of shell syntax: the program starts there and nothing else runs.
    const std::string work = home.Folder("it's; $(touch pwned) `touch pwned2` & \"x\"");
    const std::string record = home.Path("record");
    // The script writes its folder and its argument count to a temporary name and renames that at
    // the end. The test waits for the final name, so it never reads a record that is half written.
    const std::string program = home.Touch("bin/term",
                                           "#!/bin/sh\n{ pwd -P; echo \"$#\"; } > '" + record + ".tmp'\nmv '" + record +
                                               ".tmp' '" + record + "'\n");
    ::chmod(program.c_str(), 0755);
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    // Set straight in the window's settings, which the menu item reads when it is chosen, so no
    // settings window is needed.
    filer->settings.promptApplication = program;
    ASSERT_TRUE(filer->menuBar->ActivateItem({"Extras", "Open prompt"}));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return Exists(record); }, std::chrono::seconds(60)));
    std::ifstream in(record);
    std::string folder, count;
    std::getline(in, folder);
    std::getline(in, count);
    // The script prints its folder with links resolved (pwd -P), so the expected path is resolved
    // as well. Without that, a temporary folder reached through a link would look like another
    // folder.
    EXPECT_EQ(folder, fs::canonical(work).string());
    EXPECT_EQ(count, "0"); // no arguments
    EXPECT_TRUE(OpenQuestions().empty());
    // If a shell had read the folder's name, its two touch commands would have left these files in
    // the folder it ran in. The active folder and the home folder are both looked at.
    for (const char* planted : {"pwned", "pwned2"}) {
        EXPECT_FALSE(Exists(work + "/" + planted)) << planted;
        EXPECT_FALSE(Exists(home.Home() + "/" + planted)) << planted;
    }

    filer->settings.promptApplication = "/nonexistent/term";
    ASSERT_TRUE(filer->menuBar->ActivateItem({"Extras", "Open prompt"}));
    // A program that cannot be started is known only after the attempt, so the box is waited for.
    // Title and text arrive as one string, with the path as it stands in the settings.
    EXPECT_EQ(WaitForQuestions(),
              (std::vector<std::string>{"Open prompt: Could not start \"/nonexistent/term\".\n"
                                        "Check the path in Settings > Extras > Open prompt."}));
    // The boxes are read once more for their kind, which the text does not tell: a failure must
    // show as an error and not as a plain message.
    const auto boxes = T::Testing::OpenMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, T::AlertKind::Error);
    EXPECT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::OK));
    Settle(*filer);
    CloseFiler(filer);
}

// What was stored is in the window once it shows: the preview's background,
// the history and the tree's pins; nothing says the folder does not answer.
TEST(FilerWindow, StoredSettingsAndListsAreReadAtStart)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    // The three files have to be there before the window opens, because they are read at its
    // start. Their fields are separated by tabs, and the path is the last one.
    home.Touch(".config/TavixFiler/config.ini",
               "preview.transparent.checkered = true\npreview.transparent.color = #102030\n");
    home.Touch(".config/TavixFiler/history.txt", "folder\t100\t3\t" + work + "\n");
    home.Touch(".config/TavixFiler/favorites.txt", "tree\t100\t" + work + "\n");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    EXPECT_EQ(filer->preview->GetTransparentBackground(), T::TransparentImageBackground::Checkered);
    // "#102030" is read in pairs: 10, 20 and 30 hexadecimal for red, green and blue. No fourth
    // pair is given, so the colour is opaque, 255.
    EXPECT_EQ(filer->settings.colour, (TavixFiler::FilerColour{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(filer->history.Listed(TavixFiler::FilerHistoryKind::Folder), std::vector<std::string>{work});
    // A pin's id is "tfl-pin:" followed by the path. The same folder can thus stand twice in the
    // tree, as a pin and at its own place, without the two ids clashing.
    EXPECT_NE(filer->folderTree->FindNode("tfl-pin:" + work), nullptr);
    EXPECT_EQ(StatusText(*filer).find("does not answer"), std::string::npos) << StatusText(*filer);
    CloseFiler(filer);
}

TEST(FilerWindow, SettingsWindowChangesReachThePreviewAndCloseWithTheWindow)
{
    FilerHome home;
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    // The value before any choice, with no config file written: a solid colour. It has to differ
    // from what is clicked below, or the click would prove nothing.
    EXPECT_EQ(filer->preview->GetTransparentBackground(), T::TransparentImageBackground::SolidColor);
    ASSERT_TRUE(filer->menuBar->ActivateItem({"Settings", "Settings..."}));
    const std::shared_ptr<T::TavixCanvasWindowBase> settings = TavixFiler::TavixFilerSettingsDialog::GetWindow();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->GetTitle(), "TavixFiler - Settings");
    T::Testing::WaitForLayout(*settings);
    // Chosen again while it is open: the same window comes back.
    ASSERT_TRUE(filer->menuBar->ActivateItem({"Settings", "Settings..."}));
    // Compared as pointers: the second choice must not make a second window, as both would edit
    // the same settings.
    EXPECT_EQ(TavixFiler::TavixFilerSettingsDialog::GetWindow(), settings);

    const auto checkered = T::Testing::FindElement(*settings, "tfl-set-ti-checkered");
    ASSERT_TRUE(checkered);
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*checkered));
    // The setting is waited for and the preview is then read at once, so the two must change in
    // the same step.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->settings.checkered; }));
    EXPECT_EQ(filer->preview->GetTransparentBackground(), T::TransparentImageBackground::Checkered);
    Settle(*filer); // written on a worker
    std::ifstream config(home.Path(".config/TavixFiler/config.ini"));
    // The extra parentheses around the first iterator make this a string read from the file;
    // without them the line would declare a function.
    const std::string text((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("preview.transparent.checkered = true\n"), std::string::npos) << text;

    // The settings window edits the window's own settings: it goes with it.
    CloseFiler(filer);
    // The dialog's own record of its window must be empty, or the next opening would bring back a
    // closed one. The test still holds the window, so it can be asked whether it is open.
    EXPECT_FALSE(TavixFiler::TavixFilerSettingsDialog::GetWindow());
    EXPECT_FALSE(settings->IsOpen());
}

// ----- search

TEST(FilerWindow, SearchShowsResultsAndTheirCount)
{
    FilerHome home;
    const std::string docs = home.Path("Documents");
    // "Rep" is looked for anywhere in a name, ignoring case. It is in report.txt, in REPORT.PDF
    // one folder down and inside "Prepared". It is not in "re p.txt", where a space parts it, and
    // the file in the hidden folder .reports is passed over. That makes three.
    home.Touch("Documents/report.txt");
    home.Touch("Documents/2024/REPORT.PDF");
    home.Touch("Documents/Prepared");
    home.Touch("Documents/re p.txt");
    home.Touch("Documents/.reports/report-hidden.txt");
    auto filer = OpenFiler(docs);
    ASSERT_TRUE(filer);

    // Typed and submitted with the keyboard.
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*filer->searchInput));
    tavix_test_ui::TypeWithKeyboard("Rep");
    tavix_test_ui::PressKeyNamed("Return");
    // Return is handled by the event loop, so the change to a result list is waited for first.
    // Waiting for tasks alone could end before the search had begun.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->activeFiler->IsShowingFileList(); }));
    ASSERT_TRUE(WaitForTasks(*filer));
    Settle(*filer);
    EXPECT_EQ(StatusText(*filer), "3 results for \"Rep\"");
    EXPECT_EQ(filer->activeFiler->GetEntries().size(), 3u);
    EXPECT_EQ(filer->tabStates[0]->searchQuery, "Rep");
    // Results come from several folders, so going to an entry's folder opens a tab and keeps the
    // results. Policy and label must change together, as the label says what the item will do.
    EXPECT_TRUE(filer->activeFiler->openPathInNewTab);
    EXPECT_EQ(filer->activeFiler->openPathLabel, "Open path (in new tab)");

    // Only "Prepared" holds the whole word, which brings out the singular "1 result".
    filer->RunSearch("prepared");
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_EQ(StatusText(*filer), "1 result for \"prepared\"");

    // The query comes back with its tab.
    filer->AddNewTab(docs, true);
    Settle(*filer);
    // The field belongs to the active tab: a new tab has no query, so it is empty, though the
    // first tab still has "prepared".
    EXPECT_EQ(filer->searchInput->GetText(), "");
    filer->tabContainer->SetActiveTab(0);
    Settle(*filer);
    EXPECT_EQ(filer->searchInput->GetText(), "prepared");

    // An empty query brings the folder back and forgets the query.
    filer->RunSearch("");
    ASSERT_TRUE(WaitForTasks(*filer));
    Settle(*filer);
    EXPECT_FALSE(filer->activeFiler->IsShowingFileList());
    EXPECT_EQ(ActivePath(*filer), docs);
    EXPECT_EQ(filer->tabStates[0]->searchQuery, "");
    EXPECT_FALSE(filer->activeFiler->openPathInNewTab);
    // The number is taken from the list and not written out, so the check holds whether or not the
    // hidden folder is shown. What it tests is that the status bar counts the folder again and no
    // longer the results.
    EXPECT_EQ(StatusText(*filer), std::to_string(filer->activeFiler->GetEntries().size()) + " items");
    CloseFiler(filer);
}

// Both sides of the limit: 1010 matches are cut to 1000 and the status line says so, while 999 are
// shown in full without the remark. The folders "sub" and "other" match neither query, so the
// files alone are counted.
TEST(FilerWindow, SearchStopsAtAThousandResults)
{
    FilerHome home;
    const std::string many = home.Folder("many");
    for (int i = 0; i < 1010; ++i)
        home.Touch("many/sub/hit-" + std::to_string(i) + ".txt");
    for (int i = 0; i < 999; ++i)
        home.Touch("many/other/odd-" + std::to_string(i));
    auto filer = OpenFiler(many);
    ASSERT_TRUE(filer);
    // Asked in capitals against names in small letters, so the limit is tested on a search that
    // also has to ignore case.
    filer->RunSearch("HIT");
    ASSERT_TRUE(WaitForTasks(*filer));
    ASSERT_TRUE(WaitForListing(*filer)); // the results' status is read in the background
    EXPECT_EQ(StatusText(*filer), "1000 results for \"HIT\" (first 1000 shown)");
    // The list itself is cut at the limit, and not just the number in the status line.
    EXPECT_EQ(filer->activeFiler->GetEntries().size(), 1000u);
    filer->RunSearch("odd");
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_EQ(StatusText(*filer), "999 results for \"odd\"");
    CloseFiler(filer);
}

// ----- views, Escape and the preview

TEST(FilerWindow, EscapeClosesHistoryThenFavouritesThenThePreview)
{
    // Escape takes away one layer at a time. The views are tried first with a picture's preview
    // open beneath them, so that an Escape which closes too much is seen at once.
    FilerHome home;
    const std::string pictures = home.Path("Pictures");
    home.Picture("Pictures/red.png", 64, 48, {220, 40, 40, 255});
    auto filer = OpenFiler(pictures);
    ASSERT_TRUE(filer);
    SelectNames(*filer->activeFiler, {"red.png"});
    Settle(*filer);
    // One selected picture opens the preview pane. The rest depends on it, because the last Escape
    // needs a pane to close.
    ASSERT_TRUE(filer->previewPaneShown);

    T::Testing::Click(*filer->favoritesButton);
    EXPECT_TRUE(filer->favoritesVisible);
    EXPECT_EQ(filer->window->GetTitle(), "Favorites - TavixFiler");
    T::Testing::Click(*filer->historyButton); // one view at a time
    EXPECT_TRUE(filer->historyVisible);
    EXPECT_FALSE(filer->favoritesVisible);
    // A view takes the place of the folder tree, the list and the preview, so the whole split pane
    // is hidden while it shows.
    EXPECT_FALSE(filer->splitPane->IsVisible());
    EXPECT_EQ(filer->window->GetTitle(), "History - TavixFiler");

    T::Testing::PressKey(*filer->window, GDK_KEY_Escape);
    EXPECT_FALSE(filer->historyVisible);
    EXPECT_TRUE(filer->splitPane->IsVisible());
    // The pane behind the view is still open: this Escape was used up by the view.
    EXPECT_TRUE(filer->previewPaneShown);

    T::Testing::Click(*filer->favoritesButton);
    T::Testing::PressKey(*filer->window, GDK_KEY_Escape);
    EXPECT_FALSE(filer->favoritesVisible);
    EXPECT_TRUE(filer->previewPaneShown);
    // previewEnabled is the user's switch and previewPaneShown is whether there is a pane just
    // now. Closing a view may change neither.
    EXPECT_TRUE(filer->previewEnabled);

    // The search field keeps its Escape.
    filer->searchInput->Focus();
    // The focus has to arrive before the key is sent, or the Escape would go to whatever had the
    // keyboard before and the preview would close.
    T::Testing::ProcessEvents();
    T::Testing::PressKey(*filer->window, GDK_KEY_Escape);
    EXPECT_TRUE(filer->previewPaneShown);
    // Back to the list, so that the next Escape is no longer kept by the search field and reaches
    // the window.
    gtk_widget_grab_focus(filer->activeFiler->GetViewWidget());
    T::Testing::ProcessEvents();

    T::Testing::PressKey(*filer->window, GDK_KEY_Escape);
    // With no view open and the focus in the list, Escape turns the switch off as well as removing
    // the pane. The next selected picture would therefore not bring it back.
    EXPECT_FALSE(filer->previewEnabled);
    EXPECT_FALSE(filer->previewPaneShown);
    // The switch holds for the window, so each tab's list has to drop its selection rule for
    // previews and not just the active one.
    for (const auto& tab : filer->tabStates)
        EXPECT_FALSE(tab->filer->previewSelectionPolicy);
    CloseFiler(filer);
}

TEST(FilerWindow, PreviewPaneSizesOfTheSplitLayout)
{
    FilerHome home;
    const std::string pictures = home.Path("Pictures");
    home.Picture("Pictures/a.png", 64, 48, {40, 120, 220, 255});
    home.Picture("Pictures/b.png", 48, 64, {40, 200, 120, 255});
    home.Touch("Pictures/notes.txt");
    auto filer = OpenFiler(pictures);
    ASSERT_TRUE(filer);
    // Two panes without a preview: the folder tree first, then the list. The sizes below are
    // worked out from these.
    const std::vector<int> before = filer->splitPane->GetPaneSizes();
    ASSERT_EQ(before.size(), 2u);
    const int splitter = filer->splitPane->EffectiveSplitterThickness();
    // The expected width comes from the program's own function, given the list's width before the
    // pane opens. The test thus checks that the layout uses that width, whatever the formula is.
    const int expected = TavixFiler::PreviewPaneWidthFor(before[1], splitter, 0);
    ASSERT_GT(expected, 0);

    SelectNames(*filer->activeFiler, {"a.png"});
    Settle(*filer);
    ASSERT_TRUE(filer->previewPaneShown);
    EXPECT_EQ(filer->preview->GetCurrentPath(), pictures + "/a.png");
    std::vector<int> sizes = filer->splitPane->GetPaneSizes();
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_NEAR(sizes[2], expected, 1);
    EXPECT_NEAR(sizes[0], before[0], 1);
    // The list alone pays for the new pane and its splitter; the tree keeps its width. With a list
    // of 900, a splitter of 6 and a pane of 300, the list would be left with 594. One pixel is
    // allowed for rounding.
    EXPECT_NEAR(sizes[1], before[1] - splitter - expected, 1);

    // Another picture only opens it; two entries or a text file remove the
    // pane, remembering its width.
    filer->splitPane->DragSplitter(1, -40);
    Settle(*filer);
    // Read back from the layout and not worked out from the 40 pixels, so the later checks hold
    // however far the splitter really moved.
    const int dragged = filer->splitPane->GetPaneSizes()[2];
    SelectNames(*filer->activeFiler, {"b.png"});
    Settle(*filer);
    EXPECT_EQ(filer->preview->GetCurrentPath(), pictures + "/b.png");
    // Still three: the second picture was opened in the pane that was there, without adding
    // another.
    EXPECT_EQ(filer->splitPane->GetPaneCount(), 3);
    SelectNames(*filer->activeFiler, {"a.png", "b.png"});
    Settle(*filer);
    EXPECT_FALSE(filer->previewPaneShown);
    EXPECT_EQ(filer->splitPane->GetPaneCount(), 2);
    // The pane is gone but its dragged width is kept in the window. It is needed at the next
    // opening, when the layout no longer knows it.
    EXPECT_NEAR(filer->previewPaneWidth, dragged, 1);
    // The list gets back the pane's width and the splitter's. Two roundings may have met here, one
    // at opening and one at removal, so two pixels are allowed.
    EXPECT_NEAR(filer->splitPane->GetPaneSizes()[1], before[1], 2);

    SelectNames(*filer->activeFiler, {"notes.txt"});
    Settle(*filer);
    EXPECT_FALSE(filer->previewPaneShown);
    SelectNames(*filer->activeFiler, {"a.png"});
    Settle(*filer);
    ASSERT_TRUE(filer->previewPaneShown);
    // The dragged width wins over the computed one that was used when the pane first opened.
    EXPECT_NEAR(filer->splitPane->GetPaneSizes()[2], dragged, 1);

    // The toggle switches it off and on again.
    T::Testing::Click(*filer->previewButton);
    Settle(*filer);
    EXPECT_FALSE(filer->previewPaneShown);
    T::Testing::Click(*filer->previewButton);
    Settle(*filer);
    EXPECT_TRUE(filer->previewPaneShown);
    CloseFiler(filer);
}

TEST(FilerWindow, HistoryViewListsWhatWasOpened)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string inner = home.Folder("work/inner");
    const std::string tool = home.Touch("work/tool");
    ::chmod(tool.c_str(), 0755);
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    // Opening a folder in the list records it.
    ASSERT_TRUE(filer->activeFiler->OpenEntry(IndexOfName(*filer->activeFiler, "inner")));
    Settle(*filer);
    EXPECT_EQ(ActivePath(*filer), inner);
    T::FilerEntry entry;
    ASSERT_TRUE(T::MakeFilerEntry(tool, entry));
    // Recorded without being opened. The entry is built from the file on the disk, so its execute
    // bit and its missing extension make it an app.
    filer->RecordEntryInHistory(entry);

    T::Testing::Click(*filer->historyButton);
    Settle(*filer);
    ASSERT_TRUE(filer->historyVisible);
    // The views stand in the order Files, Folders, Apps, and the same numbers 0, 1 and 2 index
    // historyFilers. No plain file was opened, so the first one is empty.
    EXPECT_EQ(StatusText(*filer), "History - Files    |    0 items");
    filer->historyTabs->SetActiveTab(1);
    Settle(*filer);
    // The one folder is inner, the one opened from the list. The start folder and the folder of
    // the recorded tool are not counted.
    EXPECT_EQ(StatusText(*filer), "History - Folders    |    1 item");
    filer->historyTabs->SetActiveTab(2);
    Settle(*filer);
    EXPECT_EQ(StatusText(*filer), "History - Apps    |    1 item");
    ASSERT_EQ(filer->historyFilers[2]->GetEntries().size(), 1u);
    EXPECT_EQ(filer->historyFilers[2]->GetEntries()[0].path, tool);

    // "Clear History" empties the lists and the file.
    ASSERT_TRUE(filer->menuBar->ActivateItem({"Settings", "Clear History"}));
    Settle(*filer);
    EXPECT_TRUE(filer->historyFilers[2]->GetEntries().empty());
    // Clearing writes the file anew with its two heading lines and does not delete it. They also
    // give the order of the fields that a stored line has.
    EXPECT_EQ(*tavix_test::ReadFile(home.Path(".config/TavixFiler/history.txt")),
              "# TavixFiler History\n# kind<TAB>last used (epoch seconds)<TAB>use count<TAB>path\n");
    CloseFiler(filer);
}

// ----- pinning

// The rows of a menu of the menu bar as the user sees them: opened with a
// click on its title, then closed with Escape.
std::vector<std::pair<std::string, bool>> OpenedMenuRows(TavixFiler::TavixFilerWindow& filer, const std::string& title)
{
    // The menu's widget leads back to its title in the bar, which is what a user clicks. Without
    // either one an empty list is returned, and the caller's comparison then fails and shows it.
    GtkWidget* submenu = filer.menuBar->GetMenuWidget({title});
    GtkWidget* item = submenu ? gtk_menu_get_attach_widget(GTK_MENU(submenu)) : nullptr;
    if (item == nullptr)
        return {};
    browse_test::ClickWidget(item, gtk_widget_get_allocated_width(item) / 2, gtk_widget_get_allocated_height(item) / 2);
    // The submenu is asked for again at each look and not kept from above, so the wait still works
    // if opening the menu puts another widget in its place.
    if (!T::Testing::WaitUntil([&] { return gtk_widget_get_mapped(filer.menuBar->GetMenuWidget({title})) != FALSE; })) {
        ADD_FAILURE() << "the " << title << " menu did not open";
        return {};
    }
    // Read while the menu is open, so these are the rows made ready for this opening and for the
    // selection of the moment.
    const auto rows = filer.menuBar->ShownItems({title});
    // One Escape closes a menu opened by a click; a second would reach the
    // window, which closes the history or favourites view with it.
    tavix_test_ui::PressKeyNamed("Escape");
    // The menu must be gone before the caller goes on, as an open menu holds the keyboard and the
    // mouse and the next click would go to it.
    const bool closed =
        T::Testing::WaitUntil([&] { return gtk_widget_get_mapped(filer.menuBar->GetMenuWidget({title})) == FALSE; });
    EXPECT_TRUE(closed) << "the " << title << " menu stayed open after Escape";
    Settle(filer);
    return rows;
}

// The Pin menu acts on what is selected, or on the folder shown when nothing is. A folder may go
// to the favourites and to the tree, a file only to the favourites, and in a view with no
// selection neither is offered.
TEST(FilerWindow, PinMenuFollowsTheSelection)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    home.Folder("work/sub");
    home.Touch("work/a.txt");
    home.Touch("work/b.txt");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    using Items = std::vector<std::pair<std::string, bool>>;

    // Nothing selected: the folder shown.
    EXPECT_EQ(OpenedMenuRows(*filer, "Pin"), (Items{{"Favorites", true}, {"Treeview", true}}));
    SelectNames(*filer->activeFiler, {"b.txt", "a.txt"});
    // Two files are selected. The tree takes folders, so its row is off while Favorites stays on.
    EXPECT_EQ(OpenedMenuRows(*filer, "Pin"), (Items{{"Favorites", true}, {"Treeview", false}}));
    ASSERT_TRUE(filer->menuBar->ActivateItem({"Pin", "Favorites"}));
    // List 0 holds files. The pins stand in the order the names were selected, b before a, and not
    // by the alphabet.
    const auto& files = filer->favorites.lists[0];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, work + "/b.txt");
    EXPECT_EQ(files[1].path, work + "/a.txt");
    // Both pinned: the item is checked, and choosing it unpins them.
    ASSERT_TRUE(filer->menuBar->ActivateItem({"Pin", "Favorites"}));
    EXPECT_TRUE(filer->favorites.lists[0].empty());

    SelectNames(*filer->activeFiler, {"sub", "a.txt"});
    // One file among the selected entries is enough to turn the tree's row off, even with a folder
    // beside it.
    EXPECT_EQ(OpenedMenuRows(*filer, "Pin"), (Items{{"Favorites", true}, {"Treeview", false}}));
    SelectNames(*filer->activeFiler, {"sub"});
    ASSERT_TRUE(filer->menuBar->ActivateItem({"Pin", "Treeview"}));
    Settle(*filer);
    const T::TreeNode* pin = filer->folderTree->FindNode("tfl-pin:" + work + "/sub");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->data.text, "sub");
    // The heading is opened with the first pin, or the new node would be hidden under a closed
    // row.
    EXPECT_TRUE(filer->folderTree->FindNode("tfl-pinned")->IsExpanded());

    // In the history view with nothing selected, nothing can be pinned.
    ASSERT_TRUE(T::Testing::Click(*filer->historyButton));
    ASSERT_TRUE(filer->historyVisible);
    // Its list is read in the background.
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        // Until the reading ends the selection is not settled, and the menu would be read too
        // early. The pointer is null while no history view is active, so it is tested first.
        const T::TavixCanvasFilerWidget* history = filer->ActiveHistoryFiler();
        return history != nullptr && !history->IsListing();
    }));
    // A failure says where the menu could have taken its targets from.
    const auto where = [&] {
        std::string text = filer->historyVisible ? "history shown, selected in it:" : "history hidden";
        const T::TavixCanvasFilerWidget* history = filer->ActiveHistoryFiler();
        for (const T::FilerEntry& entry : history ? history->GetSelectedEntries() : std::vector<T::FilerEntry>{})
            text += " " + entry.path;
        return text;
    };
    EXPECT_EQ(OpenedMenuRows(*filer, "Pin"), (Items{{"Favorites", false}, {"Treeview", false}})) << where();
    // The second click on the button leaves the view, so the steps below act on the folder again.
    ASSERT_TRUE(T::Testing::Click(*filer->historyButton));

    // "Clear Favorites" takes the tree pins too.
    ASSERT_TRUE(filer->menuBar->ActivateItem({"Settings", "Clear Favorites"}));
    Settle(*filer);
    EXPECT_EQ(filer->folderTree->FindNode("tfl-pin:" + work + "/sub"), nullptr);
    // List 3 holds the tree's pins. The node and the stored pin must both go, or the pin would
    // come back at the next start.
    EXPECT_TRUE(filer->favorites.lists[3].empty());
    CloseFiler(filer);
}

// The item `label` of the Pin menu, opened with a click on its title.
GtkWidget* OpenPinMenuItem(TavixFiler::TavixFilerWindow& filer, const std::string& label)
{
    // Leaves the menu open, unlike the helper above: the caller has to look at the item and then
    // click it.
    GtkWidget* submenu = filer.menuBar->GetMenuWidget({"Pin"});
    GtkWidget* title = submenu ? gtk_menu_get_attach_widget(GTK_MENU(submenu)) : nullptr;
    if (title == nullptr)
        return nullptr;
    browse_test::ClickWidget(title, gtk_widget_get_allocated_width(title) / 2,
                             gtk_widget_get_allocated_height(title) / 2);
    GtkWidget* found = nullptr;
    // The result of the wait is not needed: if the item never shows, "found" is still null and the
    // caller's assertion reports it.
    T::Testing::WaitUntil([&] { return (found = PopupItem(label)) != nullptr; });
    return found;
}

// Whether a check item is on, as drawn and as a screen reader hears it.
std::pair<bool, bool> CheckedShownAndSpoken(GtkWidget* item)
{
    // The state set comes with a reference of its own, so it is released below, after the state
    // has been copied into a bool.
    AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(item));
    const bool spoken = atk_state_set_contains_state(states, ATK_STATE_CHECKED);
    g_object_unref(states);
    return {gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE, spoken};
}

// Each Pin item chosen with the mouse pins; checked then, choosing it again unpins.
TEST(FilerWindow, ACheckedPinItemUnpins)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    home.Folder("work/sub");
    home.Touch("work/a.txt");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    const std::string stored = home.Path(".config/TavixFiler/favorites.txt");
    struct Case {
        const char* selected;
        const char* item;
        TavixFiler::FilerFavoriteKind kind;
        const char* word; // the kind in the file
    };
    // Each kind doubles as the index of its list in the favourites. The folder appears twice
    // because a folder has two separate pins, one in the favourites and one in the tree.
    for (const Case& c : {Case{"a.txt", "Favorites", TavixFiler::FilerFavoriteKind::File, "file"},
                          Case{"sub", "Favorites", TavixFiler::FilerFavoriteKind::Folder, "folder"},
                          Case{"sub", "Treeview", TavixFiler::FilerFavoriteKind::Tree, "tree"}}) {
        SCOPED_TRACE(std::string(c.item) + " of " + c.selected);
        const std::string path = work + "/" + c.selected;
        // A reference, so the lambda below sees the list as it is at each look and not as it was
        // before the click.
        const auto& pins = filer->favorites.lists[static_cast<std::size_t>(c.kind)];
        const auto pinned = [&] {
            return std::any_of(pins.begin(), pins.end(),
                               [&](const TavixFiler::FilerFavoriteItem& p) { return p.path == path; });
        };
        // The first round pins and the second takes the pin away with the same item. Each case
        // leaves its list empty again, so the next one starts from nothing.
        for (const bool pin : {true, false}) {
            SelectNames(*filer->activeFiler, {c.selected});
            GtkWidget* item = OpenPinMenuItem(*filer, c.item);
            ASSERT_NE(item, nullptr);
            // Before the pinning click both marks must be off, before the unpinning click both on.
            // For pin = true the expected pair is {false, false}.
            EXPECT_EQ(CheckedShownAndSpoken(item), std::make_pair(!pin, !pin));
            browse_test::ClickMenuItem(item);
            ASSERT_TRUE(T::Testing::WaitUntil([&] { return pinned() == pin; }));
            Settle(*filer);
            // A file that was not written yet reads as empty text, which counts as not pinned.
            const std::string text = tavix_test::ReadFile(stored).value_or("");
            // The kind and a tab are enough to look for, as no other pin is stored at this moment.
            // Whether they are found must equal "pin", so one line serves both rounds.
            EXPECT_EQ(text.find(std::string(c.word) + "\t") != std::string::npos, pin) << text;
            if (c.kind == TavixFiler::FilerFavoriteKind::Tree) {
                EXPECT_EQ(filer->folderTree->FindNode("tfl-pin:" + path) != nullptr, pin);
            }
        }
    }
    CloseFiler(filer);
}

// ----- tree: probe, context menu, paste and delete

// Opens the tree's context menu of a node with a right click on its row.
bool RightClickNode(TavixFiler::TavixFilerWindow& filer, T::TreeNode* node)
{
    if (node == nullptr)
        return false;
    // Only a row inside the visible part can be clicked, so the tree is scrolled first and the
    // row's place is read after the scrolling has settled.
    filer.folderTree->ScrollToNode(node);
    Settle(filer);
    const auto rect = filer.folderTree->GetNodeRect(node);
    // No width means the node has no row on show, for example because a node above it is closed.
    if (rect.width <= 0)
        return false;
    // Forty pixels in, to land on the row's content and not at its very edge; 3 is the right mouse
    // button.
    browse_test::Click(*filer.folderTree, rect.x + 40, rect.y + rect.height / 2, 3);
    return T::Testing::WaitUntil([&] { return filer.treeContextMenu && filer.treeContextMenu->IsOpen(); });
}

TEST(FilerWindow, ProbeGivesExpandersOnlyToFoldersWithVisibleSubfolders)
{
    FilerHome home;
    // The folders cover one case each: a visible subfolder, hidden subfolders alone, files alone,
    // and a link to a folder, which counts as a subfolder like a real one.
    home.Folder("has-sub/sub");
    home.Folder("only-hidden/.git");
    home.Folder("only-hidden/.cache");
    home.Touch("files-only/a.txt");
    home.Folder("linked");
    fs::create_directory_symlink(home.Path("has-sub"), home.Path("linked/to-has-sub"));
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    // A node that is missing gives -1 and a node without children gives 0, so the checks for 0
    // below also prove that the node is there.
    auto children = [&](const std::string& relative) {
        const T::TreeNode* node = filer->folderTree->FindNode(home.Path(relative));
        return node ? static_cast<int>(node->children.size()) : -1;
    };
    // The tree is read on workers: home first, then its folders and their probe.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->folderTree->FindNode(home.Home()) != nullptr; }))
        << "no home in the folder tree";
    ASSERT_TRUE(WaitForProbe(*filer)); // the home node has its expander
    filer->folderTree->ExpandNode(filer->folderTree->FindNode(home.Home()));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return children("has-sub") == 1 && children("linked") == 1; }));
    ASSERT_TRUE(WaitForProbe(*filer));
    EXPECT_EQ(children("has-sub"), 1);
    EXPECT_NE(filer->folderTree->FindNode(home.Path("has-sub") + "\n#placeholder"), nullptr);
    EXPECT_EQ(children("linked"), 1);
    EXPECT_EQ(children("only-hidden"), 0);
    EXPECT_EQ(children("files-only"), 0);
    // Beside the user folders, a lower-case "documents" stays a folder of its own.
    EXPECT_NE(filer->folderTree->FindNode(home.Path("documents")), nullptr);
    EXPECT_NE(filer->folderTree->FindNode(home.Path("Documents")), nullptr);

    // Expanding lists the real children and drops the placeholder.
    T::TreeNode* node = filer->folderTree->FindNode(home.Path("has-sub"));
    ASSERT_NE(node, nullptr);
    filer->folderTree->ExpandNode(node);
    Settle(*filer);
    EXPECT_TRUE(T::Testing::WaitUntil([&] {
        // Looked up again at each try: filling the folder changes its children, and a pointer
        // taken before might lead to a node that is gone.
        const T::TreeNode* now = filer->folderTree->FindNode(home.Path("has-sub"));
        return now && now->children.size() == 1 && now->children[0]->id == home.Path("has-sub/sub");
    }));
    node = filer->folderTree->FindNode(home.Path("has-sub"));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->children.size(), 1u);
    EXPECT_EQ(node->children[0]->id, home.Path("has-sub/sub"));
    // A folder filled when selected gets nothing for its hidden subfolders.
    filer->NavigateTo(home.Path("only-hidden"));
    Settle(*filer);
    // Selecting the folder makes the tree list it. Its two hidden subfolders must bring neither
    // nodes nor an expander.
    EXPECT_EQ(children("only-hidden"), 0);
    CloseFiler(filer);
}

TEST(FilerWindow, ContextMenuStatesAndPasteNaming)
{
    FilerHome home;
    const std::string target = home.Folder("target");
    // With a.txt and a (2).txt taken, the copy has to become "a (3).txt". Each file holds another
    // digit, so the content 3 shows that the source was copied and that neither old file was
    // written over.
    home.Touch("target/a.txt", "1");
    home.Touch("target/a (2).txt", "2");
    const std::string source = home.Touch("source/a.txt", "3");
    auto filer = OpenFiler(target);
    ASSERT_TRUE(filer);
    // False means a copy and true a cut, so after the paste the source must still be there.
    T::GetClipboard()->SetFiles({source}, false);

    // The computer's node is a heading and not a folder, so nothing can be done with it, although
    // the clipboard holds a file.
    ASSERT_TRUE(RightClickNode(*filer, filer->folderTree->FindNode("tfl-computer")));
    using Items = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(filer->treeContextMenu->ShownItems(),
              (Items{{"Copy", false}, {"Move to Trash", false}, {"Paste", false}, {"-", true}, {"Unpin", false}}));
    filer->treeContextMenu->CloseMenu();
    ASSERT_TRUE(RightClickNode(*filer, filer->folderTree->FindNode(home.Home())));
    // Home can be copied and pasted into but not thrown away: "Move to Trash" is off for this one
    // folder and on for the target below.
    EXPECT_EQ(filer->treeContextMenu->ShownItems(),
              (Items{{"Copy", true}, {"Move to Trash", false}, {"Paste", true}, {"-", true}, {"Unpin", false}}));
    filer->treeContextMenu->CloseMenu();

    ASSERT_TRUE(RightClickNode(*filer, filer->folderTree->FindNode(target)));
    EXPECT_EQ(filer->treeContextMenu->ShownItems(),
              (Items{{"Copy", true}, {"Move to Trash", true}, {"Paste", true}, {"-", true}, {"Unpin", false}}));
    ASSERT_TRUE(filer->treeContextMenu->ActivateItem({"Paste"}));
    ASSERT_TRUE(WaitForTasks(*filer)); // the paste runs as a task, then the tab reads its folder again
    const auto pasted = tavix_test::ReadFile(target + "/a (3).txt");
    ASSERT_TRUE(pasted) << "the paste made no a (3).txt";
    EXPECT_EQ(*pasted, "3");
    EXPECT_TRUE(Exists(source));
    EXPECT_GE(IndexOfName(*filer->activeFiler, "a (3).txt"), 0); // the tab showing it is refreshed
    const auto folders = filer->history.Paths(TavixFiler::FilerHistoryKind::Folder);
    ASSERT_FALSE(folders.empty());
    // A paste counts as a use of the folder, so the target now heads the folder history.
    EXPECT_EQ(folders.front(), target);

    // Copy from the menu puts the folder on the clipboard.
    ASSERT_TRUE(RightClickNode(*filer, filer->folderTree->FindNode(target)));
    ASSERT_TRUE(filer->treeContextMenu->ActivateItem({"Copy"}));
    std::vector<std::string> files;
    // Set to the opposite of what is expected, so the check below proves that GetFiles wrote it.
    bool cut = true;
    ASSERT_TRUE(T::GetClipboard()->GetFiles(files, cut));
    EXPECT_EQ(files, std::vector<std::string>{target});
    EXPECT_FALSE(cut);
    CloseFiler(filer);
}

TEST(FilerWindow, PasteKeepsLinksAndNeverPastesAFolderIntoItself)
{
    FilerHome home;
    const std::string photos = home.Folder("Photos");
    home.Touch("Photos/one.jpg", "x");
    home.Folder("Photos/child");
    const std::string outside = home.Touch("outside/secret.txt", "secret");
    fs::create_symlink(outside, photos + "/link-to-outside");
    fs::create_directory_symlink(photos + "/child", home.Path("shortcut")); // another way into the child
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    T::GetClipboard()->SetFiles({photos}, false);

    // The same child folder is named in three ways: by its path, through a link beside the source,
    // and with ".." in it. Comparing the texts of the paths would catch the first and miss the
    // second, so the real folders have to be compared.
    filer->PasteIntoFolder(photos + "/child");
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_EQ(StatusText(*filer), "Error: cannot paste a folder into itself: " + photos);
    filer->PasteIntoFolder(home.Path("shortcut"));
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_EQ(StatusText(*filer), "Error: cannot paste a folder into itself: " + photos);
    filer->PasteIntoFolder(photos + "/child/../child");
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_EQ(StatusText(*filer), "Error: cannot paste a folder into itself: " + photos);
    // Counts the entries of the child folder. A paste refused too late would have left the
    // beginning of a copy in it.
    EXPECT_EQ(std::distance(fs::directory_iterator(photos + "/child"), fs::directory_iterator()), 0);

    // Into its own parent it becomes "Photos (2)", with the link copied as a link.
    filer->PasteIntoFolder(home.Home());
    ASSERT_TRUE(WaitForTasks(*filer));
    const std::string copy = home.Path("Photos (2)");
    ASSERT_TRUE(fs::is_directory(copy));
    EXPECT_TRUE(fs::is_symlink(copy + "/link-to-outside"));
    // The copied link still names the outside file. Had it been followed, the copy would hold the
    // secret text as a file of its own.
    EXPECT_EQ(fs::read_symlink(copy + "/link-to-outside"), outside);
    EXPECT_EQ(*tavix_test::ReadFile(copy + "/one.jpg"), "x");

    // The path of a file and not of a folder: the paste is refused with a message and the file is
    // left alone.
    filer->PasteIntoFolder(home.Path("outside/secret.txt"));
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_EQ(StatusText(*filer), "Error: paste target is not a folder: " + home.Path("outside/secret.txt"));
    CloseFiler(filer);
}

TEST(FilerWindow, ACutIsRemovedOnlyAfterItsCopySucceeded)
{
    // A move across file systems copies first; /dev/shm is a file system of its own.
    struct stat shm {
    }, tmp{};
    FilerHome home;
    // Both stat calls come first because the comparison needs their device numbers. With the same
    // device the move would be a plain rename and the copying under test would never run, so the
    // test is skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home.Root().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    tavix_test::TempDir dummy; // a unique name on /dev/shm
    const std::string source = "/dev/shm/" + fs::path(dummy.Path()).filename().string() + "-cut";
    fs::create_directories(source);
    std::ofstream(source + "/a.txt") << "a";
    // A socket cannot be copied: the folder does not move, it stays whole, and
    // nothing of it is left at the target.
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A socket's address has a short room of fixed size for the path, and snprintf keeps to it and
    // ends it with a zero. Binding then makes the socket's file in the source folder.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/control.sock", source.c_str());
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string target = home.Folder("target");
    auto filer = OpenFiler(target);
    ASSERT_TRUE(filer);
    // True marks the files as cut, so a paste that succeeds has to remove the source.
    T::GetClipboard()->SetFiles({source}, true);
    filer->PasteIntoFolder(target);
    ASSERT_TRUE(WaitForTasks(*filer));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !filer->HasRunningTasks(); }, std::chrono::seconds(60)));
    // The message must tell the user that nothing was lost. Its middle part is enough, as the
    // reason around it may vary.
    EXPECT_NE(StatusText(*filer).find("stays where it was"), std::string::npos) << StatusText(*filer);
    EXPECT_TRUE(Exists(source + "/a.txt"));
    EXPECT_TRUE(Exists(source + "/control.sock"));
    const std::string copied = target + "/" + fs::path(source).filename().string();
    // The folder also holds a.txt, which can be copied. The whole target folder must still be
    // missing, so a part already copied is taken away again.
    EXPECT_FALSE(Exists(copied));
    ::close(socketFd);

    // Without the socket the same folder can be copied. The clipboard is filled again, so the
    // second paste does not depend on what the failed one left there.
    fs::remove(source + "/control.sock");
    T::GetClipboard()->SetFiles({source}, true);
    filer->PasteIntoFolder(target);
    ASSERT_TRUE(WaitForTasks(*filer));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !filer->HasRunningTasks(); }, std::chrono::seconds(60)));
    // Now the copy is complete and the source goes. The content is read at the target, because a
    // source removed without its copy would be a loss.
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(tavix_test::ReadFile(copied + "/a.txt").value_or(""), "a");
    std::error_code ec;
    // The source lies outside the test's own folder, so nothing else would clear it if the move
    // had failed. With the error code, a problem here does not throw.
    fs::remove_all(source, ec);
    CloseFiler(filer);
}

TEST(FilerWindow, DeleteFromTheTreeMovesTheFolderToTheTrash)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string doomed = home.Folder("work/doomed-folder");
    home.Touch("work/doomed-folder/inside.txt", "inside");
    home.Folder("work/doomed-folder/deeper");
    auto filer = OpenFiler(doomed);
    ASSERT_TRUE(filer);
    // Three tabs, three relations to the folder that will go: the first is inside it, the second
    // shows its parent and the third has nothing to do with it.
    filer->AddNewTab(work, true);
    WaitForListing(*filer);
    filer->AddNewTab(home.Path("Music"), true);
    WaitForListing(*filer);
    filer->tabContainer->SetActiveTab(0);
    filer->NavigateTo(doomed + "/deeper"); // fills the tree down to it
    Settle(*filer);
    // The node has to be in the tree now, or its absence after the delete would prove nothing.
    ASSERT_NE(filer->folderTree->FindNode(doomed), nullptr);

    // The key in the tree asks about the selected node's folder what the
    // menu asks about the node it was opened on; No keeps it.
    filer->folderTree->SelectNode(filer->folderTree->FindNode(doomed));
    Settle(*filer);
    // The key must go to the tree. In the list it would ask about the list's selection instead.
    gtk_widget_grab_focus(filer->folderTree->GetTreeWidget());
    tavix_test_ui::PressKeyNamed("Delete");
    ASSERT_EQ(WaitForQuestions(), (std::vector<std::string>{"Delete: Move \"doomed-folder\" to the trash?"}));
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::No));
    Settle(*filer);
    ASSERT_TRUE(Exists(doomed));
    // Selecting the node above also takes a tab to that folder. The first tab is sent down again,
    // so that it stands inside the folder when the folder goes.
    filer->tabContainer->SetActiveTab(0);
    filer->NavigateTo(doomed + "/deeper");
    Settle(*filer);

    ASSERT_TRUE(RightClickNode(*filer, filer->folderTree->FindNode(doomed)));
    ASSERT_TRUE(filer->treeContextMenu->ActivateItem({"Move to Trash"}));
    ASSERT_EQ(OpenQuestions(), (std::vector<std::string>{"Delete: Move \"doomed-folder\" to the trash?"}));
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::Yes));
    ASSERT_TRUE(WaitForTasks(*filer));
    Settle(*filer);
    EXPECT_FALSE(Exists(doomed));
    EXPECT_EQ(*tavix_test::ReadFile(TrashFolder() + "/files/doomed-folder/inside.txt"), "inside");
    // The record beside the trashed data, which holds where it came from. Without it the folder
    // could not be put back.
    EXPECT_TRUE(Exists(TrashFolder() + "/info/doomed-folder.trashinfo"));
    EXPECT_EQ(filer->folderTree->FindNode(doomed), nullptr);
    // The set of folders already read must forget the deleted one and those below it. Otherwise a
    // new folder with the same path would be taken for one that is filled already.
    EXPECT_EQ(filer->loadedTreeNodes.count(doomed), 0u);
    EXPECT_EQ(filer->loadedTreeNodes.count(doomed + "/deeper"), 0u);
    EXPECT_EQ(filer->tabStates[0]->filer->GetCurrentPath(), work); // the tab inside moved up
    EXPECT_EQ(IndexOfName(*filer->tabStates[1]->filer, "doomed-folder"), -1); // the parent's tab refreshed
    EXPECT_EQ(filer->tabStates[2]->filer->GetCurrentPath(), home.Path("Music"));
    CloseFiler(filer);
}

TEST(FilerWindow, APinnedFolderOffersUnpinAndNamesItsWholePathOnDelete)
{
    FilerHome home;
    const std::string pinned = home.Folder("deep/place/Pinned Stuff");
    auto filer = OpenFiler(pinned);
    ASSERT_TRUE(filer);
    // Nothing is selected, so the folder shown is the one that gets pinned.
    filer->PinTargetsToTree();
    Settle(*filer);
    T::TreeNode* pin = filer->folderTree->FindNode("tfl-pin:" + pinned);
    ASSERT_NE(pin, nullptr);

    ASSERT_TRUE(RightClickNode(*filer, pin));
    using Items = std::vector<std::pair<std::string, bool>>;
    // A pin offers Unpin and no Paste, the reverse of the folder's own node, where Paste is on and
    // Unpin off.
    EXPECT_EQ(filer->treeContextMenu->ShownItems(),
              (Items{{"Copy", true}, {"Move to Trash", true}, {"Paste", false}, {"-", true}, {"Unpin", true}}));
    ASSERT_TRUE(filer->treeContextMenu->ActivateItem({"Move to Trash"}));
    // The pin stands apart from its parent folder, so its name alone would not tell which folder
    // is meant. The whole path is named, where the folder's own node gives just the name.
    EXPECT_EQ(OpenQuestions(), (std::vector<std::string>{"Delete: Move \"" + pinned + "\" to the trash?"}));
    T::Testing::AnswerMessageBox(0, T::DialogResult::No);
    Settle(*filer);
    EXPECT_TRUE(fs::is_directory(pinned));

    // The node is looked up again and "pin" is not used a second time, as the tree may have made
    // its nodes anew since then.
    ASSERT_TRUE(RightClickNode(*filer, filer->folderTree->FindNode("tfl-pin:" + pinned)));
    ASSERT_TRUE(filer->treeContextMenu->ActivateItem({"Unpin"}));
    Settle(*filer);
    EXPECT_EQ(filer->folderTree->FindNode("tfl-pin:" + pinned), nullptr);
    EXPECT_TRUE(filer->favorites.lists[3].empty());
    // Unpinning takes away the entry in the tree; the folder on the disk stays.
    EXPECT_TRUE(fs::is_directory(pinned));
    CloseFiler(filer);
}

} // namespace

// ----- stores, questions and navigation that keep the user's data

namespace {

// A real click on entry `name` of the list, then the Delete key.
void PressDeleteOn(TavixFiler::TavixFilerWindow& filer, T::TavixCanvasFilerWidget& list, const std::string& name)
{
    // The index is looked up by name at each call, since an earlier removal shifts the entries. A
    // failed assertion here leaves this helper alone, and the test then stops at the question it
    // waits for.
    const int index = IndexOfName(list, name);
    ASSERT_GE(index, 0) << name;
    list.EnsureSelectionVisible();
    Settle(filer);
    const auto rect = list.GetEntryRect(index);
    browse_test::Click(list, rect.x + rect.width / 2, rect.y + rect.height / 2);
    // The click is handled later, so the key waits until this one entry is the whole selection.
    // Otherwise the question could name another entry.
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        const auto selected = list.GetSelectedEntries();
        return selected.size() == 1 && selected[0].name == name;
    }));
    // The key goes to the list (an answered question may have left the
    // keyboard focus nowhere: no window manager gives it back).
    gtk_widget_grab_focus(list.GetViewWidget());
    T::Testing::PressKey(*filer.window, GDK_KEY_Delete);
}

} // namespace

// The same steps run for the history and for the favourites, each time in a fresh home. Delete in
// these views means taking an entry off the list, never moving its file.
TEST(FilerWindow, DeleteInTheHistoryAndFavouritesViewsAsksAndRemovesOnlyTheEntry)
{
    for (const bool inHistory : {true, false}) {
        FilerHome home;
        const std::string work = home.Folder("work");
        const std::string gone = home.Touch("work/leave-the-list.txt", "keep me");
        const std::string stays = home.Touch("work/stays.txt", "me too");
        auto filer = OpenFiler(work);
        ASSERT_TRUE(filer);
        for (const std::string& path : {stays, gone}) {
            T::FilerEntry entry;
            ASSERT_TRUE(T::MakeFilerEntry(path, entry));
            if (inHistory)
                filer->RecordEntryInHistory(entry);
            else
                filer->favorites.lists[0].push_back({path, 1});
        }
        // The favourites were put straight into the list, past the menu that would store them, so
        // they are saved by hand. The history round saves an empty list here, which does no harm.
        ASSERT_TRUE(filer->favorites.Save());
        T::Testing::Click(inHistory ? *filer->historyButton : *filer->favoritesButton);
        Settle(*filer);
        // Index 0 is the list of files in both views, and the two entries are plain files.
        T::TavixCanvasFilerWidget& list = inHistory ? *filer->historyFilers[0] : *filer->favoritesFilers[0];
        ASSERT_EQ(list.GetEntries().size(), 2u);
        const std::string listName = inHistory ? "the history" : "the favorites";

        // Asked first, naming the entry; No changes nothing.
        PressDeleteOn(*filer, list, "leave-the-list.txt");
        // The question names the whole path and says what stays, so it cannot be taken for the one
        // that moves a file to the trash.
        ASSERT_EQ(WaitForQuestions(),
                  (std::vector<std::string>{"Remove: Remove \"" + gone + "\" from " + listName +
                                            "? The file itself stays."}));
        ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::No));
        Settle(*filer);
        EXPECT_EQ(list.GetEntries().size(), 2u);

        PressDeleteOn(*filer, list, "leave-the-list.txt");
        ASSERT_EQ(WaitForQuestions().size(), 1u);
        ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::Yes));
        Settle(*filer);
        ASSERT_EQ(list.GetEntries().size(), 1u);
        EXPECT_EQ(list.GetEntries()[0].path, stays);
        EXPECT_TRUE(Exists(gone)) << "the file itself stays";
        // Checked beside the file itself, so that a move to the trash is told apart from a removal
        // from the list.
        EXPECT_FALSE(Exists(TrashFolder() + "/files/leave-the-list.txt"));
        const std::string file = *tavix_test::ReadFile(
            home.Path(inHistory ? ".config/TavixFiler/history.txt" : ".config/TavixFiler/favorites.txt"));
        // The change has to reach the stored file too, with the other entry kept in it, or the
        // removed one would return at the next start.
        EXPECT_EQ(file.find(gone), std::string::npos) << file;
        EXPECT_NE(file.find(stays), std::string::npos) << file;
        CloseFiler(filer);
    }
}

TEST(FilerWindow, MoveToTrashInAViewAsksNamingTheWholePath)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string doomed = home.Touch("work/deep/doomed.txt", "x");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    T::FilerEntry entry;
    ASSERT_TRUE(T::MakeFilerEntry(doomed, entry));
    filer->RecordEntryInHistory(entry);
    T::Testing::Click(*filer->historyButton);
    Settle(*filer);
    T::TavixCanvasFilerWidget& list = *filer->historyFilers[0];
    ASSERT_EQ(list.GetEntries().size(), 1u);
    list.SelectIndex(0);
    // The view's own context menu, whose "Move to Trash" does move the file, unlike the Delete key
    // in the same view.
    ASSERT_TRUE(list.OpenContextMenu(0));
    GtkWidget* item = nullptr;
    // The menu's items appear a little later. The assignment inside the condition keeps the item
    // that ended the wait.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return (item = PopupItem("Move to Trash")) != nullptr; }));
    browse_test::ClickMenuItem(item);
    // The view mixes files from many folders, so the question names the whole path where the
    // folder's own list gives just the name.
    ASSERT_EQ(WaitForQuestions(), (std::vector<std::string>{"Delete: Move \"" + doomed + "\" to the trash?"}));
    EXPECT_TRUE(Exists(doomed)) << "nothing goes before the answer";
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::Yes));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !Exists(doomed); }));
    Settle(*filer);
    EXPECT_TRUE(Exists(TrashFolder() + "/files/doomed.txt"));
    // The history reads itself again after the move, in the background.
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return list.GetEntries().empty(); }))
        << list.GetEntries().size() << " entries";
    CloseFiler(filer);
}

TEST(FilerWindow, DeleteInSearchResultsAsksNamingEveryPath)
{
    FilerHome home;
    const std::string docs = home.Path("Documents");
    const std::string first = home.Touch("Documents/a/report-1.txt");
    const std::string second = home.Touch("Documents/b/report-2.txt");
    auto filer = OpenFiler(docs);
    ASSERT_TRUE(filer);
    // The two matches lie in different folders, so their names alone would not say what is about
    // to go.
    filer->RunSearch("report");
    ASSERT_TRUE(WaitForTasks(*filer));
    Settle(*filer);
    ASSERT_EQ(filer->activeFiler->GetEntries().size(), 2u);
    SelectNames(*filer->activeFiler, {"report-1.txt", "report-2.txt"});
    gtk_widget_grab_focus(filer->activeFiler->GetViewWidget());
    T::Testing::PressKey(*filer->window, GDK_KEY_Delete);
    const std::vector<std::string> questions = WaitForQuestions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].rfind("Delete: Move 2 items to the trash?", 0), 0u) << questions[0];
    // The line break in front is part of the check: each path stands on a line of its own below
    // the count. Their order is left open.
    EXPECT_NE(questions[0].find("\n" + first), std::string::npos) << questions[0];
    EXPECT_NE(questions[0].find("\n" + second), std::string::npos) << questions[0];
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::No));
    Settle(*filer);
    EXPECT_TRUE(Exists(first));
    EXPECT_TRUE(Exists(second));
    CloseFiler(filer);
}

TEST(FilerWindow, ARelativeStartFolderIsPinnedAsAnAbsolutePath)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string before = fs::current_path().string();
    // The folder and PWD are both set, as a shell would do it, so "work" means the same whichever
    // of the two the program goes by.
    ASSERT_EQ(::chdir(home.Home().c_str()), 0);
    tavix_test::ScopedEnv pwd("PWD", home.Home());
    auto filer = OpenFiler("work");
    // Changed back before the assertion on the window, so that a failure there does not leave the
    // process in a folder that is deleted with the test.
    ASSERT_EQ(::chdir(before.c_str()), 0); // started elsewhere, the pin must still hold
    ASSERT_TRUE(filer);
    EXPECT_EQ(ActivePath(*filer), work);
    // Up needs a parent, which the bare text "work" does not have. The button being on shows that
    // the path was made absolute at the start.
    EXPECT_FALSE(filer->upButton->disabled);
    filer->PinTargetsToTree();
    // What is kept must be the whole path. A stored "work" would mean another folder as soon as
    // the program is started elsewhere, as the process is by now.
    ASSERT_EQ(filer->favorites.lists[3].size(), 1u);
    EXPECT_EQ(filer->favorites.lists[3][0].path, work);
    Settle(*filer); // written on a worker
    const std::string file = *tavix_test::ReadFile(home.Path(".config/TavixFiler/favorites.txt"));
    EXPECT_NE(file.find("\t" + work + "\n"), std::string::npos) << file;
    EXPECT_EQ(filer->history.Paths(TavixFiler::FilerHistoryKind::Folder), std::vector<std::string>{})
        << "nothing relative was recorded";
    CloseFiler(filer);
}

TEST(FilerWindow, BackOntoAVanishedFolderLeavesTheHistoryInStep)
{
    FilerHome home;
    const std::string a = home.Folder("A"), b = home.Folder("B"), c = home.Folder("C"), d = home.Folder("D");
    auto filer = OpenFiler(a);
    ASSERT_TRUE(filer);
    filer->NavigateTo(b);
    WaitForListing(*filer);
    filer->NavigateTo(c);
    Settle(*filer);
    // The middle folder of a, b, c goes while c is shown, so the window learns of it only on the
    // way back.
    ASSERT_EQ(::rmdir(b.c_str()), 0);

    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*filer->backButton));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return StatusText(*filer).rfind("Error: ", 0) == 0; }));
    Settle(*filer);
    const TavixFiler::FilerTabState& tab = *filer->tabStates[0];
    EXPECT_EQ(StatusText(*filer), "Error: cannot go back to \"" + b + "\": the folder no longer exists");
    EXPECT_EQ(ActivePath(*filer), c);
    // The position is still 2, on c. Back is on because b and a stand before it, and Forward is
    // off because c is the last one.
    EXPECT_EQ(tab.historyIndex, 2u);
    EXPECT_TRUE(filer->forwardButton->disabled);
    EXPECT_FALSE(filer->backButton->disabled);

    // The next folder opened cuts nothing that was valid.
    filer->NavigateTo(d);
    Settle(*filer);
    // Had the position slipped to 1 with the failed step, opening d would have cut c away and left
    // {a, b, d}. The vanished b stays in the list.
    EXPECT_EQ(tab.pathHistory, (std::vector<std::string>{a, b, c, d}));
    EXPECT_EQ(tab.historyIndex, 3u);
    CloseFiler(filer);
}

TEST(FilerWindow, AfterASearchTheFolderComesBackAndTheHistoryStays)
{
    FilerHome home;
    const std::string docs = home.Path("Documents");
    const std::string sub = home.Folder("Documents/sub");
    home.Touch("Documents/sub/match.txt");
    auto filer = OpenFiler(docs);
    ASSERT_TRUE(filer);
    filer->NavigateTo(sub);
    WaitForListing(*filer);
    filer->NavigateBack();
    Settle(*filer);
    const TavixFiler::FilerTabState& tab = *filer->tabStates[0];
    const std::vector<std::string> history{docs, sub};
    ASSERT_EQ(tab.pathHistory, history);
    // The start for all that follows: docs is shown and sub lies ahead, so a visit recorded by
    // mistake would cut sub off and turn Forward off.
    ASSERT_EQ(tab.historyIndex, 0u);

    // A click on the searched folder's node in the tree.
    filer->RunSearch("match");
    ASSERT_TRUE(WaitForTasks(*filer));
    Settle(*filer);
    ASSERT_TRUE(filer->activeFiler->IsShowingFileList());
    T::TreeNode* node = filer->folderTree->FindNode(docs);
    ASSERT_NE(node, nullptr);
    filer->folderTree->ScrollToNode(node);
    Settle(*filer);
    const auto rect = filer->folderTree->GetNodeRect(node);
    ASSERT_GT(rect.width, 0);
    // Two thirds along the row, clear of the expander at its beginning, so the click selects the
    // node and does not open or close it.
    browse_test::Click(*filer->folderTree, rect.x + rect.width * 2 / 3, rect.y + rect.height / 2);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !filer->activeFiler->IsShowingFileList(); }));
    EXPECT_EQ(ActivePath(*filer), docs);
    // docs was the tab's folder all through the search, so returning to it is no new visit.
    // Recorded as one, it would have replaced sub in the list.
    EXPECT_EQ(tab.pathHistory, history);
    EXPECT_FALSE(filer->forwardButton->disabled);

    // The breadcrumb's own folder does the same; so does clearing the search.
    filer->RunSearch("match");
    filer->NavigateTo(docs); // what the breadcrumb's last part calls
    WaitForListing(*filer);
    EXPECT_FALSE(filer->activeFiler->IsShowingFileList());
    filer->RunSearch("match");
    // Cleared at once, while the search may still be running: results that come late must not
    // bring the result list back.
    filer->RunSearch("");
    Settle(*filer);
    EXPECT_FALSE(filer->activeFiler->IsShowingFileList());
    EXPECT_EQ(tab.pathHistory, history);
    EXPECT_EQ(tab.historyIndex, 0u);
    CloseFiler(filer);
}

TEST(FilerWindow, AFailedPinSaveIsReported)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    // favorites.txt cannot be replaced: a folder stands in its place.
    fs::create_directories(home.Path(".config/TavixFiler/favorites.txt/blocked"));
    filer->PinTargetsToTree();
    Settle(*filer);
    // The reason after the colon comes from the system, so the beginning alone is compared.
    EXPECT_EQ(StatusText(*filer).rfind("Error: cannot save the favorites: ", 0), 0u) << StatusText(*filer);
    // The pin stays for this session.
    EXPECT_NE(filer->folderTree->FindNode("tfl-pin:" + work), nullptr);

    // A name that cannot stand in the file is refused with a word, not lost silently.
    fs::remove_all(home.Path(".config/TavixFiler/favorites.txt"));
    // The favourites file has one entry to a line. A path with a line break in it would be read
    // back as two lines, neither of them the folder.
    const std::string odd = home.Folder("odd\nname");
    filer->NavigateTo(odd);
    Settle(*filer);
    filer->menuBar->ActivateItem({"Pin", "Favorites"});
    Settle(*filer);
    EXPECT_NE(StatusText(*filer).find("line break"), std::string::npos) << StatusText(*filer);
    // List 1 holds folders. The refused pin must not stay for the session either, unlike the one
    // whose saving failed above.
    EXPECT_TRUE(filer->favorites.lists[1].empty());
    CloseFiler(filer);
}

namespace {

// The inodes an inotify descriptor of this process watches, as the kernel
// lists them ("inotify wd:1 ino:1a2b ...").
std::set<ino_t> WatchedInodes(int fd)
{
    std::set<ino_t> inodes;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
        // Lines of other kinds give npos and are passed over. rfind at position 0 is the test for
        // the beginning of the line.
        const std::size_t at = line.rfind("inotify ", 0) == 0 ? line.find(" ino:") : std::string::npos;
        if (at != std::string::npos)
            inodes.insert(static_cast<ino_t>(std::stoull(line.substr(at + 5), nullptr, 16)));
    }
    // " ino:" is five characters long, hence the step past it, and the number is hexadecimal and
    // ends at the next space. From "inotify wd:1 ino:1a2b ..." the set gets 6699.
    return inodes;
}

} // namespace

TEST(FilerWindow, TheTreeFollowsNewAndRemovedFolders)
{
    FilerHome home;
    const std::string docs = home.Path("Documents");
    const std::string leaf = home.Folder("Documents/leaf");
    home.Folder("Documents/old");
    auto filer = OpenFiler(leaf);
    ASSERT_TRUE(filer);
    ASSERT_TRUE(WaitForProbe(*filer));
    const T::TreeNode* leafNode = filer->folderTree->FindNode(leaf);
    ASSERT_NE(leafNode, nullptr);
    // The folder is empty, so it has no expander yet, and the one found below must come from the
    // new folder.
    EXPECT_TRUE(leafNode->children.empty());

    // "New folder" in the folder of a tree node gives that node its expander.
    T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-new-folder"));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return Exists(leaf + "/New folder"); })); // made on a worker
    ASSERT_TRUE(WaitForListing(*filer)); // the list reads its folder again
    ASSERT_TRUE(WaitForProbe(*filer));
    EXPECT_NE(filer->folderTree->FindNode(leaf + "\n#placeholder"), nullptr);

    // In a folder whose node lists its children, a new folder shows at its
    // place among them, and a removed one goes.
    filer->NavigateTo(docs);
    Settle(*filer);
    T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-new-folder"));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return Exists(docs + "/New folder"); }));
    Settle(*filer);
    auto childNames = [&] {
        // The parent's node is looked up at each call, as the tree changes between the calls. The
        // texts are collected in the order in which they are shown.
        std::vector<std::string> names;
        for (const auto& child : filer->folderTree->FindNode(docs)->children)
            names.push_back(child->data.text);
        return names;
    };
    // Sorted without regard to case: "leaf", "New folder", "old". By character codes the capital N
    // would come first.
    EXPECT_EQ(childNames(), (std::vector<std::string>{"leaf", "New folder", "old"}));
    SelectNames(*filer->activeFiler, {"old"});
    filer->activeFiler->DeleteSelection(false);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return childNames().size() == 2; }));
    EXPECT_EQ(childNames(), (std::vector<std::string>{"leaf", "New folder"}));

    // Renamed (here by another program, then the list refreshed): the node
    // moves to its new name's place.
    fs::rename(leaf, docs + "/zz-leaf");
    filer->activeFiler->Refresh();
    Settle(*filer);
    // From here on nothing refreshes the window: the node moved because the list was read again.
    // The old path must be gone from the tree, not just renamed in its text.
    EXPECT_EQ(childNames(), (std::vector<std::string>{"New folder", "zz-leaf"}));
    EXPECT_EQ(filer->folderTree->FindNode(leaf), nullptr);

    // Made and removed by another program, with nothing refreshed here.
    fs::create_directory(docs + "/made-elsewhere");
    // The tree has to hear of this from its own watch on the folder, since the test neither
    // refreshes nor navigates.
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return childNames().size() == 3; }));
    EXPECT_EQ(childNames(), (std::vector<std::string>{"made-elsewhere", "New folder", "zz-leaf"}));
    fs::remove(docs + "/made-elsewhere");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return childNames().size() == 2; }));
    fs::rename(docs + "/zz-leaf", docs + "/aa-leaf");
    // The rename is seen as one name gone and one come. The whole list is waited for, because the
    // number of children is 2 before and after and would prove nothing.
    EXPECT_TRUE(T::Testing::WaitUntil([&] {
        return childNames() == std::vector<std::string>{"aa-leaf", "New folder"};
    }));
    EXPECT_EQ(filer->folderTree->FindNode(docs + "/zz-leaf"), nullptr);

    // A filled folder moved out of the tree by another program: the kernel
    // keeps a moved folder's watch, the tree removes it with the node.
    const std::string moved = docs + "/aa-leaf";
    ASSERT_TRUE(WaitForProbe(*filer));
    // This is the folder once called leaf, and "New folder" was made in it at the beginning. Hence
    // the expander, and hence the child waited for below.
    ASSERT_NE(filer->folderTree->FindNode(moved + "\n#placeholder"), nullptr);
    filer->folderTree->ExpandNode(filer->folderTree->FindNode(moved));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->folderTree->FindNode(moved + "/New folder") != nullptr; }));
    struct stat st { };
    // The inode is read before the move. A rename within one file system keeps it, so the same
    // number can be looked for among the watches afterwards.
    ASSERT_EQ(::stat(moved.c_str(), &st), 0);
    ASSERT_NE(filer->TreeWatches(), nullptr);
    const int fd = filer->TreeWatches()->Descriptor();
    // Has to hold first: if the folder had never been watched, finding no watch after the move
    // would mean nothing.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return WatchedInodes(fd).count(st.st_ino) != 0; }))
        << "the filled folder is not watched";
    fs::rename(moved, home.Path("moved-away"));
    // Both are asked for: the node can go while the kernel still follows the folder at its new
    // place, which would keep sending events for a path outside the tree.
    EXPECT_TRUE(T::Testing::WaitUntil([&] {
        return filer->folderTree->FindNode(moved) == nullptr && WatchedInodes(fd).count(st.st_ino) == 0;
    })) << "the moved folder's watch stayed";
    CloseFiler(filer);
}

// A probe answer that gives a node its expander repaints that row, not the
// whole folder tree (GTK draws the rows its model changed).
TEST(FilerWindow, AProbeAnswerRepaintsItsRowNotTheTree)
{
    FilerHome home;
    // Four folders are four tries, as each folder can get its first expander just once.
    const std::vector<std::string> listed = {"Documents/a", "Documents/b", "Documents/c", "Documents/leaf"};
    for (const std::string& name : listed)
        home.Folder(name);
    auto filer = OpenFiler(home.Path("Documents/leaf"));
    ASSERT_TRUE(filer);
    ASSERT_TRUE(WaitForProbe(*filer));
    Settle(*filer);
    GtkWidget* view = filer->folderTree->GetTreeWidget();
    ASSERT_TRUE(view && gtk_widget_get_mapped(view));
    const int treeHeight = gtk_widget_get_allocated_height(view);
    // The tree must be much taller than a row, or half its height could not tell a single row from
    // the whole tree.
    ASSERT_GT(treeHeight, 100);
    struct Drawn {
        int count = 0;
        double tallest = 0; // of the areas drawn
    } drawn;
    // The plus sign turns the lambda into a plain function pointer, which a GTK signal needs. That
    // is why it captures nothing and gets its counter through the data pointer.
    const auto count = +[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
        auto* d = static_cast<Drawn*>(data);
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // The clip's extent is the part that is to be drawn again, and its height tells a row from
        // the whole view.
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        ++d->count;
        d->tallest = std::max(d->tallest, y2 - y1);
        // FALSE lets the tree's own drawing go on after this look at it.
        return FALSE;
    };
    const gulong handler = g_signal_connect(view, "draw", G_CALLBACK(count), &drawn);

    // A folder gets a subfolder outside the program: its node, listed but
    // never expanded, is probed again and gets its expander. The display may
    // expose or refocus the window meanwhile, which draws all of it; the
    // program's own repaint is the row every time, so one of a few folders
    // drawing only its row shows it.
    std::vector<double> tallest;
    for (const std::string& name : listed) {
        // What the window still has to draw is drawn before the change.
        gdk_display_sync(gtk_widget_get_display(view));
        T::Testing::ProcessEvents();
        // A full drawing is asked for and waited for, so that what was still pending is done with.
        // The counter is cleared after it and the next drawing counted belongs to the change.
        gtk_widget_queue_draw(view);
        const int before = drawn.count;
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return drawn.count > before; })) << "the tree is not drawn";
        T::Testing::ProcessEvents();
        drawn = {};

        const std::string folder = home.Path(name);
        ASSERT_TRUE(fs::create_directory(folder + "/sub"));
        // Asks the tree to look at this folder again, so the moment of the change is known and the
        // test does not depend on when a watch reports it.
        filer->RefreshTreeFolder(folder);
        ASSERT_TRUE(WaitForProbe(*filer));
        ASSERT_NE(filer->folderTree->FindNode(folder + "\n#placeholder"), nullptr) << name;
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return drawn.count > 0; })) << "the new expander was not drawn";
        T::Testing::ProcessEvents();
        tallest.push_back(drawn.tallest);
        // One try with a small area is enough. In a tree 600 high, a row of 24 is below 300 and
        // ends the loop; a full drawing of 600 goes on to the next folder.
        if (drawn.tallest < treeHeight / 2.0)
            break;
    }
    // The smallest of the tries decides, so a full drawing caused by the display in one of them
    // does not fail the test.
    EXPECT_LT(*std::min_element(tallest.begin(), tallest.end()), treeHeight / 2.0)
        << "the whole tree was drawn again, " << tallest.size() << " times";
    // The handler writes to a local variable of this test, and closing the window may draw again,
    // so it is taken off first.
    g_signal_handler_disconnect(view, handler);
    CloseFiler(filer);
}

TEST(FilerWindow, AFileWithoutADefaultApplicationOffersOpenWith)
{
    // The look-up hands over a reference, which is given back before the test is skipped. With a
    // default application the file would simply be opened and no chooser would come.
    if (GAppInfo* app = g_app_info_get_default_for_type("application/octet-stream", FALSE)) {
        g_object_unref(app);
        GTEST_SKIP() << "this machine has a default application for any file";
    }
    FilerHome home;
    const std::string work = home.Folder("work");
    // The length is given because there is a zero among the bytes, at which a plain C string would
    // end.
    home.Touch("work/blob.tavixdata", std::string("\x01\x02\x03\xff\xfe\x00\x10", 7));
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    ASSERT_TRUE(filer->activeFiler->OpenEntry(IndexOfName(*filer->activeFiler, "blob.tavixdata")));
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        // The list of windows is the caller's to free, the windows in it are not. It is fetched
        // anew at each look, since the chooser appears only after the file's type has been read.
        GList* tops = gtk_window_list_toplevels();
        for (GList* t = tops; t; t = t->next)
            if (GTK_IS_APP_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
                chooser = GTK_WIDGET(t->data);
        g_list_free(tops);
        return chooser != nullptr;
    }));
    // Tied to the file manager's window, so the window manager keeps the chooser above it.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(filer->window->GetGtkWindow()));
    EXPECT_NE(std::string(gtk_app_chooser_dialog_get_heading(GTK_APP_CHOOSER_DIALOG(chooser))).find("blob.tavixdata"),
              std::string::npos);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    Settle(*filer);
    // Closing the chooser without a choice is the user's decision and must not be reported as a
    // failure.
    EXPECT_EQ(StatusText(*filer).rfind("Error: ", 0), std::string::npos) << StatusText(*filer);
    CloseFiler(filer);
}

// The sort dropdown and the sort-direction button show how the active list
// sorts: the button's icon turns with the direction, and both follow a tab
// switch to a list sorted otherwise.
TEST(FilerWindow, SortControlsShowTheActiveListsOrder)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    home.Touch("work/a.txt", "a");
    home.Touch("work/b.txt", "bb");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    auto button =
        std::dynamic_pointer_cast<T::TavixCanvasButton>(T::Testing::FindElement(*filer->window, "tfl-sort-order"));
    ASSERT_NE(button, nullptr);
    // Kept as the mark for "ascending" and compared again after the tab switches, so the icon for
    // "descending" need not be named here.
    const std::string ascendingIcon = button->GetIcon();
    EXPECT_NE(ascendingIcon.find("sort-alpha-down.svg"), std::string::npos);

    T::Testing::Click(*button);
    Settle(*filer);
    EXPECT_FALSE(filer->activeFiler->GetSortAscending());
    EXPECT_NE(button->GetIcon(), ascendingIcon);
    // The icon is a path to a file. One that differs but does not exist would leave the button
    // without a picture.
    EXPECT_TRUE(Exists(button->GetIcon())) << button->GetIcon();
    // The list has to turn round together with the icon: descending by name puts b.txt first.
    EXPECT_EQ(filer->activeFiler->GetEntries().front().name, "b.txt");

    filer->sortDropdown->SetSelectedIndex(1, true); // Size, keeping the direction
    Settle(*filer);
    // The choice of a field leaves the direction as the button set it. A reset to ascending would
    // fail the next line.
    EXPECT_EQ(filer->activeFiler->GetSortField(), T::FilerSortField::Size);
    EXPECT_FALSE(filer->activeFiler->GetSortAscending());

    // A new tab sorts by name, ascending: the controls follow it, and back.
    ASSERT_TRUE(T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-new-tab")));
    Settle(*filer);
    EXPECT_EQ(filer->sortDropdown->GetSelectedText(), "Name");
    EXPECT_EQ(button->GetIcon(), ascendingIcon);
    filer->tabContainer->SetActiveTab(0);
    Settle(*filer);
    // The order belongs to each tab's list, and the controls are set from it at a switch.
    // Following the list must not sort it again or change its direction.
    EXPECT_EQ(filer->sortDropdown->GetSelectedText(), "Size");
    EXPECT_NE(button->GetIcon(), ascendingIcon);
    CloseFiler(filer);
}

// What the process writes to its standard error while the object lives
// (GTK's structured messages go there, past GLib's log handlers).
class StandardErrorKept {
public:
    StandardErrorKept() : file_(std::tmpfile())
    {
        // What is still in the buffer belongs to the time before and goes to the real standard
        // error first.
        std::fflush(stderr);
        // A second descriptor for the real output, the one way back to it after the redirection.
        // If there is no temporary file, nothing is redirected and the messages go out as usual.
        saved_ = ::dup(STDERR_FILENO);
        if (file_)
            ::dup2(::fileno(file_), STDERR_FILENO);
    }
    // Also reached when an assertion leaves the test early, so the output of the tests after it is
    // not swallowed.
    ~StandardErrorKept() { Restore(); }
    // A copy would put back and close the same descriptor and the same file a second time.
    StandardErrorKept(const StandardErrorKept&) = delete;
    StandardErrorKept& operator=(const StandardErrorKept&) = delete;
    // Ends the keeping; what was written meanwhile (also passed on).
    std::string Restore()
    {
        std::string kept;
        // Works once: saved_ is -1 afterwards, so the destructor's call after an explicit one does
        // nothing, and a second call returns an empty text.
        if (saved_ >= 0) {
            // The buffered rest must go into the file while the descriptor still leads there.
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
            if (file_) {
                // The redirected descriptor shares its position with this file, so after the
                // writing it stands at the end and reading has to begin at the start.
                std::rewind(file_);
                char buffer[4096];
                for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
                    kept.append(buffer, n);
                std::fclose(file_);
                file_ = nullptr;
            }
            // Written after the real output is back, so the messages are held up but not lost from
            // the test's log.
            std::fputs(kept.c_str(), stderr);
        }
        return kept;
    }

private:
    // Null if no temporary file could be made, and again once Restore has closed it.
    std::FILE* file_;
    // The descriptor of the real standard error, or -1 when there is nothing to put back.
    int saved_ = -1;
};

// A folder whose name holds a line break: its tab's title stays on one line,
// the break shown as its symbol, and the strip is laid out without a
// critical message (a second line spilled out of it).
TEST(FilerWindow, AFolderNameWithALineBreakKeepsItsTabOnOneLine)
{
    FilerHome home;
    const std::string odd = home.Folder("two\nlines\tand a tab");
    home.Touch("two\nlines\tand a tab/inside.txt");
    // Both collectors are set up before the window opens, so messages from its first layout are
    // caught as well.
    tavix_test_ui::LoggedCriticals logged;
    StandardErrorKept standardError;
    auto filer = OpenFiler(odd);
    ASSERT_TRUE(filer);
    ASSERT_EQ(ActivePath(*filer), odd);
    Settle(*filer);
    // A second tab beside it, with an ordinary name.
    filer->AddNewTab(home.Home(), false);
    Settle(*filer);
    // Does the pending layout now, with both tabs on the strip. It is this layout that would print
    // the message looked for below.
    gtk_container_check_resize(GTK_CONTAINER(filer->window->GetGtkWindow()));
    Settle(*filer);
    const std::string tree =
        tavix_test_ui::DescribeAccessibles(gtk_widget_get_accessible(filer->window->GetGtkWindow()), 14);
    // The bytes are the UTF-8 form of the signs for a line feed (U+240A) and a tab (U+2409). The
    // literal is split before "and" because a hexadecimal escape takes in each hexadecimal digit
    // after it, and "a" is one.
    EXPECT_NE(tree.find("'two\xE2\x90\x8Alines\xE2\x90\x89"
                        "and a tab'"),
              std::string::npos)
        << tree;
    // The real break must not be there as well, which would put the title on two lines for a
    // screen reader.
    EXPECT_EQ(tree.find("page tab 'two\n"), std::string::npos) << tree;
    EXPECT_TRUE(fs::exists(browse_test::Screenshot(*filer->window, "filer_tab_line_break")));
    // Closed before the messages are looked at, so those printed while the window is taken down
    // count too.
    CloseFiler(filer);
    EXPECT_TRUE(logged.Lines().empty()) << tavix_test_ui::JoinLines(logged.Lines());
    const std::string written = standardError.Restore();
    EXPECT_EQ(written.find("CRITICAL"), std::string::npos) << written;
}

// The same folder in the folder tree, the details list and the location bar:
// each is one line, the break shown as its symbol, while the node, the
// rename's editor and opening the folder keep the real name.
TEST(FilerWindow, AFolderNameWithALineBreakKeepsItsRowsOnOneLine)
{
    FilerHome home;
    const std::string odd = home.Folder("two\nlines");
    const std::string plain = home.Folder("plain");
    tavix_test_ui::LoggedCriticals logged;
    StandardErrorKept standardError;
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    // In this view each entry is a row with cells, which is what the count of cells further down
    // relies on.
    filer->activeFiler->SetViewType(T::FilerViewType::Details);
    Settle(*filer);
    T::TavixCanvasTreeView& folders = *filer->folderTree;
    ASSERT_NE(folders.FindNode(home.Home()), nullptr) << "no Home node in the folder tree";
    ASSERT_TRUE(WaitForProbe(*filer)); // the Home node's expander comes with the probe's answer
    folders.ExpandNode(folders.FindNode(home.Home()));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return folders.FindNode(odd) && folders.FindNode(plain); }))
        << "the home folder's children never came into the folder tree";
    Settle(*filer);
    T::TreeNode* node = folders.FindNode(odd);
    // The node keeps the real name. The sign for the break is put in when the row is drawn, so
    // whatever works with the node still has the true text.
    EXPECT_EQ(node->data.text, "two\nlines");
    const auto row = folders.GetNodeRect(node);
    ASSERT_GT(row.height, 0);
    // The ordinary folder gives the height of one line in this tree, so no number of pixels has to
    // be written here.
    EXPECT_EQ(row.height, folders.GetNodeRect(folders.FindNode(plain)).height);
    EXPECT_TRUE(fs::exists(browse_test::Screenshot(*filer->window, "filer_tree_line_break")));

    // What the screen reader reads of the window: no row holds a line break.
    const std::string read =
        tavix_test_ui::DescribeAccessibles(gtk_widget_get_accessible(filer->window->GetGtkWindow()), 20);
    std::size_t oneLine = 0;
    // Each search starts one character after the last find, so the loop counts the matches and
    // ends when there is none left.
    for (std::size_t at = read.find("cell 'two\xE2\x90\x8Alines'"); at != std::string::npos;
         at = read.find("cell 'two\xE2\x90\x8Alines'", at + 1)) {
        ++oneLine;
    }
    EXPECT_EQ(oneLine, 2u) << "the tree's row and the list's\n" << read;
    EXPECT_EQ(read.find("two\nlines"), std::string::npos) << read;

    // Renaming edits the real name.
    const int index = IndexOfName(*filer->activeFiler, "two\nlines");
    ASSERT_GE(index, 0);
    ASSERT_TRUE(filer->activeFiler->StartRename(index));
    GtkWidget* editor = nullptr;
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        // The editor is found through the keyboard focus: it must be a text entry and must have
        // the focus, so that typing goes into it.
        editor = gtk_window_get_focus(GTK_WINDOW(filer->window->GetGtkWindow()));
        return editor && GTK_IS_ENTRY(editor);
    })) << "no rename editor took the focus";
    // With the sign in the editor, confirming the rename unchanged would give the folder another
    // name.
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(editor)), "two\nlines");
    // Leaves the editor without renaming. The folder must keep its name for the click below.
    tavix_test_ui::PressKeyNamed("Escape");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !filer->activeFiler->IsRenaming(); }));

    // A click on the tree's row opens the folder by its real path.
    browse_test::Click(folders, row.x + 40, row.y + row.height / 2, 1);
    // The path holds the real break. Had it been put together from the text on show, no such
    // folder would exist.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == odd; })) << ActivePath(*filer);
    Settle(*filer);
    EXPECT_TRUE(fs::exists(browse_test::Screenshot(*filer->window, "filer_tree_line_break_opened")));
    // The location bar's last part: the folder's name on one line.
    const std::string bar =
        tavix_test_ui::DescribeAccessibles(gtk_widget_get_accessible(filer->breadcrumb->GetWidget()), 6);
    EXPECT_NE(bar.find("'two\xE2\x90\x8Alines'"), std::string::npos) << bar;
    EXPECT_EQ(bar.find("two\nlines"), std::string::npos) << bar;
    CloseFiler(filer);
    EXPECT_TRUE(logged.Lines().empty()) << tavix_test_ui::JoinLines(logged.Lines());
    const std::string written = standardError.Restore();
    EXPECT_EQ(written.find("CRITICAL"), std::string::npos) << written;
    // GLib puts the level after the program part's name, as in "Gtk-WARNING", so the dash finds
    // those lines and passes over the word in other text. Here warnings count as well as critical
    // messages.
    EXPECT_EQ(written.find("-WARNING"), std::string::npos) << written;
}

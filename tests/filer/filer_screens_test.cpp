// Screenshots of the file manager window, each checked against its element
// ids, geometry and texts: browsing a folder, the history view, the favourites
// view, the preview of a picture, the tree's context menu, a search result and
// an error line. Written to <build>/screenshots/filer_*.png.
#include "FilerFixture.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "BrowseTestUtil.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

namespace {

using namespace filer_ui_test;
using T::Testing::FindElement;

// An id that is not in the window records a failure naming it and gives an empty rectangle, so the
// test goes on to its other checks without dereferencing a missing element.
T::CSSLayout::Rect2D<int> RectOf(const TavixFiler::TavixFilerWindow& filer, const std::string& id)
{
    const auto element = FindElement(*filer.window, id);
    EXPECT_TRUE(element) << id;
    return element ? browse_test::WindowRectOf(*element) : T::CSSLayout::Rect2D<int>{};
}

// Takes the picture only when the window has come to rest, so the checks that follow it read the
// same layout the picture shows. A missing file is a recorded failure and does not end the test,
// since the callers here don't use the path.
std::string Shot(TavixFiler::TavixFilerWindow& filer, const std::string& name)
{
    Settle(filer);
    // A queued resize would otherwise wait for a later turn of the main loop. Carrying it out now
    // keeps old widget sizes out of the picture and out of the rectangles read after it.
    gtk_container_check_resize(GTK_CONTAINER(filer.window->GetGtkWindow()));
    const std::string png = browse_test::Screenshot(*filer.window, name);
    EXPECT_TRUE(std::filesystem::exists(png)) << png;
    return png;
}

// The screen where the window is, popups over it included.
std::string ShotOfScreen(TavixFiler::TavixFilerWindow& filer, const std::string& name)
{
    Settle(filer);
    // The part to cut out is found in root window coordinates and read from the root window,
    // because a GTK menu is a toplevel window of its own and would be missing from a picture of
    // this window's widgets.
    GdkWindow* window = gtk_widget_get_window(filer.window->GetGtkWindow());
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, filer.window->GetWidth(),
                                                   filer.window->GetHeight());
    const std::string png = tavix_test_ui::ScreenshotDir() + "/" + name + ".png";
    // The grab can give null. It is tested before the save, which would need a real pixbuf, and
    // the reference owned here is dropped whether or not the save worked.
    EXPECT_TRUE(pixbuf && gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr));
    if (pixbuf)
        g_object_unref(pixbuf);
    return png;
}

// The element's rectangle as the layout placed it (GTK may draw a widget
// whose text needs more room a pixel taller than that).
T::CSSLayout::Rect2D<float> LayoutOf(const TavixFiler::TavixFilerWindow& filer, const std::string& id)
{
    // Unlike RectOf, a missing id records nothing here. The zero rectangle then fails the caller's
    // size checks, such as a menu bar height of 0 against 24.
    const auto element = FindElement(*filer.window, id);
    return element ? element->GetBounds() : T::CSSLayout::Rect2D<float>{};
}

// What every screen shares: the rows in order, their heights, the status bar
// at the bottom.
void CheckFrame(const TavixFiler::TavixFilerWindow& filer)
{
    // The absolute numbers below hold only at this window size. Downwards: the menu bar ends at
    // 24, the navigation row at 24 + 36 = 60, the command bar at 60 + 37 = 97, and the status bar
    // starts at 800 - 24 = 776.
    EXPECT_EQ(filer.window->GetWidth(), 1280);
    EXPECT_EQ(filer.window->GetHeight(), 800);
    const auto menu = LayoutOf(filer, "tfl-menubar");
    EXPECT_EQ(menu.y, 0);
    EXPECT_EQ(menu.height, 24);
    EXPECT_EQ(menu.width, 1280);
    const auto nav = RectOf(filer, "tfl-nav-row");
    EXPECT_EQ(nav.y, 24);
    EXPECT_EQ(nav.height, 6 + 28 + 2); // padding around the 28 px buttons
    const auto commands = RectOf(filer, "tfl-command-bar");
    EXPECT_EQ(commands.y, nav.y + nav.height);
    EXPECT_EQ(commands.height, 2 + 28 + 6 + 1); // padding and the rule below
    const auto status = LayoutOf(filer, "tfl-status");
    EXPECT_EQ(status.height, 24);
    EXPECT_EQ(status.y + status.height, 800);
    const auto content = RectOf(filer, "tfl-content");
    // The content takes what the rows leave, with no gap or overlap: from 97 to 776, 679 px high.
    // The status bar's top is a float from LayoutOf, hence the cast.
    EXPECT_EQ(content.y, commands.y + commands.height);
    EXPECT_EQ(content.y + content.height, static_cast<int>(status.y));
    for (const char* id : {"tfl-back", "tfl-forward", "tfl-up", "tfl-refresh", "tfl-history", "tfl-favorites",
                           "tfl-new-tab", "tfl-cut", "tfl-copy", "tfl-paste", "tfl-rename", "tfl-delete"}) {
        const auto button = RectOf(filer, id);
        EXPECT_EQ(button.width, 30) << id;
        EXPECT_EQ(button.height, 28) << id;
    }
    // Both right-aligned elements, this one and the preview toggle in the row below, must end at
    // 1272. Changing the padding of one row alone breaks one of the two checks.
    const auto search = RectOf(filer, "tfl-search");
    EXPECT_EQ(search.width, 200);
    EXPECT_EQ(search.height, 26);
    EXPECT_EQ(search.x + search.width, 1280 - 8); // the row's right padding
    const auto preview = RectOf(filer, "tfl-preview-toggle");
    EXPECT_EQ(preview.x + preview.width, 1280 - 8);
    EXPECT_EQ(RectOf(filer, "tfl-sort").width, 104);
    EXPECT_EQ(RectOf(filer, "tfl-view").width, 130);
    EXPECT_EQ(RectOf(filer, "tfl-video-mode").width, 104);
}

// Checks what a plain folder shows once several files are selected: title, status line, tab,
// breadcrumb, pane widths, the tree's selection and the three dropdowns' default texts. The folder
// has four direct entries, three files and Archive; 2023 lies a level deeper and must not be
// counted.
TEST(FilerScreens, BrowsingAFolder)
{
    FilerHome home;
    const std::string docs = home.Path("Documents");
    home.Touch("Documents/report.txt", "quarterly numbers\n");
    home.Touch("Documents/notes.md", "# notes\n");
    home.Touch("Documents/budget.ods", std::string(2048, 'x'));
    home.Folder("Documents/Archive/2023");
    auto filer = OpenFiler(docs);
    ASSERT_TRUE(filer);
    SelectNames(*filer->activeFiler, {"budget.ods", "notes.md"});
    Shot(*filer, "filer_browsing");
    CheckFrame(*filer);
    EXPECT_EQ(filer->window->GetTitle(), "Documents - TavixFiler");
    // The selected size is the sum of both files: 2048 bytes of budget.ods and the 8 bytes of "#
    // notes\n" in notes.md, 2056 in all. Changing either file's content means changing this sum.
    EXPECT_EQ(StatusText(*filer), "4 items    |    2 items selected (" + T::FormatFileSize(2048 + 8) + ")");
    EXPECT_EQ(filer->tabContainer->GetTabTitle(0), "Documents");
    // The list must be known not to be empty before its ends are read. An item's text is the short
    // name, while its value carries the full path.
    const auto& crumbs = filer->breadcrumb->GetItems();
    ASSERT_FALSE(crumbs.empty());
    EXPECT_EQ(crumbs.front().text, "Computer");
    EXPECT_EQ(crumbs.back().text, "Documents");
    EXPECT_EQ(crumbs.back().value, docs);
    // Tree 1 : lists 2.7 of the content's width, the tree at least 170.
    const std::vector<int> panes = filer->splitPane->GetPaneSizes();
    // Two panes here, the tree and the list; a preview would be a third. The count is asserted
    // because the lines below index into the sizes.
    ASSERT_EQ(panes.size(), 2u);
    // Pane widths are whole pixels, so their ratio can only come near 2.7.
    EXPECT_NEAR(static_cast<double>(panes[1]) / panes[0], 2.7, 0.05);
    EXPECT_GE(panes[0], 170);
    // The tree follows the folder: Documents is selected below Home.
    ASSERT_NE(filer->folderTree->GetSelectedNode(), nullptr);
    EXPECT_EQ(filer->folderTree->GetSelectedNode()->id, docs);
    EXPECT_EQ(filer->sortDropdown->GetSelectedText(), "Name");
    EXPECT_EQ(filer->viewDropdown->GetSelectedText(), "Medium icons");
    EXPECT_EQ(filer->videoModeDropdown->GetSelectedText(), "Autoplay");
    CloseFiler(filer);
}

// The history takes the place of the split pane in the content area: the one is hidden, the other
// starts at the content's top edge. Files are recorded in the history directly and not opened, so
// the test needs no program to open them with.
TEST(FilerScreens, TheHistoryView)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    home.Touch("work/plan.txt");
    home.Touch("work/summary.pdf");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    // The order matters: summary.pdf is recorded last, so it has to come first in the list checked
    // below.
    for (const char* name : {"plan.txt", "summary.pdf"}) {
        T::FilerEntry entry;
        ASSERT_TRUE(T::MakeFilerEntry(work + "/" + name, entry));
        filer->RecordEntryInHistory(entry);
    }
    T::Testing::Click(*filer->historyButton);
    Shot(*filer, "filer_history");
    CheckFrame(*filer);
    EXPECT_EQ(filer->window->GetTitle(), "History - TavixFiler");
    EXPECT_FALSE(filer->splitPane->IsVisible());
    EXPECT_TRUE(filer->historyPane->IsVisible());
    EXPECT_EQ(RectOf(*filer, "tfl-history-pane").y, RectOf(*filer, "tfl-content").y);
    EXPECT_EQ(filer->historyTabs->GetTabTitle(0), "Files");
    EXPECT_EQ(filer->historyTabs->GetTabTitle(1), "Folders");
    EXPECT_EQ(filer->historyTabs->GetTabTitle(2), "Apps");
    EXPECT_EQ(filer->historyTabs->GetCloseMode(), T::TabCloseMode::None);
    // Index 0 is the list behind the Files tab. The size is asserted first, since the next line
    // reads an entry.
    ASSERT_EQ(filer->historyFilers[0]->GetEntries().size(), 2u);
    EXPECT_EQ(filer->historyFilers[0]->GetEntries()[0].name, "summary.pdf"); // the most recent first
    EXPECT_EQ(filer->historyFilers[0]->GetViewType(), T::FilerViewType::SmallIcons);
    EXPECT_EQ(StatusText(*filer), "History - Files    |    2 items");
    CloseFiler(filer);
}

TEST(FilerScreens, TheFavouritesView)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    home.Folder("work/Projects");
    home.Touch("work/todo.txt");
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    SelectNames(*filer->activeFiler, {"Projects", "todo.txt"});
    filer->PinTargetsToFavorites();
    T::Testing::Click(*filer->favoritesButton);
    // The Folders tab is made the active one before the picture, and the status line must count
    // that tab's single entry, not both pins.
    filer->favoritesTabs->SetActiveTab(1);
    Shot(*filer, "filer_favorites");
    CheckFrame(*filer);
    EXPECT_EQ(filer->window->GetTitle(), "Favorites - TavixFiler");
    EXPECT_TRUE(filer->favoritesPane->IsVisible());
    ASSERT_EQ(filer->favoritesFilers[1]->GetEntries().size(), 1u);
    EXPECT_EQ(filer->favoritesFilers[1]->GetEntries()[0].name, "Projects");
    EXPECT_EQ(filer->favoritesFilers[0]->GetEntries().size(), 1u);
    EXPECT_EQ(StatusText(*filer), "Favorites - Folders    |    1 item");
    EXPECT_EQ(RectOf(*filer, "tfl-favorites").width, 30);
    CloseFiler(filer);
}

// Selecting a single picture adds the preview as a third pane at the right, which must keep a
// usable width without squeezing the list below its own minimum.
TEST(FilerScreens, ThePreviewOfAPicture)
{
    FilerHome home;
    const std::string pictures = home.Path("Pictures");
    home.Picture("Pictures/sunset.png", 320, 200, {240, 140, 40, 255});
    home.Picture("Pictures/sea.png", 200, 320, {40, 110, 200, 255});
    auto filer = OpenFiler(pictures);
    ASSERT_TRUE(filer);
    SelectNames(*filer->activeFiler, {"sunset.png"});
    // The picture is decoded off the UI thread.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->preview->GetState() != T::MediaViewerState::Loading; }));
    Settle(*filer);
    Shot(*filer, "filer_preview");
    CheckFrame(*filer);
    ASSERT_TRUE(filer->previewPaneShown);
    EXPECT_EQ(filer->preview->GetId(), "tfl-preview");
    EXPECT_EQ(filer->preview->GetCurrentPath(), pictures + "/sunset.png");
    EXPECT_EQ(filer->preview->GetState(), T::MediaViewerState::Image);
    const std::vector<int> panes = filer->splitPane->GetPaneSizes();
    // The third pane is the preview. Of the 1280 px it must get at least 260 and the list at least
    // 360; the viewer fills its pane to within a pixel and ends at the window's right edge.
    ASSERT_EQ(panes.size(), 3u);
    EXPECT_GE(panes[2], 260);
    EXPECT_GE(panes[1], 360);
    const auto viewer = RectOf(*filer, "tfl-preview");
    EXPECT_NEAR(viewer.width, panes[2], 1);
    EXPECT_EQ(viewer.x + viewer.width, 1280);
    // The size of an encoded PNG is not known beforehand, so the expected text is built from the
    // file on disk.
    EXPECT_EQ(StatusText(*filer),
              "2 items    |    1 item selected (" +
                  T::FormatFileSize(std::filesystem::file_size(pictures + "/sunset.png")) + ")");
    CloseFiler(filer);
}

// A named pipe with a picture's name is not read for the preview (it would
// wait for a writer forever): the preview says so, and the pictures selected
// after it are shown.
TEST(FilerScreens, ThePreviewGoesOnPastANamedPipe)
{
    FilerHome home;
    const std::string pictures = home.Path("Pictures");
    // The folder must be there before the pipe, because mkfifo does not create missing parent
    // folders.
    home.Folder("Pictures");
    ASSERT_EQ(mkfifo((pictures + "/a.png").c_str(), 0600), 0);
    home.Picture("Pictures/d.png", 320, 200, {240, 140, 40, 255});
    auto filer = OpenFiler(pictures);
    ASSERT_TRUE(filer);
    SelectNames(*filer->activeFiler, {"a.png"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        return filer->preview->GetState() == T::MediaViewerState::Message &&
            filer->preview->GetMessage().find("not a regular file") != std::string::npos;
    })) << filer->preview->GetMessage();
    EXPECT_EQ(filer->preview->GetCurrentPath(), pictures + "/a.png");
    // The keys move the selection on to the picture.
    FocusList(*filer);
    // This is a real key press, which goes to the widget with the keyboard focus, hence FocusList
    // before it. End reaches d.png because it sorts last of the two.
    tavix_test_ui::PressKeyNamed("End");
    // The path has to be waited for first. Until it changes, the state is still the pipe's
    // Message, which is not Loading either, so the second wait alone would end at once on the old
    // file.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->preview->GetCurrentPath() == pictures + "/d.png"; }));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->preview->GetState() != T::MediaViewerState::Loading; }));
    EXPECT_EQ(filer->preview->GetState(), T::MediaViewerState::Image) << filer->preview->GetMessage();
    Shot(*filer, "filer_preview_after_pipe");
    CloseFiler(filer);
}

// A video whose frame size only its codec's header states (Theora in Ogg,
// frames of 16384 x 16384 around no picture) is refused in the preview with
// that size, not with GStreamer's text; a small Theora video beside it plays.
TEST(FilerScreens, ThePreviewNamesTheSizeOfAVideoTooLargeToShow)
{
    using namespace std::chrono_literals;
    FilerHome home;
    const std::string videos = home.Path("Videos");
    home.Folder("Videos");
    // The prefixes a- and b- fix the order in the list, so that End moves from the refused video
    // to the one that plays.
    ASSERT_TRUE(browse_test::WriteTheoraClaim(videos + "/a-huge.ogv", 16384, 16384, 0, 0));
    ASSERT_TRUE(browse_test::WriteTheoraClaim(videos + "/b-small.ogv", 64, 48, 64, 48));
    auto filer = OpenFiler(videos);
    ASSERT_TRUE(filer);
    SelectNames(*filer->activeFiler, {"a-huge.ogv"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->preview->GetState() == T::MediaViewerState::Message; }, 30s))
        << filer->preview->GetMessage();
    // The whole message is compared, so other text before or after the size fails the test too.
    EXPECT_EQ(filer->preview->GetMessage(),
              "Cannot play \"a-huge.ogv\": the video is too large to show (16384 x 16384)");
    Shot(*filer, "filer_preview_huge_video");
    FocusList(*filer);
    tavix_test_ui::PressKeyNamed("End");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->preview->GetCurrentPath() == videos + "/b-small.ogv"; }));
    // The state alone would not show that frames are moving, so playback must be running as well.
    // A player needs time to start, hence the longer limit.
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] { return filer->preview->GetState() == T::MediaViewerState::Video && filer->preview->IsPlaybackRunning(); },
        30s))
        << filer->preview->GetMessage();
    CloseFiler(filer);
}

// A 4000 x 4000 animation playing in the preview leaves the window free: the
// key that selects another file is acted on at once, again and again.
TEST(FilerScreens, KeysAreActedOnBesideALargeAnimationInThePreview)
{
    using namespace std::chrono_literals;
    FilerHome home;
    const std::string pictures = home.Path("Pictures");
    home.Folder("Pictures");
    // At four bytes a pixel a frame takes 4000 x 4000 x 4 = 64 MB, so the 20 frames come to 1.28
    // GB decoded.
    ASSERT_TRUE(browse_test::WriteGifAnimation(pictures + "/a-frames.gif", 4000, 4000, 20));
    home.Picture("Pictures/b.png", 320, 200, {240, 140, 40, 255});
    auto filer = OpenFiler(pictures);
    ASSERT_TRUE(filer);
    // A turn ends with the selection back on the animation, so the next one starts from the same
    // place. Repeating it shows that leaving the animation once does not slow down leaving it
    // again.
    for (int turn = 0; turn < 3; ++turn) {
        SelectNames(*filer->activeFiler, {"a-frames.gif"});
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return filer->preview->GetState() == T::MediaViewerState::Animation; }, 60s))
            << filer->preview->GetMessage();
        FocusList(*filer);
        // Frames go by meanwhile.
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return filer->preview->GetState() == T::MediaViewerState::Animation; }));
        // The key is sent before the clock is read, here and for Home below, so both durations
        // cover the same thing: from the key having been sent to the preview naming the new file.
        tavix_test_ui::PressKeyNamed("End");
        const auto pressed = std::chrono::steady_clock::now();
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return filer->preview->GetCurrentPath() == pictures + "/b.png"; }, 30s));
        const auto took = std::chrono::steady_clock::now() - pressed;
        // An ordinary step of the same keys, no animation playing before it.
        tavix_test_ui::PressKeyNamed("Home");
        const auto back = std::chrono::steady_clock::now();
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return filer->preview->GetCurrentPath() == pictures + "/a-frames.gif"; }, 30s));
        const auto reference = std::chrono::steady_clock::now() - back;
        // The step away from the animation is judged against the step back from a still picture,
        // measured just after it. A loaded machine slows both, which a fixed limit alone would not
        // allow for.
        EXPECT_TRUE(browse_test::AtOnce(took, reference))
            << "the next file, turn " << turn << ": " << browse_test::Millis(took) << "; an ordinary step "
            << browse_test::Millis(reference);
    }
    CloseFiler(filer);
}

// The preview of an animation of 12.8 GB decoded, or of a video of 10,000
// tracks: once it has settled, the next file shows within 2 s.
TEST(FilerScreens, TheNextFileShowsSoonAfterHostileMediaInThePreview)
{
    using namespace std::chrono_literals;
    // The writer is a plain function pointer, so the lambdas in the table must not capture
    // anything. The settled state is what the preview shows when it has finished with the file.
    struct Case {
        const char* name;
        bool (*write)(const std::string& path);
        T::MediaViewerState settled;
    };
    // 200 frames of 64 MB make the 12.8 GB. This animation is expected to settle as a still Image,
    // unlike the 20 frame GIF of the test before, which plays as an Animation. The video of 10,000
    // tracks ends as a Message.
    const Case cases[] = {
        {"a-frames.webp", [](const std::string& p) { return browse_test::WriteWebPAnimation(p, 4000, 4000, 200); },
         T::MediaViewerState::Image},
        {"a-tracks.mkv", [](const std::string& p) { return browse_test::WriteMatroskaTracks(p, 10000, 320, 240); },
         T::MediaViewerState::Message},
    };
    // What is timed is the next file; the hostile one's own decode may take a
    // loaded machine's time.
    const browse_test::LongDecodes longDecodes;
    // Each case has a home and a window of its own, so the second is not timed in a window that
    // has already dealt with the first file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilerHome home;
        const std::string pictures = home.Path("Pictures");
        home.Folder("Pictures");
        ASSERT_TRUE(c.write(pictures + "/" + c.name));
        home.Picture("Pictures/b.png", 320, 200, {240, 140, 40, 255});
        home.Picture("Pictures/c.png", 320, 200, {40, 140, 240, 255});
        auto filer = OpenFiler(pictures);
        ASSERT_TRUE(filer);
        SelectNames(*filer->activeFiler, {c.name});
        // This wait takes in the hostile file's own decode and is not part of any measured time;
        // only the steps after it are.
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->preview->GetState() == c.settled; }, 90s))
            << filer->preview->GetMessage();
        FocusList(*filer);
        // Gives the time from just before the key press until the preview names the file, or
        // nothing after 30 s, so that a step that never arrived cannot pass for a slow one.
        const auto step = [&](const char* key,
                              const std::string& name) -> std::optional<std::chrono::steady_clock::duration> {
            const auto pressed = std::chrono::steady_clock::now();
            tavix_test_ui::PressKeyNamed(key);
            if (!T::Testing::WaitUntil([&] { return filer->preview->GetCurrentPath() == pictures + "/" + name; },
                                       30s)) {
                return std::nullopt;
            }
            return std::chrono::steady_clock::now() - pressed;
        };
        // End goes to the last of the three files and passes over b.png, which is left unshown for
        // the reference step.
        const auto took = step("End", "c.png");
        // Between two files of no cost: what the machine allows now.
        const auto selected = std::chrono::steady_clock::now();
        // The reference goes from c.png to b.png, two small pictures. It selects by name instead
        // of by key, with the clock started before the selection as in the step above.
        SelectNames(*filer->activeFiler, {"b.png"});
        const bool shown =
            T::Testing::WaitUntil([&] { return filer->preview->GetCurrentPath() == pictures + "/b.png"; }, 30s);
        const auto reference = shown ? std::optional(std::chrono::steady_clock::now() - selected) : std::nullopt;
        // Both durations must exist before they are dereferenced below. On a timeout the message
        // shows which file the preview was still on.
        ASSERT_TRUE(took && reference) << filer->preview->GetCurrentPath();
        EXPECT_TRUE(browse_test::AtOnce(*took, *reference)) << "the next file after " << browse_test::Millis(*took)
                                                            << "; an ordinary step " << browse_test::Millis(*reference);
        CloseFiler(filer);
    }
}

// Opens the menu with a click of the third button on the Music row, then checks its items and
// where it appeared. The clipboard is given a file first, because the expected menu has Paste
// enabled.
TEST(FilerScreens, TheTreesContextMenu)
{
    FilerHome home;
    const std::string music = home.Path("Music");
    home.Folder("Music/Albums");
    auto filer = OpenFiler(music);
    ASSERT_TRUE(filer);
    T::GetClipboard()->SetFiles({home.Path("Documents")}, false);
    T::TreeNode* node = filer->folderTree->FindNode(music);
    ASSERT_NE(node, nullptr);
    const auto row = filer->folderTree->GetNodeRect(node);
    // A row that is not laid out has no width, and a click computed from its rectangle would miss
    // it.
    ASSERT_GT(row.width, 0);
    browse_test::Click(*filer->folderTree, row.x + 40, row.y + row.height / 2, 3);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->treeContextMenu && filer->treeContextMenu->IsOpen(); }));
    // An open menu need not have its window on the screen yet. Both the picture and the origin
    // read below need it mapped.
    ASSERT_TRUE(
        T::Testing::WaitUntil([&] { return gtk_widget_get_mapped(filer->treeContextMenu->GetMenuWidget()) != FALSE; }));
    ShotOfScreen(*filer, "filer_tree_menu");
    EXPECT_EQ(filer->treeContextMenu->GetId(), "tfl-tree-menu");
    // Each pair is an item's label and whether it can be chosen; the separator is listed as "-".
    // The comparison covers order as well, so a new menu item has to be added here in its place.
    EXPECT_EQ(filer->treeContextMenu->ShownItems(),
              (std::vector<std::pair<std::string, bool>>{
                  {"Copy", true}, {"Move to Trash", true}, {"Paste", true}, {"-", true}, {"Unpin", false}}));
    // The menu opens at the pointer, 160 px wide.
    GtkWidget* menu = filer->treeContextMenu->GetMenuWidget();
    EXPECT_GE(gtk_widget_get_allocated_width(menu), 160);
    // Both origins are in root coordinates, so their difference is the menu's place within the
    // window. It is compared with the point clicked: the tree's corner, plus the row's, plus 40 px
    // across and half a row down, give or take 4 px.
    int mx = 0, my = 0, wx = 0, wy = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &mx, &my);
    gdk_window_get_origin(gtk_widget_get_window(filer->window->GetGtkWindow()), &wx, &wy);
    const auto tree = browse_test::WindowRectOf(*filer->folderTree);
    EXPECT_NEAR(mx - wx, tree.x + row.x + 40, 4);
    EXPECT_NEAR(my - wy, tree.y + row.y + row.height / 2, 4);
    filer->treeContextMenu->CloseMenu();
    CloseFiler(filer);
}

// The search goes into subfolders, ignores case and matches names, not paths. "report" finds
// report.txt, 2024/Q1 Report.pdf and the folder reporting, which makes three; readme.md inside
// that folder does not count, nor does unrelated.txt.
TEST(FilerScreens, ASearchResult)
{
    FilerHome home;
    const std::string docs = home.Path("Documents");
    home.Touch("Documents/report.txt");
    home.Touch("Documents/2024/Q1 Report.pdf");
    home.Touch("Documents/2024/unrelated.txt");
    home.Touch("Documents/reporting/readme.md");
    auto filer = OpenFiler(docs);
    ASSERT_TRUE(filer);
    filer->searchInput->SetText("report");
    filer->searchInput->Submit();
    ASSERT_TRUE(WaitForTasks(*filer)); // the search, then the list reading its results
    Shot(*filer, "filer_search");
    CheckFrame(*filer);
    EXPECT_EQ(StatusText(*filer), "3 results for \"report\"");
    EXPECT_EQ(filer->searchInput->GetText(), "report");
    // The results are shown as a file list in the same tab, which keeps the title of the folder
    // searched.
    EXPECT_TRUE(filer->activeFiler->IsShowingFileList());
    EXPECT_EQ(filer->activeFiler->GetEntries().size(), 3u);
    EXPECT_EQ(filer->tabContainer->GetTabTitle(0), "Documents");
    CloseFiler(filer);
}

// The open folder is removed behind the window's back, so the new folder has no parent to be
// created in and the command must end in the status bar's error line.
TEST(FilerScreens, AnErrorLine)
{
    FilerHome home;
    const std::string gone = home.Folder("Vanishing");
    auto filer = OpenFiler(gone);
    ASSERT_TRUE(filer);
    // This removes an empty folder only and throws otherwise, so nothing may be put into Vanishing
    // before it.
    std::filesystem::remove(gone);
    T::Testing::Click(*FindElement(*filer->window, "tfl-new-folder"));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return StatusText(*filer) == "Error: cannot create folder"; }))
        << StatusText(*filer);
    Shot(*filer, "filer_error");
    CheckFrame(*filer);
    // Checked again because taking the picture lets the window settle: the error must still stand
    // there and not have been replaced by the usual item count.
    EXPECT_EQ(StatusText(*filer), "Error: cannot create folder");
    CloseFiler(filer);
}

} // namespace

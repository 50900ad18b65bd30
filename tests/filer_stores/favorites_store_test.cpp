// favorites.txt: reading rules, file order, save format and the pruning of Paths.
#include "FilerTestSupport.h"
#include "TavixFilerWindow.h"

#include <gtest/gtest.h>

#include <unistd.h>

using filer_test::ConfigHome;
using TavixFiler::FilerFavoriteItem;
using TavixFiler::FilerFavoriteKind;
using TavixFiler::TavixFilerFavorites;

namespace {

// Save writes these two lines even with no pins at all. Load skips them because they start with
// "#".
constexpr char kFavoritesHeader[] = "# TavixFiler Favorites\n# kind<TAB>pinned at (epoch seconds)<TAB>path\n";

using FavoriteLists = std::array<std::vector<std::string>, 4>;

// Each list as "path@time" texts, in order.
FavoriteLists DescribeFavorites(const TavixFilerFavorites& favorites)
{
    // The index is the kind as the tests use it: 0 file, 1 folder, 2 app, 3 tree. Save writes the
    // kinds in this order too.
    FavoriteLists out;
    for (std::size_t kind = 0; kind < 4; ++kind)
        for (const FilerFavoriteItem& item : favorites.lists[kind])
            out[kind].push_back(item.path + "@" + std::to_string(item.pinnedAt));
    return out;
}

} // namespace

TEST(FilerFavorites, ReadingRules)
{
    struct Case {
        const char* name;
        std::string file;
        FavoriteLists expected;
    };
    // Expected entries read as path@time. A time is the leading number of its field, so " 42abc"
    // gives 42 and "soon" gives 0. Paths are compared as plain text, which is why /d and /d/ both
    // load, and kind words must match in case as well: "Tree" is skipped.
    const Case cases[] = {
        {"one row per kind",
         "file\t1\t/a\nfolder\t2\t/b\napp\t3\t/c\ntree\t4\t/d\n",
         {{{"/a@1"}, {"/b@2"}, {"/c@3"}, {"/d@4"}}}},
        {"file order, not time order",
         "tree\t9\t/late\ntree\t1\t/early\ntree\t5\t/mid\n",
         {{{}, {}, {}, {"/late@9", "/early@1", "/mid@5"}}}},
        {"a repeated path loads once, the first row wins",
         "folder\t1\t/d\nfolder\t2\t/d\nfolder\t3\t/d/\n",
         {{{}, {"/d@1", "/d/@3"}, {}, {}}}},
        {"the same folder as folder and tree", "folder\t1\t/d\ntree\t2\t/d\n", {{{}, {"/d@1"}, {}, {"/d@2"}}}},
        {"unknown kind words", "Tree\t1\t/a\nFile\t1\t/b\nfiles\t1\t/c\napp\t1\t/ok\n", {{{}, {}, {"/ok@1"}, {}}}},
        {"too few tabs and empty paths", "file\t1\nfile 1 /a\nfile\t1\t\nfile\t2\t/ok\n", {{{"/ok@2"}, {}, {}, {}}}},
        {"tabs inside the path stay", "file\t1\t/a\tb\n", {{{"/a\tb@1"}, {}, {}, {}}}},
        {"lenient times",
         "file\tsoon\t/zero\nfile\t 42abc\t/x\nfile\t-3\t/neg\n",
         {{{"/zero@0", "/x@42", "/neg@-3"}, {}, {}, {}}}},
        {"comments, blank lines, CRLF, no final LF",
         "# c\n\nfile\t1\t/a\r\n# file\t1\t/b\nfolder\t2\t/last",
         {{{"/a@1"}, {"/last@2"}, {}, {}}}},
    };
    for (const Case& c : cases) {
        ConfigHome home;
        home.Write("favorites.txt", c.file);
        TavixFilerFavorites favorites;
        // An entry that is in no file. It has to be gone after Load, which shows that Load
        // replaces the lists rather than adding to them.
        favorites.lists[3].push_back({"/stale", 1});
        favorites.Load();
        EXPECT_EQ(DescribeFavorites(favorites), c.expected) << c.name;
    }
}

TEST(FilerFavorites, FirstThreeHundredPinsOfAKind)
{
    ConfigHome home;
    std::string file;
    // Ten tree rows more than the cap of 300, so /t0 to /t299 stay and /t300 to /t309 are dropped.
    // The folder row behind them must still load: the cap counts per kind and does not end the
    // reading.
    for (int i = 0; i < 310; ++i)
        file += "tree\t" + std::to_string(i) + "\t/t" + std::to_string(i) + "\n";
    file += "folder\t1\t/f\n";
    home.Write("favorites.txt", file);
    TavixFilerFavorites favorites;
    favorites.Load();
    ASSERT_EQ(favorites.lists[3].size(), 300u);
    EXPECT_EQ(favorites.lists[3].front().path, "/t0");
    EXPECT_EQ(favorites.lists[3].back().path, "/t299");
    EXPECT_EQ(favorites.lists[1].size(), 1u);
}

TEST(FilerFavorites, DuplicatesDoNotCountTowardsTheCap)
{
    ConfigHome home;
    // 51 rows name /dup but fill one place. With /f0 to /f298 that makes 1 + 299 = 300 entries, so
    // /over would be number 301 and is dropped. If repeats counted, the list would end long before
    // /f298.
    std::string file = "file\t0\t/dup\n";
    for (int i = 0; i < 50; ++i)
        file += "file\t0\t/dup\n";
    for (int i = 0; i < 299; ++i)
        file += "file\t0\t/f" + std::to_string(i) + "\n";
    file += "file\t0\t/over\n";
    home.Write("favorites.txt", file);
    TavixFilerFavorites favorites;
    favorites.Load();
    ASSERT_EQ(favorites.lists[0].size(), 300u);
    EXPECT_EQ(favorites.lists[0].back().path, "/f298");
}

TEST(FilerFavorites, SaveFormatAndRoundTrip)
{
    ConfigHome home;
    TavixFilerFavorites favorites;
    // Nothing has been written yet, so the configuration folder does not exist at this point. Save
    // has to create it as well as the file.
    ASSERT_TRUE(favorites.Save());
    EXPECT_EQ(home.Read("favorites.txt").value_or(""), kFavoritesHeader);

    // The rows are deliberately out of kind order and one time is no number. After a load and a
    // save they come back as file, app, tree, with the bad time written as 0 and the tab inside
    // the app's path untouched.
    home.Write("favorites.txt", "tree\t7\t/t\nfile\tnot-a-number\t/f\napp\t-2\t/a\tb\n");
    favorites.Load();
    ASSERT_TRUE(favorites.Save());
    EXPECT_EQ(home.Read("favorites.txt").value_or(""),
              std::string(kFavoritesHeader) + "file\t0\t/f\napp\t-2\t/a\tb\ntree\t7\t/t\n");
}

TEST(FilerFavorites, PathsDropsDeletedPinsAndRewrites)
{
    ConfigHome home;
    tavix_test::TempDir folders;
    for (const char* name : {"one", "two", "three"})
        ASSERT_EQ(::mkdir(folders.File(name).c_str(), 0755), 0);
    TavixFilerFavorites favorites;
    // The folder "two" is pinned under two kinds, so that the check below can tell a prune of one
    // kind from a prune of both.
    favorites.lists[3] = {{folders.File("one"), 1}, {folders.File("two"), 2}, {folders.File("three"), 3}};
    favorites.lists[1] = {{folders.File("two"), 5}};
    ASSERT_TRUE(favorites.Save());
    ASSERT_EQ(::rmdir(folders.File("two").c_str()), 0);

    // Paths is more than a getter: it drops pins whose folder was deleted from the list in memory
    // and saves the shorter list. Here "two" goes, and the other two keep their order.
    EXPECT_EQ(favorites.Paths(FilerFavoriteKind::Tree),
              (std::vector<std::string>{folders.File("one"), folders.File("three")}));
    EXPECT_EQ(favorites.lists[1].size(), 1u) << "only the asked kind is pruned";
    // A second object reads the file, so this compares what is on disk with what is in memory. The
    // folder pin for "two" is still in both.
    TavixFilerFavorites loaded;
    loaded.Load();
    EXPECT_EQ(DescribeFavorites(loaded), DescribeFavorites(favorites));
}

TEST(FilerFavorites, PathWithALineBreakIsNotWrittenAsRows)
{
    ConfigHome home;
    TavixFilerFavorites favorites;
    // Written as it stands, the second path would end its own row at /evil and add a tree row for
    // /forged. The third would lose its final CR when read, as CRLF files do, and come back as
    // /cr.
    favorites.lists[0] = {{"/ok", 1}, {"/evil\ntree\t1\t/forged", 2}, {"/cr\r", 3}};
    std::string error;
    EXPECT_FALSE(favorites.Save(&error)) << "a pin that is not written is no silent success";
    EXPECT_NE(error.find("line break"), std::string::npos) << error;
    EXPECT_EQ(favorites.LastSaveError(), error);
    // The good pin is on disk although Save returned false: a refused path is left out and does
    // not hold back the others.
    TavixFilerFavorites loaded;
    loaded.Load();
    EXPECT_EQ(DescribeFavorites(loaded), (FavoriteLists{{{"/ok@1"}, {}, {}, {}}}));
}

TEST(FilerFavorites, PinsBelowAnAbsentDiskSurviveARestart)
{
    // Only an entry that is gone from a folder that is there is dropped; a pin
    // whose disk is not mounted now (its parent gone too, or the volume's own
    // mount point) stays in the file.
    ConfigHome home;
    // Stands in for the root of a system: "media" is there but holds no volume, "present" is a
    // folder that exists.
    tavix_test::TempDir disk;
    ASSERT_EQ(::mkdir(disk.File("media").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(disk.File("present").c_str(), 0755), 0);
    struct Case {
        std::string path;
        bool kept;
    };
    const Case cases[] = {
        {disk.File("present"), true},
        {disk.File("deleted"), false}, // parent there, entry gone
        {disk.File("media/USB-STICK/photos"), true}, // the volume's folder is absent
        {disk.File("media/USB-STICK/photos/2024/summer"), true},
        {"/mnt/tavix-absent-volume-" + std::to_string(::getpid()), true}, // a mount point
        {"/run/media/nobody/TAVIX-ABSENT", true},
    };
    // The expected list is built from the same table in the same order, so the checks below also
    // cover the order of the pins.
    TavixFilerFavorites favorites;
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        favorites.lists[3].push_back({c.path, 1});
        if (c.kept)
            kept.push_back(c.path);
    }
    // Save writes all six pins, the deleted one too. The missing entry is sorted out by Paths,
    // which leaves five.
    ASSERT_TRUE(favorites.Save());
    EXPECT_EQ(favorites.Paths(FilerFavoriteKind::Tree), kept);

    // Started again: the pins are read back and pass the check again.
    TavixFilerFavorites restarted;
    restarted.Load();
    EXPECT_EQ(restarted.Paths(FilerFavoriteKind::Tree), kept);
    // The file is read once more after the second check. Five rows show that neither run of Paths
    // removed a pin of an absent volume from disk.
    restarted.Load();
    EXPECT_EQ(restarted.lists[3].size(), kept.size());
}

// history.txt: reading rules, the order of the lists, Record and the pruning of Paths.
#include "FilerTestSupport.h"
#include "TavixFilerWindow.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>

using filer_test::ConfigHome;
using TavixFiler::FilerHistoryItem;
using TavixFiler::FilerHistoryKind;
using TavixFiler::TavixFilerHistory;

namespace {

// The header Save puts on top of the rows, also when there are none. Both lines start with "#", so
// Load passes over them.
constexpr char kHeader[] = "# TavixFiler History\n# kind<TAB>last used (epoch seconds)<TAB>use count<TAB>path\n";

// One list as "path@time#count" texts, in order.
std::vector<std::string> Describe(const std::vector<FilerHistoryItem>& list)
{
    // Keeps the order of the list, so comparing two results checks the sorting as well as the
    // values.
    std::vector<std::string> out;
    for (const FilerHistoryItem& item : list)
        out.push_back(item.path + "@" + std::to_string(item.lastUsed) + "#" + std::to_string(item.useCount));
    return out;
}

using Lists = std::array<std::vector<std::string>, 3>;

// The index is the kind: 0 file, 1 folder, 2 app. There is no tree list here, which is why a
// "tree" row counts as an unknown word below.
Lists Describe(const TavixFilerHistory& history)
{
    return {Describe(history.lists[0]), Describe(history.lists[1]), Describe(history.lists[2])};
}

// Tells whether a path still leads to the same file: one that was replaced by a new file shows
// another number. Gives 0 when stat fails, for example when the file is missing.
ino_t InodeOf(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

TEST(FilerHistory, ReadingRules)
{
    struct Case {
        const char* name;
        std::string file;
        Lists expected;
    };
    // Expected entries read as path@time#count, newest first, with file order kept between equal
    // times. Numbers are read from the front of the field: " 12x" is 12, "x" is 0. A count wraps
    // at 32 bits, so 4294967297, which is 2^32 + 1, becomes 1. Unlike pins, a path repeated within
    // a kind stays in the list twice.
    const Case cases[] = {
        {"one row per kind",
         "file\t5\t2\t/a\nfolder\t6\t1\t/b\napp\t7\t3\t/c\n",
         {{{"/a@5#2"}, {"/b@6#1"}, {"/c@7#3"}}}},
        {"newest first, equal times keep file order",
         "file\t1\t1\t/old\nfile\t9\t1\t/new\nfile\t5\t1\t/x\nfile\t5\t1\t/y\n",
         {{{"/new@9#1", "/x@5#1", "/y@5#1", "/old@1#1"}, {}, {}}}},
        {"unknown kind words",
         "File\t1\t1\t/a\napps\t1\t1\t/b\ntree\t1\t1\t/c\n\t1\t1\t/d\nfile\t1\t1\t/ok\n",
         {{{"/ok@1#1"}, {}, {}}}},
        {"too few tabs and empty paths",
         "file\t1\t1\nfile\t1 1 /a\nfile\t1\t1\t\nfolder\t2\t2\t/ok\n",
         {{{}, {"/ok@2#2"}, {}}}},
        {"tabs inside the path stay", "file\t1\t1\t/a\tb\tc\n", {{{"/a\tb\tc@1#1"}, {}, {}}}},
        {"comments, blank lines, CRLF, no final LF",
         "# comment\n\n\r\nfile\t1\t1\t/a\r\n#file\t2\t2\t/hidden\nfolder\t3\t3\t/last",
         {{{"/a@1#1"}, {"/last@3#3"}, {}}}},
        {"lenient numbers",
         "file\tx\tx\t/zero\nfile\t 12x\t7junk\t/twelve\nfile\t-5\t3\t/negative\n",
         {{{"/twelve@12#7", "/zero@0#0", "/negative@-5#3"}, {}, {}}}},
        {"count kept in 32 bits", "app\t1\t4294967297\t/wrap\n", {{{}, {}, {"/wrap@1#1"}}}},
        {"duplicates are kept", "file\t1\t1\t/a\nfile\t2\t1\t/a\n", {{{"/a@2#1", "/a@1#1"}, {}, {}}}},
        {"same path in several kinds", "file\t1\t1\t/a\napp\t2\t5\t/a\n", {{{"/a@1#1"}, {}, {"/a@2#5"}}}},
    };
    for (const Case& c : cases) {
        ConfigHome home;
        home.Write("history.txt", c.file);
        TavixFilerHistory history;
        // Not in the file, so it must be gone after Load in each of the cases.
        history.lists[0].push_back({"/stale", 1, 1});
        history.Load();
        EXPECT_EQ(Describe(history), c.expected) << c.name;
    }
}

TEST(FilerHistory, MissingFileEmptiesTheLists)
{
    // Nothing is written here, so both history.txt and its folder are absent. Load has to treat
    // that as an empty history and clear what the lists held before.
    ConfigHome home;
    TavixFilerHistory history;
    history.lists[1].push_back({"/stale", 1, 1});
    history.Load();
    EXPECT_EQ(Describe(history), Lists{});
}

TEST(FilerHistory, FirstThreeHundredRowsOfAKindWin)
{
    // 305 folder rows where the dropped ones are the newest: the cap is applied
    // while reading, before the sort.
    ConfigHome home;
    std::string file;
    // Rows 0 to 299 get the times 1000 to 1299 and rows 300 to 304 the times 5300 to 5304. If the
    // sort came before the cap, /f304 would be at the front. As it is, /f299 with 1299 leads and
    // /f0 with 1000 ends the list.
    for (int i = 0; i < 305; ++i)
        file += "folder\t" + std::to_string(i < 300 ? 1000 + i : 5000 + i) + "\t1\t/f" + std::to_string(i) + "\n";
    file += "file\t1\t1\t/other\n";
    home.Write("history.txt", file);
    TavixFilerHistory history;
    history.Load();
    ASSERT_EQ(history.lists[1].size(), 300u);
    EXPECT_EQ(history.lists[1].front().path, "/f299");
    EXPECT_EQ(history.lists[1].back().path, "/f0");
    EXPECT_EQ(history.lists[0].size(), 1u);
}

TEST(FilerHistory, SaveFormat)
{
    ConfigHome home;
    TavixFilerHistory history;
    ASSERT_TRUE(history.Save());
    EXPECT_EQ(home.Read("history.txt").value_or(""), kHeader);
    // The lists are filled in a mixed order, and the file must still come out by kind: file,
    // folder, app.
    history.lists[2].push_back({"/bin/app", 3, 4});
    history.lists[0].push_back({"/f2", -7, 1});
    // 4294967295 is the largest count 32 bits can hold and has to survive the way out and back.
    history.lists[0].push_back({"/f1", 0, 4294967295u});
    history.lists[1].push_back({"/d\tx", 9, 2});
    ASSERT_TRUE(history.Save());
    EXPECT_EQ(home.Read("history.txt").value_or(""),
              std::string(kHeader) +
                  "file\t-7\t1\t/f2\nfile\t0\t4294967295\t/f1\nfolder\t9\t2\t/d\tx\napp\t3\t4\t/bin/app\n");
    // Save keeps the order the list has, so /f2 with -7 was written ahead of /f1 with 0. Load
    // sorts, which turns the two around.
    TavixFilerHistory again;
    again.Load();
    EXPECT_EQ(Describe(again.lists[0]), (std::vector<std::string>{"/f1@0#4294967295", "/f2@-7#1"}));
}

TEST(FilerHistory, RecordMovesToTheFrontAndCounts)
{
    ConfigHome home;
    TavixFilerHistory history;
    // The clock is read before and after the calls, so the recorded time can be checked without
    // knowing it exactly.
    const std::int64_t before = std::time(nullptr);
    ASSERT_TRUE(history.Record(FilerHistoryKind::File, "/a"));
    ASSERT_TRUE(history.Record(FilerHistoryKind::File, "/a"));
    ASSERT_EQ(history.lists[0].size(), 1u);
    EXPECT_EQ(history.lists[0][0].useCount, 2u);
    EXPECT_GE(history.lists[0][0].lastUsed, before);
    EXPECT_LE(history.lists[0][0].lastUsed, static_cast<std::int64_t>(std::time(nullptr)));

    // /a sits in third place with a count of 6. Record must raise it to 7 and move it to the
    // front, while /x, /y and /z close the gap in their old order.
    history.lists[0] = {{"/x", 50, 1}, {"/y", 40, 1}, {"/a", 30, 6}, {"/z", 20, 1}};
    ASSERT_TRUE(history.Record(FilerHistoryKind::File, "/a"));
    EXPECT_EQ(history.lists[0][0].path, "/a");
    EXPECT_EQ(history.lists[0][0].useCount, 7u);
    EXPECT_EQ(Describe(history.lists[0]).size(), 4u);
    EXPECT_EQ(history.lists[0][1].path, "/x");
    EXPECT_EQ(history.lists[0][2].path, "/y");
    EXPECT_EQ(history.lists[0][3].path, "/z");

    // Byte-for-byte: another spelling of the same folder is another entry.
    ASSERT_TRUE(history.Record(FilerHistoryKind::File, "/a/"));
    EXPECT_EQ(history.lists[0].size(), 5u);

    // The same path as an app has a list and a count of its own.
    ASSERT_TRUE(history.Record(FilerHistoryKind::App, "/a"));
    EXPECT_EQ(history.lists[2].size(), 1u);
    EXPECT_EQ(history.lists[2][0].useCount, 1u);

    // Save was not called in this test, so what this object reads comes from Record alone. "/a/"
    // and "/a" may carry the same second; they still match because Load keeps file order between
    // equal times.
    TavixFilerHistory loaded;
    loaded.Load();
    EXPECT_EQ(Describe(loaded), Describe(history)) << "every Record is saved";
}

TEST(FilerHistory, RecordMergesOnlyTheFirstDuplicate)
{
    ConfigHome home;
    // Two rows for one path, which Load keeps apart. After sorting, the one with time 2 and count
    // 3 comes first.
    home.Write("history.txt", "file\t2\t3\t/a\nfile\t1\t5\t/a\n");
    TavixFilerHistory history;
    history.Load();
    ASSERT_TRUE(history.Record(FilerHistoryKind::File, "/a"));
    ASSERT_EQ(history.lists[0].size(), 2u);
    // The first match goes from 3 to 4. The second keeps its 5: the counts are not added up.
    EXPECT_EQ(history.lists[0][0].useCount, 4u);
    EXPECT_EQ(history.lists[0][1].useCount, 5u);
}

TEST(FilerHistory, RecordDropsTheLeastRecentBeyondThreeHundred)
{
    ConfigHome home;
    TavixFilerHistory history;
    // The times fall from 1000 for /f0 to 701 for /f299, so the full list is already newest first
    // and /f299 is the one to go.
    for (int i = 0; i < 300; ++i)
        history.lists[1].push_back({"/f" + std::to_string(i), 1000 - i, 1});
    ASSERT_TRUE(history.Record(FilerHistoryKind::Folder, "/new"));
    // The new entry makes 301, and the cut takes the last one. /f298 is then the oldest left.
    ASSERT_EQ(history.lists[1].size(), 300u);
    EXPECT_EQ(history.lists[1].front().path, "/new");
    EXPECT_EQ(history.lists[1].back().path, "/f298");
    TavixFilerHistory loaded;
    loaded.Load();
    EXPECT_EQ(loaded.lists[1].size(), 300u);
}

TEST(FilerHistory, RecordingAnEmptyPathTouchesNothing)
{
    ConfigHome home;
    TavixFilerHistory history;
    // An empty path counts as success, but it adds no entry and creates no file.
    EXPECT_TRUE(history.Record(FilerHistoryKind::File, ""));
    EXPECT_TRUE(history.lists[0].empty());
    EXPECT_FALSE(home.Read("history.txt").has_value());
}

TEST(FilerHistory, PathsDropsWhatIsGoneAndRewrites)
{
    ConfigHome home;
    tavix_test::TempDir files;
    // Real files are needed here, since Paths checks whether an entry still exists. The made-up
    // paths of the other tests would not do.
    const std::string a = files.Write("a", "");
    const std::string b = files.Write("b", "");
    const std::string c = files.Write("c", "");
    TavixFilerHistory history;
    history.lists[0] = {{a, 3, 1}, {b, 2, 1}, {c, 1, 1}};
    ASSERT_TRUE(history.Save());
    // Taken after Save and before the first Paths, so an unneeded replacement of the file would
    // show as a changed inode.
    const ino_t before = InodeOf(home.File("history.txt"));
    EXPECT_EQ(history.Paths(FilerHistoryKind::File), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(InodeOf(home.File("history.txt")), before) << "nothing dropped, nothing written";

    // With b gone, Paths has to drop it from the list and also from the file, which the second
    // object reads back.
    ASSERT_EQ(::unlink(b.c_str()), 0);
    EXPECT_EQ(history.Paths(FilerHistoryKind::File), (std::vector<std::string>{a, c}));
    TavixFilerHistory loaded;
    loaded.Load();
    EXPECT_EQ(Describe(loaded.lists[0]), Describe(history.lists[0]));
    EXPECT_EQ(loaded.lists[0].size(), 2u);
}

TEST(FilerHistory, PathWithALineBreakIsNotWrittenAsRows)
{
    // A file name holding a line break must not turn into a forged row.
    // Such a path is refused with a reason, and it does not stop later saves.
    ConfigHome home;
    TavixFilerHistory history;
    // Written unchecked, this would read back as a file row for /tmp/evil and a folder row for
    // /forged with time 9 and count 9.
    EXPECT_FALSE(history.Record(FilerHistoryKind::File, "/tmp/evil\nfolder\t9\t9\t/forged"));
    EXPECT_NE(history.LastSaveError().find("line break"), std::string::npos) << history.LastSaveError();
    EXPECT_TRUE(history.Record(FilerHistoryKind::File, "/tmp/fine"));
    // One entry, not two: the refused path was not put into the list either, so the next Record
    // has nothing bad left to save.
    EXPECT_EQ(history.lists[0].size(), 1u);
    TavixFilerHistory loaded;
    loaded.Load();
    EXPECT_EQ(loaded.lists[0].size(), 1u);
    EXPECT_TRUE(loaded.lists[1].empty());

    // One that got into the lists otherwise makes Save fail, naming it; the
    // other rows are written.
    history.lists[2] = {{"/apps/cr\r", 1, 1}};
    std::string error;
    EXPECT_FALSE(history.Save(&error));
    EXPECT_NE(error.find("/apps/cr"), std::string::npos) << error;
    // The failed Save still wrote the file row for /tmp/fine; the app row was left out.
    loaded.Load();
    EXPECT_EQ(loaded.lists[0].size(), 1u);
    EXPECT_TRUE(loaded.lists[2].empty());
}

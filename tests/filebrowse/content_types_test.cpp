// Content types come from the name alone, through GIO.
#include "TavixCanvas/FileTypes.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace T = TavixCanvas;
using tavix_test::TempDir;

// Checks that a content type follows from the name, that it has a description and icon names, and
// that sorting by type keeps files of one type together. The first test asks the type functions
// directly, with file contents that contradict the names. The second lists a real folder, fills in
// the type names and then sorts.
TEST(ContentTypes, GuessedFromTheNameNotTheContent)
{
    TempDir dir;
    // Text inside a .png name, and PNG bytes inside a .txt name: the name decides.
    dir.Write("picture.png", "just some text");
    dir.Write("notes.txt", std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(T::GuessContentTypeOfName("picture.png", false), "image/png");
    EXPECT_EQ(T::GuessContentTypeOfName("notes.txt", false), "text/plain");
    // The second argument says that the name is a folder's, and then the name does not matter.
    EXPECT_EQ(T::GuessContentTypeOfName("whatever", true), "inode/directory");
    EXPECT_FALSE(T::GuessContentTypeOfName("no-extension-at-all", false).empty());

    EXPECT_FALSE(T::DescribeContentType("image/png").empty());
    const auto icons = T::ContentTypeIconNames("image/png");
    ASSERT_FALSE(icons.empty());
    EXPECT_EQ(icons.front(), "image-png");
}

TEST(ContentTypes, SortByTypeUsesTheDescriptions)
{
    TempDir dir;
    dir.Write("b.png", "");
    dir.Write("a.txt", "");
    dir.Write("c.PNG", "");
    std::filesystem::create_directory(dir.File("z folder"));
    T::FilerListing listing = T::ListFolder(dir.Path(), false);
    ASSERT_TRUE(listing.ok);
    T::FillTypeNames(listing.entries);
    for (const auto& entry : listing.entries)
        EXPECT_FALSE(entry.typeName.empty()) << entry.name;
    T::SortFilerEntries(listing.entries, T::kSortByType, true);
    ASSERT_EQ(listing.entries.size(), 4u);
    EXPECT_EQ(listing.entries[0].name, "z folder");
    // b.png and c.PNG share a type and stay together, by name.
    const std::string png = T::DescribeContentType("image/png");
    const std::string text = T::DescribeContentType("text/plain");
    const bool pngFirst = T::CompareNames(png, text) < 0;
    const std::vector<std::string> expected = pngFirst
        ? std::vector<std::string>{"z folder", "b.png", "c.PNG", "a.txt"}
        : std::vector<std::string>{"z folder", "a.txt", "b.png", "c.PNG"};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(listing.entries[i].name, expected[i]);
}

// The data behind the file list: folder listings and every sort order.
#include "SortFixture.h"
#include "TavixCanvas/FilerModel.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace T = TavixCanvas;
using tavix_test::TempDir;

namespace {

void MakeFixture(const TempDir& dir)
{
    sort_fixture::Make(dir.Path());
}

std::vector<std::string> Names(const std::vector<T::FilerEntry>& entries)
{
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
}

std::vector<std::string> SortedNames(const std::string& folder, const T::FilerSortKey& key, bool ascending,
                                     bool hidden = false)
{
    T::FilerListing listing = T::ListFolder(folder, hidden);
    EXPECT_TRUE(listing.ok) << listing.error;
    T::SortFilerEntries(listing.entries, key, ascending);
    return Names(listing.entries);
}

} // namespace

TEST(FilerSort, EveryFieldInBothDirectionsFoldersFirst)
{
    TempDir dir;
    MakeFixture(dir);
    auto orders = sort_fixture::KeyOrders();
    // Without type names the extension is the type.
    orders.emplace_back(&T::kSortByType, &sort_fixture::ByExtension());
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const auto& [key, ascending] = orders[i];
        EXPECT_EQ(SortedNames(dir.Path(), *key, true), *ascending) << i;
        EXPECT_EQ(SortedNames(dir.Path(), *key, false), sort_fixture::Descending(*ascending)) << i;
    }
}

TEST(FilerSort, CreatedFollowsTheBirthOfEachEntry)
{
    TempDir dir;
    MakeFixture(dir);
    T::FilerListing listing = T::ListFolder(dir.Path(), false);
    ASSERT_TRUE(listing.ok);
    if (std::any_of(listing.entries.begin(), listing.entries.end(),
                    [](const T::FilerEntry& e) { return e.created == 0; }))
        GTEST_SKIP() << "this file system keeps no birth times";
    T::SortFilerEntries(listing.entries, T::kSortByCreated, true);
    const auto ascending = Names(listing.entries);
    ASSERT_EQ(ascending.size(), 12u);
    EXPECT_EQ(ascending[0], "folder9");
    EXPECT_EQ(ascending[1], "Folder10");
    for (std::size_t i = 3; i < listing.entries.size(); ++i)
        EXPECT_LE(listing.entries[i - 1].created, listing.entries[i].created);
    T::SortFilerEntries(listing.entries, T::kSortByCreated, false);
    EXPECT_EQ(Names(listing.entries), sort_fixture::Descending(ascending));
}

TEST(FilerSort, HiddenEntriesOnlyWhenAskedAndDotsFirst)
{
    TempDir dir;
    MakeFixture(dir);
    const auto shown = SortedNames(dir.Path(), T::kSortByName, true, false);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), ".dotfile"), 0);
    const auto all = SortedNames(dir.Path(), T::kSortByName, true, true);
    ASSERT_EQ(all.size(), shown.size() + 1);
    EXPECT_EQ(all[2], ".dotfile");
}

TEST(FilerSort, NamesAsPeopleExpect)
{
    // Each list is in ascending order.
    const std::vector<std::vector<std::string>> orders = {
        {"file1.txt", "file2.txt", "file10.txt", "file100.txt"},
        {"v1.9", "v1.10", "v2.0"},
        {"a", "a.txt", "a b", "a-b", "a0", "a1", "ab"},
        {"Apple", "apple", "Banana", "banana", "cherry"},
        {"x07", "x7", "x8"}, // same value: the written form decides
        {"eclair",
         "\xC3\x89"
         "clair",
         "ecole", "Zebra"}, // Éclair sorts with the e's
        {"Strasse",
         "Stra\xC3\x9F"
         "e",
         "Strasze"}, // ß reads as ss
        {"\xD0\x90\xD0\xB1", "\xD0\xB0\xD0\xB2"}, // Cyrillic, without regard to case
        {"z",
         "\xFF"
         "bad"}, // bytes that are not UTF-8 come after letters
        {"12345678901234567890", "123456789012345678901"}, // longer than 64 bits
    };
    for (const auto& order : orders) {
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            EXPECT_LT(T::CompareNames(order[i], order[i + 1]), 0) << order[i] << " < " << order[i + 1];
            EXPECT_GT(T::CompareNames(order[i + 1], order[i]), 0) << order[i + 1] << " > " << order[i];
        }
    }
    EXPECT_EQ(T::CompareNames("same", "same"), 0);
}

TEST(FilerSort, EqualEntriesKeepTheirOrder)
{
    std::vector<T::FilerEntry> entries(3);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "same.txt";
        entries[i].path = "same.txt";
        entries[i].size = 7;
        entries[i].typeName = std::to_string(i); // not used by the size order
    }
    T::SortFilerEntries(entries, T::kSortBySize, false);
    EXPECT_EQ(entries[0].typeName, "0");
    EXPECT_EQ(entries[1].typeName, "1");
    EXPECT_EQ(entries[2].typeName, "2");
}

// A sort key of data the entries hold, as a new column's row defines it,
// sorts without any other change: folders first, both directions, ties by name.
TEST(FilerSort, KeyOfANewColumnSortsByItself)
{
    const auto entry = [](const char* name, bool folder, std::uint32_t mode, const char* target) {
        T::FilerEntry e;
        e.name = name;
        e.path = std::string("/f/") + name;
        e.isDirectory = folder;
        e.mode = mode;
        e.linkTarget = target;
        return e;
    };
    const std::vector<T::FilerEntry> entries = {
        entry("x", false, 0600, "t10"), entry("a-dir", true, 0755, ""), entry("y", false, 0644, "t9"),
        entry("w", false, 0600, "T2"),  entry("v", false, 0644, ""),    entry("b-dir", true, 0700, ""),
    };
    const auto byMode = [](const T::FilerEntry& e) { return static_cast<std::int64_t>(e.mode); };
    const auto byTarget = [](const T::FilerEntry& e) { return std::string_view(e.linkTarget); };
    const struct {
        T::FilerSortKey key;
        std::vector<std::string> ascending;
    } rows[] = {
        {{byMode, nullptr, false}, {"b-dir", "a-dir", "w", "x", "v", "y"}},
        {{byMode, nullptr, true}, {"a-dir", "b-dir", "w", "x", "v", "y"}},
        // Texts compare as names do: case aside, digits by value.
        {{nullptr, byTarget, true}, {"a-dir", "b-dir", "v", "w", "y", "x"}},
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(r);
        for (const bool ascending : {true, false}) {
            const std::vector<std::string> expected =
                ascending ? rows[r].ascending : sort_fixture::Descending(rows[r].ascending);
            std::vector<T::FilerEntry> sorted = entries;
            T::SortFilerEntries(sorted, rows[r].key, ascending);
            EXPECT_EQ(Names(sorted), expected) << (ascending ? "up" : "down");

            // Batches of one, merged, give the same order.
            T::FilerBatchOrder order(rows[r].key, ascending);
            std::vector<T::FilerEntry> merged;
            for (const T::FilerEntry& e : entries) {
                std::vector<T::FilerEntry> batch{e};
                const std::vector<std::uint32_t> positions = order.Add(batch);
                ASSERT_EQ(positions.size(), 1u);
                ASSERT_LE(positions[0], merged.size());
                merged.insert(merged.begin() + positions[0], batch[0]);
            }
            EXPECT_EQ(Names(merged), expected) << (ascending ? "up" : "down");
        }
    }
}

TEST(FilerListing, RecordsWhatABrowserShows)
{
    TempDir dir;
    dir.Write("notes.TXT", "12345");
    dir.Write("archive.tar.gz", "");
    dir.Write(".profile", "");
    dir.Write("listed", "");
    dir.Write(".hidden", "listed\n");
    std::filesystem::create_directory(dir.File("photos.d"));
    std::filesystem::create_directory_symlink(dir.File("photos.d"), dir.File("link-to-folder"));
    std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling"));

    const T::FilerListing listing = T::ListFolder(dir.Path() + "/", true);
    ASSERT_TRUE(listing.ok) << listing.error;
    const auto find = [&](const std::string& name) -> const T::FilerEntry* {
        for (const auto& entry : listing.entries)
            if (entry.name == name)
                return &entry;
        return nullptr;
    };
    ASSERT_EQ(listing.entries.size(), 8u);
    const T::FilerEntry* notes = find("notes.TXT");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->path, dir.File("notes.TXT"));
    EXPECT_EQ(notes->extension, "TXT");
    EXPECT_EQ(notes->size, 5u);
    EXPECT_FALSE(notes->isDirectory);
    EXPECT_FALSE(notes->isHidden);
    EXPECT_EQ(find("archive.tar.gz")->extension, "gz");
    EXPECT_EQ(find(".profile")->extension, "");
    EXPECT_TRUE(find(".profile")->isHidden);
    EXPECT_TRUE(find("listed")->isHidden);
    EXPECT_TRUE(find("photos.d")->isDirectory);
    EXPECT_EQ(find("photos.d")->extension, "") << "folders have no extension";
    EXPECT_TRUE(find("link-to-folder")->isDirectory);
    EXPECT_TRUE(find("link-to-folder")->isSymlink);
    EXPECT_TRUE(find("dangling")->isSymlink);
    EXPECT_FALSE(find("dangling")->isDirectory);

    const T::FilerListing visible = T::ListFolder(dir.Path(), false);
    EXPECT_EQ(visible.entries.size(), 5u);

    const T::FilerListing missing = T::ListFolder(dir.File("nope"), true);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_TRUE(missing.entries.empty());
}

// A named pipe called ".hidden" is no list of names: reading it would wait
// for a writer for ever. The folder lists without it.
TEST(FilerListing, AHiddenListThatIsAPipeDoesNotHoldTheListing)
{
    TempDir dir;
    dir.Write("a.txt", "a");
    const std::string pipe = dir.File(".hidden");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto listed = std::async(std::launch::async, [&] { return T::ListFolder(dir.Path(), false); });
    const bool finished = listed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!finished)
        ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)); // lets a stuck read go
    ASSERT_TRUE(finished);
    const T::FilerListing listing = listed.get();
    EXPECT_TRUE(listing.ok) << listing.error;
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].name, "a.txt");
}

// A large folder is read by a few threads that serve batch after batch:
// every entry still gets its own status and path, read at once or in batches.
TEST(FilerListing, ALargeFolderKeepsEveryEntrysStatus)
{
    TempDir dir;
    constexpr int kFiles = 40000;
    for (int i = 0; i < kFiles; ++i)
        dir.Write("f" + std::to_string(i), std::string(static_cast<std::size_t>(i % 7), 'x'));
    ASSERT_EQ(::symlink("f3", dir.File("link").c_str()), 0);
    for (const bool inBatches : {false, true}) {
        SCOPED_TRACE(inBatches ? "in batches" : "at once");
        std::vector<T::FilerEntry> entries;
        std::size_t batches = 0;
        const T::FilerListing listing = inBatches
            ? T::ListFolderInBatches(dir.Path(), false, {},
                                     [&](std::vector<T::FilerEntry> batch) {
                                         ++batches;
                                         entries.insert(entries.end(), batch.begin(), batch.end());
                                     })
            : T::ListFolder(dir.Path(), false);
        ASSERT_TRUE(listing.ok) << listing.error;
        if (!inBatches)
            entries = listing.entries;
        else
            EXPECT_GE(batches, 4u);
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(kFiles) + 1);
        for (const T::FilerEntry& entry : entries) {
            EXPECT_EQ(entry.path, dir.File(entry.name));
            if (entry.name == "link") {
                EXPECT_TRUE(entry.isSymlink);
                EXPECT_EQ(entry.linkTarget, "f3");
                EXPECT_EQ(entry.size, 3u);
                continue;
            }
            ASSERT_EQ(entry.size, static_cast<std::uint64_t>(std::stoi(entry.name.substr(1)) % 7)) << entry.name;
            EXPECT_FALSE(entry.isDirectory);
            EXPECT_NE(entry.mode, 0u);
        }
    }
    // Cancelled while the helpers read a large batch: it stops, and says so.
    int asked = 0;
    const T::FilerListing stopped = T::ListFolder(
        dir.Path(), false, [&] { return ++asked > 2501; }); // asked every 16 names, then while the status is read
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, "cancelled");
    EXPECT_GT(asked, 2501);
    // In batches, cancelled while the helpers read a large batch and the
    // next names are read: it stops, says so, and what came is whole.
    std::size_t named = 0;
    std::size_t handed = 0;
    const T::FilerListing stoppedInBatches = T::ListFolderInBatches(
        dir.Path(), false, [&] { return named > 12000; },
        [&](std::vector<T::FilerEntry> batch) {
            handed += batch.size();
            for (const T::FilerEntry& entry : batch) {
                EXPECT_EQ(entry.path, dir.File(entry.name));
                if (entry.name != "link") {
                    EXPECT_EQ(entry.size, static_cast<std::uint64_t>(std::stoi(entry.name.substr(1)) % 7))
                        << entry.name;
                }
            }
        },
        {}, [&](std::size_t count) { named = count; });
    EXPECT_FALSE(stoppedInBatches.ok);
    EXPECT_EQ(stoppedInBatches.error, "cancelled");
    EXPECT_GT(named, 12000u);
    EXPECT_LT(handed, named);
}

// A read asked to stop ends early and says so.
TEST(FilerListing, StopsWhenCancelled)
{
    TempDir dir;
    for (int i = 0; i < 600; ++i)
        dir.Write("f" + std::to_string(i), "");
    int asked = 0;
    const T::FilerListing listing = T::ListFolder(dir.Path(), false, [&] { return ++asked > 1; });
    EXPECT_FALSE(listing.ok);
    EXPECT_EQ(listing.error, "cancelled");
    EXPECT_LT(listing.entries.size(), 600u);
}

TEST(FilerListing, EntryForAPath)
{
    TempDir dir;
    dir.Write("song.mp3", "abc");
    T::FilerEntry entry;
    ASSERT_TRUE(T::MakeFilerEntry(dir.File("song.mp3"), entry));
    EXPECT_EQ(entry.name, "song.mp3");
    EXPECT_EQ(entry.extension, "mp3");
    EXPECT_EQ(entry.size, 3u);
    ASSERT_TRUE(T::MakeFilerEntry("/", entry));
    EXPECT_EQ(entry.name, "/");
    EXPECT_TRUE(entry.isDirectory);
    EXPECT_FALSE(T::MakeFilerEntry(dir.File("missing"), entry));
}

// Links, listed in a folder or given as a path: a working link has its
// target's size and knows where it points; a broken one is marked broken with
// no size (not the length of the link's text).
TEST(FilerListing, LinksAndBrokenLinks)
{
    TempDir dir;
    dir.Write("target.txt", std::string(1000, 't'));
    std::filesystem::create_symlink("target.txt", dir.File("link"));
    std::filesystem::create_symlink(dir.File("a-rather-long-missing-target-name"), dir.File("broken"));
    std::filesystem::create_symlink("loop", dir.File("loop"));
    struct Case {
        const char* name;
        bool broken;
        std::uint64_t size;
        std::string target;
    };
    const std::vector<Case> cases = {{"link", false, 1000, "target.txt"},
                                     {"broken", true, 0, dir.File("a-rather-long-missing-target-name")},
                                     {"loop", true, 0, "loop"}};
    const T::FilerListing listing = T::ListFolder(dir.Path(), false);
    ASSERT_TRUE(listing.ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listed = std::find_if(listing.entries.begin(), listing.entries.end(),
                                         [&](const T::FilerEntry& e) { return e.name == c.name; });
        ASSERT_NE(listed, listing.entries.end());
        T::FilerEntry given;
        ASSERT_TRUE(T::MakeFilerEntry(dir.File(c.name), given)) << "a broken link is still there";
        const T::FilerEntry* const both[] = {&*listed, &given};
        for (const T::FilerEntry* entry : both) {
            EXPECT_TRUE(entry->isSymlink);
            EXPECT_EQ(entry->isBrokenLink, c.broken);
            EXPECT_EQ(entry->size, c.size);
            EXPECT_EQ(entry->linkTarget, c.target);
            EXPECT_FALSE(entry->isDirectory);
        }
    }
    T::FilerEntry plain;
    ASSERT_TRUE(T::MakeFilerEntry(dir.File("target.txt"), plain));
    EXPECT_FALSE(plain.isSymlink);
    EXPECT_FALSE(plain.isBrokenLink);
    EXPECT_TRUE(plain.linkTarget.empty());
}

// Batches merged at the places the batch order gives, or placed by its
// merged order at the end, make the list that sorting all of them at once
// makes, in every order.
TEST(FilerSort, BatchesMergeIntoTheOrderOfOneSort)
{
    std::vector<T::FilerEntry> all;
    const char* stems[] = {"File", "file", "Émile", "a", "A.b", "zeta", "img", "10", "9"};
    for (int i = 0; i < 700; ++i) {
        T::FilerEntry entry;
        entry.name = std::string(stems[i % 9]) + " " + std::to_string((i * 37) % 250) + (i % 4 ? ".txt" : ".png");
        entry.name += i % 250 == 0 ? "" : std::string(1, static_cast<char>('a' + i / 250));
        entry.path = "/folder/" + entry.name;
        entry.isDirectory = i % 11 == 0;
        entry.extension = entry.isDirectory ? "" : (i % 4 ? "txt" : "png");
        entry.size = static_cast<std::uint64_t>((i * 7919) % 40);
        entry.modified = (i * 31) % 17;
        entry.created = (i * 13) % 5;
        all.push_back(entry);
    }
    const T::FilerSortKey* keys[] = {&T::kSortByName, &T::kSortBySize, &T::kSortByType, &T::kSortByModified,
                                     &T::kSortByCreated};
    for (std::size_t k = 0; k < std::size(keys); ++k) {
        const T::FilerSortKey& field = *keys[k];
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE(std::to_string(k) + (ascending ? " up" : " down"));
            std::vector<T::FilerEntry> expected = all;
            T::SortFilerEntries(expected, field, ascending);
            // Batches shown as they come (Add), then those put in order only
            // at the end (AddUnshown), from none to all of them.
            for (const std::size_t shown : {6u, 2u, 0u}) {
                SCOPED_TRACE(std::to_string(shown) + " batches shown");
                T::FilerBatchOrder order(field, ascending);
                std::vector<T::FilerEntry> merged;
                std::vector<T::FilerEntry> arrived; // the batches as Add left them, one after another
                std::size_t from = 0;
                std::size_t added = 0;
                for (const std::size_t size : {1u, 5u, 64u, 100u, 230u, 300u}) {
                    std::vector<T::FilerEntry> batch(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                     all.begin() + static_cast<std::ptrdiff_t>(from + size));
                    from += size;
                    if (size == 100u)
                        order.Reserve(all.size()); // room made midway keeps what was added
                    if (added++ >= shown) {
                        order.AddUnshown(batch);
                    } else {
                        const std::vector<std::uint32_t> positions = order.Add(batch);
                        ASSERT_EQ(positions.size(), batch.size());
                        for (std::size_t b = 0; b < batch.size(); ++b) {
                            ASSERT_LE(positions[b], merged.size());
                            merged.insert(merged.begin() + positions[b], batch[b]);
                        }
                    }
                    arrived.insert(arrived.end(), batch.begin(), batch.end());
                }
                ASSERT_EQ(from, all.size());
                if (shown == 6u) {
                    EXPECT_EQ(Names(merged), Names(expected));
                }
                // The merged order places the arrived entries the same way.
                const std::vector<std::uint32_t> place = order.MergedOrder();
                ASSERT_EQ(place.size(), arrived.size());
                std::vector<T::FilerEntry> placed;
                for (const std::uint32_t index : place) {
                    ASSERT_LT(index, arrived.size());
                    placed.push_back(arrived[index]);
                }
                EXPECT_EQ(Names(placed), Names(expected));
            }
        }
    }
}

// A folder read in batches hands over every entry once, the first batch
// before the rest is read.
TEST(FilerListing, InBatchesEveryEntryOnceFirstBatchSmall)
{
    TempDir dir;
    for (int i = 0; i < 1500; ++i)
        dir.Write("f" + std::to_string(i), "");
    std::vector<std::size_t> sizes;
    std::vector<std::string> names;
    const T::FilerListing listing =
        T::ListFolderInBatches(dir.Path(), false, {}, [&](std::vector<T::FilerEntry> batch) {
            sizes.push_back(batch.size());
            for (const T::FilerEntry& entry : batch) {
                EXPECT_EQ(entry.path, dir.Path() + "/" + entry.name);
                names.push_back(entry.name);
            }
        });
    EXPECT_TRUE(listing.ok);
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_LE(sizes[0], T::kFirstFolderBatch);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.size(), 1500u);
    EXPECT_FALSE(T::ListFolderInBatches(dir.Path() + "/missing", false, {}, [](std::vector<T::FilerEntry>) {
                     ADD_FAILURE() << "a batch of a missing folder";
                 }).ok);
}

// Each batch's names are told before the batch comes (before their status
// is read): the count of entries named so far, hidden ones only when listed.
TEST(FilerListing, InBatchesTheNamesAreToldBeforeTheirBatch)
{
    TempDir dir;
    for (int i = 0; i < 3000; ++i)
        dir.Write("f" + std::to_string(i), "");
    for (int i = 0; i < 5; ++i)
        dir.Write(".h" + std::to_string(i), "");
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden listed" : "hidden left out");
        std::vector<std::pair<char, std::size_t>> told; // 'n': entries named so far, 'b': a batch's size
        const T::FilerListing listing = T::ListFolderInBatches(
            dir.Path(), hidden, {}, [&](std::vector<T::FilerEntry> batch) { told.emplace_back('b', batch.size()); }, {},
            [&](std::size_t named) { told.emplace_back('n', named); });
        ASSERT_TRUE(listing.ok) << listing.error;
        ASSERT_GE(told.size(), 6u);
        ASSERT_EQ(told.size() % 2, 0u);
        std::size_t handed = 0;
        for (std::size_t i = 0; i < told.size(); i += 2) {
            ASSERT_EQ(told[i].first, 'n') << i;
            ASSERT_EQ(told[i + 1].first, 'b') << i;
            handed += told[i + 1].second;
            EXPECT_EQ(told[i].second, handed) << i;
        }
        EXPECT_EQ(handed, hidden ? 3005u : 3000u);
    }
}

// Past kLargeFolderBatch the batches grow with what was read before, by an
// eighth of it, not twice: the work on the last batch waits for no more reads.
TEST(FilerListing, InBatchesLargeBatchesGrowSlowly)
{
    TempDir dir;
    constexpr std::size_t kFiles = 60000;
    for (std::size_t i = 0; i < kFiles; ++i) {
        const int fd = ::open((dir.Path() + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    std::vector<std::size_t> sizes;
    // The names of a large batch are told before the batch comes, the next
    // batch's names possibly too (read while the helpers read its status).
    std::size_t named = 0;
    std::size_t handed = 0;
    const T::FilerListing listing = T::ListFolderInBatches(
        dir.Path(), false, {},
        [&](std::vector<T::FilerEntry> batch) {
            sizes.push_back(batch.size());
            handed += batch.size();
            EXPECT_LE(handed, named);
        },
        {},
        [&](std::size_t count) {
            EXPECT_GT(count, named);
            EXPECT_GE(count, handed);
            named = count;
        });
    ASSERT_TRUE(listing.ok);
    std::size_t before = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_LE(sizes[i], std::max(T::kLargeFolderBatch, before / 8));
        }
        before += sizes[i];
    }
    EXPECT_EQ(before, kFiles);
    EXPECT_EQ(named, kFiles);
}

// A listing gives its work to as many threads as the processors it may run on
// (taskset, a cgroup's cpuset), not as many as the machine has.
TEST(FilerModel, UsableProcessorsFollowTheThreadsAffinity)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    }
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(T::UsableProcessors(), cpus.size());

    for (const std::size_t take : {std::size_t{1}, std::size_t{2}}) {
        if (take > cpus.size()) {
            std::printf("only %zu processor(s) allowed: the case of %zu is not run\n", cpus.size(), take);
            continue;
        }
        unsigned seen = 0;
        bool pinned = false;
        std::thread worker([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < take; ++i)
                CPU_SET(cpus[i], &set);
            pinned = ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
            seen = T::UsableProcessors();
        });
        worker.join();
        ASSERT_TRUE(pinned) << "cannot narrow a thread's processors to " << take;
        EXPECT_EQ(seen, take);
    }
}

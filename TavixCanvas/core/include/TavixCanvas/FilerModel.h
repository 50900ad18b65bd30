// The data behind a file list: one record per folder entry, folder listings,
// and the orders a browser sorts them in. GTK-free; the desktop layer fills the
// type names (through GIO) when it needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TavixCanvas/Export.h"

namespace TavixCanvas {

// The built-in sort columns by their place in the sort menus (what settings
// store); FilerColumns.h checks the places against the column table.
enum class FilerSortField : int { Name = 0, Size = 1, Type = 2, Modified = 3, Created = 4 };

struct FilerEntry {
    std::string name; // the entry's name as the file system stores it
    std::string path; // folder + "/" + name, or the path given to a file list
    std::string extension; // of a file: text after the last dot, no dot; "" for folders
    bool isDirectory = false; // symbolic links followed
    bool isSymlink = false;
    bool isBrokenLink = false; // a link whose target is missing (or a loop); size 0
    std::string linkTarget; // a link's text as written in it
    bool isHidden = false; // dot name or listed in the folder's .hidden
    std::uint64_t size = 0; // bytes; 0 for folders
    std::int64_t modified = 0; // seconds since 1970-01-01 UTC
    std::int64_t created = 0; // birth time where the file system keeps it, else 0
    std::uint32_t mode = 0; // st_mode
    // As the type column shows it ("PNG image"); empty until the desktop layer
    // fills it. Sorting by type falls back to the extension while it is empty.
    std::string typeName;
};

struct FilerListing {
    bool ok = false;
    std::string error; // why the folder could not be read
    std::vector<FilerEntry> entries; // in the order the file system lists them
};

// Reads a folder: names and status of every entry except "." and ".."; hidden
// entries only with includeHidden. Entries whose status cannot be read are kept
// with what the listing knows. No file content is read. When `cancelled`
// answers true the read stops early (not ok, error "cancelled").
TAVIXCANVAS_API FilerListing ListFolder(const std::string& folder, bool includeHidden,
                                        const std::function<bool()>& cancelled = {});
// Reads a folder as ListFolder does, handing its entries to `batch` (on the
// reading thread) as they are read: the first batch once kFirstFolderBatch
// entries are read or 50 ms have passed, each next one up to twice as large
// (or what 500 ms gave) until kLargeFolderBatch, past that an eighth of the
// entries read before. The listing returned holds no entries.
constexpr std::size_t kFirstFolderBatch = 256;
constexpr std::size_t kLargeFolderBatch = 16384;
// `block`, when given, hands over the block each batch is read into (what it
// holds is dropped, its room kept): blocks given back go round instead of
// fresh memory for every batch.
// `named`, when given, is told the count of entries named so far once a
// batch's names are read, before their status is (on the reading thread; a
// large batch's status is read while the next names are, so those can be
// told before it comes).
TAVIXCANVAS_API FilerListing ListFolderInBatches(const std::string& folder, bool includeHidden,
                                                 const std::function<bool()>& cancelled,
                                                 const std::function<void(std::vector<FilerEntry>)>& batch,
                                                 const std::function<std::vector<FilerEntry>()>& block = {},
                                                 const std::function<void(std::size_t)>& named = {});
// The processors the calling thread may run on (as taskset or a cgroup's
// cpuset leaves them; all online ones when that cannot be read), at least 1:
// how many threads a listing gives its work to.
TAVIXCANVAS_API unsigned UsableProcessors();
// Makes room for `count` entries in `entries` (keeping those it holds); a
// large block is asked to come in large pages, which cost far fewer page
// faults when a folder of many entries is first written into it.
TAVIXCANVAS_API void ReserveFilerEntries(std::vector<FilerEntry>& entries, std::size_t count);
// Puts entries[from[i]] at place i for every i, in place (each cycle of the
// order in turn: no second block to fill); `from` is used up.
TAVIXCANVAS_API void PermuteFilerEntries(std::vector<FilerEntry>& entries, std::vector<std::uint32_t>& from);
// One record for a path (a file list's entry); false when nothing exists there.
TAVIXCANVAS_API bool MakeFilerEntry(const std::string& path, FilerEntry& entry);

// What a column sorts by: a number or a text of an entry (neither: the name
// alone). Folders come first whichever the direction; entries the key leaves
// equal go by name. Texts compare as names do (see NaturalSortKey).
struct FilerSortKey {
    std::int64_t (*number)(const FilerEntry&) = nullptr;
    std::string_view (*text)(const FilerEntry&) = nullptr;
    bool foldersByName = false; // folders have no value of their own
};

// The keys of the built-in columns.
inline constexpr FilerSortKey kSortByName{};
inline constexpr FilerSortKey kSortBySize{
    [](const FilerEntry& e) { return static_cast<std::int64_t>(e.size > INT64_MAX ? INT64_MAX : e.size); }, nullptr,
    true};
inline constexpr FilerSortKey kSortByType{
    nullptr, [](const FilerEntry& e) { return std::string_view(e.typeName.empty() ? e.extension : e.typeName); }, true};
inline constexpr FilerSortKey kSortByModified{[](const FilerEntry& e) { return e.modified; }};
inline constexpr FilerSortKey kSortByCreated{[](const FilerEntry& e) { return e.created; }};

// Sorts as a file browser shows entries: folders first, then by the key in
// the direction asked; ties by name. Names compare as people expect (see
// NaturalSortKey); equal entries keep their order. The key's functions run
// once per entry, not per comparison.
TAVIXCANVAS_API void SortFilerEntries(std::vector<FilerEntry>& entries, const FilerSortKey& key, bool ascending);

// The order of SortFilerEntries over entries that come in batches: Add sorts
// a batch and tells where each of its entries goes among all the entries
// added so far, so that the batches can be merged into one sorted list
// without comparing entries again. Entries the order leaves equal (not two of
// one folder) keep the order they came in. It keeps the sort keys of every
// entry added (no entries).
class TAVIXCANVAS_API FilerBatchOrder {
public:
    FilerBatchOrder(const FilerSortKey& key, bool ascending);
    ~FilerBatchOrder();
    FilerBatchOrder(const FilerBatchOrder&) = delete;
    FilerBatchOrder& operator=(const FilerBatchOrder&) = delete;
    // Sorts `batch`; the index of each of its entries, in their new order,
    // in the merged list of every entry added so far (rising).
    std::vector<std::uint32_t> Add(std::vector<FilerEntry>& batch);
    // Adds a batch that is not shown until the whole list is: its entries
    // keep their places; it is only sorted now (and merged with batches of
    // its size as they come), so that MergedOrder has one merge left to do.
    void AddUnshown(const std::vector<FilerEntry>& batch);
    // Makes room for the keys of `count` entries in all, so that adding them
    // neither moves the keys kept nor merges into fresh memory each time.
    void Reserve(std::size_t count);
    // For each place of the merged list, in order, the index of its entry
    // among every entry added, counted in the order Add left them in (and
    // AddUnshown found them in).
    std::vector<std::uint32_t> MergedOrder() const;

private:
    struct Keys;
    FilerSortKey key_;
    bool ascending_;
    std::unique_ptr<Keys> keys_;
};

// A byte string whose plain comparison orders names as people expect: runs of
// digits by their value (file2 < file10), letters without regard to case or
// accents (UTF-8 decoded; "é" sorts with "e"), the dot before any other
// character (so "a.txt" < "a b.txt"). Names with equal keys are ordered by
// CompareNames's second step.
TAVIXCANVAS_API std::string NaturalSortKey(std::string_view name);
// <0, 0, >0: by NaturalSortKey, then by the bytes of the names.
TAVIXCANVAS_API int CompareNames(std::string_view a, std::string_view b);

} // namespace TavixCanvas

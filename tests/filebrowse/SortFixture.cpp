/*
 * Creates two subfolders and a set of files with fixed sizes and times, and keeps handwritten
 * lists of the order each sort should show them in. The lists are not computed from kFiles, so a
 * changed name, size or time must be carried into them by hand. They leave out .dotfile, though
 * Make creates it.
 */
#include "SortFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sort_fixture {

namespace {

struct File {
    const char* name;
    std::size_t size;
    long mtime; // seconds since the epoch
};

const char* const kAErger = "\xC3\x84rger.txt"; // Ärger.txt
const char* const kEmile = "\xC3\xA9mile.md"; // émile.md

// Created in this order, which differs from every sorted order.
const File kFiles[] = {
    {"b.txt", 40, 7000},   {"a10.txt", 70, 4000}, {"zebra.png", 100, 8000}, {"a.txt", 50, 1000},
    {"a b.txt", 10, 5000}, {kAErger, 60, 6000},   {"B.txt", 40, 7000},      {"a-b.txt", 30, 3000},
    {kEmile, 5, 500},      {"a2.txt", 20, 2000},  {".dotfile", 1, 10},
};

void SetModified(const std::string& path, long seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

} // namespace

void Make(const std::string& folder)
{
    std::filesystem::create_directory(folder + "/folder9");
    std::filesystem::create_directory(folder + "/Folder10");
    for (const File& file : kFiles) {
        const std::string path = folder + "/" + file.name;
        std::ofstream(path, std::ios::binary) << std::string(file.size, 'x');
        // The temporary stream above is closed when its statement ends, so its write cannot
        // replace the time set here.
        SetModified(path, file.mtime);
    }
    // These times reverse the folders' name order: Folder10 at 100 precedes folder9 at 9000 in
    // ByModified.
    SetModified(folder + "/folder9", 9000);
    SetModified(folder + "/Folder10", 100);
}

const std::vector<std::string>& ByName()
{
    // Digits count as numbers, so a2.txt precedes a10.txt; Ärger.txt sorts among the letters a,
    // where plain byte order would put its 0xC3 after zebra.png.
    static const std::vector<std::string> order = {"folder9", "Folder10", "a.txt", "a b.txt", "a-b.txt", "a2.txt",
                                                   "a10.txt", kAErger,    "B.txt", "b.txt",   kEmile,    "zebra.png"};
    return order;
}

const std::vector<std::string>& BySize()
{
    // B.txt and b.txt both hold 40 bytes, so the tie keeps their name order, as do the folders.
    static const std::vector<std::string> order = {"folder9", "Folder10", kEmile,  "a b.txt", "a2.txt",  "a-b.txt",
                                                   "B.txt",   "b.txt",    "a.txt", kAErger,   "a10.txt", "zebra.png"};
    return order;
}

const std::vector<std::string>& ByExtension()
{
    static const std::vector<std::string> order = {"folder9", "Folder10", kEmile,    "zebra.png", "a.txt", "a b.txt",
                                                   "a-b.txt", "a2.txt",   "a10.txt", kAErger,     "B.txt", "b.txt"};
    return order;
}

const std::vector<std::string>& ByModified()
{
    static const std::vector<std::string> order = {"Folder10", "folder9", kEmile,  "a.txt", "a2.txt", "a-b.txt",
                                                   "a10.txt",  "a b.txt", kAErger, "B.txt", "b.txt",  "zebra.png"};
    return order;
}

std::vector<std::pair<TavixCanvas::FilerSortField, const std::vector<std::string>*>> FieldOrders()
{
    using F = TavixCanvas::FilerSortField;
    // The pointers stay valid because each list is a function's static.
    return {{F::Name, &ByName()}, {F::Size, &BySize()}, {F::Modified, &ByModified()}};
}

std::vector<std::pair<const TavixCanvas::FilerSortKey*, const std::vector<std::string>*>> KeyOrders()
{
    namespace T = TavixCanvas;
    return {{&T::kSortByName, &ByName()}, {&T::kSortBySize, &BySize()}, {&T::kSortByModified, &ByModified()}};
}

std::vector<std::string> Descending(const std::vector<std::string>& ascending)
{
    // Needs at least two names, the folders first. BySize becomes Folder10, folder9, zebra.png,
    // a10.txt and so on, with tied names swapped too: b.txt before B.txt.
    std::vector<std::string> names = ascending;
    std::reverse(names.begin() + 2, names.end());
    std::reverse(names.begin(), names.begin() + 2);
    return names;
}

} // namespace sort_fixture

// The file manager's favorites.txt: any file is read without harm into lists
// that keep their limits and hold no path twice, and what was read, saved and
// read again gives the same lists, less the rows the writer refuses (a path
// ending in CR).
#include "FilerStoreFile.h"
#include "FuzzSupport.h"

#include <algorithm>
#include <set>

namespace {

using namespace TavixCanvas;

bool Same(const FilerFavoriteItem& a, const FilerFavoriteItem& b)
{
    return a.path == b.path && a.pinnedAt == b.pinnedAt;
}

bool EndsInCr(const FilerFavoriteItem& item)
{
    return item.path.back() == '\r';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavix_fuzz::WriteFilerStore("favorites.txt", tavix_fuzz::AsText(data, size));
    TavixFilerFavorites read;
    read.Load();
    for (const auto& list : read.lists) {
        FUZZ_CHECK(list.size() <= kFilerListLimit);
        std::set<std::string> paths;
        for (const FilerFavoriteItem& item : list) {
            FUZZ_CHECK(!item.path.empty() && item.path.find('\n') == std::string::npos);
            FUZZ_CHECK(paths.insert(item.path).second);
        }
    }

    std::string error;
    FUZZ_CHECK(read.Save(&error));
    TavixFilerFavorites again;
    again.Load();
    for (std::size_t kind = 0; kind < read.lists.size(); ++kind) {
        std::vector<FilerFavoriteItem> expected = read.lists[kind];
        std::erase_if(expected, EndsInCr);
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), again.lists[kind].begin(), again.lists[kind].end(), Same));
    }
    return 0;
}

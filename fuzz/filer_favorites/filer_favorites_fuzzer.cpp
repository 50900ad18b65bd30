// The file manager's favorites.txt: any file is read without harm into lists
// that keep their limits and hold no path twice, and what was read, saved and
// read again gives the same lists, less the rows the writer refuses (a path
// ending in CR).
#include "FilerStoreFile.h"

#include <set>

using namespace TavixCanvas;

using namespace TavixFiler;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavix_fuzz::WriteFilerStore("favorites.txt", tavix_fuzz::AsText(data, size));
    TavixFilerFavorites read;
    read.Load();
    tavix_fuzz::CheckListsInRange(read);
    for (const auto& list : read.lists) {
        std::set<std::string> paths;
        for (const FilerFavoriteItem& item : list)
            FUZZ_CHECK(paths.insert(item.path).second);
    }
    tavix_fuzz::CheckSavedAndReadBack(read, [](const FilerFavoriteItem& a, const FilerFavoriteItem& b) {
        return a.path == b.path && a.pinnedAt == b.pinnedAt;
    });
    return 0;
}

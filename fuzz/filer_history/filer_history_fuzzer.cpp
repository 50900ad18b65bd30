// The file manager's history.txt: any file is read without harm into lists that
// keep their limits and order, and what was read, saved and read again gives
// the same lists, less the rows the writer refuses (a path ending in CR).
#include "FilerStoreFile.h"

using namespace TavixCanvas;

using namespace TavixFiler;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavix_fuzz::WriteFilerStore("history.txt", tavix_fuzz::AsText(data, size));
    TavixFilerHistory read;
    read.Load();
    tavix_fuzz::CheckListsInRange(read);
    for (const auto& list : read.lists)
        FUZZ_CHECK(std::is_sorted(list.begin(), list.end(), [](const FilerHistoryItem& a, const FilerHistoryItem& b) {
            return a.lastUsed > b.lastUsed;
        }));
    tavix_fuzz::CheckSavedAndReadBack(read, [](const FilerHistoryItem& a, const FilerHistoryItem& b) {
        return a.path == b.path && a.lastUsed == b.lastUsed && a.useCount == b.useCount;
    });
    return 0;
}

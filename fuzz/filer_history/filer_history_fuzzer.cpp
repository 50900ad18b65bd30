// The file manager's history.txt: any file is read without harm into lists that
// keep their limits and order, and what was read, saved and read again gives
// the same lists, less the rows the writer refuses (a path ending in CR).
#include "FilerStoreFile.h"
#include "FuzzSupport.h"

#include <algorithm>

namespace {

using namespace TavixCanvas;

bool Same(const FilerHistoryItem& a, const FilerHistoryItem& b)
{
    return a.path == b.path && a.lastUsed == b.lastUsed && a.useCount == b.useCount;
}

bool EndsInCr(const FilerHistoryItem& item)
{
    return item.path.back() == '\r';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavix_fuzz::WriteFilerStore("history.txt", tavix_fuzz::AsText(data, size));
    TavixFilerHistory read;
    read.Load();
    for (const auto& list : read.lists) {
        FUZZ_CHECK(list.size() <= kFilerListLimit);
        for (std::size_t i = 0; i < list.size(); ++i) {
            FUZZ_CHECK(!list[i].path.empty() && list[i].path.find('\n') == std::string::npos);
            FUZZ_CHECK(i == 0 || list[i - 1].lastUsed >= list[i].lastUsed);
        }
    }

    std::string error;
    FUZZ_CHECK(read.Save(&error));
    TavixFilerHistory again;
    again.Load();
    for (std::size_t kind = 0; kind < read.lists.size(); ++kind) {
        std::vector<FilerHistoryItem> expected = read.lists[kind];
        std::erase_if(expected, EndsInCr);
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), again.lists[kind].begin(), again.lists[kind].end(), Same));
    }
    return 0;
}

// The file manager's config.ini: any file is read without harm, and what was
// read, saved and read again gives the same settings.
#include "FilerStoreFile.h"
#include "FuzzSupport.h"

namespace {

using TavixFiler::TavixFilerSettings;

bool Same(const TavixFilerSettings& a, const TavixFilerSettings& b)
{
    return a.checkered == b.checkered && a.colour == b.colour && a.promptApplication == b.promptApplication;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavix_fuzz::WriteFilerStore("config.ini", tavix_fuzz::AsText(data, size));
    TavixFilerSettings read;
    read.Load();
    FUZZ_CHECK(read.colour.a == 255);

    std::string error;
    if (!read.Save(&error)) {
        // Only a value the writer cannot put on one line is refused.
        FUZZ_CHECK(!read.promptApplication.empty() && read.promptApplication.back() == '\r');
        return 0;
    }
    TavixFilerSettings again;
    again.Load();
    FUZZ_CHECK(Same(read, again));
    return 0;
}

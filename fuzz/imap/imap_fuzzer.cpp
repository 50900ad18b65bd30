// IMAP responses: LIST lines, FETCH flags, STATUS counters, SEARCH results and
// header blocks, all read from the same text.
#include "FuzzSupport.h"
#include "TavixNetImap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(tavix_fuzz::AsText(data, size));
    using namespace tavixnet_imap;

    for (const TavixNetMailFolder& folder : ParseListResponse(text)) {
        FUZZ_CHECK(!folder.name.empty());
        FUZZ_CHECK(DetectFolderRole(folder.attributes, folder.name) == folder.role);
    }
    for (const std::string& line : detail::SplitLines(text))
        ParseFetchFlags(line);
    ParseStatusResponse(text);
    for (std::uint32_t uid : ParseSearchUids(text))
        FUZZ_CHECK(uid > 0);
    TavixNetMailEnvelope envelope;
    ParseEnvelopeHeaders(text, envelope);

    // The flags written as IMAP names read back as the same set.
    const auto flags = static_cast<TavixNetMailFlags>(size == 0 ? 0 : data[0] & 0x3F);
    FUZZ_CHECK(ImapStringToFlags(ImapFlagsToString(flags)) == flags);
    return 0;
}

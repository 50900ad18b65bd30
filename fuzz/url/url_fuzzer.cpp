// URLs: parsing, building from the parsed record, query strings and
// percent-encoding.
#include "FuzzSupport.h"
#include "TavixNetUrl.h"

namespace {

bool SameRecord(const TavixNetUrlComponents& a, const TavixNetUrlComponents& b)
{
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
        a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment &&
        a.queryParams == b.queryParams;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(tavix_fuzz::AsText(data, size));

    // Building a parsed record gives a URL that parses to the same record.
    TavixNetUrlComponents parsed;
    if (TavixNet_ParseUrl(text, parsed)) {
        const std::string built = TavixNet_BuildUrl(parsed);
        FUZZ_CHECK(!built.empty());
        TavixNetUrlComponents again;
        FUZZ_CHECK(TavixNet_ParseUrl(built, again).ok);
        FUZZ_CHECK(SameRecord(parsed, again));

        // The decoded parameters, built into a query string, read back the same.
        if (!parsed.queryParams.empty() && parsed.queryParams.count("") == 0) {
            TavixNetUrlComponents withParams;
            withParams.scheme = "http";
            withParams.host = "h";
            withParams.queryParams = parsed.queryParams;
            TavixNetUrlComponents read;
            FUZZ_CHECK(TavixNet_ParseUrl(TavixNet_BuildUrl(withParams), read).ok);
            FUZZ_CHECK(read.queryParams == parsed.queryParams);
        }
    } else {
        FUZZ_CHECK(SameRecord(parsed, TavixNetUrlComponents{}));
    }

    // Percent-encoding is undone exactly, whatever the bytes.
    const std::string encoded = TavixNet_UrlEncode(text);
    FUZZ_CHECK(encoded.empty() == text.empty());
    FUZZ_CHECK(TavixNet_UrlDecode(encoded) == text);
    TavixNet_UrlDecode(text);
    return 0;
}

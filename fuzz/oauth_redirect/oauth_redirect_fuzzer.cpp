// Requests to the loopback redirect listener: the head of one HTTP request as
// the browser sends it. The first byte picks the path the listener expects.
#include "FuzzSupport.h"
#include "oauth2/OAuth2Internal.h"

using tavixnet_internal::ReadRedirectRequest;
using tavixnet_internal::RedirectRequest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const std::string kPaths[] = {"/", "/cb", "/oauth/redirect", ""};
    const std::string& expected = kPaths[data[0] % std::size(kPaths)];
    const std::string head(tavix_fuzz::AsText(data + 1, size - 1));

    TavixNetOAuth2CallbackResult result;
    result.code = "untouched";
    const RedirectRequest answer = ReadRedirectRequest(head, expected, result);
    if (answer != RedirectRequest::Accepted) {
        FUZZ_CHECK(result.code == "untouched" && result.state.empty() && result.error.empty());
        return 0;
    }
    FUZZ_CHECK(!result.code.empty() || !result.error.empty());
    // The request target is the expected path, then a query.
    const std::size_t first = head.find(' ');
    FUZZ_CHECK(first != std::string::npos);
    const std::string target = head.substr(first + 1, head.find(' ', first + 1) - first - 1);
    FUZZ_CHECK(target.starts_with(expected + "?"));
    return 0;
}

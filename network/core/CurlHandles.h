// Owners of libcurl handles: each frees its handle with the matching libcurl call
// when it goes out of scope; and texts libcurl allocates, copied and freed. The
// one way the library releases libcurl objects.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace tavixnet_internal {

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSharePtr = std::unique_ptr<CURLSH, CurlShareDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Copies a text libcurl allocated and releases it; "" for none.
inline std::string TakeCurlText(char* text)
{
    if (text == nullptr)
        return {};
    std::string copy(text);
    curl_free(text);
    return copy;
}

// One part of a parsed URL into `out`; false (and `out` unchanged) when the URL
// lacks it.
inline bool CurlUrlPart(CURLU* url, CURLUPart part, std::string& out, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        curl_free(text);
        return false;
    }
    out = TakeCurlText(text);
    return true;
}

} // namespace tavixnet_internal

// Sequential small GETs against the loopback server: TavixNet_HttpGet against
// raw libcurl doing the same work (a fresh easy handle per request with the
// same options). Prints both rates and their ratio.
#include "TavixNet.h"

#include "tavix_test/HttpServer.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* body = static_cast<std::vector<std::uint8_t>*>(user);
    body->insert(body->end(), data, data + size * count);
    return size * count;
}

std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<std::vector<std::string>*>(user)->emplace_back(data, size * count);
    return size * count;
}

int NoProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return 0;
}

// One request the way the library sets it up, written out by hand.
bool RawGet(const std::string& url, const TavixNetConfig& config)
{
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return false;
    std::vector<std::uint8_t> body;
    std::vector<std::string> headerLines;
    curl_slist* headers = curl_slist_append(nullptr, ("User-Agent: " + config.userAgent).c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(config.maxRedirects));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeoutMs));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &headerLines);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &NoProgress);
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return code == CURLE_OK && status == 200 && body.size() == 5;
}

bool LibraryGet(const std::string& url)
{
    TavixNetResponse response;
    return TavixNet_HttpGet(url, response, {}).ok && response.body.size() == 5;
}

template <typename Call>
double Run(int count, Call call)
{
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!call()) {
            std::fprintf(stderr, "request %d failed\n", i);
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int perRound = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = 6;
    tavix_test::HttpServer server;
    const std::string url = server.Url("/hello");
    if (!TavixNet_Initialize(TavixNetConfig::Default()))
        return 1;
    const TavixNetConfig config = TavixNet_GetConfig();

    Run(200, [&] { return LibraryGet(url); });
    Run(200, [&] { return RawGet(url, config); });

    // Alternate the two in rounds so that drift of the machine hits both alike.
    double librarySeconds = 0, rawSeconds = 0;
    for (int round = 0; round < rounds; ++round) {
        librarySeconds += Run(perRound, [&] { return LibraryGet(url); });
        rawSeconds += Run(perRound, [&] { return RawGet(url, config); });
    }
    const double total = static_cast<double>(perRound) * rounds;
    const double libraryRate = total / librarySeconds;
    const double rawRate = total / rawSeconds;
    std::printf("sequential GETs of a 5-byte body on loopback, %d each, fresh handle per request\n",
                static_cast<int>(total));
    std::printf("TavixNet_HttpGet:  %10.0f requests/s\n", libraryRate);
    std::printf("raw libcurl:       %10.0f requests/s\n", rawRate);
    std::printf("ratio:             %10.3f (goal: at least 0.9)\n", libraryRate / rawRate);
    TavixNet_Shutdown();
    return 0;
}

// Sequential small GETs against the loopback server: TavixNet_HttpGet against
// raw libcurl doing the same work (a fresh easy handle per request with the
// same options). Prints both rates and their ratio. Then a 100 MB body
// collected into the response against raw libcurl growing a vector.
#include "TavixNet.h"

#include "tavix_test/HttpServer.h"
#include "Ratio.h"
#include "WorkDone.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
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

// One request the way the library sets it up, written out by hand; the body
// grows chunk by chunk.
bool RawGet(const std::string& url, const TavixNetConfig& config, std::size_t expected = 5)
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
    return code == CURLE_OK && status == 200 && body.size() == expected;
}

bool LibraryGet(const std::string& url, std::size_t expected = 5)
{
    TavixNetResponse response;
    return TavixNet_HttpGet(url, response, {}).ok && response.body.size() == expected;
}

// Answers every connection with one body made at start, written straight
// from memory, so a request costs the server only its sends: the time is
// the client's.
class LargeBodyServer {
public:
    explicit LargeBodyServer(std::size_t size) : body_(size, 'x')
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            tavix_bench::WorkNotDone("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LargeBodyServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/large"; }

private:
    void Serve()
    {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            if (SendAll(fd, head.data(), head.size()))
                SendAll(fd, body_.data(), body_.size());
            ::close(fd);
        }
    }
    static bool SendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

template <typename Call> double Run(int count, Call call)
{
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        tavix_bench::Require(call(), "request " + std::to_string(i) + " failed");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int perBlock = argc > 1 ? std::atoi(argv[1]) : 300;
    tavix_test::HttpServer server;
    const std::string url = server.Url("/hello");
    tavix_bench::Require(TavixNet_Initialize(TavixNetConfig::Default()).ok, "TavixNet did not start");
    const TavixNetConfig config = TavixNet_GetConfig();

    Run(200, [&] { return LibraryGet(url); });
    Run(200, [&] { return RawGet(url, config); });

    // The two take turns in blocks so that drift of the machine hits both alike.
    // A run is short (a few tens of milliseconds) and each request hands over
    // to the server thread twice, so one preemption moves a run by several
    // per cent: many blocks of two turns each keep the interval narrow.
    const int blocks = 60;
    const int turns = 2;
    const auto small = tavix_bench::AsSpeed(tavix_bench::CompareAlternating(
        blocks, turns, [&] { return Run(perBlock, [&] { return LibraryGet(url); }); },
        [&] { return Run(perBlock, [&] { return RawGet(url, config); }); }));
    std::printf("sequential GETs of a 5-byte body on loopback, %d blocks of %d turns of %d requests each, fresh handle "
                "per request\n",
                blocks, turns, perBlock);
    tavix_bench::PrintRatio("speed TavixNet_HttpGet / raw libcurl", small, 0.9, tavix_bench::Goal::AtLeast);
    std::printf("  %-40s TavixNet %.0f requests/s, raw libcurl %.0f requests/s\n", "",
                perBlock / tavix_bench::MedianOf(small.ours), perBlock / tavix_bench::MedianOf(small.anchor));

    // One large body, the two taking turns.
    constexpr std::size_t kLarge = 100 * 1000 * 1000;
    constexpr int kLargeTurns = 30;
    LargeBodyServer bodyServer(kLarge);
    const std::string large = bodyServer.Url();
    const auto body = tavix_bench::CompareAlternating(
        kLargeTurns, 1, [&] { return Run(1, [&] { return LibraryGet(large, kLarge); }); },
        [&] { return Run(1, [&] { return RawGet(large, config, kLarge); }); });
    std::printf("a 100 MB body collected in memory from a server that sends Content-Length\n"
                "(the anchor: raw libcurl growing a vector), %d turns each\n",
                kLargeTurns);
    tavix_bench::PrintRatio("time TavixNet_HttpGet / raw libcurl", body, 0.6, tavix_bench::Goal::AtMost);
    TavixNet_Shutdown();
    return 0;
}

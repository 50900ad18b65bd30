// 1000 small GETs in flight at once on the loopback server: through the
// library's transfer worker, and through a hand-written curl_multi loop that
// prepares each transfer the way the library does. Prints both rates and their
// ratio.
//
// Both sides run each block with the same placement (Placement.h): the thread
// that drives the transfers on one processor, the server on another; our
// submitting thread, which only waits for the worker, beside the server.
#include "TavixNet.h"

#include "tavix_test/HttpServer.h"
#include "Placement.h"
#include "Ratio.h"
#include "WorkDone.h"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Both sides hold a connection per request in flight, and the server the other end.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The library's transfer worker, as its first answer shows it.
tavix_bench::SeenThread g_worker;

double WorkerRound(const std::string& url, int count)
{
    std::mutex mutex;
    std::condition_variable cv;
    int answered = 0;
    int good = 0;
    TavixNetHttpRequest request;
    request.url = url;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        TavixNet_HttpRequestAsync(request, [&](const TavixNetResponse& r) {
            g_worker.Note();
            std::lock_guard<std::mutex> lock(mutex);
            good += r.statusCode == 200 && r.body.size() == 5;
            if (++answered == count)
                cv.notify_one();
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return answered == count; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    tavix_bench::Require(
        good == count, "worker: " + std::to_string(count - good) + " of " + std::to_string(count) + " requests failed");
    return seconds;
}

// One hand-made transfer: what the library keeps per request, with the
// options its set-up gives a default GET.
struct RawTransfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::vector<std::uint8_t> body;
    std::vector<std::string> headerLines;

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* self = static_cast<RawTransfer*>(user);
        self->body.insert(self->body.end(), data, data + size * count);
        return size * count;
    }
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user)
    {
        static_cast<RawTransfer*>(user)->headerLines.emplace_back(data, size * count);
        return size * count;
    }
    static int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return 0; }

    void Prepare(const std::string& url, const TavixNetConfig& config)
    {
        easy = curl_easy_init();
        headers = curl_slist_append(nullptr, ("User-Agent: " + config.userAgent).c_str());
        const std::pair<CURLoption, long> numbers[] = {
            {CURLOPT_HTTPGET, 1L},
            {CURLOPT_FOLLOWLOCATION, 1L},
            {CURLOPT_MAXREDIRS, config.maxRedirects},
            {CURLOPT_CONNECTTIMEOUT_MS, config.connectTimeoutMs},
            {CURLOPT_TIMEOUT_MS, config.timeoutMs},
            {CURLOPT_SSL_VERIFYPEER, 1L},
            {CURLOPT_SSL_VERIFYHOST, 2L},
            {CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2},
            {CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS},
            {CURLOPT_NOSIGNAL, 1L},
            {CURLOPT_FAILONERROR, 0L},
            {CURLOPT_NOPROGRESS, 0L},
        };
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        for (const auto& [option, value] : numbers)
            curl_easy_setopt(easy, option, value);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    }
    ~RawTransfer()
    {
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
    }
};

double RawRound(CURLM* multi, const std::string& url, const TavixNetConfig& config, int count)
{
    const auto start = Clock::now();
    std::vector<RawTransfer> transfers(static_cast<std::size_t>(count));
    for (RawTransfer& t : transfers) {
        t.Prepare(url, config);
        curl_multi_add_handle(multi, t.easy);
    }
    int good = 0;
    int finished = 0;
    while (finished < count) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            good += message->data.result == CURLE_OK && status == 200;
            curl_multi_remove_handle(multi, easy);
            ++finished;
        }
        if (finished < count)
            curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
    transfers.clear();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    tavix_bench::Require(good == count,
                         "raw: " + std::to_string(count - good) + " of " + std::to_string(count) + " requests failed");
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int inFlight = argc > 1 ? std::atoi(argv[1]) : 1000;
    // On a busy machine one round varies by tens of per cent (its threads
    // wait for cores): two turns of each side make a block, and many blocks
    // keep the interval of the median narrow.
    const int blocks = 60;
    const int turns = 2;
    RaiseDescriptorLimit();
    tavix_test::HttpServer server;
    const std::string url = server.Url("/hello");
    // The server's thread, as its handler sees it.
    tavix_bench::SeenThread serverThread;
    server.Route("/whoami", [&](const tavix_test::ReceivedRequest&) {
        serverThread.Note();
        return tavix_test::HttpReply::Text(200, "hello");
    });
    tavix_bench::Require(TavixNet_Initialize(TavixNetConfig::Default()).ok, "TavixNet did not start");
    const TavixNetConfig config = TavixNet_GetConfig();
    CURLM* multi = curl_multi_init();
    // The loop keeps its connections between rounds as the library's worker
    // does for a burst this size: libcurl's own cache would close a varying
    // share of them at the end of each round, as it finishes, so the anchor
    // would time that many reconnections in some rounds and none in others.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(inFlight));

    // Warm both: connections, caches, the worker thread.
    WorkerRound(url, inFlight);
    RawRound(multi, url, config, inFlight);
    TavixNetHttpRequest whoami;
    whoami.url = server.Url("/whoami");
    TavixNetResponse whoamiAnswer;
    tavix_bench::Require(TavixNet_HttpRequest(whoami, whoamiAnswer).ok && serverThread.Known(),
                         "the server's thread did not answer");
    tavix_bench::Require(g_worker.Known(), "the transfer worker did not answer");

    // Block b: the transfer and submitting threads on one processor, the
    // server on another.
    tavix_bench::BlockPlacement placement(2 * turns);
    // Sleeps of the thread that drives the transfers (the worker; the loop's
    // own thread), apart from those of the server and the caller.
    std::vector<double> oursDriverSleeps, anchorDriverSleeps;
    const pid_t mainTid = ::gettid();

    // The two take turns in blocks so that drift of the machine hits both alike.
    // Before each round the server forgets what it recorded (else its record
    // grows by every request of the run and each doubling lands in some round);
    // after it, the connections it accepted are those the side had to open.
    std::vector<double> oursOpened, anchorOpened;
    auto round = [&](std::vector<double>& opened, auto&& run) {
        const bool ours = &opened == &oursOpened;
        placement.Place(ours ? std::vector<pthread_t>{g_worker.Thread()} : std::vector<pthread_t>{},
                        serverThread.Thread(), ours);
        server.ClearRecords();
        const pid_t driver = ours ? g_worker.Tid() : mainTid;
        const long sleptBefore = tavix_bench::VoluntarySwitches(driver);
        const double seconds = run();
        (ours ? oursDriverSleeps : anchorDriverSleeps)
            .push_back(static_cast<double>(tavix_bench::VoluntarySwitches(driver) - sleptBefore));
        opened.push_back(static_cast<double>(server.AcceptCount()));
        placement.Done(ours, seconds);
        return seconds;
    };
    const auto speed = tavix_bench::AsSpeed(tavix_bench::CompareAlternating(
        blocks, turns, [&] { return round(oursOpened, [&] { return WorkerRound(url, inFlight); }); },
        [&] { return round(anchorOpened, [&] { return RawRound(multi, url, config, inFlight); }); }));
    std::printf("%d GETs of a 5-byte body in flight at once on loopback, %d blocks of %d turns each\n", inFlight,
                blocks, turns);
    tavix_bench::PrintRatio("speed TavixNet async / curl_multi loop", speed, 0.9, tavix_bench::Goal::AtLeast);
    std::printf("  %-40s TavixNet_HttpRequestAsync %.0f requests/s, hand-written curl_multi %.0f requests/s\n", "",
                inFlight / tavix_bench::MedianOf(speed.ours), inFlight / tavix_bench::MedianOf(speed.anchor));
    std::printf("  %-40s connections opened in a round: TavixNet %.0f, curl_multi %.0f (medians)\n", "",
                tavix_bench::MedianOf(oursOpened), tavix_bench::MedianOf(anchorOpened));
    std::printf("  %-40s of a run's sleeps, the thread driving the transfers: TavixNet's worker %.0f, the "
                "curl_multi loop %.0f (medians)\n",
                "", tavix_bench::MedianOf(oursDriverSleeps), tavix_bench::MedianOf(anchorDriverSleeps));
    placement.PrintPerCpu("transfers driven", "TavixNet", "curl_multi");
    curl_multi_cleanup(multi);
    TavixNet_Shutdown();
    return 0;
}

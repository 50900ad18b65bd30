// Real transfers against netcheck's own local file server on 127.0.0.1.
#include "TavixNet.h"
#include "support_loopback_server.h"
#include "tavixnet_test.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace {

using namespace tavixnet_test;

// Sends HTTP requests through the library to a server run by this same process and checks
// statuses, bodies, a file on disk, callbacks and session behaviour. The cases share one Server:
// EnsureServer starts it on first use, Base gives its address and TakenPosts its count of
// unanswered POSTs, each under g_serverMutex. A case must call EnsureServer before Base, whose
// string stays empty until a start has succeeded. The asynchronous cases put their results in a
// shared Seen object and poll it with WaitUntil.
struct Server {
    std::filesystem::path dir;
    // POSTs to "/taken": the server reads each, then closes without answering.
    std::shared_ptr<std::atomic<int>> taken = std::make_shared<std::atomic<int>>(0);
    // Stays -1 until a start succeeds; StartLocked fills in dir, port and base together.
    std::int32_t port = -1;
    bool started = false;
    std::string base;
    // The started server and the folder it serves.
    bool attempted = false;
    std::unique_ptr<FixtureDir> fixture;
    std::unique_ptr<LoopbackServer> http;

    // Reverse order of declaration would also destroy http before fixture; the explicit resets
    // keep that order even if the fields are moved.
    ~Server()
    {
        http.reset(); // stop serving before the folder goes
        fixture.reset();
    }
};

// Guards the one Server. The functions ending in Locked expect the caller to hold it.
std::mutex g_serverMutex;

// The object is built on the first call and destroyed at program exit, which is when the server
// stops. The reference must not be used once the mutex is released.
Server& ServerLocked()
{
    static Server server;
    return server;
}

// Writes the fixture ("/hello.txt", a 4096-byte "/big.bin") and starts the
// server once; a failed start is not retried.
void StartLocked(Server& server)
{
    // Set before anything can fail: an early return then leaves attempted true and started false,
    // and EnsureServer reports false to the later cases without another try.
    server.attempted = true;
    // Fixture and server stay in locals until both work, so an early return destroys them and
    // leaves the shared fields as they were.
    auto fixture = std::make_unique<FixtureDir>();
    if (!fixture->Ok() || !fixture->Write("hello.txt", "hello from tavixnet\n") ||
        !fixture->Write("big.bin", std::string(4096, 'B')))
        return;
    auto http = std::make_unique<LoopbackServer>();
    const std::string dir = fixture->Path();
    const std::shared_ptr<std::atomic<int>> taken = server.taken;
    // The handler owns a copy of the path and a share of the counter, so it needs neither the
    // Server object nor its mutex while requests come in.
    const auto serve = [dir, taken](const LoopbackRequest& request) {
        if (request.path != "/taken")
            return ServeFile(dir, request);
        // Counted before the connection is closed, so once the client notices the close,
        // TakenPosts already includes this request.
        taken->fetch_add(1);
        LoopbackReply reply;
        reply.closeUnanswered = true;
        return reply;
    };
    if (!http->Start(serve, {"/taken"}))
        return;
    server.dir = dir;
    server.port = http->Port();
    // No slash at the end, as the cases add paths that begin with one: with port 8080, Base() +
    // "/hello.txt" ends in ":8080/hello.txt".
    server.base = "http://127.0.0.1:" + std::to_string(server.port);
    server.fixture = std::move(fixture);
    server.http = std::move(http);
    server.started = true;
}

// The mutex is held during the start as well, so callers arriving together wait for one attempt
// and share its outcome.
bool EnsureServer()
{
    std::lock_guard<std::mutex> lock(g_serverMutex);
    Server& server = ServerLocked();
    if (!server.attempted)
        StartLocked(server);
    return server.started;
}

// Returns a copy, which stays valid after the mutex is released.
std::string Base()
{
    std::lock_guard<std::mutex> lock(g_serverMutex);
    return ServerLocked().base;
}

// Sleeps 10 ms at a time until `done` holds or 5 s have passed since `start`.
template <typename Done> void WaitUntil(std::chrono::steady_clock::time_point start, Done done)
{
    // The condition is tested before the clock, so a callback that has already come costs no
    // sleep. Running out of time is not reported; callers test their flags again afterwards.
    while (!done() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        SleepMs(10);
}

constexpr const char* kNoServer = "python3 not available";

// A running total for the whole program, so a caller compares two readings.
int TakenPosts()
{
    std::lock_guard<std::mutex> lock(g_serverMutex);
    return ServerLocked().taken->load();
}

} // namespace

TAVIXNET_TEST(loopback_http_get_text_file)
{
    (void)TavixNet_Initialize(TavixNetConfig{});
    if (!EnsureServer())
        TAVIXNET_SKIP(kNoServer);
    TavixNetResponse r;
    TavixNetResult res = TavixNet_HttpGet(Base() + "/hello.txt", r, TavixNetHttpOptions{});
    TAVIXNET_REQUIRE(bool(res));
    TAVIXNET_REQUIRE_EQ(r.statusCode, 200);
    TAVIXNET_REQUIRE(r.GetBodyAsString().find("hello from tavixnet") != std::string::npos);
}

TAVIXNET_TEST(loopback_http_404_status_code)
{
    if (!EnsureServer())
        TAVIXNET_SKIP(kNoServer);
    TavixNetResponse r;
    TavixNetResult res = TavixNet_HttpGet(Base() + "/does-not-exist", r, TavixNetHttpOptions{});
    // A 404 makes the result a failure, yet the response is still filled in with the status.
    TAVIXNET_CHECK(!bool(res));
    TAVIXNET_REQUIRE_EQ(r.statusCode, 404);
    TAVIXNET_REQUIRE_EQ(res.code, TavixNetResultCode::HttpError);
}

TAVIXNET_TEST(loopback_http_head_returns_no_body)
{
    if (!EnsureServer())
        TAVIXNET_SKIP(kNoServer);
    TavixNetResponse r;
    TavixNetResult res = TavixNet_HttpHead(Base() + "/hello.txt", r, TavixNetHttpOptions{});
    TAVIXNET_REQUIRE(bool(res));
    TAVIXNET_REQUIRE_EQ(r.statusCode, 200);
    TAVIXNET_REQUIRE_EQ(r.body.size(), static_cast<std::size_t>(0));
}

TAVIXNET_TEST(loopback_http_download_streams_to_disk)
{
    if (!EnsureServer())
        TAVIXNET_SKIP(kNoServer);
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "tavixnet_loopback_dl.bin";
    std::error_code ignored;
    // A file left from an earlier run could pass for the download. The error_code form keeps a
    // failed removal from throwing.
    std::filesystem::remove(path, ignored);
    TavixNetResult res = TavixNet_HttpDownloadFile(Base() + "/big.bin", path.string(), TavixNetHttpOptions{});
    TAVIXNET_REQUIRE(bool(res));
    TAVIXNET_REQUIRE(std::filesystem::exists(path));
    TAVIXNET_REQUIRE_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(4096));
    std::filesystem::remove(path, ignored);
}

TAVIXNET_TEST(loopback_session_reuses_connection)
{
    if (!EnsureServer())
        TAVIXNET_SKIP(kNoServer);
    TavixNetSessionOptions options;
    options.persistCookies = false;
    options.cookieFile.clear();
    options.reuseConnections = true;
    options.maxConnections = 0;
    TavixNetHandle s = TavixNet_CreateSession(options);
    TAVIXNET_REQUIRE(s != TavixNetInvalidHandle);
    TavixNetResponse r1;
    TavixNetResponse r2;
    // Two requests in a row on one handle: the second meets whatever connection the first left
    // open and must still get its 200.
    TavixNetResult a = TavixNet_SessionHttpGet(s, Base() + "/hello.txt", r1, TavixNetHttpOptions{});
    TavixNetResult b = TavixNet_SessionHttpGet(s, Base() + "/hello.txt", r2, TavixNetHttpOptions{});
    TAVIXNET_CHECK(bool(a));
    TAVIXNET_CHECK(bool(b));
    TAVIXNET_REQUIRE_EQ(r1.statusCode, 200);
    TAVIXNET_REQUIRE_EQ(r2.statusCode, 200);
    TavixNet_DestroySession(s);
}

TAVIXNET_TEST(loopback_async_get_callback_fires)
{
    if (!EnsureServer())
        TAVIXNET_SKIP(kNoServer);
    // Shared with the callback, which may still come after a failed check.
    struct Seen {
        std::atomic<bool> done{false};
        // -1 is no HTTP status, so a value that was never stored cannot be taken for an answer.
        std::atomic<int> capturedStatus{-1};
    };
    auto seen = std::make_shared<Seen>();
    auto& done = seen->done;
    auto& capturedStatus = seen->capturedStatus;
    TavixNetHttpRequest request;
    request.url = Base() + "/hello.txt";
    TavixNetHandle h = TavixNet_HttpRequestAsync(request, [seen](const TavixNetResponse& response) {
        // The status is stored before done, so whoever sees done true also sees the status. The
        // other way round, the check below could still read -1.
        seen->capturedStatus.store(response.statusCode);
        seen->done.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    TAVIXNET_REQUIRE(h != TavixNetInvalidHandle);
    WaitUntil(start, [&] { return done.load(); });
    TAVIXNET_REQUIRE(done.load());
    TAVIXNET_REQUIRE_EQ(capturedStatus.load(), 200);
}

TAVIXNET_TEST(loopback_progress_callbacks_fire)
{
    if (!EnsureServer())
        TAVIXNET_SKIP(kNoServer);
    std::atomic<int> events{0};
    std::atomic<std::int64_t> lastBytes{0};
    TavixNetTransferCallbacks callbacks;
    // The first argument is a running total, not a step, so the last value stored must cover the
    // whole 4096-byte file.
    callbacks.onDownloadProgress = [&](std::int64_t now, std::int64_t) {
        events.fetch_add(1);
        lastBytes.store(now);
    };
    TavixNetTransferCallbacks previous = TavixNet_SetTransferCallbacks(callbacks);
    TavixNetResponse r;
    TavixNetResult res = TavixNet_HttpGet(Base() + "/big.bin", r, TavixNetHttpOptions{});
    // Put back before the checks: the callbacks refer to locals of this case and must not stay
    // installed if a failed check ends it early.
    TavixNet_SetTransferCallbacks(previous);
    TAVIXNET_REQUIRE(bool(res));
    TAVIXNET_CHECK(events.load() > 0);
    TAVIXNET_CHECK(lastBytes.load() >= 4096);
}

TAVIXNET_TEST(loopback_per_request_progress_isolates_concurrent_transfers)
{
    if (!EnsureServer())
        TAVIXNET_SKIP(kNoServer);
    // Shared so that a callback arriving after a failed check still has its targets.
    struct Seen {
        std::atomic<std::int64_t> bytesA{0};
        std::atomic<std::int64_t> bytesB{0};
        std::atomic<bool> doneA{false};
        std::atomic<bool> doneB{false};
    };
    auto seen = std::make_shared<Seen>();
    auto& bytesA = seen->bytesA;
    auto& bytesB = seen->bytesB;
    auto& doneA = seen->doneA;
    auto& doneB = seen->doneB;
    TavixNetHttpRequest a;
    a.url = Base() + "/big.bin";
    a.onDownloadProgress = [seen](std::int64_t now, std::int64_t) { seen->bytesA.store(now); };
    TavixNetHttpRequest b;
    b.url = Base() + "/hello.txt";
    b.onDownloadProgress = [seen](std::int64_t now, std::int64_t) { seen->bytesB.store(now); };
    TavixNetHandle hA = TavixNet_HttpRequestAsync(a, [seen](const TavixNetResponse&) { seen->doneA.store(true); });
    TavixNetHandle hB = TavixNet_HttpRequestAsync(b, [seen](const TavixNetResponse&) { seen->doneB.store(true); });
    const auto start = std::chrono::steady_clock::now();
    TAVIXNET_REQUIRE(hA != TavixNetInvalidHandle);
    TAVIXNET_REQUIRE(hB != TavixNetInvalidHandle);
    // Both transfers share one limit of 5 s, counted from after the second was started.
    WaitUntil(start, [&] { return doneA.load() && doneB.load(); });
    TAVIXNET_REQUIRE(doneA.load());
    TAVIXNET_REQUIRE(doneB.load());
    TAVIXNET_CHECK(bytesA.load() >= 4096);
    TAVIXNET_CHECK(bytesB.load() > 0);
    // The files are 4096 and 20 bytes long, so equal totals would mean that one transfer's
    // progress had reached the other's counter.
    TAVIXNET_REQUIRE(bytesA.load() != bytesB.load());
}

// A POST on a kept connection that the server reads and closes without an
// answer: the backend would send it again on a new connection. It is sent
// once, and its outcome told as unknown, its body as sent.
TAVIXNET_TEST(loopback_session_post_taken_then_closed_is_sent_once)
{
    if (!EnsureServer())
        TAVIXNET_SKIP(kNoServer);
    TavixNetSessionOptions options;
    options.persistCookies = false;
    options.cookieFile.clear();
    options.reuseConnections = true;
    TavixNetHandle s = TavixNet_CreateSession(options);
    TAVIXNET_REQUIRE(s != TavixNetInvalidHandle);
    TavixNetResponse response;
    // Leaves an open connection in the session for the POST to reuse; without it the POST would
    // begin on a new one and the case would miss its subject.
    TAVIXNET_CHECK(bool(TavixNet_SessionHttpGet(s, Base() + "/hello.txt", response, TavixNetHttpOptions{})));
    const int before = TakenPosts();
    const TavixNetBytes body(10, 'p');
    const TavixNetResult r = TavixNet_SessionHttpPost(s, Base() + "/taken", body, response, TavixNetHttpOptions{});
    TavixNet_DestroySession(s);
    TAVIXNET_CHECK(!r.ok);
    // The server may have acted on the POST before closing, so neither success nor a plain failure
    // to deliver would be true.
    TAVIXNET_REQUIRE_EQ(static_cast<int>(r.code), static_cast<int>(TavixNetResultCode::Unknown));
    // A second sending would make the difference 2.
    TAVIXNET_REQUIRE_EQ(TakenPosts() - before, 1);
    TAVIXNET_REQUIRE_EQ(response.requestBodySent, 10);
}

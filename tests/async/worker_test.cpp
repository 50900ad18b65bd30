// The asynchronous transfer worker against the loopback server: answers,
// cancellation, statistics, failures, stop and restart, and callbacks that
// misbehave.
#include "async_test_util.h"

#include "tavix_test/HttpServer.h"

#include <curl/curl.h>
#include <sys/resource.h>

#include <atomic>
#include <stdexcept>

namespace {

using namespace tavix_test;
using namespace async_test;

class AsyncWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TavixNet_Initialize(QuickConfig())); }
    void TearDown() override
    {
        TavixNet_SetTransferCallbacks({});
        TavixNet_Shutdown(); // every request of the case is answered before the server goes
    }

    // Holds the worker inside a request's callback until the gate opens, so
    // what is submitted meanwhile stays queued; null when it is not reached.
    std::shared_ptr<Gate> HoldWorker()
    {
        // The gate is shared with the callback, so it stays alive even if this function returns
        // null and the callback runs later.
        auto gate = std::make_shared<Gate>();
        TavixNetHttpRequest first;
        first.url = server.Url("/hello");
        // A refused submission is not waited for. On success the worker is inside this callback
        // when the function returns, and the caller has to open the gate before anything queued
        // can start.
        if (TavixNet_HttpRequestAsync(first, [gate](const TavixNetResponse&) { gate->Pass(); }) ==
                TavixNetInvalidHandle ||
            !gate->WaitReached())
            return nullptr;
        return gate;
    }

    // Each test has its own server, so paths, counts and routes do not carry over from one to the
    // next.
    HttpServer server;
};

TEST_F(AsyncWorkerTest, EmptyUrlIsAnsweredOnTheCallingThread)
{
    // NewAnswer gives a shared record and the callback that fills it in; the record notes the
    // response, the thread and the number of calls.
    auto [answer, callback] = NewAnswer();
    TavixNetHttpRequest request;
    EXPECT_EQ(TavixNet_HttpRequestAsync(request, callback), TavixNetInvalidHandle);
    ASSERT_TRUE(answer->done); // before the call returned
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(answer->response.statusCode, 0);
    EXPECT_EQ(answer->response.statusText, "URL is empty");
    // -1 stands for a length that is not known, as there was no answer to take one from; 0 would
    // mean an empty body.
    EXPECT_EQ(answer->response.contentLength, -1);
    EXPECT_EQ(TavixNet_HttpRequestAsync(request, nullptr), TavixNetInvalidHandle);
}

TEST_F(AsyncWorkerTest, FirstHandleOfAProcessIsOne)
{
    // The "threadsafe" style runs the test program again for the child instead of just forking.
    // Only then do handles start from the beginning, whatever tests ran before this one in the
    // parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this case afresh in a new process, so its requests are the first.
    const auto child = [this] {
        TavixNetHttpRequest request;
        request.url = server.Url("/hello");
        auto [a, ca] = NewAnswer();
        auto [b, cb] = NewAnswer();
        const TavixNetHandle first = TavixNet_HttpRequestAsync(request, ca);
        const TavixNetHandle second = TavixNet_HttpRequestAsync(request, cb);
        const bool answered = a->Wait() && b->Wait();
        // Stops the worker before the process exits, so that no thread is still running while
        // static objects are destroyed.
        TavixNet_Shutdown();
        // The exit code is how the child tells its outcome: 0 needs the handles 1 and 2 in that
        // order and both requests answered.
        std::exit(first == 1 && second == 2 && answered ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(AsyncWorkerTest, GetIsAnsweredOnTheWorkerThread)
{
    auto [answer, callback] = NewAnswer();
    TavixNetHttpRequest request;
    request.url = server.Url("/hello");
    const TavixNetHandle h = TavixNet_HttpRequestAsync(request, callback);
    ASSERT_NE(h, TavixNetInvalidHandle);
    ASSERT_TRUE(answer->Wait());
    const TavixNetResponse r = answer->Response();
    // The callback recorded the thread it ran on, and it must not be the one that submitted.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(r.statusText, "OK");
    EXPECT_EQ(r.GetBodyAsString(), "hello");
    EXPECT_EQ(r.contentLength, 5);
    // There was no redirect, so the final address equals the requested one.
    EXPECT_EQ(r.effectiveUrl, request.url);
    EXPECT_EQ(answer->calls, 1);
    // The handle is already unknown once the answer has been given.
    EXPECT_FALSE(TavixNet_IsRequestActive(h));
}

TEST_F(AsyncWorkerTest, BodyIsSentFromTheRequestsOwnCopy)
{
    auto [answer, callback] = NewAnswer();
    {
        // This scope ends right after the submission and destroys the request with its body. A
        // transfer that merely pointed to that body would send freed memory.
        TavixNetHttpRequest request;
        request.url = server.Url("/echo-body");
        request.method = TavixNetHttpMethod::Post;
        request.body = Bytes("payload that outlives its request");
        request.headers.Set("Content-Type", "text/plain");
        ASSERT_NE(TavixNet_HttpRequestAsync(request, callback), TavixNetInvalidHandle);
    }
    ASSERT_TRUE(answer->Wait());
    EXPECT_EQ(answer->Response().GetBodyAsString(), "payload that outlives its request");
    EXPECT_EQ(server.LastRequest().method, "POST");
}

TEST_F(AsyncWorkerTest, ConcurrentTransfersKeepTheirOwnProgress)
{
    // Written by the progress callbacks on the worker and read here, hence atomic.
    std::atomic<std::int64_t> bytesA{0};
    std::atomic<std::int64_t> bytesB{0};
    TavixNetHttpRequest a;
    a.url = server.Url("/bytes/65536");
    // Each report overwrites the one before, so what remains is the final figure: 65536 here and 5
    // for "hello". If the two transfers shared their progress state, the figures would mix.
    a.onDownloadProgress = [&](std::int64_t now, std::int64_t) { bytesA.store(now); };
    TavixNetHttpRequest b;
    b.url = server.Url("/hello");
    b.onDownloadProgress = [&](std::int64_t now, std::int64_t) { bytesB.store(now); };
    auto [answerA, callbackA] = NewAnswer();
    auto [answerB, callbackB] = NewAnswer();
    ASSERT_NE(TavixNet_HttpRequestAsync(a, callbackA), TavixNetInvalidHandle);
    ASSERT_NE(TavixNet_HttpRequestAsync(b, callbackB), TavixNetInvalidHandle);
    ASSERT_TRUE(answerA->Wait());
    ASSERT_TRUE(answerB->Wait());
    EXPECT_EQ(bytesA.load(), 65536);
    EXPECT_EQ(bytesB.load(), 5);
}

TEST_F(AsyncWorkerTest, DataCallbackTakesTheBody)
{
    std::string received; // written on the worker, read after the answer
    std::mutex mutex;
    TavixNetHttpRequest request;
    request.url = server.Url("/chunked/5000");
    // Chunks come in sizes of the transfer's choosing, so they are joined and only the total is
    // checked. With a data callback set, the body goes here and the response's body stays empty.
    request.onData = [&](const TavixNetBytes& chunk) {
        std::lock_guard<std::mutex> lock(mutex);
        received.append(chunk.begin(), chunk.end());
    };
    auto [answer, callback] = NewAnswer();
    ASSERT_NE(TavixNet_HttpRequestAsync(request, callback), TavixNetInvalidHandle);
    ASSERT_TRUE(answer->Wait());
    EXPECT_EQ(answer->Response().statusCode, 200);
    EXPECT_TRUE(answer->Response().body.empty());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received.size(), 5000u);
}

TEST_F(AsyncWorkerTest, BurstIsAnsweredOnceEachAndTheNextBurstReusesItsConnections)
{
    // Held answers keep a whole burst in flight at once, so it needs a
    // connection per request; they come one after another, so most requests
    // of the burst have ended while the last ones still run.
    constexpr int kBurst = 40;
    auto served = std::make_shared<int>(0); // server thread only
    server.Route("/held", [served](const ReceivedRequest&) {
        HttpReply reply = HttpReply::Text(200, "held");
        // Delays run from 300 ms for the first request to 300 + 10 * 39 = 690 ms for the fortieth.
        // The remainder starts the same series again for the second burst.
        reply.headDelay = Ms(300 + 10 * ((*served)++ % kBurst));
        return reply;
    });
    TavixNetHttpRequest request;
    request.url = server.Url("/held");
    // Gives the number of requests answered with 200 exactly once, or -1 as soon as one is not
    // answered in time. Comparing it with kBurst therefore covers both kinds of failure.
    const auto burst = [&] {
        std::vector<std::shared_ptr<Answer>> answers;
        for (int i = 0; i < kBurst; ++i) {
            auto [answer, callback] = NewAnswer();
            EXPECT_NE(TavixNet_HttpRequestAsync(request, callback), TavixNetInvalidHandle);
            answers.push_back(answer);
        }
        int good = 0;
        for (const auto& answer : answers) {
            if (!answer->Wait())
                return -1;
            good += answer->Response().statusCode == 200 && answer->calls == 1;
        }
        return good;
    };
    ASSERT_EQ(burst(), kBurst);
    // Usually the whole burst; on a loaded machine the last requests may start
    // after the first answers and take their connections.
    const std::uint64_t first = server.AcceptCount();
    // At least 21 connections show that requests overlapped. If they had run one after another
    // over a few connections, the reuse checked below would prove little.
    ASSERT_GT(first, static_cast<std::uint64_t>(kBurst / 2)) << "the burst did not run at once";
    // Sets the connection count back, so the next reading covers the second burst alone. If the
    // first burst opened 40, the second may open none; if it opened 37, up to 3 more are allowed.
    server.ClearRecords();
    ASSERT_EQ(burst(), kBurst);
    // Every connection of the first burst was kept: the second opens only
    // those the first did not have.
    EXPECT_LE(server.AcceptCount(), kBurst - first);
}

TEST_F(AsyncWorkerTest, QueuedRequestIsCancelledWithoutAConnection)
{
    // The worker is held inside the first request's callback, so the second
    // stays queued while it is cancelled.
    const std::shared_ptr<Gate> gate = HoldWorker();
    // Without the gate the request below might start before it is cancelled, and the test would no
    // longer be about the queue.
    ASSERT_NE(gate, nullptr) << "the worker did not reach the held callback";

    auto [answer, callback] = NewAnswer();
    TavixNetHttpRequest queued;
    queued.url = server.Url("/queued");
    const TavixNetHandle h = TavixNet_HttpRequestAsync(queued, callback);
    ASSERT_NE(h, TavixNetInvalidHandle);
    EXPECT_TRUE(TavixNet_CancelRequest(h).ok);
    EXPECT_TRUE(TavixNet_CancelRequest(h).ok); // the flag is already set
    // Cancelling sets a flag and leaves the request in place: it counts as active until the worker
    // has picked it up and answered it. That is also why the second cancel above succeeds.
    EXPECT_TRUE(TavixNet_IsRequestActive(h));
    // Nothing has been transferred for a request that is still queued, so its figures are zero.
    EXPECT_EQ(TavixNet_GetTransferStats(h).bytesDownloaded, 0);
    // From here the worker goes on, finds the flagged request and answers it without starting a
    // transfer; the server's log below has no trace of its path.
    gate->Open();

    ASSERT_TRUE(answer->Wait());
    const TavixNetResponse r = answer->Response();
    EXPECT_EQ(r.statusCode, 0);
    EXPECT_EQ(r.statusText, "Cancelled");
    EXPECT_FALSE(TavixNet_IsRequestActive(h));
    for (const ReceivedRequest& seen : server.Requests())
        EXPECT_NE(seen.path, "/queued");
    // After the answer the handle is gone, so the same call that succeeded twice now fails.
    const TavixNetResult again = TavixNet_CancelRequest(h);
    EXPECT_EQ(again.code, TavixNetResultCode::InvalidHandle);
    EXPECT_EQ(again.message, "no such request handle");
}

TEST_F(AsyncWorkerTest, LongQueueIsStartedInTurnsAndItsWaitingRequestsCancel)
{
    // The whole queue is waiting (the worker is held in a callback) when
    // requests far back in it are cancelled: the worker starts it a part at a
    // time, and the cancelled ones never reach the server.
    constexpr int kQueued = 300;
    const std::shared_ptr<Gate> gate = HoldWorker();
    ASSERT_NE(gate, nullptr) << "the worker did not reach the held callback";

    // Kept and cancelled requests use different paths, so the server's log shows at once whether a
    // cancelled one was started.
    TavixNetHttpRequest kept, dropped;
    kept.url = server.Url("/kept");
    dropped.url = server.Url("/dropped");
    server.Route("/kept", [](const ReceivedRequest&) { return HttpReply::Text(200, "kept"); });
    std::vector<std::shared_ptr<Answer>> answers;
    std::vector<bool> cancelled;
    for (int i = 0; i < kQueued; ++i) {
        // Every third request of the back half is cancelled.
        const bool cancel = i >= kQueued / 2 && i % 3 == 0;
        auto [answer, callback] = NewAnswer();
        const TavixNetHandle h = TavixNet_HttpRequestAsync(cancel ? dropped : kept, callback);
        ASSERT_NE(h, TavixNetInvalidHandle);
        if (cancel) {
            ASSERT_TRUE(TavixNet_CancelRequest(h).ok);
        }
        answers.push_back(answer);
        cancelled.push_back(cancel);
    }
    // All the cancellations are recorded by now, so none of them races with the start of its
    // request.
    gate->Open();

    int keptCount = 0;
    for (int i = 0; i < kQueued; ++i) {
        ASSERT_TRUE(answers[static_cast<std::size_t>(i)]->Wait()) << "request " << i;
        const TavixNetResponse r = answers[static_cast<std::size_t>(i)]->Response();
        EXPECT_EQ(answers[static_cast<std::size_t>(i)]->calls, 1);
        if (cancelled[static_cast<std::size_t>(i)]) {
            EXPECT_EQ(r.statusCode, 0) << "request " << i;
            EXPECT_EQ(r.statusText, "Cancelled") << "request " << i;
        } else {
            ++keptCount;
            EXPECT_EQ(r.statusCode, 200) << "request " << i;
            EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "kept") << "request " << i;
        }
    }
    int keptSeen = 0;
    for (const ReceivedRequest& seen : server.Requests()) {
        EXPECT_NE(seen.path, "/dropped");
        // Adds one for each request the server saw on the kept path.
        keptSeen += seen.path == "/kept";
    }
    // Both counts must agree: a request that was started twice would raise the server's count, and
    // one that was lost would lower it.
    EXPECT_EQ(keptSeen, keptCount);
}

TEST_F(AsyncWorkerTest, KeptConnectionThatThePeerClosesCostsNothingAndIsReplaced)
{
    // The server promises to keep each connection and closes it after the
    // answer, which leaves the connection in the worker's cache with its
    // socket readable (end of stream) while no transfer watches it.
    server.Route("/bye", [](const ReceivedRequest&) {
        HttpReply reply = HttpReply::Text(200, "bye");
        // The header tells the client that it may keep the connection, while After::Close ends it
        // all the same. Without the promise the client might not keep the connection at all.
        reply.headers.emplace_back("Connection", "keep-alive");
        reply.after = After::Close;
        return reply;
    });
    TavixNetHttpRequest request;
    request.url = server.Url("/bye");
    {
        auto [answer, callback] = NewAnswer();
        ASSERT_NE(TavixNet_HttpRequestAsync(request, callback), TavixNetInvalidHandle);
        ASSERT_TRUE(answer->Wait());
        ASSERT_EQ(answer->Response().statusCode, 200);
    }

    // An idle worker uses no processor time, whatever its cached sockets report.
    const auto cpuSeconds = [] {
        // RUSAGE_SELF covers all threads of the process, so the worker's time is in it wherever it
        // runs. User and system time are added because a loop around a poll call spends much of
        // its time in the system.
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    const double before = cpuSeconds();
    std::this_thread::sleep_for(500ms); // the span measured, not a wait for an event
    // A loop that kept waking up for the readable socket would use close to the full 0.5 s. The
    // limit of 0.2 s leaves room for the other threads of the process.
    EXPECT_LT(cpuSeconds() - before, 0.2) << "the worker is busy while nothing runs";

    auto [answer, callback] = NewAnswer();
    ASSERT_NE(TavixNet_HttpRequestAsync(request, callback), TavixNetInvalidHandle);
    ASSERT_TRUE(answer->Wait());
    EXPECT_EQ(answer->Response().statusCode, 200);
    // One connection per request: the dead one was not used again, and replacing it took a single
    // new one.
    EXPECT_EQ(server.AcceptCount(), 2u);
}

TEST_F(AsyncWorkerTest, RunningRequestIsCancelledAndKeepsNothingOfTheTransfer)
{
    server.Route("/partial", [](const ReceivedRequest&) {
        // The head promises 100000 bytes, but the server stops after 3000. The download figure
        // therefore comes to rest at exactly 3000, which makes it something the test can wait for.
        return HttpReply::Raw(
            {Piece{Ms(0), "HTTP/1.1 200 OK\r\nX-Seen: yes\r\nContent-Length: 100000\r\n\r\n" + std::string(3000, 'p')}},
            After::Stall);
    });
    auto [answer, callback] = NewAnswer();
    TavixNetHttpRequest request;
    request.url = server.Url("/partial");
    const TavixNetHandle h = TavixNet_HttpRequestAsync(request, callback);
    ASSERT_NE(h, TavixNetInvalidHandle);

    // The worker publishes the figures while the transfer runs.
    ASSERT_TRUE(WaitFor([&] { return TavixNet_GetTransferStats(h).bytesDownloaded == 3000; }));
    // Taken once and checked as a whole: the average speed must match the bytes and the seconds of
    // the same snapshot, while the clock of the live transfer runs on.
    const TavixNetTransferStats stats = TavixNet_GetTransferStats(h);
    EXPECT_GT(stats.totalSeconds, 0.0);
    EXPECT_DOUBLE_EQ(stats.averageDownloadSpeed, 3000 / stats.totalSeconds);
    EXPECT_EQ(stats.redirectCount, 0);

    const TavixNetResult cancel = TavixNet_CancelRequest(h);
    EXPECT_TRUE(cancel.ok);
    EXPECT_EQ(cancel.message, "");
    ASSERT_TRUE(answer->Wait());
    const TavixNetResponse r = answer->Response();
    // A status line with 200, a header and 3000 body bytes had arrived by then. A cancelled
    // request gives back none of it, so it cannot be mistaken for a short success.
    EXPECT_EQ(r.statusCode, 0);
    EXPECT_EQ(r.statusText, "Cancelled");
    EXPECT_TRUE(r.headers.Empty());
    EXPECT_TRUE(r.body.empty());
    // An unknown handle gives zeros, not the last figures of the transfer.
    EXPECT_EQ(TavixNet_GetTransferStats(h).bytesDownloaded, 0);
    EXPECT_EQ(TavixNet_CancelRequest(h).message, "no such request handle");
}

TEST_F(AsyncWorkerTest, CancelInEveryWindowCancels)
{
    // Cancelled at once after submission, a request is queued, being taken or
    // running: the cancellation must be recorded in every one of those moments.
    constexpr int kRounds = 200;
    // The answers are gathered first and waited for afterwards, so many requests are under way
    // together while new ones are still being added.
    std::vector<std::shared_ptr<Answer>> answers;
    for (int i = 0; i < kRounds; ++i) {
        auto [answer, callback] = NewAnswer();
        TavixNetHttpRequest request;
        request.url = server.Url("/stall");
        const TavixNetHandle h = TavixNet_HttpRequestAsync(request, callback);
        ASSERT_NE(h, TavixNetInvalidHandle);
        // No pause comes before this call, so the moment it hits differs from round to round. The
        // handle has to be known throughout, even between leaving the queue and running.
        const TavixNetResult r = TavixNet_CancelRequest(h);
        ASSERT_TRUE(r.ok) << "round " << i << ": " << r.message;
        answers.push_back(answer);
    }
    for (auto& answer : answers) {
        ASSERT_TRUE(answer->Wait());
        // An accepted cancellation that was lost on the way would show up here, as another status
        // text or as a wait that runs out.
        EXPECT_EQ(answer->Response().statusText, "Cancelled");
        EXPECT_EQ(answer->calls, 1);
    }
}

TEST_F(AsyncWorkerTest, CancelOfUnknownHandles)
{
    // The invalid handle has a message of its own, different from the one for a number that is not
    // in use.
    const TavixNetResult zero = TavixNet_CancelRequest(TavixNetInvalidHandle);
    EXPECT_EQ(zero.code, TavixNetResultCode::InvalidHandle);
    EXPECT_EQ(zero.message, "invalid handle");
    // Handles are counted up from 1, so a number this large has not been given out.
    const TavixNetResult never = TavixNet_CancelRequest(1ull << 60);
    EXPECT_EQ(never.code, TavixNetResultCode::InvalidHandle);
    EXPECT_EQ(never.message, "no such request handle");
    EXPECT_FALSE(TavixNet_IsRequestActive(TavixNetInvalidHandle));
    EXPECT_FALSE(TavixNet_IsRequestActive(1ull << 60));
    EXPECT_EQ(TavixNet_GetTransferStats(1ull << 60).bytesDownloaded, 0);
}

TEST_F(AsyncWorkerTest, StatisticsGrowWhileTheBodyArrives)
{
    auto [answer, callback] = NewAnswer();
    TavixNetHttpRequest request;
    request.url = server.Url("/slow/12?delay=40");
    const TavixNetHandle h = TavixNet_HttpRequestAsync(request, callback);
    ASSERT_NE(h, TavixNetInvalidHandle);
    // -1 means that no figure has been seen yet.
    std::int64_t lowest = -1;
    std::int64_t highest = -1;
    // The short wait is also the polling interval: it gives false until the answer is in, and each
    // pass samples the figures once.
    while (!answer->Wait(5ms)) {
        const std::int64_t now = TavixNet_GetTransferStats(h).bytesDownloaded;
        // Keeps the first figure above zero; the zeros from before the first byte would make
        // growth too easy to show.
        if (now > 0 && lowest < 0)
            lowest = now;
        highest = std::max(highest, now);
    }
    EXPECT_GT(lowest, 0);
    // Two different figures are needed while the request is still running, so publishing the total
    // once would not be enough.
    EXPECT_GT(highest, lowest);
    EXPECT_EQ(answer->Response().GetBodyAsString(), std::string(12, 'x'));
}

struct FailureCase {
    const char* name;
    const char* path;
    // A 0 here or in maxReceiveSize means that the case sets no such limit.
    std::int32_t timeoutMs;
    std::int64_t maxReceiveSize;
    CURLcode expectedError; // CURLE_OK: the receive-limit text
    // What the body must start with: bytes that came before the failure are handed over with it.
    const char* bodyPrefix;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from AsyncWorkerTest.
class AsyncFailureTest : public AsyncWorkerTest, public ::testing::WithParamInterface<FailureCase> { };

// A transfer that fails after its status line never reaches the callback as a
// finished 200: the status is 0 and the failure is in statusText.
TEST_P(AsyncFailureTest, FailureAfterTheStatusLineIsReported)
{
    const FailureCase& c = GetParam();
    server.Route("/cut", [](const ReceivedRequest&) {
        // Four bytes of the promised 100, then the connection closes; curl reports this as a
        // partial file.
        return HttpReply::Raw({Piece{Ms(0), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123"}}, After::Close);
    });
    auto [answer, callback] = NewAnswer();
    TavixNetHttpRequest request;
    request.url = server.Url(c.path);
    request.options.timeoutMs = c.timeoutMs;
    request.options.maxReceiveSize = c.maxReceiveSize;
    ASSERT_NE(TavixNet_HttpRequestAsync(request, callback), TavixNetInvalidHandle);
    ASSERT_TRUE(answer->Wait());
    const TavixNetResponse r = answer->Response();
    EXPECT_EQ(r.statusCode, 0);
    // The limit is set by the library's callers and not by curl, so that case has its own text.
    // The 1500 in it is the maxReceiveSize of the case and has to change with it.
    const std::string expected = c.expectedError == CURLE_OK ? "the server's reply is larger than 1500 bytes"
                                                             : curl_easy_strerror(c.expectedError);
    EXPECT_EQ(r.statusText, expected);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix. The body survives a failed transfer, whereas a cancelled one comes back empty.
    EXPECT_EQ(r.GetBodyAsString().rfind(c.bodyPrefix, 0), 0u) << r.GetBodyAsString();
}

// Each case breaks off at a different cause after the 200 has arrived: the time limit of 300 ms,
// the size limit of 1500 on a body of 5000 bytes, and a connection that closes early.
INSTANTIATE_TEST_SUITE_P(Cases, AsyncFailureTest,
                         ::testing::Values(FailureCase{"TimeoutWhileTheBodyStreams", "/stall-body", 300, 0,
                                                       CURLE_OPERATION_TIMEDOUT, "0123456789"},
                                           FailureCase{"ReceiveLimit", "/chunked/5000", 0, 1500, CURLE_OK,
                                                       "abcdefghij"},
                                           FailureCase{"LostConnection", "/cut", 0, 0, CURLE_PARTIAL_FILE, "0123"}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(AsyncWorkerTest, ClosedPortIsAnsweredWithTheFailureText)
{
    auto [answer, callback] = NewAnswer();
    TavixNetHttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    // The submission itself is accepted: a failed connection is found out on the worker and
    // reported through the callback, unlike an empty URL.
    ASSERT_NE(TavixNet_HttpRequestAsync(request, callback), TavixNetInvalidHandle);
    ASSERT_TRUE(answer->Wait());
    EXPECT_EQ(answer->Response().statusCode, 0);
    EXPECT_EQ(answer->Response().statusText, curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

TEST_F(AsyncWorkerTest, HttpErrorKeepsItsAnswer)
{
    server.Route("/bare-404", [](const ReceivedRequest&) {
        HttpReply r = HttpReply::Text(404, "gone");
        // Leaves the reason phrase out of the status line, so the library has to make up a text,
        // "HTTP 404".
        r.noReason = true;
        return r;
    });
    auto [named, namedCallback] = NewAnswer();
    auto [bare, bareCallback] = NewAnswer();
    TavixNetHttpRequest request;
    request.url = server.Url("/status/404");
    ASSERT_NE(TavixNet_HttpRequestAsync(request, namedCallback), TavixNetInvalidHandle);
    // Changing the request after the first submission does not touch that one, so a single object
    // can serve for both.
    request.url = server.Url("/bare-404");
    ASSERT_NE(TavixNet_HttpRequestAsync(request, bareCallback), TavixNetInvalidHandle);
    ASSERT_TRUE(named->Wait());
    ASSERT_TRUE(bare->Wait());
    EXPECT_EQ(named->Response().statusCode, 404);
    EXPECT_EQ(named->Response().statusText, "Not Found");
    // An error status is still a complete answer: the code and the body are kept, where a broken
    // transfer gives status 0.
    EXPECT_EQ(named->Response().GetBodyAsString(), "status 404");
    EXPECT_EQ(bare->Response().statusCode, 404);
    EXPECT_EQ(bare->Response().statusText, "HTTP 404");
    EXPECT_EQ(bare->Response().GetBodyAsString(), "gone");
}

TEST_F(AsyncWorkerTest, HeaderWithLineBreakIsRefused)
{
    auto [answer, callback] = NewAnswer();
    TavixNetHttpRequest request;
    request.url = server.Url("/hello");
    // Sent as it is, this value would become two header lines. The request is refused on the
    // calling thread before anything is sent, so `done` can be read without waiting.
    request.headers.Set("X-Injected", "a\r\nX-Evil: 1");
    EXPECT_EQ(TavixNet_HttpRequestAsync(request, callback), TavixNetInvalidHandle);
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->response.statusText, "header contains CR, LF or NUL");
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(AsyncWorkerTest, ShutdownWaitsForTheRunningCallbackAndHandlesGoOn)
{
    std::atomic<bool> callbackRan{false};
    TavixNetHttpRequest request;
    request.url = server.Url("/slow/3?delay=50");
    const TavixNetHandle first = TavixNet_HttpRequestAsync(request, [&](const TavixNetResponse& r) {
        // The pause comes before the flag is set, so a Shutdown that returned without waiting for
        // the callback would find it still false.
        std::this_thread::sleep_for(30ms);
        callbackRan.store(r.statusCode == 200);
    });
    ASSERT_NE(first, TavixNetInvalidHandle);
    // Makes sure that the request is really running, since a stop that came earlier could find it
    // still queued.
    ASSERT_TRUE(server.WaitForRequests(1, kWait));
    TavixNet_Shutdown();
    EXPECT_TRUE(callbackRan.load());
    EXPECT_FALSE(TavixNet_IsInitialized());

    // The next request starts the library and a new worker; numbering goes on.
    auto [answer, callback] = NewAnswer();
    request.url = server.Url("/hello");
    const TavixNetHandle second = TavixNet_HttpRequestAsync(request, callback);
    // The counter outlives the worker, so a handle from before the stop cannot come to mean a
    // newer request.
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(answer->Wait());
    EXPECT_EQ(answer->Response().statusCode, 200);
}

TEST_F(AsyncWorkerTest, ShutdownFromACallbackNeitherDeadlocksNorLosesRequests)
{
    auto [later, laterCallback] = NewAnswer();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    TavixNetHttpRequest request;
    request.url = server.Url("/hello");
    TavixNetHttpRequest slow;
    slow.url = server.Url("/slow/2?delay=100");
    // The slow request is still running when the first callback stops the worker.
    ASSERT_NE(TavixNet_HttpRequestAsync(slow, laterCallback), TavixNetInvalidHandle);
    ASSERT_NE(TavixNet_HttpRequestAsync(request,
                                        [stopped](const TavixNetResponse&) {
                                            // This runs on the worker's own thread, which cannot
                                            // wait for itself to end. The flag on the next line
                                            // shows that the call came back.
                                            TavixNet_Shutdown();
                                            stopped->store(true);
                                        }),
              TavixNetInvalidHandle);
    ASSERT_TRUE(WaitFor([&] { return stopped->load(); }));
    ASSERT_TRUE(later->Wait());
    // The stop was asked for while this transfer was running, and it still had to finish with its
    // real answer.
    EXPECT_EQ(later->Response().statusCode, 200);

    // A later request works as usual, so stopping from inside a callback does not leave the
    // library stuck in its stop.
    auto [again, againCallback] = NewAnswer();
    ASSERT_NE(TavixNet_HttpRequestAsync(request, againCallback), TavixNetInvalidHandle);
    ASSERT_TRUE(again->Wait());
    EXPECT_EQ(again->Response().statusCode, 200);
}

TEST_F(AsyncWorkerTest, SubmissionDuringAStopIsAnsweredOrRuns)
{
    // This transfer keeps the stop busy for a while, which gives the loop below time to submit
    // during it.
    TavixNetHttpRequest slow;
    slow.url = server.Url("/slow/4?delay=60");
    auto [running, runningCallback] = NewAnswer();
    ASSERT_NE(TavixNet_HttpRequestAsync(slow, runningCallback), TavixNetInvalidHandle);
    ASSERT_TRUE(server.WaitForRequests(1, kWait));

    std::atomic<bool> stopDone{false};
    // Shutdown blocks until the running transfer is done, so it needs a thread of its own while
    // this one goes on submitting.
    std::thread stopper([&] {
        TavixNet_Shutdown();
        stopDone.store(true);
    });
    // Keep submitting while the stop runs: each one is refused at once or answered.
    std::vector<std::shared_ptr<Answer>> answers;
    int refused = 0;
    TavixNetHttpRequest quick;
    quick.url = server.Url("/hello");
    while (!stopDone.load()) {
        auto [answer, callback] = NewAnswer();
        // A refusal has called the callback before it returns, so its record can be read at once.
        // An accepted request is kept and checked after the stop.
        if (TavixNet_HttpRequestAsync(quick, callback) == TavixNetInvalidHandle) {
            ASSERT_TRUE(answer->done);
            EXPECT_EQ(answer->response.statusText, "transfer worker is stopping");
            ++refused;
        } else {
            answers.push_back(answer);
        }
        std::this_thread::sleep_for(2ms);
    }
    stopper.join();
    // At least one refusal proves that the loop did overlap with the stop; without it the test
    // could pass without having tried anything.
    EXPECT_GT(refused, 0);
    // Waiting for zero milliseconds is just a look: Shutdown has returned, so the answer must
    // already be there.
    ASSERT_TRUE(running->Wait(0ms));
    EXPECT_EQ(running->Response().statusCode, 200);
    for (auto& answer : answers) {
        ASSERT_TRUE(answer->Wait());
        EXPECT_EQ(answer->Response().statusCode, 200);
    }
}

TEST_F(AsyncWorkerTest, ThrowingCallbacksDoNotStopTheWorker)
{
    TavixNetHttpRequest request;
    request.url = server.Url("/hello");
    // An exception from the completion callback has no further callback to go to; that the
    // requests after it are answered is the evidence that it was caught.
    ASSERT_NE(TavixNet_HttpRequestAsync(request, [](const TavixNetResponse&) { throw std::runtime_error("complete"); }),
              TavixNetInvalidHandle);

    auto [data, dataCallback] = NewAnswer();
    TavixNetHttpRequest throwingData;
    throwingData.url = server.Url("/bytes/100");
    // Derived from std::exception, so the text it carries can be added to the status after the
    // colon.
    throwingData.onData = [](const TavixNetBytes&) { throw std::runtime_error("data"); };
    ASSERT_NE(TavixNet_HttpRequestAsync(throwingData, dataCallback), TavixNetInvalidHandle);

    auto [progress, progressCallback] = NewAnswer();
    TavixNetHttpRequest throwingProgress;
    throwingProgress.url = server.Url("/bytes/100");
    // An int has no text to show, so the status ends after the fixed words.
    throwingProgress.onDownloadProgress = [](std::int64_t, std::int64_t) { throw 7; };
    ASSERT_NE(TavixNet_HttpRequestAsync(throwingProgress, progressCallback), TavixNetInvalidHandle);

    ASSERT_TRUE(data->Wait());
    EXPECT_EQ(data->Response().statusCode, 0);
    EXPECT_EQ(data->Response().statusText, "callback threw an exception: data");
    ASSERT_TRUE(progress->Wait());
    EXPECT_EQ(progress->Response().statusCode, 0);
    EXPECT_EQ(progress->Response().statusText, "callback threw an exception");

    // Submitted after all three exceptions have been dealt with, or at least the two that report a
    // failure; a normal 200 shows that the worker still runs.
    auto [after, afterCallback] = NewAnswer();
    ASSERT_NE(TavixNet_HttpRequestAsync(request, afterCallback), TavixNetInvalidHandle);
    ASSERT_TRUE(after->Wait());
    EXPECT_EQ(after->Response().statusCode, 200);
}

TEST_F(AsyncWorkerTest, CallbacksMaySubmitCancelAndQuery)
{
    struct Shared {
        // 0 means not known yet; real handles start at 1.
        std::atomic<TavixNetHandle> outer{0};
        std::atomic<TavixNetHandle> inner{0};
        TavixNetResult ownCancel; // written before `outer` answers
        // Starts as true so that a query that did not take place would fail the test.
        bool activeInOwnCallback = true;
    };
    auto shared = std::make_shared<Shared>();
    auto [inner, innerCallback] = NewAnswer();
    auto [outer, outerCallback] = NewAnswer();
    TavixNetHttpRequest request;
    request.url = server.Url("/hello");
    // The callbacks are captured under their own names with an initialiser because before C++20 a
    // lambda cannot capture a structured binding directly.
    const TavixNetHandle h = TavixNet_HttpRequestAsync(
        request,
        [shared, request, innerCallback = innerCallback, outerCallback = outerCallback](const TavixNetResponse& r) {
            // The callback may run before the submitting call has returned the handle, so it waits
            // until the test thread has stored it.
            WaitFor([&] { return shared->outer.load() != 0; });
            shared->ownCancel = TavixNet_CancelRequest(shared->outer.load());
            shared->activeInOwnCallback = TavixNet_IsRequestActive(shared->outer.load());
            // Submitting from the worker's own thread must not block, since the worker is busy in
            // this callback until it returns.
            shared->inner.store(TavixNet_HttpRequestAsync(request, innerCallback));
            // Comes last because it marks the outer request as answered. The test reads the plain
            // members of `shared` after that, so they have to be written by then.
            outerCallback(r);
        });
    ASSERT_NE(h, TavixNetInvalidHandle);
    shared->outer.store(h);
    ASSERT_TRUE(outer->Wait());
    ASSERT_TRUE(inner->Wait());
    // While its callback runs, a request is answered: no longer known.
    EXPECT_EQ(shared->ownCancel.message, "no such request handle");
    EXPECT_FALSE(shared->activeInOwnCallback);
    // The inner request is the next submission after the outer one, so it gets the next number.
    EXPECT_EQ(shared->inner.load(), h + 1);
    EXPECT_EQ(inner->Response().statusCode, 200);
}

} // namespace

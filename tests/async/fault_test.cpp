// libcurl constructors that fail on demand: the worker, event streams and
// sessions answer instead of hanging. This program's own definitions of
// curl_multi_init, curl_multi_add_handle and curl_easy_init take the place of
// libcurl's and hand over to them unless a failure is armed.
#include "async_test_util.h"

#include "tavix_test/HttpServer.h"
#include "tavix_test/TempDir.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>

namespace {

// Makes three libcurl constructors fail on demand and checks that the caller gets an answer each
// time. A test sets a counter to the number of calls that shall fail; the replacement function
// takes one off through Take() and returns an error, and at zero it passes the call to the
// function found by Real(). The next call from any thread takes the failure, so it has to be armed
// just before the call it is meant for.
std::atomic<int> g_failMultiInit{0};
std::atomic<int> g_failAddHandle{0};
std::atomic<int> g_failEasyInit{0};

// Takes one armed failure, if any.
bool Take(std::atomic<int>& armed)
{
    // With one failure armed, n is 1, the exchange stores 0 and the result is true; the next call
    // loads 0 and returns false. A failed exchange reloads n, so two threads cannot take the same
    // failure and the count never drops below zero.
    int n = armed.load();
    while (n > 0) {
        if (armed.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

template <typename Fn> Fn Real(const char* name)
{
    // RTLD_NEXT searches only the objects after this one, so it yields libcurl's function; the
    // default search order would find the replacement again and recurse.
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" CURLM* curl_multi_init(void)
{
    // Looked up on the first call and then kept; a local static is initialised once even when
    // several threads arrive together.
    static const auto real = Real<CURLM* (*)(void)>("curl_multi_init");
    return Take(g_failMultiInit) ? nullptr : real();
}

extern "C" CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy)
{
    static const auto real = Real<CURLMcode (*)(CURLM*, CURL*)>("curl_multi_add_handle");
    return Take(g_failAddHandle) ? CURLM_OUT_OF_MEMORY : real(multi, easy);
}

extern "C" CURL* curl_easy_init(void)
{
    static const auto real = Real<CURL* (*)(void)>("curl_easy_init");
    return Take(g_failEasyInit) ? nullptr : real();
}

namespace {

using namespace tavix_test;
using namespace async_test;

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TavixNet_Initialize(QuickConfig())); }
    void TearDown() override
    {
        // Disarmed first, so that a failure no call has taken cannot spill into the shutdown or
        // the next test.
        g_failMultiInit = 0;
        g_failAddHandle = 0;
        g_failEasyInit = 0;
        TavixNet_Shutdown();
    }

    TavixNetHttpRequest Hello() const
    {
        TavixNetHttpRequest request;
        request.url = server.Url("/hello");
        return request;
    }

    HttpServer server;
};

TEST_F(FaultTest, FailedMultiHandleIsAnsweredAndTheNextStartWorks)
{
    g_failMultiInit = 1;
    auto [answer, callback] = NewAnswer();
    EXPECT_EQ(TavixNet_HttpRequestAsync(Hello(), callback), TavixNetInvalidHandle);
    // The callback has already run when the failing call returns, so done is read without Wait().
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->response.statusCode, 0);
    EXPECT_EQ(answer->response.statusText, "curl_multi_init() failed");

    g_failMultiInit = 1;
    std::optional<TavixNetResult> done;
    EXPECT_EQ(TavixNet_SseStreamAsync(
                  Hello(), [](const TavixNetSseEvent&) {}, [&](const TavixNetResult& r) { done = r; }),
              TavixNetInvalidHandle);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->code, TavixNetResultCode::OutOfResources);

    TavixNet_Shutdown(); // nothing runs: returns at once

    // The counter is back at zero, and no new TavixNet_Initialize is needed after the shutdown.
    auto [later, laterCallback] = NewAnswer();
    ASSERT_NE(TavixNet_HttpRequestAsync(Hello(), laterCallback), TavixNetInvalidHandle);
    ASSERT_TRUE(later->Wait());
    EXPECT_EQ(later->Response().statusCode, 200);
}

TEST_F(FaultTest, RefusedTransferIsAnsweredSoShutdownReturns)
{
    g_failAddHandle = 1;
    auto [answer, callback] = NewAnswer();
    const TavixNetHandle h = TavixNet_HttpRequestAsync(Hello(), callback);
    // Here the handle is given out before the failure, so the error arrives only through the
    // callback and has to be waited for.
    ASSERT_NE(h, TavixNetInvalidHandle);
    ASSERT_TRUE(answer->Wait());
    EXPECT_EQ(answer->Response().statusCode, 0);
    EXPECT_EQ(answer->Response().statusText, "curl_multi_add_handle() failed");
    EXPECT_FALSE(TavixNet_IsRequestActive(h));

    g_failAddHandle = 1;
    auto stream = std::make_shared<Answer>();
    auto result = std::make_shared<TavixNetResult>();
    ASSERT_NE(TavixNet_SseStreamAsync(
                  Hello(), [](const TavixNetSseEvent&) {},
                  [stream, result](const TavixNetResult& r) {
                      *result = r;
                      // Set() comes last: its mutex makes the result written before it visible to
                      // the test once Wait() returns.
                      stream->Set({});
                  }),
              TavixNetInvalidHandle);
    ASSERT_TRUE(stream->Wait());
    EXPECT_EQ(result->code, TavixNetResultCode::OutOfResources);

    TavixNet_Shutdown(); // would wait for ever for a request left behind
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(FaultTest, FailedEasyHandleIsAnsweredEverywhere)
{
    g_failEasyInit = 1;
    auto [answer, callback] = NewAnswer();
    EXPECT_EQ(TavixNet_HttpRequestAsync(Hello(), callback), TavixNetInvalidHandle);
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->response.statusText, "curl_easy_init() failed");

    g_failEasyInit = 1;
    std::optional<TavixNetResult> done;
    EXPECT_EQ(TavixNet_SseStreamAsync(
                  Hello(), [](const TavixNetSseEvent&) {}, [&](const TavixNetResult& r) { done = r; }),
              TavixNetInvalidHandle);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->code, TavixNetResultCode::HttpError);
    EXPECT_EQ(done->message, "curl_easy_init() failed");

    const TavixNetHandle session = TavixNet_CreateSession({});
    ASSERT_NE(session, TavixNetInvalidHandle);
    // Armed only after the session exists, so that creating it cannot take the failure.
    g_failEasyInit = 1;
    TavixNetResponse response;
    const TavixNetResult get = TavixNet_SessionHttpGet(session, server.Url("/hello"), response);
    EXPECT_EQ(get.code, TavixNetResultCode::OutOfResources);
    EXPECT_EQ(get.message, "curl_easy_init() failed");

    TempDir dir;
    g_failEasyInit = 1;
    const TavixNetResult save = TavixNet_SessionSaveCookies(session, dir.File("jar.txt"));
    EXPECT_EQ(save.code, TavixNetResultCode::OutOfResources); // nothing could be written
    TavixNet_DestroySession(session);
}

} // namespace

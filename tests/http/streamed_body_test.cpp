// Streamed request bodies and the thread's cancel flag against the loopback
// server: what is sent, what is refused, and how a stopped transfer reads.
#include "TavixNet.h"
#include "http_test_util.h"

#include "tavix_test/HttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace tavix_test;
using namespace std::chrono_literals;

// The condition-variable wait in Answers ends as soon as its predicate holds, so this is a ceiling
// for a stuck run and not a delay that a passing run pays.
constexpr auto kWait = 10s;

// The answers of an asynchronous request, shared with its callback so that a
// late answer after a failed assertion still has somewhere to go.
struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    // A count and not a flag, so that a test can tell one answer from two. It is guarded by mutex,
    // as statusText is.
    int calls = 0;
    std::string statusText;

    // Returns false if no answer came within kWait. The predicate also covers a callback that ran
    // before the wait began, so no notification can be missed. The lock is released on return: a
    // caller must not hold mutex when calling this, and must take it again to read the fields.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kWait, [this] { return calls > 0; });
    }
};

TavixNetCompletionCallback Into(const std::shared_ptr<Answers>& answers)
{
    // The pointer is captured by value, so the Answers object lives as long as the last copy of
    // the callback, even when the test body has already returned.
    return [answers](const TavixNetResponse& response) {
        std::lock_guard<std::mutex> lock(answers->mutex);
        answers->statusText = response.statusText;
        // Raised under the same lock that covers the text, so a waiter that sees calls above zero
        // also sees the statusText stored with it.
        ++answers->calls;
        answers->cv.notify_all();
    };
}

class StreamedBodyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TavixNet_Initialize(http_test::QuickConfig())); }

    // A request whose body is `text`, read from the source in pieces of at most `piece` bytes.
    TavixNetHttpRequest Streamed(std::int32_t method, const std::string& path, const std::string& text,
                                 std::size_t piece = 7)
    {
        TavixNetHttpRequest request;
        request.url = server.Url(path);
        request.method = method;
        request.bodySource.size = static_cast<std::int64_t>(text.size());
        // The text is copied into the reader, which therefore does not depend on the caller's
        // string. The fixture is captured by pointer, so the request must not be used after the
        // test object is gone.
        request.bodySource.read = [text, piece, this](std::int64_t offset, std::uint8_t* buffer, std::size_t capacity) {
            ++reads;
            // The smallest of the three limits wins. With 5000 bytes of text and pieces of 1000,
            // offset 4000 yields at most 1000 and offset 5000 yields 0. The offset has to lie
            // between 0 and the text's size, because the subtraction is unsigned.
            const std::size_t n = std::min({capacity, piece, text.size() - static_cast<std::size_t>(offset)});
            std::memcpy(buffer, text.data() + offset, n);
            return static_cast<std::int64_t>(n);
        };
        return request;
    }

    HttpServer server;
    // Counts calls of the source over a whole test. It is atomic so that the count holds whichever
    // thread the source is called on.
    std::atomic<int> reads{0};
};

TEST_F(StreamedBodyTest, TheWholeBodyIsSentInPieces)
{
    const std::string text(5000, 'q');
    for (std::int32_t method : {TavixNetHttpMethod::Post, TavixNetHttpMethod::Put}) {
        // Drops the record of the previous method, so LastRequest below cannot pass on the
        // strength of the POST when the PUT is being checked.
        server.ClearRecords();
        TavixNetResponse response;
        const TavixNetResult r = TavixNet_HttpRequest(Streamed(method, "/echo-body", text, 1000), response);
        ASSERT_TRUE(r.ok) << method << ": " << r.message;
        EXPECT_EQ(response.GetBodyAsString(), text) << method;
        // The declared size has to appear as the length header, although the source hands over at
        // most 1000 bytes at a time.
        EXPECT_EQ(server.LastRequest().Header("Content-Length"), "5000") << method;
    }
}

TEST_F(StreamedBodyTest, NegativeSizeIsRefusedBeforeAnythingIsSent)
{
    TavixNetHttpRequest request = Streamed(TavixNetHttpMethod::Post, "/echo-body", "abc");
    // Only the size is spoiled. The reader from Streamed stays usable, so the refusal can come
    // from nothing but the negative size.
    request.bodySource.size = -1;
    TavixNetResponse response;
    const TavixNetResult r = TavixNet_HttpRequest(request, response);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "a streamed body's size is negative");
    EXPECT_EQ(response.statusCode, 0);
    // Neither the source nor the network was touched: the size is checked before the first read
    // and before a connection is made.
    EXPECT_EQ(reads.load(), 0);
    EXPECT_EQ(server.AcceptCount(), 0u);
}

TEST_F(StreamedBodyTest, FailingSourceAfterContinueLeavesNoInterimStatus)
{
    // The server answers "Expect: 100-continue" with the interim status, then
    // the source fails: the transfer has no response at all.
    for (bool partly : {false, true}) {
        // The declared size stays 10, since only the reader is replaced below. Both variants
        // therefore fall short of it.
        TavixNetHttpRequest request = Streamed(TavixNetHttpMethod::Put, "/echo-body", "0123456789");
        request.headers.Set("Expect", "100-continue");
        request.bodySource.read = [partly, this](std::int64_t offset, std::uint8_t* buffer, std::size_t) {
            ++reads;
            // With partly false the first read already gives 0 bytes. With partly true offset 0
            // gives one byte and the read at offset 1 gives 0. A zero before the declared size is
            // reached has to count as a failed read, not as the end of the body.
            if (!partly || offset > 0)
                return std::int64_t{0};
            buffer[0] = 'x';
            return std::int64_t{1};
        };
        TavixNetResponse response;
        const TavixNetResult r = TavixNet_HttpRequest(request, response);
        EXPECT_FALSE(r.ok) << partly;
        EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed) << partly;
        EXPECT_EQ(r.message, "cannot read the request body") << partly;
        EXPECT_EQ(r.httpStatus, 0) << partly;
        EXPECT_EQ(response.statusCode, 0) << partly;
        EXPECT_EQ(response.statusText, "") << partly;
        EXPECT_TRUE(response.headers.Entries().empty()) << partly;
        EXPECT_GE(reads.load(), 1) << partly;
    }
}

TEST_F(StreamedBodyTest, AsynchronousRequestRefusesAStreamedBody)
{
    auto answers = std::make_shared<Answers>();
    const TavixNetHandle handle =
        TavixNet_HttpRequestAsync(Streamed(TavixNetHttpMethod::Post, "/echo-body", "abc"), Into(answers));
    EXPECT_EQ(handle, TavixNetInvalidHandle);
    // There is no Wait() here on purpose of the check: it would block until an answer came and so
    // accept a late one.
    std::lock_guard<std::mutex> lock(answers->mutex);
    EXPECT_EQ(answers->calls, 1); // answered on this thread before the call returned
    EXPECT_EQ(answers->statusText, "a streamed body is taken by synchronous requests only");
    EXPECT_EQ(server.AcceptCount(), 0u);
}

// One text for one outcome: a transfer stopped by the thread's cancel flag
// reads as the asynchronous cancel does.
TEST_F(StreamedBodyTest, CancelFlagSaysCancelledAsTheAsynchronousCancelDoes)
{
    // Written by this thread while the transfer on the other one watches it, hence atomic. The
    // library is given its address, so it must outlive every registration.
    std::atomic<bool> cancel{false};
    TavixNetResult stopped;
    // The flag belongs to the thread that registers it, and the GET blocks that thread, so the
    // transfer needs a thread of its own while this one raises the flag.
    std::thread caller([&] {
        TavixNet_SetThreadCancelFlag(&cancel);
        TavixNetResponse response;
        stopped = TavixNet_HttpGet(server.Url("/stall"), response, {});
        TavixNet_SetThreadCancelFlag(nullptr);
    });
    // Waiting for the request makes sure that a transfer under way is stopped, not one yet to
    // start. The outcome is only asserted after join(), because a failed ASSERT returns at once
    // and destroying a joinable std::thread ends the process.
    const bool arrived = server.WaitForRequests(1, kWait);
    cancel = true;
    // After the join, stopped can be read here without a lock.
    caller.join();
    ASSERT_TRUE(arrived) << "the request never reached the server";
    EXPECT_EQ(stopped.code, TavixNetResultCode::Cancelled);
    EXPECT_EQ(stopped.message, "Cancelled");
    EXPECT_EQ(stopped.context, server.Url("/stall"));

    // A flag already set stops the next transfer the same way.
    TavixNet_SetThreadCancelFlag(&cancel);
    TavixNetResponse response;
    // cancel is still true from the first part, so even a path that does not stall has to come
    // back as cancelled.
    const TavixNetResult before = TavixNet_HttpGet(server.Url("/hello"), response, {});
    // Left registered, the raised flag would also stop later transfers on this thread, and its
    // address would dangle once the test returns.
    TavixNet_SetThreadCancelFlag(nullptr);
    EXPECT_EQ(before.code, TavixNetResultCode::Cancelled);
    EXPECT_EQ(before.message, "Cancelled");

    auto answers = std::make_shared<Answers>();
    TavixNetHttpRequest request;
    request.url = server.Url("/stall");
    // Earlier requests are already counted, so the wait below asks for one more than this number.
    // Waiting for a fixed 1 could return before the asynchronous request had arrived.
    const std::size_t seen = server.RequestCount();
    const TavixNetHandle handle = TavixNet_HttpRequestAsync(request, Into(answers));
    ASSERT_NE(handle, TavixNetInvalidHandle);
    ASSERT_TRUE(server.WaitForRequests(seen + 1, kWait));
    ASSERT_TRUE(TavixNet_CancelRequest(handle).ok);
    ASSERT_TRUE(answers->Wait());
    // Taken only after Wait() has returned, since Wait() locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(answers->mutex);
    EXPECT_EQ(answers->statusText, stopped.message);
}

} // namespace

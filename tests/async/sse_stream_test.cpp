// Event streams against the loopback server, blocking and on the worker.
#include "async_test_util.h"

#include "tavix_test/HttpServer.h"

#include <curl/curl.h>

#include <atomic>
#include <optional>
#include <utility>
#include <stdexcept>

namespace {

using namespace tavix_test;
using namespace async_test;

std::string Show(const std::vector<TavixNetSseEvent>& events)
{
    // The retry value is left out here, so an event with id 2 and data b prints as [|2|b].
    std::string out;
    for (const TavixNetSseEvent& e : events)
        out += "[" + e.event + "|" + e.id + "|" + e.data + "]";
    return out;
}

// Everything an asynchronous stream delivers, shared with its callbacks.
struct Stream {
    // The callbacks write the fields below while holding this, and the waits on `cv` use it as
    // well.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<TavixNetSseEvent> events;
    // Empty until the done callback has run; having a value is what marks the stream as finished.
    std::optional<TavixNetResult> done;
    // Set by the event callback when it finds `done` already filled, which would break the rule
    // that the result is the last thing a stream delivers.
    bool eventAfterDone = false;

    std::string Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return Show(events);
    }
    bool WaitDone()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before sleeping, so a stream that ended before this call is not
        // missed. False means that kWait ran out.
        return cv.wait_for(lock, kWait, [this] { return done.has_value(); });
    }
    // Waits for at least n events; more may have arrived by the time it returns.
    bool WaitEvents(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kWait, [&] { return events.size() >= n; });
    }
    bool Finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done.has_value();
    }
    // Gives a default result while the stream is still running, so wait for the end first or the
    // default will be taken for the outcome.
    TavixNetResult Result()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done.value_or(TavixNetResult{});
    }
};

TavixNetHandle StartStream(const TavixNetHttpRequest& request, const std::shared_ptr<Stream>& stream)
{
    // Both callbacks hold the shared pointer, which keeps the Stream alive for as long as the
    // library keeps them, even if the test has given up waiting and returned.
    return TavixNet_SseStreamAsync(
        request,
        [stream](const TavixNetSseEvent& e) {
            std::lock_guard<std::mutex> lock(stream->mutex);
            // The flag is sticky: a later event in the right order cannot clear it.
            stream->eventAfterDone = stream->eventAfterDone || stream->done.has_value();
            stream->events.push_back(e);
            stream->cv.notify_all();
        },
        [stream](const TavixNetResult& r) {
            std::lock_guard<std::mutex> lock(stream->mutex);
            stream->done = r;
            stream->cv.notify_all();
        });
}

// A blocking stream: its result and the events it delivered.
std::pair<TavixNetResult, std::string> Blocking(const std::string& url, const TavixNetHttpOptions& options = {})
{
    // Capturing this local by reference is enough here, since the blocking call returns only after
    // the stream has ended.
    std::vector<TavixNetSseEvent> events;
    const TavixNetResult r = TavixNet_SseStream(
        url, [&](const TavixNetSseEvent& e) { events.push_back(e); }, options);
    return {r, Show(events)};
}

// An asynchronous stream run to its end (null when it was refused or never ended).
std::shared_ptr<Stream> RunToEnd(const TavixNetHttpRequest& request)
{
    auto stream = std::make_shared<Stream>();
    // A refused request is not waited for. Callers have to check for null before they use the
    // stream.
    if (StartStream(request, stream) == TavixNetInvalidHandle || !stream->WaitDone())
        return nullptr;
    return stream;
}

TavixNetHttpRequest StreamRequest(const std::string& url, const TavixNetHttpOptions& options = {})
{
    TavixNetHttpRequest request;
    request.url = url;
    request.options = options;
    return request;
}

class SseStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TavixNet_Initialize(QuickConfig()));
        // Two events, then the connection stays open with nothing more.
        server.Route("/open", [](const ReceivedRequest&) {
            // The pieces are 9 and 15 bytes long. The receive-limit test relies on these sizes,
            // and the time-out and cancel tests rely on the connection staying open.
            return HttpReply::EventStream({Piece{Ms(0), "data: a\n\n"}, Piece{Ms(10), "id: 2\ndata: b\n\n"}}, true);
        });
        // A well-formed event stream under an error status, to show that the status does not keep
        // the events from being delivered.
        server.Route("/missing", [](const ReceivedRequest&) {
            HttpReply r = HttpReply::EventStream({Piece{Ms(0), "event: error\ndata: gone\n\n"}});
            r.status = 404;
            return r;
        });
        server.Route("/unterminated", [](const ReceivedRequest&) {
            // The head has no Content-Length, so by the rules of HTTP/1.1 the body runs until the
            // connection closes and the close counts as a normal end. `data: last` has neither a
            // newline nor a blank line after it.
            HttpReply r = HttpReply::Raw({Piece{Ms(0),
                                                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                                                "data: one\n\ndata: last"}},
                                         After::Close);
            return r;
        });
    }
    // Runs before the fixture's members are destroyed, so the library is shut down while the
    // server still exists.
    void TearDown() override { TavixNet_Shutdown(); }

    // Each test gets a server of its own, so request counts and the last request start fresh.
    HttpServer server;
};

TEST_F(SseStreamTest, BlockingStreamDeliversEveryEventThenSucceeds)
{
    const auto [r, events] = Blocking(server.Url("/events"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.httpStatus, 200);
    // The blocking form puts the URL into the context; the asynchronous test below expects an
    // empty context and the message "OK".
    EXPECT_EQ(r.context, server.Url("/events"));
    EXPECT_EQ(events, "[||one][update||two][|3|three]");
    const ReceivedRequest seen = server.LastRequest();
    EXPECT_EQ(seen.method, "GET");
    // The test sets no headers, so these two were added by the call itself.
    EXPECT_EQ(seen.Header("Accept"), "text/event-stream");
    EXPECT_EQ(seen.Header("Cache-Control"), "no-cache");
}

TEST_F(SseStreamTest, AsyncStreamDeliversEveryEventThenOk)
{
    const auto stream = RunToEnd(StreamRequest(server.Url("/events")));
    ASSERT_TRUE(stream);
    const TavixNetResult r = stream->Result();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.code, TavixNetResultCode::Ok);
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_EQ(r.message, "OK");
    EXPECT_EQ(r.context, "");
    EXPECT_EQ(stream->Events(), "[||one][update||two][|3|three]");
    // Checked after the end: no event had come in behind the result.
    EXPECT_FALSE(stream->eventAfterDone);
}

TEST_F(SseStreamTest, EventsArriveBeforeTheStreamEndsAndCancelEndsIt)
{
    auto stream = std::make_shared<Stream>();
    TavixNetHttpRequest request;
    request.url = server.Url("/open");
    const TavixNetHandle h = StartStream(request, stream);
    ASSERT_NE(h, TavixNetInvalidHandle);
    // This stream does not end by itself. Seeing both events while the request is still active
    // shows that they are passed on as they arrive, not collected until the end.
    ASSERT_TRUE(stream->WaitEvents(2));
    EXPECT_TRUE(TavixNet_IsRequestActive(h));
    EXPECT_FALSE(stream->Finished());
    EXPECT_EQ(stream->Events(), "[||a][|2|b]");

    // An ok here means that the cancellation was accepted. The end is reported separately through
    // the done callback, so the test still has to wait for it.
    ASSERT_TRUE(TavixNet_CancelRequest(h).ok);
    ASSERT_TRUE(stream->WaitDone());
    const TavixNetResult r = stream->Result();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixNetResultCode::Cancelled);
    EXPECT_EQ(r.message, "Cancelled");
    // The cancelled result carries no status, although events had already arrived. A timed-out
    // stream differs: it keeps its 200.
    EXPECT_EQ(r.httpStatus, 0);
}

TEST_F(SseStreamTest, NotFoundStreamDeliversItsEventsAndFails)
{
    const auto [blocking, events] = Blocking(server.Url("/missing"));
    EXPECT_EQ(blocking.code, TavixNetResultCode::HttpError);
    // The two forms word the same failure differently: the blocking one builds "HTTP 404" from the
    // number, the asynchronous one below gives the reason phrase "Not Found".
    EXPECT_EQ(blocking.message, "HTTP 404");
    EXPECT_EQ(blocking.httpStatus, 404);
    EXPECT_EQ(events, "[error||gone]");

    const auto stream = RunToEnd(StreamRequest(server.Url("/missing")));
    ASSERT_TRUE(stream);
    const TavixNetResult r = stream->Result();
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.httpStatus, 404);
    EXPECT_EQ(r.message, "Not Found");
    EXPECT_EQ(stream->Events(), "[error||gone]");
}

TEST_F(SseStreamTest, TimeOutEndsBothFormsWithTimeout)
{
    TavixNetHttpOptions options;
    options.timeoutMs = 3000; // the two events come at once: room for a loaded machine
    // With the connection held open, the time limit is what ends the transfer. The events that
    // came before it are kept in both forms.
    const auto [blocking, events] = Blocking(server.Url("/open"), options);
    EXPECT_EQ(blocking.code, TavixNetResultCode::Timeout);
    EXPECT_EQ(events, "[||a][|2|b]");

    const auto stream = RunToEnd(StreamRequest(server.Url("/open"), options));
    ASSERT_TRUE(stream);
    const TavixNetResult r = stream->Result();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixNetResultCode::Timeout);
    // The status line had arrived before the time ran out, so the status is reported along with
    // the Timeout code.
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_GT(r.seconds, 0.0);
    EXPECT_EQ(stream->Events(), "[||a][|2|b]");
}

TEST_F(SseStreamTest, ReceiveLimitAndLostConnectionAreFailures)
{
    TavixNetHttpOptions limit;
    // The first event is 9 bytes and fits into 12; the second brings the total to 9 + 15 = 24 and
    // passes the limit. That is why `a` is delivered and `b` is not.
    limit.maxReceiveSize = 12;
    const auto limited = RunToEnd(StreamRequest(server.Url("/open"), limit));
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->Result().code, TavixNetResultCode::ReceiveFailed);
    EXPECT_EQ(limited->Result().message, "the server's reply is larger than 12 bytes");
    EXPECT_EQ(limited->Events(), "[||a]");

    // The head promises 500 bytes but the connection closes after 9. Unlike a body without a
    // length, this is a lost connection, though the complete event in those 9 bytes is still
    // delivered.
    server.Route("/cut", [](const ReceivedRequest&) {
        return HttpReply::Raw({Piece{Ms(0), "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\ndata: x\n\n"}},
                              After::Close);
    });
    const auto cut = RunToEnd(StreamRequest(server.Url("/cut")));
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->Result().ok);
    EXPECT_EQ(cut->Result().httpStatus, 200);
    EXPECT_EQ(cut->Events(), "[||x]");
}

// An event with a line over the cap reaches nobody in part: both forms drop
// it whole, say so as it happens, and end with ReceiveFailed.
TEST_F(SseStreamTest, EventWithAnOverlongLineIsDiscardedAndReported)
{
    // Ten bytes past the cap even before the `data: ` prefix is added.
    const std::string huge(TavixNetSseParser::kMaxLineBytes + 10, 'h');
    // The handler reads `huge` by reference, so the string has to live until both streams below
    // have been served.
    server.Route("/huge", [&](const ReceivedRequest&) {
        return HttpReply::EventStream({Piece{Ms(0), "data: before\n\n"},
                                       Piece{Ms(0), "event: big\ndata: head\ndata: " + huge + "\ndata: tail\n\n"},
                                       Piece{Ms(0), "data: after\n\n"}});
    });
    std::vector<TavixNetSseEvent> events;
    std::vector<std::uint64_t> reports;
    // The braces stand for default options; they are there so that the discard callback can be
    // passed as the fourth argument.
    const TavixNetResult r = TavixNet_SseStream(
        server.Url("/huge"), [&](const TavixNetSseEvent& e) { events.push_back(e); }, {},
        [&](std::uint64_t n) { reports.push_back(n); });
    EXPECT_EQ(Show(events), "[||before][||after]");
    EXPECT_EQ(reports, std::vector<std::uint64_t>{1});
    // The transfer itself went well, as the 200 below shows, yet the result is a failure because
    // part of what the server sent was lost.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
    EXPECT_EQ(r.message, "1 event discarded: a line passed 1048576 bytes");
    EXPECT_EQ(r.httpStatus, 200);

    auto stream = std::make_shared<Stream>();
    // Atomic because the discard callback of an asynchronous stream counts on another thread than
    // the one that checks the sum.
    std::atomic<int> asyncReports{0};
    // StartStream passes no discard callback, so the stream is started by hand here.
    const TavixNetHandle handle = TavixNet_SseStreamAsync(
        StreamRequest(server.Url("/huge")),
        [stream](const TavixNetSseEvent& e) {
            std::lock_guard<std::mutex> lock(stream->mutex);
            stream->events.push_back(e);
        },
        [stream](const TavixNetResult& done) {
            std::lock_guard<std::mutex> lock(stream->mutex);
            stream->done = done;
            stream->cv.notify_all();
        },
        [&](std::uint64_t) { ++asyncReports; });
    ASSERT_NE(handle, TavixNetInvalidHandle);
    ASSERT_TRUE(stream->WaitDone());
    EXPECT_EQ(stream->Events(), "[||before][||after]");
    // Read once the result is in, so the report has to come before the end of the stream and not
    // after it.
    EXPECT_EQ(asyncReports, 1);
    EXPECT_EQ(stream->Result().code, TavixNetResultCode::ReceiveFailed);
    EXPECT_EQ(stream->Result().httpStatus, 200);
}

TEST_F(SseStreamTest, ConnectFailureKeepsItsOwnCode)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/events";
    EXPECT_EQ(Blocking(url).first.code, TavixNetResultCode::ConnectFailed);
    const auto stream = RunToEnd(StreamRequest(url));
    ASSERT_TRUE(stream);
    const TavixNetResult r = stream->Result();
    EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed);
    EXPECT_EQ(r.httpStatus, 0);
    // Compared with curl's own text for the error, so the test does not depend on how a given curl
    // release words it.
    EXPECT_EQ(r.message, curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

TEST_F(SseStreamTest, LastEventWithoutBlankLineIsDelivered)
{
    const auto [r, events] = Blocking(server.Url("/unterminated"));
    // The server closed without having announced a length, so the end is a success and the
    // unfinished last event is delivered instead of being dropped.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(events, "[||one][||last]");

    const auto stream = RunToEnd(StreamRequest(server.Url("/unterminated")));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Events(), "[||one][||last]");
    // The last event comes out only when the stream ends, the moment at which it could most easily
    // slip in behind the result.
    EXPECT_FALSE(stream->eventAfterDone);
}

TEST_F(SseStreamTest, OneStatefulCallableSeesEveryEvent)
{
    // The callable counts in itself; copies would each count a share.
    std::atomic<int> highest{0};
    // The lambda copies this value, and each copy of the std::function copies it again. With a new
    // copy per event, both would count from 0 to 1 and `highest` would stay at 1; a single
    // callable reaches 2.
    int count = 0;
    TavixNetSseEventCallback counting = [&highest, count](const TavixNetSseEvent&) mutable { highest.store(++count); };
    ASSERT_TRUE(TavixNet_SseStream(server.Url("/unterminated"), counting).ok);
    EXPECT_EQ(highest.load(), 2);

    auto done = std::make_shared<Answer>();
    // The counter `n` lives inside the callable, out of the test's reach, so its latest value is
    // written to this shared atomic.
    auto seen = std::make_shared<std::atomic<int>>(0);
    TavixNetHttpRequest request;
    request.url = server.Url("/unterminated");
    ASSERT_NE(TavixNet_SseStreamAsync(
                  request, [seen, n = 0](const TavixNetSseEvent&) mutable { seen->store(++n); },
                  [done](const TavixNetResult&) { done->Set({}); }),
              TavixNetInvalidHandle);
    ASSERT_TRUE(done->Wait());
    EXPECT_EQ(seen->load(), 2);
}

TEST_F(SseStreamTest, HeadersMethodAndDataCallbackOfTheRequest)
{
    auto dataCalls = std::make_shared<std::atomic<int>>(0);
    TavixNetHttpRequest request;
    request.url = server.Url("/events");
    // Post is set on purpose: the server must still see a GET, while the caller's request keeps
    // its Post.
    request.method = TavixNetHttpMethod::Post;
    // An Accept in the request's own headers is replaced for an event stream. The one in the
    // options' headers, tried at the end of this test, is kept.
    request.headers.Set("Accept", "application/json");
    // Written in lower case to show that header names are matched without regard to case: the
    // value replaces the default `no-cache`.
    request.options.headers.Set("cache-control", "max-age=5");
    request.onData = [dataCalls](const TavixNetBytes&) { dataCalls->fetch_add(1); };
    // A copy to compare with afterwards, since the stream's own headers must not be written into
    // the caller's request.
    const TavixNetHttpRequest before = request;
    const auto stream = RunToEnd(request);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Events(), "[||one][update||two][|3|three]");
    // The bytes of an event stream go to the parser, so the request's data callback is not called.
    EXPECT_EQ(dataCalls->load(), 0);
    EXPECT_EQ(request.method, TavixNetHttpMethod::Post);
    EXPECT_EQ(request.options.headers.Entries(), before.options.headers.Entries());

    const ReceivedRequest seen = server.LastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.Header("Accept"), "text/event-stream");
    EXPECT_EQ(seen.Header("Cache-Control"), "max-age=5");
    // Counting shows that the header was replaced: adding a second Accept would leave two in the
    // request.
    int accepts = 0;
    for (const auto& [name, value] : seen.headers)
        accepts += (name == "Accept" || name == "accept") ? 1 : 0;
    EXPECT_EQ(accepts, 1);

    // An Accept among the options' headers is sent as it is.
    TavixNetHttpOptions options;
    options.headers.Set("Accept", "text/plain");
    EXPECT_TRUE(TavixNet_SseStream(
                    server.Url("/events"), [](const TavixNetSseEvent&) {}, options)
                    .ok);
    EXPECT_EQ(server.LastRequest().Header("Accept"), "text/plain");
}

TEST_F(SseStreamTest, MissingCallbackOrUrlIsAnsweredAtOnce)
{
    const TavixNetResult blocking = TavixNet_SseStream(server.Url("/events"), nullptr);
    EXPECT_EQ(blocking.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(blocking.message, "onEvent callback is required");

    // Neither variable has a lock. That works because a refused call runs onDone on the calling
    // thread before it returns, and the thread id proves it further down.
    std::optional<TavixNetResult> done;
    std::thread::id doneThread;
    auto onDone = [&](const TavixNetResult& r) {
        done = r;
        doneThread = std::this_thread::get_id();
    };
    TavixNetHttpRequest request;
    request.url = server.Url("/events");
    EXPECT_EQ(TavixNet_SseStreamAsync(request, nullptr, onDone), TavixNetInvalidHandle);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(done->message, "onEvent callback is required");
    // With both callbacks missing there is nobody to tell, and the invalid handle is the whole
    // answer.
    EXPECT_EQ(TavixNet_SseStreamAsync(request, nullptr, nullptr), TavixNetInvalidHandle);
    // All the calls so far were refused before a connection was made.
    EXPECT_EQ(server.RequestCount(), 0u);

    const TavixNetResult emptyBlocking = TavixNet_SseStream("", [](const TavixNetSseEvent&) {});
    EXPECT_EQ(emptyBlocking.code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(emptyBlocking.message, "URL is empty");

    // Cleared so that the result of the earlier refusal cannot pass for the answer to the next
    // one.
    done.reset();
    request.url.clear();
    EXPECT_EQ(TavixNet_SseStreamAsync(
                  request, [](const TavixNetSseEvent&) {}, onDone),
              TavixNetInvalidHandle);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(doneThread, std::this_thread::get_id());
    // The asynchronous form reports an empty URL as HttpError with status 0, while the blocking
    // form above uses InvalidUrl; the text is the same.
    EXPECT_EQ(done->code, TavixNetResultCode::HttpError);
    EXPECT_EQ(done->message, "URL is empty");
    EXPECT_EQ(done->httpStatus, 0);
}

TEST_F(SseStreamTest, ThrowingEventCallbackEndsOnlyItsStream)
{
    auto done = std::make_shared<Answer>();
    auto result = std::make_shared<TavixNetResult>();
    TavixNetHttpRequest request;
    request.url = server.Url("/events");
    ASSERT_NE(TavixNet_SseStreamAsync(
                  request, [](const TavixNetSseEvent&) { throw std::runtime_error("event"); },
                  [done, result](const TavixNetResult& r) {
                      *result = r;
                      // Set comes after the result is stored, so a test that has waited for the
                      // answer reads a complete result.
                      done->Set({});
                  }),
              TavixNetInvalidHandle);
    ASSERT_TRUE(done->Wait());
    // The exception ends the transfer with the code Unknown, and its own text follows the fixed
    // prefix.
    EXPECT_EQ(result->code, TavixNetResultCode::Unknown);
    EXPECT_EQ(result->message, "callback threw an exception: event");

    // The same URL streams to its end afterwards, so the exception did not harm the worker.
    const auto stream = RunToEnd(request);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->Result().ok);
}

} // namespace

// Bounds of a transfer: an upload that keeps moving outlasts the plain
// whole-transfer limit, one that stops moving ends, the wait for a reply after
// the whole request is bounded, how much of the body went out is told, and a
// reply larger than the receive limit ends the transfer, endless or not.
#include "TavixNet.h"
#include "http_test_util.h"

#include "tavix_test/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tavix_test;
using Clock = std::chrono::steady_clock;

class HttpBoundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TavixNet_Initialize(http_test::QuickConfig()));
        server.Route("/upload", [](const ReceivedRequest& request) {
            return HttpReply::Text(200, std::to_string(request.body.size()));
        });
        session = TavixNet_CreateSession({});
        ASSERT_NE(session, TavixNetInvalidHandle);
    }
    void TearDown() override { TavixNet_DestroySession(session); }

    HttpServer server;
    TavixNetHandle session = TavixNetInvalidHandle; // the session road's
};

std::string Body(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

enum class Road { Sync, Streamed, Async, Session };

const char* NameOf(Road road)
{
    switch (road) {
    case Road::Sync: return "in memory";
    case Road::Streamed: return "streamed";
    case Road::Async: return "asynchronous";
    case Road::Session: return "in a session";
    }
    return "";
}

// One POST of `body` along a road (the session road in `session`); the
// result, with the response's figures.
TavixNetResult Post(Road road, const std::string& url, const std::string& body, const TavixNetHttpOptions& options,
                    TavixNetResponse& response, TavixNetHandle session = TavixNetInvalidHandle)
{
    if (road == Road::Session)
        return TavixNet_SessionHttpPost(session, url, http_test::Bytes(body), response, options);
    TavixNetHttpRequest request;
    request.url = url;
    request.method = TavixNetHttpMethod::Post;
    request.options = options;
    if (road == Road::Streamed) {
        request.bodySource.size = static_cast<std::int64_t>(body.size());
        request.bodySource.read = [&body](std::int64_t offset, std::uint8_t* buffer, std::size_t capacity) {
            const std::size_t n = std::min(capacity, body.size() - static_cast<std::size_t>(offset));
            std::memcpy(buffer, body.data() + offset, n);
            return static_cast<std::int64_t>(n);
        };
    } else {
        request.body.assign(body.begin(), body.end());
    }
    if (road != Road::Async)
        return TavixNet_HttpRequest(request, response);
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    TavixNetResult result;
    // The worker tells a failure by status 0 and its text; its code is not
    // told (Unknown here).
    const TavixNetHandle handle = TavixNet_HttpRequestAsync(request, [&](const TavixNetResponse& r) {
        std::lock_guard<std::mutex> lock(mutex);
        response = r;
        result = r.statusCode == 0 ? TavixNetResult::Error(TavixNetResultCode::Unknown, r.statusText)
                                   : TavixNetResult::Success();
        answered = true;
        done.notify_all();
    });
    if (handle == TavixNetInvalidHandle)
        return TavixNetResult::Error(TavixNetResultCode::Unknown, "not accepted");
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return answered; }))
        return TavixNetResult::Error(TavixNetResultCode::Unknown, "no answer within a minute");
    return result;
}

// The code of a failure, where the road tells it.
void ExpectCode(Road road, const TavixNetResult& r, TavixNetResultCode code)
{
    if (road != Road::Async) {
        EXPECT_EQ(r.code, code) << r.message;
    }
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A body read at a slow pace takes several times the plain limit: with the
// limit grown by the body it arrives whole; without, the plain limit still
// ends it, as a caller that asks for only that expects.
TEST_F(HttpBoundsTest, AnUploadThatKeepsMovingOutlastsThePlainLimit)
{
    const std::string body = Body(600 * 1024);
    server.SetReadPace({.bytesPerSecond = 300 * 1024});
    for (const Road road : {Road::Sync, Road::Streamed, Road::Async}) {
        SCOPED_TRACE(NameOf(road));
        TavixNetHttpOptions options;
        options.timeoutMs = 700;
        options.stallTimeoutMs = 3000; // room for a loaded machine's pauses in the peer's pace
        options.timeoutPerMiBMs = 20000;
        TavixNetResponse response;
        const Clock::time_point start = Clock::now();
        TavixNetResult r = Post(road, server.Url("/upload"), body, options, response);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_GT(SecondsSince(start), 1.0); // well past the plain limit
        EXPECT_EQ(response.GetBodyAsString(), std::to_string(body.size()));
        EXPECT_EQ(response.requestBodySize, static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(response.requestBodySent, static_cast<std::int64_t>(body.size()));

        options.timeoutPerMiBMs = 0;
        options.stallTimeoutMs = 0;
        r = Post(road, server.Url("/upload"), body, options, response);
        EXPECT_FALSE(r.ok);
        ExpectCode(road, r, TavixNetResultCode::Timeout);
        EXPECT_EQ(r.message, "Timeout was reached");
    }
}

// A peer that stops reading: nothing moves, and the stall limit ends the
// transfer long before the generous whole-transfer limit, short of the body.
TEST_F(HttpBoundsTest, AnUploadThatStopsMovingEndsAtTheStallLimit)
{
    const std::string body = Body(4 * 1024 * 1024);
    server.SetReadPace({.bytesPerSecond = 0, .stopAfterBytes = 256 * 1024, .holdAtStop = true});
    for (const Road road : {Road::Sync, Road::Async}) {
        SCOPED_TRACE(NameOf(road));
        TavixNetHttpOptions options;
        options.timeoutMs = 60000;
        options.timeoutPerMiBMs = 60000;
        options.stallTimeoutMs = 1000;
        TavixNetResponse response;
        const Clock::time_point start = Clock::now();
        const TavixNetResult r = Post(road, server.Url("/upload"), body, options, response);
        ExpectCode(road, r, TavixNetResultCode::Timeout);
        EXPECT_EQ(r.message, "nothing was sent or received for 1 s");
        EXPECT_LT(SecondsSince(start), 30.0);
        EXPECT_EQ(response.requestBodySize, static_cast<std::int64_t>(body.size()));
        EXPECT_GT(response.requestBodySent, 0);
        EXPECT_LT(response.requestBodySent, response.requestBodySize);
    }
}

// After the whole request, the reply must begin within the reply limit; once
// it has begun, a reply that trickles for longer than that is bounded by the
// stall limit only (both limits with room for a loaded machine).
TEST_F(HttpBoundsTest, TheWaitForTheReplyIsBounded)
{
    server.Route("/silent", [](const ReceivedRequest&) { return HttpReply::Stall(); });
    server.Route("/trickle", [](const ReceivedRequest&) {
        HttpReply reply;
        for (int i = 0; i < 6; ++i)
            reply.pieces.push_back(Piece{Ms(700), "x"});
        return reply;
    });
    const std::string body = Body(64 * 1024);
    TavixNetHttpOptions options;
    options.timeoutMs = 60000;
    options.stallTimeoutMs = 1000;
    options.replyTimeoutMs = 600;
    TavixNetHttpOptions roomy = options;
    roomy.stallTimeoutMs = 3000;
    roomy.replyTimeoutMs = 3000;
    for (const Road road : {Road::Sync, Road::Async}) {
        SCOPED_TRACE(NameOf(road));
        TavixNetResponse response;
        TavixNetResult r = Post(road, server.Url("/silent"), body, options, response);
        ExpectCode(road, r, TavixNetResultCode::Timeout);
        EXPECT_EQ(r.message, "no reply came within 600 ms of sending the request");
        EXPECT_EQ(response.requestBodySent, response.requestBodySize);

        r = Post(road, server.Url("/trickle"), body, roomy, response);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(response.GetBodyAsString(), "xxxxxx");
    }
}

// How much of the body went out, told after success and failure alike.
TEST_F(HttpBoundsTest, TheBodyBytesSentAreTold)
{
    server.Route("/cut", [](const ReceivedRequest&) { return HttpReply::Raw({}, After::Close); });
    struct Case {
        const char* name;
        std::size_t size;
        ReadPace pace;
        bool whole;
    };
    const Case cases[] = {
        {"a small body", 150, {}, true},
        {"a body of several MiB", 3 * 1024 * 1024, {}, true},
        {"a peer that resets after 128 KiB", 6 * 1024 * 1024, {.stopAfterBytes = 128 * 1024}, false},
    };
    for (const Road road : {Road::Sync, Road::Streamed, Road::Async}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(NameOf(road)) + ", " + c.name);
            server.SetReadPace(c.pace);
            const std::string body = Body(c.size);
            TavixNetResponse response;
            const TavixNetResult r = Post(road, server.Url("/upload"), body, {}, response);
            EXPECT_EQ(r.ok, c.whole) << r.message;
            EXPECT_EQ(response.requestBodySize, static_cast<std::int64_t>(c.size));
            if (c.whole) {
                EXPECT_EQ(response.requestBodySent, response.requestBodySize);
            } else {
                EXPECT_LT(response.requestBodySent, response.requestBodySize);
            }
        }
    }
    server.SetReadPace({});
    // A request the peer closes on after reading it all was wholly sent.
    TavixNetResponse response;
    const TavixNetResult r = Post(Road::Sync, server.Url("/cut"), Body(1000), {}, response);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(response.requestBodySent, 1000);
    // A request without a body has none to send.
    EXPECT_TRUE(TavixNet_HttpGet(server.Url("/hello"), response, {}).ok);
    EXPECT_EQ(response.requestBodySize, 0);
    EXPECT_EQ(response.requestBodySent, 0);
}

// A reply without end, chunked and so without a length, ends at the receive
// limit with the limit named, on every road; the next request goes on.
TEST_F(HttpBoundsTest, AnEndlessReplyEndsAtTheReceiveLimit)
{
    server.Route("/endless", [](const ReceivedRequest&) { return HttpReply::Endless(std::string(8192, 'z')); });
    TavixNetHttpOptions options;
    options.maxReceiveSize = 2 * 1024 * 1024;
    for (const Road road : {Road::Sync, Road::Async}) {
        SCOPED_TRACE(NameOf(road));
        TavixNetResponse response;
        const TavixNetResult r = Post(road, server.Url("/endless"), "{}", options, response);
        ExpectCode(road, r, TavixNetResultCode::ReceiveFailed);
        EXPECT_EQ(r.message, "the server's reply is larger than 2 MiB");
        EXPECT_LE(response.body.size(), std::size_t{2} << 20);
    }
    TavixNetResponse response;
    EXPECT_TRUE(TavixNet_HttpGet(server.Url("/hello"), response, options).ok);
}

// Two uploads one after the other on a connection the road keeps: a paced
// peer takes each in several times the stall limit, and the second, on the
// reused connection, keeps moving as the first did (its bytes leaving the
// kernel's send queue are progress there too).
TEST_F(HttpBoundsTest, ASlowUploadOnAReusedConnectionKeepsMoving)
{
    const std::string body = Body(2 * 1024 * 1024);
    TavixNetHttpOptions options;
    options.timeoutMs = 1000;
    options.stallTimeoutMs = 2000; // room for a loaded machine's pauses in the peer's pace
    options.timeoutPerMiBMs = 30000;
    server.SetReadPace({.bytesPerSecond = 470 * 1000});
    for (const Road road : {Road::Async, Road::Session}) {
        SCOPED_TRACE(NameOf(road));
        server.ClearRecords();
        for (const char* upload : {"first", "second"}) {
            SCOPED_TRACE(upload);
            TavixNetResponse response;
            const TavixNetResult r = Post(road, server.Url("/upload"), body, options, response, session);
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_EQ(response.GetBodyAsString(), std::to_string(body.size()));
        }
        const std::vector<ReceivedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        ASSERT_EQ(requests[0].connection, requests[1].connection) << "the second upload took a new connection";
    }
}

// A peer that takes the whole request into its receive buffer and reads it
// from there in bursts: nothing leaves this side while it reads, which no
// stall is. Without a reply limit, only the whole-transfer limit ends the
// wait for a reply that never comes after a body; after a request without
// one, the stall limit still does.
TEST_F(HttpBoundsTest, APeerStillReadingWhatItTookInIsNoStall)
{
    server.Route("/silent", [](const ReceivedRequest&) { return HttpReply::Stall(); });
    const std::string body = Body(96 * 1024);
    TavixNetHttpOptions options;
    options.timeoutMs = 30000;
    options.stallTimeoutMs = 2000; // under the peer's 3 s of reading, with room for a loaded machine
    for (const Road road : {Road::Sync, Road::Async, Road::Session}) {
        SCOPED_TRACE(NameOf(road));
        server.SetReadPace({.bytesPerSecond = 32 * 1024, .burstBytes = 16 * 1024, .receiveBuffer = 512 * 1024});
        TavixNetResponse response;
        const Clock::time_point start = Clock::now();
        const TavixNetResult r = Post(road, server.Url("/upload"), body, options, response, session);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(response.GetBodyAsString(), std::to_string(body.size()));
        EXPECT_GT(SecondsSince(start), 2.0); // the peer read for as long as the stall limit
    }
    server.SetReadPace({});
    options.timeoutMs = 2500;
    options.stallTimeoutMs = 1000;
    for (const Road road : {Road::Sync, Road::Async}) {
        SCOPED_TRACE(NameOf(road));
        TavixNetResponse response;
        const TavixNetResult r = Post(road, server.Url("/silent"), body, options, response, session);
        ExpectCode(road, r, TavixNetResultCode::Timeout);
        EXPECT_EQ(r.message, "Timeout was reached");
    }
    TavixNetResponse response;
    const TavixNetResult r = TavixNet_HttpGet(server.Url("/silent"), response, options);
    EXPECT_EQ(r.code, TavixNetResultCode::Timeout);
    EXPECT_EQ(r.message, "nothing was sent or received for 1 s");
}

// A stall limit of a second or less, and a request that asks for a 100
// Continue of a peer that sends none: the backend waits a second before it
// sends the body anyway, and that wait is no stall.
TEST_F(HttpBoundsTest, TheWaitForAContinueIsNoStall)
{
    server.SetAnswerContinue(false);
    const std::string body = Body(64 * 1024);
    for (const std::int32_t stallMs : {400, 1000}) {
        for (const Road road : {Road::Sync, Road::Async, Road::Session}) {
            SCOPED_TRACE(std::string(NameOf(road)) + ", stall limit " + std::to_string(stallMs) + " ms");
            TavixNetHttpOptions options;
            options.timeoutMs = 30000;
            options.stallTimeoutMs = stallMs;
            options.headers.Set("Expect", "100-continue");
            TavixNetResponse response;
            const TavixNetResult r = Post(road, server.Url("/upload"), body, options, response, session);
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_EQ(response.GetBodyAsString(), std::to_string(body.size()));
            ASSERT_EQ(server.LastRequest().Header("Expect"), "100-continue") << "the request asked for no Continue";
        }
    }
}

// gzip of `text` at a zlib level (0: stored, larger than the text).
std::string Gzip(const std::string& text, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return done == Z_STREAM_END ? out : std::string();
}

// The receive limit counts the reply as delivered, decoded: a gzip reply's
// Content-Length (its compressed size) above the limit refuses nothing when
// the decoded body fits, and a small compressed reply that decodes past the
// limit ends there as it arrives.
TEST_F(HttpBoundsTest, TheReceiveLimitCountsTheDecodedReply)
{
    struct Case {
        const char* name;
        std::string decoded;
        int level;
        std::int64_t limit;
        bool whole;
    };
    const Case cases[] = {
        {"compressed size over the limit, decoded under", Body(100000), 0, 100016, true},
        {"both under the limit", Body(100000), 9, 100016, true},
        {"a bomb: compressed size under the limit, decoded far over", std::string(16 << 20, '\0'), 9, 1 << 20, false},
    };
    for (const Case& c : cases) {
        const std::string wire = Gzip(c.decoded, c.level);
        ASSERT_FALSE(wire.empty()) << c.name;
        ASSERT_EQ(static_cast<std::int64_t>(wire.size()) > c.limit, c.level == 0) << c.name << ": " << wire.size();
        server.Route("/gzip", [&wire](const ReceivedRequest&) {
            HttpReply reply = HttpReply::Text(200, wire, "application/octet-stream");
            reply.headers.emplace_back("Content-Encoding", "gzip");
            return reply;
        });
        TavixNetHttpOptions options;
        options.maxReceiveSize = c.limit;
        for (const Road road : {Road::Sync, Road::Async, Road::Session}) {
            SCOPED_TRACE(std::string(NameOf(road)) + ", " + c.name);
            TavixNetResponse response;
            const TavixNetResult r = Post(road, server.Url("/gzip"), "{}", options, response, session);
            EXPECT_EQ(r.ok, c.whole) << r.message;
            if (c.whole) {
                EXPECT_EQ(response.body.size(), c.decoded.size());
                EXPECT_TRUE(response.GetBodyAsString() == c.decoded);
            } else {
                ExpectCode(road, r, TavixNetResultCode::ReceiveFailed);
                EXPECT_EQ(r.message, "the server's reply is larger than 1 MiB");
                EXPECT_LE(static_cast<std::int64_t>(response.body.size()), c.limit);
            }
        }
    }
}

// A connection the peer takes and closes after reading the whole request,
// without a byte of answer: on a connection the road keeps from an earlier
// request, the backend would send the request again on a new one. A request
// whose body went out (or a POST without one) is delivered once and its
// outcome told as unknown, with its body told as sent.
TEST_F(HttpBoundsTest, ARequestTakenOnAKeptConnectionIsNotSentAgain)
{
    server.Route("/taken", [](const ReceivedRequest&) { return HttpReply::Raw({}, After::Close); });
    const std::string kUnknown =
        "the connection closed after the request went out, before any answer: it may have been acted on";
    struct Case {
        Road road;
        const char* body;
        std::string told;
    };
    const Case cases[] = {
        {Road::Sync, "ten bytes.", "Server returned nothing (no headers, no data)"}, // a new connection
        {Road::Async, "ten bytes.", kUnknown},
        {Road::Session, "ten bytes.", kUnknown},
        {Road::Async, "", kUnknown},
        {Road::Session, "", kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.road)) + ", body of " + std::to_string(std::strlen(c.body)) + " bytes");
        TavixNetResponse response;
        ASSERT_TRUE(Post(c.road, server.Url("/upload"), "first", {}, response, session).ok); // a kept connection
        server.ClearRecords();
        const TavixNetResult r = Post(c.road, server.Url("/taken"), c.body, {}, response, session);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.told);
        ExpectCode(c.road, r, TavixNetResultCode::Unknown);
        EXPECT_EQ(response.requestBodySize, static_cast<std::int64_t>(std::strlen(c.body)));
        EXPECT_EQ(response.requestBodySent, response.requestBodySize);
        EXPECT_EQ(server.RequestCount(), 1u) << "the request was sent again";
    }
}

// A listener that never accepts: a client's TLS handshake hangs after its
// first message, which the kernel takes in.
class HeldHandshake {
public:
    HeldHandshake()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~HeldHandshake()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldHandshake(const HeldHandshake&) = delete;
    HeldHandshake& operator=(const HeldHandshake&) = delete;
    int Port() const { return port_; }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/upload"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A hung handshake is no wait for a 100 Continue: a POST ends at its stall
// limit. Nor has a request gone out before it: the reply limit does not
// start, and the connection limit ends a GET.
TEST_F(HttpBoundsTest, AHungHandshakeIsAStallAndNoWaitForAReply)
{
    HeldHandshake peer;
    ASSERT_NE(peer.Port(), 0) << "no listener";
    const std::string body = Body(64 * 1024);
    for (const Road road : {Road::Sync, Road::Async, Road::Session}) {
        SCOPED_TRACE(NameOf(road));
        TavixNetHttpOptions options;
        options.timeoutMs = 60000;
        options.connectTimeoutMs = 30000;
        options.stallTimeoutMs = 1000;
        TavixNetResponse response;
        const Clock::time_point start = Clock::now();
        TavixNetResult r = Post(road, peer.Url(), body, options, response, session);
        ExpectCode(road, r, TavixNetResultCode::Timeout);
        EXPECT_EQ(r.message, "nothing was sent or received for 1 s");
        EXPECT_LT(SecondsSince(start), 25.0);
        EXPECT_EQ(response.requestBodySent, 0);
    }
    TavixNetHttpOptions options;
    options.connectTimeoutMs = 2500;
    options.replyTimeoutMs = 500;
    TavixNetResponse response;
    const TavixNetResult r = TavixNet_HttpGet(peer.Url(), response, options);
    EXPECT_EQ(r.code, TavixNetResultCode::Timeout);
    EXPECT_EQ(r.message, "Timeout was reached");
}

// Redirects the backend follows: each hop's wait for its reply is bounded,
// and the body sent is the caller's, though the last hop is a GET.
TEST_F(HttpBoundsTest, TheBoundsHoldOverRedirects)
{
    server.Route("/to-silent", [](const ReceivedRequest&) {
        HttpReply reply = HttpReply::Text(302, "moved");
        reply.headers.emplace_back("Location", "/silent");
        return reply;
    });
    server.Route("/silent", [](const ReceivedRequest&) { return HttpReply::Stall(); });
    server.Route("/see-other", [](const ReceivedRequest&) {
        HttpReply reply = HttpReply::Text(303, "see other");
        reply.headers.emplace_back("Location", "/hello");
        return reply;
    });
    for (const Road road : {Road::Sync, Road::Async, Road::Session}) {
        SCOPED_TRACE(NameOf(road));
        TavixNetHttpOptions options;
        options.timeoutMs = 60000;
        options.replyTimeoutMs = 1200;
        TavixNetResponse response;
        const Clock::time_point start = Clock::now();
        TavixNetResult r = Post(road, server.Url("/to-silent"), "ten bytes.", options, response, session);
        ExpectCode(road, r, TavixNetResultCode::Timeout);
        EXPECT_EQ(r.message, "no reply came within 1200 ms of sending the request");
        EXPECT_LT(SecondsSince(start), 30.0);

        r = Post(road, server.Url("/see-other"), "ten bytes.", {}, response, session);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(response.GetBodyAsString(), "hello");
        EXPECT_EQ(response.requestBodySize, 10);
        EXPECT_EQ(response.requestBodySent, 10);
    }
}

} // namespace

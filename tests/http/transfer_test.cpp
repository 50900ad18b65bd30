// The shared transfer set-up and completion used directly, as the asynchronous
// worker and sessions use them, and the loopback server's own behaviour.
#include "TavixNet.h"
#include "core/Internal.h"
#include "http_test_util.h"

#include "tavix_test/HttpServer.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace {

using namespace tavix_test;
using tavixnet_internal::MapCurlError;

// The HTTP status counts only when the backend code is CURLE_OK: 399 is still Ok and 400 is the
// first HttpError. With a failing code the status is ignored, so CURLE_UPLOAD_FAILED with 500
// gives Unknown and not HttpError.
TEST(MapCurlError, BackendCodesToResultCodes)
{
    struct Case {
        CURLcode backend;
        long status;
        TavixNetResultCode expected;
    };
    // Status 0 with CURLE_OK is a success too. The last three rows pin the fallback: codes without
    // a result of their own come out as Unknown.
    const std::vector<Case> cases = {
        {CURLE_OK, 200, TavixNetResultCode::Ok},
        {CURLE_OK, 0, TavixNetResultCode::Ok},
        {CURLE_OK, 399, TavixNetResultCode::Ok},
        {CURLE_OK, 400, TavixNetResultCode::HttpError},
        {CURLE_OK, 503, TavixNetResultCode::HttpError},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, TavixNetResultCode::UnsupportedScheme},
        {CURLE_URL_MALFORMAT, 0, TavixNetResultCode::InvalidUrl},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, TavixNetResultCode::ResolveFailed},
        {CURLE_COULDNT_RESOLVE_HOST, 0, TavixNetResultCode::ResolveFailed},
        {CURLE_COULDNT_CONNECT, 0, TavixNetResultCode::ConnectFailed},
        {CURLE_OUT_OF_MEMORY, 0, TavixNetResultCode::OutOfResources},
        {CURLE_OPERATION_TIMEDOUT, 0, TavixNetResultCode::Timeout},
        {CURLE_SSL_CONNECT_ERROR, 0, TavixNetResultCode::TlsHandshakeFailed},
        {CURLE_ABORTED_BY_CALLBACK, 0, TavixNetResultCode::Cancelled},
        {CURLE_SEND_ERROR, 0, TavixNetResultCode::SendFailed},
        {CURLE_RECV_ERROR, 0, TavixNetResultCode::ReceiveFailed},
        {CURLE_PEER_FAILED_VERIFICATION, 0, TavixNetResultCode::CertificateInvalid},
        {CURLE_LOGIN_DENIED, 0, TavixNetResultCode::AuthenticationFailed},
        {CURLE_WRITE_ERROR, 0, TavixNetResultCode::Unknown},
        {CURLE_UPLOAD_FAILED, 500, TavixNetResultCode::Unknown}, // 25 whatever the status
        {CURLE_TOO_MANY_REDIRECTS, 0, TavixNetResultCode::Unknown},
    };
    // A failing row is named by its backend code alone, so the five CURLE_OK rows print alike and
    // have to be told apart by the expected value.
    for (const Case& c : cases)
        EXPECT_EQ(MapCurlError(c.backend, c.status), c.expected) << "backend code " << c.backend;
}

// One transfer the way every caller runs it: set-up, run, completion.
struct EasyTransfer {
    EasyTransfer() : easy(curl_easy_init()) { }
    ~EasyTransfer()
    {
        // libcurl does not copy a header list set on a handle, so the list from set-up has to live
        // until the transfer is over. That is why it is freed here and not at the end of Run.
        if (headers != nullptr)
            curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
    }
    // Meant for one call per object: a second call would overwrite headers without freeing the
    // first list. Tests that need another transfer make another EasyTransfer.
    TavixNetResult Run(const TavixNetHttpRequest& request, const TavixNetConfig& config)
    {
        // The sink now points into this object's own response, so the object must stay where it
        // is, neither copied nor moved, from here on.
        sink.body = &response.body;
        headers = tavixnet_internal::ConfigureEasyHandle(easy, request, config, &sink, &response);
        const CURLcode code = curl_easy_perform(easy);
        // Completion gets the sink as well as the curl code, because the code alone does not tell
        // that a receive limit ended the transfer.
        return tavixnet_internal::FinalizeFromEasy(easy, code, request.url, response, sink);
    }

    // The handle stays open after Run, so a test can still read transfer statistics from it until
    // the object is destroyed.
    CURL* easy;
    curl_slist* headers = nullptr;
    tavixnet_internal::WriteSink sink;
    TavixNetResponse response;
};

class TransferSetupTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps GoogleTest from running the test body, so no transfer is
    // tried without an initialised library.
    void SetUp() override { ASSERT_TRUE(TavixNet_Initialize(http_test::QuickConfig())); }
    // GoogleTest builds a new fixture for each TEST_F, so requests and connections seen by one
    // test's server never show up in another's.
    HttpServer server;
};

TEST_F(TransferSetupTest, SetupFillsTheSinkFromRequestAndConfiguration)
{
    TavixNetHttpRequest request;
    request.url = server.Url("/hello");
    // The callback does nothing on purpose: that it is set is enough to send the chunks to it and
    // leave response.body empty.
    request.onData = [](const TavixNetBytes&) {};
    TavixNetConfig config = http_test::QuickConfig();
    // The request sets no limit of its own yet, so this 77 is what reaches the sink.
    config.maxReceiveSize = 77;
    EasyTransfer t;
    ASSERT_TRUE(t.Run(request, config).ok);
    EXPECT_EQ(t.sink.maxReceiveSize, 77);
    EXPECT_TRUE(static_cast<bool>(t.sink.onData));
    EXPECT_FALSE(static_cast<bool>(t.sink.onDownloadProgress));
    // The body of /hello is the five bytes "hello". They are counted even though they go to the
    // callback and are not stored.
    EXPECT_EQ(t.sink.received, 5);
    EXPECT_FALSE(t.sink.limitExceeded);
    EXPECT_TRUE(t.response.body.empty()); // chunks went to onData

    // The request's limit takes precedence over the configuration's 77, which is still set. The
    // five-byte body then exceeds 3.
    request.options.maxReceiveSize = 3;
    EasyTransfer limited;
    TavixNetResult r = limited.Run(request, config);
    EXPECT_EQ(limited.sink.maxReceiveSize, 3);
    EXPECT_TRUE(limited.sink.limitExceeded);
    // A write callback that takes less than it was offered makes libcurl report CURLE_WRITE_ERROR,
    // which MapCurlError turns into Unknown. ReceiveFailed is therefore more than that code alone
    // would give.
    EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
}

TEST_F(TransferSetupTest, TransferStatsAfterRedirects)
{
    TavixNetHttpRequest request;
    request.url = server.Url("/redirect/2");
    EasyTransfer t;
    ASSERT_TRUE(t.Run(request, http_test::QuickConfig()).ok);
    // The numbers come from the easy handle, so they must be read after Run and before t is
    // destroyed.
    const TavixNetTransferStats stats = tavixnet_internal::ReadTransferStats(t.easy);
    EXPECT_EQ(stats.redirectCount, 2);
    // The count is that of the final body, the ten bytes of "redirected"; the two redirect replies
    // before it add nothing.
    EXPECT_EQ(stats.bytesDownloaded, static_cast<std::int64_t>(std::string("redirected").size()));
    EXPECT_EQ(stats.bytesUploaded, 0);
    EXPECT_GT(stats.totalSeconds, 0.0);
    // The speed must be the quotient of the two fields beside it. EXPECT_DOUBLE_EQ allows only a
    // few units in the last place, so a speed taken from other totals would fail.
    EXPECT_DOUBLE_EQ(stats.averageDownloadSpeed, stats.bytesDownloaded / stats.totalSeconds);
}

// The callback is fed line by line without a server. It keeps its state in the response, so the
// order of the feeds matters: each expectation depends on the lines before it.
TEST(HeaderCallback, StatusLinesAndHeaderLines)
{
    TavixNetResponse response;
    // The line is taken by value because the callback wants a writable char pointer, which data()
    // gives only for a non-const string.
    auto feed = [&](std::string line) {
        return tavixnet_internal::HeaderCallback(line.data(), 1, line.size(), &response);
    };
    // The result is the full length of the line, 30 characters plus CR and LF. libcurl treats any
    // other return value as a failed transfer.
    EXPECT_EQ(feed("HTTP/1.1 301 Moved Permanently\r\n"), 32u);
    EXPECT_EQ(response.statusText, "Moved Permanently");
    feed("Location: /x\r\n");
    feed("\r\n");
    // The blank line that ends a header block adds no entry and does not clear the ones collected
    // so far.
    EXPECT_EQ(response.headers.Entries().size(), 1u);
    feed("HTTP/2 200\r\n"); // no phrase: nothing of the earlier line remains
    EXPECT_EQ(response.statusText, "");
    // A new status line drops the Location header of the previous response, so after redirects
    // only the last response's headers are left.
    EXPECT_TRUE(response.headers.Empty());
    // A space with no phrase after it must give the same empty text as no space at all.
    feed("HTTP/1.1 200 \r\n");
    EXPECT_EQ(response.statusText, "");
    feed("no colon here\r\n");
    // The line is split at its first colon, the later ones belong to the value. Neither a space
    // after the colon nor a CR before the LF is required.
    feed("Name:value:with:colons\n");
    EXPECT_EQ(response.headers.Get("Name"), "value:with:colons");
    feed("http/1.1 404 lower\r\n"); // not a status line: no colon, ignored
    EXPECT_EQ(response.statusText, "");
    // Zero bytes offered and zero returned still counts as success for libcurl, and the null
    // pointer must not be read.
    EXPECT_EQ(tavixnet_internal::HeaderCallback(nullptr, 1, 0, &response), 0u);
}

// Three chunks of 6, 4 and 1 bytes meet a limit of 10: the total may reach the limit, and the
// first byte beyond it is refused.
TEST(WriteCallback, LimitIsPassedOnlyWhenAChunkWouldExceedIt)
{
    TavixNetBytes body;
    tavixnet_internal::WriteSink sink;
    sink.body = &body;
    sink.maxReceiveSize = 10;
    char six[] = "aaaaaa";
    EXPECT_EQ(tavixnet_internal::WriteCallback(six, 1, 6, &sink), 6u);
    char four[] = "bbbb";
    // The byte count is size times count, here 2 x 2 = 4, so a callback that used only one of the
    // two factors would fail here.
    EXPECT_EQ(tavixnet_internal::WriteCallback(four, 2, 2, &sink), 4u); // exactly the limit
    EXPECT_FALSE(sink.limitExceeded);
    char one[] = "c";
    // Returning 0 for a one-byte chunk tells libcurl to stop. The refused chunk is dropped whole,
    // so body and received both stay at 10.
    EXPECT_EQ(tavixnet_internal::WriteCallback(one, 1, 1, &sink), 0u);
    EXPECT_TRUE(sink.limitExceeded);
    EXPECT_EQ(http_test::Text(body), "aaaaaabbbb");
    EXPECT_EQ(sink.received, 10);
}

// ---------------------------------------------------------------------------
// The loopback server itself, as later tests rely on it.

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user)
{
    // The whole count must be returned, since libcurl ends the transfer on anything less. Bodies
    // of successive transfers are appended to each other.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

TEST(LoopbackServer, KeepAliveServesTwoRequestsOnOneConnection)
{
    HttpServer server;
    // Paired with curl_global_cleanup at the end. libcurl counts these calls, so the pair does not
    // undo an initialisation made elsewhere in the program.
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    // One handle serves all three requests because libcurl keeps its open connections with the
    // handle. Reuse also requires that the end of each body is recognised, the chunked one
    // included.
    for (const char* path : {"/hello", "/chunked/3000", "/bytes/10"}) {
        // libcurl copies string options, so the temporary URL may go away after this call.
        curl_easy_setopt(easy, CURLOPT_URL, server.Url(path).c_str());
        ASSERT_EQ(curl_easy_perform(easy), CURLE_OK) << path;
    }
    curl_easy_cleanup(easy);
    EXPECT_EQ(body.size(), 5u + 3000u + 10u);
    // Three requests over a single accepted connection; a server that closed after a reply would
    // show more.
    EXPECT_EQ(server.AcceptCount(), 1u);
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].connection, seen[2].connection);
    curl_global_cleanup();
}

TEST(LoopbackServer, ScriptedRoutesAndChunkedRequestBodies)
{
    HttpServer server;
    server.Route("/script", [](const ReceivedRequest& r) {
        HttpReply reply = HttpReply::Text(202, "got " + r.body + " q=" + r.QueryParam("q"));
        reply.headers.emplace_back("X-Seen-Method", r.method);
        return reply;
    });
    TavixNetHttpRequest request;
    request.url = server.Url("/script?q=7");
    request.method = TavixNetHttpMethod::Post;
    request.body = http_test::Bytes("abc");
    // This header makes libcurl send the body in chunks although its length is known.
    request.headers.Add("Transfer-Encoding", "chunked");
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpRequest(request, response).ok);
    EXPECT_EQ(response.statusCode, 202);
    EXPECT_EQ(response.GetBodyAsString(), "got abc q=7");
    EXPECT_EQ(response.headers.Get("X-Seen-Method"), "POST");
    // The raw request still has the chunk framing: size 3, the data, then the closing chunk of
    // size 0. The handler above saw the decoded "abc".
    EXPECT_NE(server.LastRequest().raw.find("\r\n\r\n3\r\nabc\r\n0\r\n\r\n"), std::string::npos);
}

TEST(LoopbackServer, EventStreamArrivesInTimedPieces)
{
    HttpServer server;
    TavixNetHttpRequest request;
    request.url = server.Url("/events");
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> pieces;
    request.onData = [&](const TavixNetBytes& chunk) {
        pieces.emplace_back(std::chrono::steady_clock::now(), http_test::Text(chunk));
    };
    const auto start = std::chrono::steady_clock::now();
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpRequest(request, response).ok);
    EXPECT_EQ(response.contentType, "text/event-stream");
    std::string all;
    // How the stream is cut into pieces is up to the network, so the text is checked only after
    // joining them.
    for (const auto& p : pieces)
        all += p.second;
    EXPECT_EQ(all, "data: one\n\nevent: update\ndata: two\n\nid: 3\ndata: three\n\n");
    ASSERT_GE(pieces.size(), 2u);
    // The clock starts before the request. A reply sent in one go would bring its last piece too
    // early for this bound.
    EXPECT_GE(pieces.back().first - start, std::chrono::milliseconds(55));
}

TEST(LoopbackServer, IPv6Loopback)
{
    // Held by pointer so that the server can be built inside the try block and still live after
    // it.
    std::unique_ptr<HttpServer> listening;
    try {
        listening = std::make_unique<HttpServer>(HttpServerOptions{true, true, nullptr});
    } catch (const std::exception&) {
        // IPv6 can be missing in two ways: the server fails to start, caught here, or it starts
        // and cannot be reached, handled after the request. Both skip the test; other failures
        // still fail it.
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    HttpServer& server = *listening;
    // Finding the text at position 0 makes this a prefix test; the port that follows varies. An
    // IPv6 address in a URL needs the brackets.
    EXPECT_EQ(server.BaseUrl().rfind("http://[::1]:", 0), 0u);
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/hello"), response, {});
    if (!r.ok && r.code == TavixNetResultCode::ConnectFailed)
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(response.GetBodyAsString(), "hello");
}

} // namespace

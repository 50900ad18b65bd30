// The loopback redirect listener: redirect URI checks, byte-exact answers, query
// decoding, the deadline against slow clients, and the public wait.
#include "OAuth2Internal.h"
#include "TavixNet.h"
#include "TavixNetPluginKit.h"
#include "oauth2_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include <sys/socket.h>

namespace {

using namespace tavixnet_internal;
using oauth2_test::Exchange;
using oauth2_test::ListenerAnswer;
using oauth2_test::SecondsSince;
using tavix_test::Bytes; // as oauth2_test names it
using Clock = std::chrono::steady_clock;

// Drives the redirect listener over real loopback sockets and compares its answers byte for byte
// with expected strings built once here. The fixture opens a listener on a free port, runs
// RunCallbackServer on a second thread, and lets the test thread act as the browser. The outcome
// reaches the test through `result` and `cb`, which may be read only after that thread is joined.
// Further tests call SplitLoopbackRedirect directly, then the public
// TavixNet_OAuth2WaitForCallback, which checks the URI, opens its own listener, waits and closes
// it.
const std::string kNotFound = ListenerAnswer("404 Not Found", "<html>not found</html>");
const std::string kBadRequest = ListenerAnswer("400 Bad Request", "<html>bad request</html>");
// Same status as kBadRequest but another body: this one answers a well-formed request for the
// right path that carries neither a code nor an error, the other a request line that cannot be
// parsed.
const std::string kMissing = ListenerAnswer("400 Bad Request", "<html>missing authorization response</html>");
const std::string kAccepted = ListenerAnswer("200 OK", BuiltinSuccessPage());

// Sends `request`, then closes the sending side, and returns the whole answer.
std::string ExchangeHalfClosed(std::int32_t port, const std::string& request)
{
    const std::uint64_t stream = TavixNet_TcpConnect("127.0.0.1", port);
    // gtest's ASSERT macros work only in functions returning void, so a failed connect comes back
    // as marker text that matches no expected answer.
    if (stream == 0)
        return "<no connection>";
    std::int32_t sent = 0;
    TavixNet_TcpSend(stream, Bytes(request), sent);
    ::shutdown(static_cast<int>(tavixnet_internal::GetTcpFd(stream)), SHUT_WR);
    // Only the sending direction was shut down, so the answer can still arrive on this socket.
    std::string answer = oauth2_test::ReadToClose(stream);
    TavixNet_SocketClose(stream);
    return answer;
}

// A redirect listener on 127.0.0.1 with an ephemeral port and a wait on a thread.
class OAuth2Listener : public ::testing::Test {
protected:
    // The listener is open before the test body starts, so a client may connect and queue before
    // StartWait is called. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        listener = OpenRedirectListener("127.0.0.1", false, 0);
        ASSERT_NE(listener, 0u);
        port = oauth2_test::LocalPort(listener);
        ASSERT_GT(port, 0);
    }

    // Joins a wait that is still running when an ASSERT has left the test before Finish;
    // destroying a joinable std::thread would end the whole program. The join comes before the
    // close because the wait is still using the handle.
    void TearDown() override
    {
        if (waiter.joinable())
            waiter.join();
        TavixNet_SocketClose(listener);
    }

    // Starts the wait and returns at once. From here until Finish the thread owns `result` and
    // `cb`, so the test must not touch them. An empty page selects the built-in success page.
    void StartWait(std::int32_t timeoutMs, const std::string& page = "")
    {
        // The timeout and page are captured by value because this call returns while the thread
        // still needs them; the fixture itself outlives the thread through the join in TearDown.
        waiter =
            std::thread([this, timeoutMs, page] { result = RunCallbackServer(listener, "/cb", timeoutMs, page, cb); });
    }

    // The join is what makes the thread's writes to `result` and `cb` visible here. Call it once
    // for each StartWait, since joining a thread that is no longer joinable throws.
    TavixNetResult Finish()
    {
        waiter.join();
        return result;
    }

    std::uint64_t listener = 0;
    std::int32_t port = 0;
    std::thread waiter;
    // Starts as an error, so a wait that never stored its result cannot pass for a success.
    TavixNetResult result = TavixNetResult::Error(TavixNetResultCode::Unknown, "not run");
    TavixNetOAuth2CallbackResult cb;
};

// The expected answers are built from BuiltinSuccessPage itself, so the other tests would follow a
// changed page without failing; the sizes here pin it. 127 is a 105-byte head plus the 22 bytes of
// "<html>not found</html>".
TEST_F(OAuth2Listener, BuiltinPageIsTheFixedLine)
{
    EXPECT_EQ(BuiltinSuccessPage().size(), 271u);
    EXPECT_EQ(kNotFound.size(), 127u);
    EXPECT_NE(kAccepted.find("\r\nContent-Length: 271\r\n"), std::string::npos);
}

TEST_F(OAuth2Listener, OtherPathsGet404WhileTheWaitGoesOn)
{
    // 8000 ms is an upper bound and not a delay: the wait ends as soon as a usable redirect has
    // been served.
    StartWait(8000);
    // Each request also carries a code, so the path alone decides. The match is exact: a trailing
    // slash, other letter case, an encoded slash and a mere prefix of "/cb" are all refused.
    for (const char* path : {"/favicon.ico", "/cb/", "/CB", "/cb%2F", "/", "/c"}) {
        EXPECT_EQ(Exchange(port, std::string("GET ") + path + "?code=x HTTP/1.1\r\nHost: h\r\n\r\n"), kNotFound)
            << path;
    }
    // The same wait is still serving after six refusals. %2F in the query is decoded, so the code
    // arrives as "pd/574".
    EXPECT_EQ(Exchange(port, "GET /cb?code=pd%2F574&state=kw7 HTTP/1.1\r\nHost: h\r\n\r\n"), kAccepted);
    TavixNetResult r = Finish();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.code, TavixNetResultCode::Ok);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(cb.code, "pd/574");
    EXPECT_EQ(cb.state, "kw7");
    EXPECT_EQ(cb.error, "");
    EXPECT_TRUE(cb.HasCode());
}

TEST_F(OAuth2Listener, UnusableRequestsGet400WhileTheWaitGoesOn)
{
    StartWait(8000);
    // A code or error must be present and non-empty. In "code=a&code" the later, valueless name
    // replaces "a" with an empty text, so the code counts as missing. The last two rows lack a
    // target and an HTTP version, which makes the request line itself unusable.
    const struct {
        const char* request;
        const std::string& answer;
    } cases[] = {
        {"GET /cb HTTP/1.1\r\n\r\n", kMissing},
        {"GET /cb? HTTP/1.1\r\n\r\n", kMissing},
        {"GET /cb?state=s HTTP/1.1\r\n\r\n", kMissing},
        {"GET /cb?code=a&code HTTP/1.1\r\n\r\n", kMissing},
        {"GET /cb?code=&error= HTTP/1.1\r\n\r\n", kMissing},
        {"GET\r\n\r\n", kBadRequest},
        {"GET /cb?code=1\r\n\r\n", kBadRequest},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Exchange(port, c.request), c.answer) << c.request;
    // Requests cut short by the client: whatever arrived is parsed.
    for (const char* request : {"GET ", "", "GET /cb?code=1"})
        EXPECT_EQ(ExchangeHalfClosed(port, request), kBadRequest) << request;
    // The head has no line end at all, yet its request line is complete, so closing the sending
    // side is enough to have it accepted. "GET /cb?code=1" above fails only for want of the
    // version.
    EXPECT_EQ(ExchangeHalfClosed(port, "GET /cb?code=ok HTTP/1.1"), kAccepted);
    ASSERT_TRUE(Finish().ok);
    EXPECT_EQ(cb.code, "ok");
    EXPECT_EQ(cb.state, "");
}

// A refusal by the user still counts as a received redirect: the result is ok and the browser gets
// the success page. Callers therefore have to look at `error` or HasCode and not at the result
// alone.
TEST_F(OAuth2Listener, DenialIsASuccessCarryingTheError)
{
    StartWait(8000);
    EXPECT_EQ(Exchange(port, "GET /cb?error=access_denied&error_description=User+denied+access HTTP/1.1\r\n\r\n"),
              kAccepted);
    ASSERT_TRUE(Finish().ok);
    EXPECT_EQ(cb.error, "access_denied");
    EXPECT_EQ(cb.errorDescription, "User denied access");
    EXPECT_EQ(cb.code, "");
    EXPECT_FALSE(cb.HasCode());
}

// Empty pieces between ampersands are skipped, names are decoded as well as values ("st%61te" is
// "state"), and a piece is split at its first '=' only, so "code=t%77o=2" gives "two=2". In
// "a%2Bb+c" the bare plus turns into a blank while the encoded one stays a plus, so a decoded %2B
// must not be translated again.
TEST_F(OAuth2Listener, QueryPiecesAreDecodedAndTheLaterNameWins)
{
    StartWait(8000);
    EXPECT_EQ(Exchange(port,
                       "GET /cb?&error_description=a%2Bb+c&&code=one&code=t%77o=2&&st%61te=x%20y&error=e& "
                       "HTTP/1.1\r\n\r\n"),
              kAccepted);
    ASSERT_TRUE(Finish().ok);
    EXPECT_EQ(cb.code, "two=2");
    EXPECT_EQ(cb.state, "x y");
    EXPECT_EQ(cb.error, "e");
    EXPECT_EQ(cb.errorDescription, "a+b c");
    // A non-empty error outweighs the code: HasCode is false although `code` holds "two=2".
    EXPECT_FALSE(cb.HasCode());
}

TEST_F(OAuth2Listener, AnyMethodAndABodyAreAccepted)
{
    StartWait(8000);
    EXPECT_EQ(Exchange(port, "POST /cb?code=c1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"), kAccepted);
    ASSERT_TRUE(Finish().ok);
    EXPECT_EQ(cb.code, "c1");
}

// The cuts fall inside the path, inside the query and between the two line ends that close the
// head, so neither the request line nor the end marker can be expected in a single read.
TEST_F(OAuth2Listener, SegmentsAreJoinedBeforeParsing)
{
    StartWait(8000);
    const std::uint64_t stream = TavixNet_TcpConnect("127.0.0.1", port);
    ASSERT_NE(stream, 0u);
    for (const char* piece : {"GET /c", "b?code=", "seg&state=s", " HTTP/1.1\r\n", "Host: h\r\n", "\r\n"}) {
        std::int32_t sent = 0;
        ASSERT_TRUE(TavixNet_TcpSend(stream, Bytes(piece), sent).ok);
        // The pause makes it likely that the pieces reach the listener as separate reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(oauth2_test::ReadToClose(stream), kAccepted);
    TavixNet_SocketClose(stream);
    ASSERT_TRUE(Finish().ok);
    EXPECT_EQ(cb.code, "seg");
    EXPECT_EQ(cb.state, "s");
}

TEST_F(OAuth2Listener, LongHeadIsParsedAsFarAsItWasRead)
{
    StartWait(8000);
    const std::uint64_t stream = TavixNet_TcpConnect("127.0.0.1", port);
    ASSERT_NE(stream, 0u);
    // 30038 bytes without the closing blank line. The request line takes up the first 28, so it is
    // available long before the reading stops.
    const std::string head = "GET /cb?code=long HTTP/1.1\r\nX-Filler: " + std::string(30000, 'a');
    std::size_t offset = 0;
    // A send may take only part of the data, so the rest is offered again. A failing send just
    // ends the loop, because the listener may close the connection before it has taken the whole
    // head.
    while (offset < head.size()) {
        std::int32_t sent = 0;
        const std::string rest = head.substr(offset);
        if (!TavixNet_TcpSend(stream, Bytes(rest), sent).ok || sent <= 0)
            break;
        offset += static_cast<std::size_t>(sent);
    }
    // The head never ends; the listener stops reading at its size limit.
    ASSERT_TRUE(Finish().ok);
    EXPECT_EQ(cb.code, "long");
    TavixNet_SocketClose(stream);
}

// The check mark is one character but three bytes in UTF-8: the page has 13 characters and 15
// bytes, and Content-Length must say 15.
TEST_F(OAuth2Listener, CallersPageIsSentWithItsLength)
{
    const std::string page = "<p>done \xE2\x9C\x93</p>";
    StartWait(8000, page);
    EXPECT_EQ(Exchange(port, "GET /cb?code=c HTTP/1.1\r\n\r\n"), ListenerAnswer("200 OK", page));
    ASSERT_TRUE(Finish().ok);
}

// Each new byte would satisfy a time-out that applies to single reads, so only a deadline over the
// whole wait can end this one. The client connects before the wait starts and is simply queued
// until then.
TEST_F(OAuth2Listener, TricklingClientCannotHoldTheWaitPastItsDeadline)
{
    std::atomic<bool> stop{false};
    const std::uint64_t stream = TavixNet_TcpConnect("127.0.0.1", port);
    ASSERT_NE(stream, 0u);
    std::thread trickler([&] {
        std::int32_t sent = 0;
        TavixNet_TcpSend(stream, Bytes("GET /cb?code="), sent);
        // One byte every 50 ms for up to 6 s; the target never ends.
        for (int i = 0; i < 120 && !stop; ++i) {
            if (!TavixNet_TcpSend(stream, Bytes("a"), sent).ok)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto start = Clock::now();
    StartWait(600);
    TavixNetResult r = Finish();
    const double seconds = SecondsSince(start);
    // Set before the join, otherwise the trickler could go on for the rest of its 6 s. The checks
    // follow the join, so no failure can leave a running thread behind.
    stop = true;
    trickler.join();
    TavixNet_SocketClose(stream);
    EXPECT_EQ(r.code, TavixNetResultCode::Timeout);
    EXPECT_EQ(r.message, "no authorization redirect received before the timeout");
    // The bound lies between the 600 ms deadline and the 6 s of trickling, with room for a slow
    // machine.
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(cb.code, "");
}

// A client that has connected but sent nothing is not just dropped: at the deadline its empty
// request is treated as unusable and gets the 400 answer.
TEST_F(OAuth2Listener, SilentClientIsAnsweredAtTheDeadline)
{
    const std::uint64_t stream = TavixNet_TcpConnect("127.0.0.1", port);
    ASSERT_NE(stream, 0u);
    const auto start = Clock::now();
    StartWait(500);
    TavixNetResult r = Finish();
    const double seconds = SecondsSince(start);
    EXPECT_EQ(r.code, TavixNetResultCode::Timeout);
    EXPECT_LT(seconds, 3.0); // not the 5 s read time-out
    EXPECT_EQ(oauth2_test::ReadToClose(stream), kBadRequest);
    TavixNet_SocketClose(stream);
}

// A zero or negative time-out reports Timeout without taking a client from the queue. These waits
// run on the test thread, so `waiter` stays unused and `cb` can be read at once.
TEST_F(OAuth2Listener, NoTimeLeftEndsBeforeAccepting)
{
    const std::uint64_t stream = TavixNet_TcpConnect("127.0.0.1", port);
    ASSERT_NE(stream, 0u);
    std::int32_t sent = 0;
    TavixNet_TcpSend(stream, Bytes("GET /cb?code=queued HTTP/1.1\r\n\r\n"), sent);
    // A marker value that shows whether a failed wait writes to the caller's record.
    cb.code = "earlier";
    for (std::int32_t timeoutMs : {0, -1, -100000}) {
        TavixNetResult r = RunCallbackServer(listener, "/cb", timeoutMs, "", cb);
        EXPECT_EQ(r.code, TavixNetResultCode::Timeout) << timeoutMs;
    }
    EXPECT_EQ(cb.code, "earlier"); // written only on success
    // The queued request is still there for a real wait.
    TavixNetResult r = RunCallbackServer(listener, "/cb", 5000, "", cb);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(cb.code, "queued");
    TavixNet_SocketClose(stream);
}

TEST(OAuth2ListenerAccept, FailingAcceptDoesNotSpin)
{
    // A handle that was never a listener: every accept fails at once.
    const std::uint64_t closed = OpenRedirectListener("127.0.0.1", false, 0);
    ASSERT_NE(closed, 0u);
    TavixNet_SocketClose(closed);

    // This clock counts the processor time of the calling thread only, so the wait has to run
    // right here and not on a thread of its own.
    timespec cpuBefore{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
    const auto start = Clock::now();
    TavixNetOAuth2CallbackResult cb;
    TavixNetResult r = RunCallbackServer(closed, "/cb", 500, "", cb);
    const double wall = SecondsSince(start);
    timespec cpuAfter{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s gives 1 - 0.8 =
    // 0.2 s.
    const double cpu = static_cast<double>(cpuAfter.tv_sec - cpuBefore.tv_sec) +
        static_cast<double>(cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e9;
    EXPECT_EQ(r.code, TavixNetResultCode::Timeout);
    // A failing accept must not end the wait early; 0.45 leaves 50 ms of tolerance below the 500
    // ms asked for. The next check then requires that less than half of that time was spent
    // computing.
    EXPECT_GE(wall, 0.45);
    EXPECT_LT(cpu, wall / 2) << "the accept loop spun";
}

TEST(OAuth2ListenerIpv6, ServesOnIpv6Loopback)
{
    const std::uint64_t listener = OpenRedirectListener("::1", true, 0);
    // A machine without IPv6 cannot open this address, so the test is skipped there and not
    // failed.
    if (listener == 0)
        GTEST_SKIP() << "no IPv6 loopback";
    const std::int32_t port = oauth2_test::LocalPort(listener);
    TavixNetOAuth2CallbackResult cb;
    TavixNetResult result;
    // The thread writes to locals of this test, so no ASSERT may stand between here and the join:
    // leaving early would destroy a joinable thread.
    std::thread waiter([&] { result = RunCallbackServer(listener, "/", 8000, "", cb); });
    EXPECT_EQ(Exchange(port, "GET /?code=six HTTP/1.1\r\n\r\n", "::1"), kAccepted);
    waiter.join();
    TavixNet_SocketClose(listener);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(cb.code, "six");
}

TEST(OAuth2Redirect, SplitsLoopbackRedirectUris)
{
    const struct {
        const char* uri;
        const char* host;
        bool ipv6;
        std::int32_t port;
        const char* path;
    } cases[] = {
        {"http://localhost:17995/cb", "127.0.0.1", false, 17995, "/cb"},
        {"http://127.0.0.1:8080/a/b?x=1#f", "127.0.0.1", false, 8080, "/a/b"},
        {"http://[::1]:8080", "::1", true, 8080, "/"},
        {"http://127.0.0.1/", "127.0.0.1", false, 80, "/"},
        {"http://127.0.0.1:0/cb", "127.0.0.1", false, 0, "/cb"},
        {"http://user:pw@127.0.0.1:5/cb", "127.0.0.1", false, 5, "/cb"},
    };
    for (const auto& c : cases) {
        std::string host = "unset";
        // Starts as the opposite of the expected value, so the check passes only if the function
        // really sets it.
        bool ipv6 = !c.ipv6;
        std::int32_t port = -7;
        std::string path = "unset";
        TavixNetResult r = SplitLoopbackRedirect(c.uri, host, ipv6, port, path);
        ASSERT_TRUE(r.ok) << c.uri << ": " << r.message;
        EXPECT_EQ(host, c.host) << c.uri;
        EXPECT_EQ(ipv6, c.ipv6) << c.uri;
        EXPECT_EQ(port, c.port) << c.uri;
        EXPECT_EQ(path, c.path) << c.uri;
    }
}

TEST(OAuth2Redirect, RefusesAnythingButHttpOnLoopback)
{
    const std::string prefix = "redirect URI must be http:// on a loopback host (127.0.0.1, localhost or [::1]): ";
    for (const char* uri :
         {"https://127.0.0.1:9/cb", "http://10.1.2.3:8080/cb", "http://auth.example.com:9/cb", "http://127.0.0.2:9/cb",
          "http://LOCALHOST:9/cb", "http://0.0.0.0:9/cb", "ftp://127.0.0.1:9/cb"}) {
        std::string host = "unset";
        bool ipv6 = true;
        std::int32_t port = -7;
        std::string path = "unset";
        TavixNetResult r = SplitLoopbackRedirect(uri, host, ipv6, port, path);
        EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl) << uri;
        EXPECT_EQ(r.message, prefix + uri);
        EXPECT_EQ(host, "unset");
        EXPECT_TRUE(ipv6);
        EXPECT_EQ(port, -7);
        EXPECT_EQ(path, "unset");
    }
    std::string host;
    bool ipv6 = false;
    std::int32_t port = 0;
    std::string path;
    // Texts that do not parse as a URL fail before the loopback check, so their messages lack the
    // prefix and the URI.
    EXPECT_EQ(SplitLoopbackRedirect("", host, ipv6, port, path).message, "empty URL");
    EXPECT_EQ(SplitLoopbackRedirect("http://", host, ipv6, port, path).message, "invalid URL");
}

// Gives each text field a value, so a field that the public wait forgets to clear is noticed by
// ExpectEmpty.
TavixNetOAuth2CallbackResult Filled()
{
    TavixNetOAuth2CallbackResult cb;
    cb.code = "c";
    cb.state = "s";
    cb.error = "e";
    cb.errorDescription = "d";
    return cb;
}

void ExpectEmpty(const TavixNetOAuth2CallbackResult& cb)
{
    EXPECT_EQ(cb.code, "");
    EXPECT_EQ(cb.state, "");
    EXPECT_EQ(cb.error, "");
    EXPECT_EQ(cb.errorDescription, "");
}

// The public wait empties the caller's record even when it refuses the URI, unlike
// RunCallbackServer, which leaves it alone on failure. Port 0 passes SplitLoopbackRedirect but is
// refused here, as the caller would have no way to learn the port chosen.
TEST(OAuth2Wait, RefusesBeforeOpeningAnything)
{
    const struct {
        const char* uri;
        std::string message;
    } cases[] = {
        {"", "empty URL"},
        {"https://127.0.0.1:9/cb",
         "redirect URI must be http:// on a loopback host (127.0.0.1, localhost or [::1]): https://127.0.0.1:9/cb"},
        {"http://127.0.0.1:0/cb",
         "redirect URI needs an explicit port here; port 0 is only resolved by TavixNet_OAuth2AuthorizeInteractive"},
    };
    for (const auto& c : cases) {
        TavixNetOAuth2CallbackResult cb = Filled();
        const auto start = Clock::now();
        TavixNetResult r = TavixNet_OAuth2WaitForCallback(c.uri, cb, 60000, "");
        // Far below the 60 s time-out, so the refusal cannot have come out of a wait.
        EXPECT_LT(SecondsSince(start), 5.0);
        EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl) << c.uri;
        EXPECT_EQ(r.message, c.message);
        ExpectEmpty(cb);
    }
}

TEST(OAuth2Wait, PortInUseGivesConnectFailed)
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    const std::uint64_t holder = TavixNet_TcpListen(0, options);
    ASSERT_NE(holder, 0u);
    const std::int32_t port = oauth2_test::LocalPort(holder);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        TavixNetOAuth2CallbackResult cb = Filled();
        TavixNetResult r = TavixNet_OAuth2WaitForCallback(
            std::string("http://") + host + ":" + std::to_string(port) + "/cb", cb, 100, "");
        EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed);
        EXPECT_EQ(r.message, "cannot listen on 127.0.0.1:" + std::to_string(port) + " (port in use?)");
        ExpectEmpty(cb);
    }
    TavixNet_SocketClose(holder);
}

// Connects (retrying while the listener is still opening) and sends one request.
std::string ExchangeWhenListening(std::int32_t port, const std::string& request)
{
    // About 4 s of attempts, well within the 8 s waits it is used with. Only the connect is
    // repeated; once connected, the request is sent a single time.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const std::uint64_t stream = TavixNet_TcpConnect("127.0.0.1", port);
        if (stream != 0) {
            std::int32_t sent = 0;
            TavixNet_TcpSend(stream, Bytes(request), sent);
            std::string answer = oauth2_test::ReadToClose(stream);
            TavixNet_SocketClose(stream);
            return answer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "<never listening>";
}

TEST(OAuth2Wait, ReceivesTheRedirectAndFreesThePort)
{
    const std::int32_t port = oauth2_test::FreePort();
    ASSERT_GT(port, 0);
    TavixNetOAuth2CallbackResult cb = Filled();
    TavixNetResult r;
    std::thread waiter([&] {
        r = TavixNet_OAuth2WaitForCallback("http://localhost:" + std::to_string(port) + "/done", cb, 8000, "");
    });
    // The wait must survive this 404, since the second request goes to the same call. Only EXPECT
    // is used until the join, because an early return would destroy a running thread.
    EXPECT_EQ(ExchangeWhenListening(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNotFound);
    EXPECT_EQ(ExchangeWhenListening(port, "GET /done?code=k&state=s HTTP/1.1\r\n\r\n"), kAccepted);
    waiter.join();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(cb.code, "k");
    EXPECT_EQ(cb.state, "s");
    EXPECT_EQ(cb.error, "");

    // The listener is closed on return: the port can be taken again at once.
    EXPECT_TRUE(oauth2_test::PortIsFree(port));

    // Filled again so that the time-out path has to clear the record too.
    cb = Filled();
    r = TavixNet_OAuth2WaitForCallback("http://127.0.0.1:" + std::to_string(port) + "/done", cb, 50, "");
    EXPECT_EQ(r.code, TavixNetResultCode::Timeout);
    ExpectEmpty(cb);
    EXPECT_TRUE(oauth2_test::PortIsFree(port));
}

TEST(OAuth2Wait, ListeningHookRunsOnceBoundAndNeverOnAFailedListen)
{
    const std::int32_t port = oauth2_test::FreePort();
    ASSERT_GT(port, 0);
    std::atomic<int> calls{0};
    // Starts as true, so a hook that never ran fails the check below. Both variables are atomic
    // because the hook may run on another thread than the checks.
    std::atomic<bool> freeWhenCalled{true};
    TavixNetOAuth2CallbackResult cb;
    TavixNetResult r;
    std::thread waiter([&] {
        r = TavixNet_OAuth2WaitForCallback("http://127.0.0.1:" + std::to_string(port) + "/cb", cb, 8000, "", [&] {
            // Probing from inside the hook shows that the port is already taken when the hook
            // runs, so a browser started there would find the listener.
            freeWhenCalled = oauth2_test::PortIsFree(port);
            ++calls;
        });
    });
    EXPECT_EQ(ExchangeWhenListening(port, "GET /cb?code=c HTTP/1.1\r\n\r\n"), kAccepted);
    waiter.join();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(freeWhenCalled); // the port was already taken by the listener

    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    options.reuseAddress = true; // past the closed connection above
    const std::uint64_t holder = TavixNet_TcpListen(port, options);
    ASSERT_NE(holder, 0u);
    r = TavixNet_OAuth2WaitForCallback("http://127.0.0.1:" + std::to_string(port) + "/cb", cb, 100, "",
                                       [&] { ++calls; });
    EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed);
    // Still 1 from the first wait: a listen that fails does not call the hook.
    EXPECT_EQ(calls, 1);
    TavixNet_SocketClose(holder);
}

} // namespace

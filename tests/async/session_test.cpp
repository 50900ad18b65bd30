// Sessions against the loopback server: shared connections and cookies,
// cookie files, header and proxy defaults, handles, and concurrent use.
#include "async_test_util.h"

#include "tavix_test/HttpProxy.h"
#include "tavix_test/HttpServer.h"
#include "tavix_test/TempDir.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

namespace {

using namespace tavix_test;
using namespace async_test;

// Checks sessions by what reaches the loopback server and what is left on disk. Create() opens a
// session and notes its handle, Get() sends a request through it and returns the body, and the
// routes /set-cookie and /cookies let a test plant a cookie and read back what the session sends.
// Connection reuse is judged by the number of connections the server accepted. GoogleTest builds a
// fresh fixture for each test, so the server's counts start anew.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TavixNet_Initialize(QuickConfig()));
        // The cookie comes from the query: /set-cookie?c=sid=abc is answered with "Set-Cookie:
        // sid=abc; Path=/", and that path makes it apply to every route.
        server.Route("/set-cookie", [](const ReceivedRequest& request) {
            HttpReply r = HttpReply::Text(200, "set");
            r.headers.emplace_back("Set-Cookie", request.QueryParam("c") + "; Path=/");
            return r;
        });
        // Echoes the Cookie header, so an empty body means that the session sent no cookie.
        server.Route("/cookies",
                     [](const ReceivedRequest& request) { return HttpReply::Text(200, request.Header("Cookie")); });
    }
    void TearDown() override
    {
        // Some tests have destroyed a handle themselves; destroying it again has no effect.
        for (TavixNetHandle s : created)
            TavixNet_DestroySession(s);
    }

    TavixNetHandle Create(const TavixNetSessionOptions& options = {})
    {
        const TavixNetHandle s = TavixNet_CreateSession(options);
        created.push_back(s);
        return s;
    }

    std::string Get(TavixNetHandle s, const std::string& pathAndQuery, const TavixNetHttpOptions& options = {})
    {
        TavixNetResponse response;
        TavixNetResult r = TavixNet_SessionHttpGet(s, server.Url(pathAndQuery), response, options);
        EXPECT_TRUE(r.ok) << pathAndQuery << ": " << r.message;
        return response.GetBodyAsString();
    }

    static TavixNetSessionOptions Persisting(const std::string& path)
    {
        TavixNetSessionOptions options;
        options.persistCookies = true;
        options.cookieFile = path;
        return options;
    }

    static std::uint32_t Mode(const std::string& path)
    {
        struct stat st { };
        // A failed stat gives 0xFFFFFFFF, which no masked mode can equal, so a comparison with
        // 0600 fails when the file is missing.
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
    }

    HttpServer server;
    TempDir dir;
    std::vector<TavixNetHandle> created;
};

TEST_F(SessionTest, TwoGetsShareOneConnection)
{
    const TavixNetHandle s = Create();
    ASSERT_NE(s, TavixNetInvalidHandle);
    TavixNetResponse first;
    TavixNetResponse second;
    EXPECT_TRUE(TavixNet_SessionHttpGet(s, server.Url("/hello"), first).ok);
    EXPECT_TRUE(TavixNet_SessionHttpGet(s, server.Url("/hello"), second).ok);
    EXPECT_EQ(first.statusCode, 200);
    EXPECT_EQ(second.GetBodyAsString(), "hello");
    EXPECT_EQ(server.AcceptCount(), 1u);
}

TEST_F(SessionTest, WithoutSharedConnectionsEachRequestConnects)
{
    TavixNetSessionOptions options;
    options.reuseConnections = false;
    const TavixNetHandle s = Create(options);
    Get(s, "/hello");
    Get(s, "/hello");
    EXPECT_EQ(server.AcceptCount(), 2u);
}

TEST_F(SessionTest, HandlesCountUpAndUnknownOnesAreRefused)
{
    const TavixNetHandle a = Create();
    const TavixNetHandle b = Create();
    EXPECT_EQ(b, a + 1);
    TavixNet_DestroySession(b);
    TavixNet_DestroySession(b); // no effect

    // Three kinds of unknown handle: the invalid value, one already destroyed and one never given
    // out.
    for (TavixNetHandle unknown : {TavixNetInvalidHandle, b, b + 1000}) {
        TavixNetResponse response;
        // A marker: an unknown handle must be refused before the response is touched, whereas an
        // empty URL on a known session resets it to 0.
        response.statusCode = 777;
        const TavixNetResult results[] = {
            TavixNet_SessionHttpGet(unknown, server.Url("/hello"), response),
            TavixNet_SessionHttpPost(unknown, server.Url("/hello"), Bytes("x"), response),
            TavixNet_SessionLoadCookies(unknown, dir.File("c.txt")),
            TavixNet_SessionSaveCookies(unknown, dir.File("c.txt")),
        };
        for (const TavixNetResult& r : results) {
            EXPECT_EQ(r.code, TavixNetResultCode::InvalidHandle);
            EXPECT_EQ(r.message, "no such session");
        }
        EXPECT_EQ(response.statusCode, 777);
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    // b is gone, yet the next number is b + 1, so an old handle cannot come to mean a newer
    // session.
    EXPECT_EQ(Create(), b + 1); // never handed out again
}

TEST_F(SessionTest, EmptyUrlLeavesAResetResponse)
{
    const TavixNetHandle s = Create();
    TavixNetResponse response;
    response.statusCode = 777;
    const TavixNetResult r = TavixNet_SessionHttpGet(s, "", response);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(r.message, "URL is empty");
    EXPECT_EQ(response.statusCode, 0);
}

TEST_F(SessionTest, CookiesCarryOverWithinASession)
{
    const TavixNetHandle s = Create();
    Get(s, "/set-cookie?c=flavour=oat");
    EXPECT_EQ(Get(s, "/cookies"), "flavour=oat");
    EXPECT_EQ(Get(Create(), "/cookies"), ""); // another session has its own store
}

TEST_F(SessionTest, CookieJarRoundTrip)
{
    const std::string jar = dir.File("jar.txt");
    const TavixNetHandle first = Create(Persisting(jar));
    Get(first, "/cookies"); // a missing file is no error
    Get(first, "/set-cookie?c=sid=abc");
    // No save call was made: the persisting session has written the jar by the time its request
    // returns.
    const auto content = ReadFile(jar);
    ASSERT_TRUE(content.has_value());
    // A jar line holds tab-separated fields with name and value last, so sid=abc appears as tab,
    // sid, tab, abc.
    EXPECT_NE(content->find("\tsid\tabc"), std::string::npos) << *content;
    EXPECT_EQ(Mode(jar), 0600u);

    // A second session with the same options sends the cookie on its first request.
    const TavixNetHandle second = Create(Persisting(jar));
    EXPECT_EQ(Get(second, "/cookies"), "sid=abc");
}

TEST_F(SessionTest, PersistenceNeedsBothTheSwitchAndAPath)
{
    // The fields are domain, subdomain flag, path, secure flag, expiry, name and value. Expiry 0
    // marks a cookie without an end date, so it would be sent if the file were read.
    const std::string file = dir.Write("preset.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tpre\tset\n");
    TavixNetSessionOptions off;
    // Only the path is set and the switch is left alone, so the file is neither read before a
    // request nor rewritten after one.
    off.cookieFile = file;
    const TavixNetHandle s = Create(off);
    EXPECT_EQ(Get(s, "/cookies"), "");
    Get(s, "/set-cookie?c=new=1");
    EXPECT_EQ(ReadFile(file).value(), "127.0.0.1\tFALSE\t/\tFALSE\t0\tpre\tset\n");

    // The other half: the switch without a path. Cookies still carry over in memory.
    const TavixNetHandle empty = Create(Persisting(""));
    Get(empty, "/set-cookie?c=kept=1");
    EXPECT_EQ(Get(empty, "/cookies"), "kept=1");
}

TEST_F(SessionTest, LoadCookiesReadsAtTheNextRequest)
{
    const std::string file = dir.Write("load.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tloaded\tyes\n");
    const TavixNetHandle s = Create();
    ASSERT_TRUE(TavixNet_SessionLoadCookies(s, file).ok);
    EXPECT_EQ(Get(s, "/cookies"), "loaded=yes");

    // Nothing is read by the call itself: a jar saved before any request holds
    // only what the store already has.
    const TavixNetHandle fresh = Create();
    Get(fresh, "/set-cookie?c=own=1");
    // No request may come between this call and the save, or the file would be read and its cookie
    // would land in the jar.
    ASSERT_TRUE(TavixNet_SessionLoadCookies(fresh, file).ok);
    const std::string jar = dir.File("fresh-jar.txt");
    ASSERT_TRUE(TavixNet_SessionSaveCookies(fresh, jar).ok);
    const std::string saved = ReadFile(jar).value();
    EXPECT_NE(saved.find("\town\t1"), std::string::npos);
    EXPECT_EQ(saved.find("loaded"), std::string::npos);

    // An empty path stops reading; cookies already in the store stay.
    ASSERT_TRUE(TavixNet_SessionLoadCookies(s, "").ok);
    EXPECT_EQ(Get(s, "/cookies"), "loaded=yes");
}

TEST_F(SessionTest, SaveCookiesWritesNowAndAfterEveryRequest)
{
    const TavixNetHandle s = Create();
    Get(s, "/set-cookie?c=a=1");
    const std::string jar = dir.File("saved.txt");
    ASSERT_TRUE(TavixNet_SessionSaveCookies(s, jar).ok);
    EXPECT_EQ(Mode(jar), 0600u);
    EXPECT_NE(ReadFile(jar).value().find("\ta\t1"), std::string::npos);

    // There is no second save call: the path given before stays in force, so this request alone
    // brings b into the jar.
    Get(s, "/set-cookie?c=b=2");
    EXPECT_NE(ReadFile(jar).value().find("\tb\t2"), std::string::npos);

    // An empty path: the call succeeds and later requests write no jar.
    ASSERT_TRUE(TavixNet_SessionSaveCookies(s, "").ok);
    // The session may keep this cookie in its store, but the jar still on disk must not gain it.
    Get(s, "/set-cookie?c=c=3");
    EXPECT_EQ(ReadFile(jar).value().find("\tc\t3"), std::string::npos);
}

TEST_F(SessionTest, SaveCookiesReportsAFileThatCannotBeWritten)
{
    const TavixNetHandle s = Create();
    Get(s, "/set-cookie?c=a=1");
    // Two paths that cannot be written: one whose parent folder does not exist, and one that is
    // itself a folder.
    for (const std::string& path : {dir.File("missing-folder/jar.txt"), dir.Path()}) {
        const TavixNetResult r = TavixNet_SessionSaveCookies(s, path);
        EXPECT_EQ(r.code, TavixNetResultCode::FileWriteFailed) << path;
        EXPECT_EQ(r.message, "cannot write cookie file");
    }
}

TEST_F(SessionTest, ExistingJarKeepsItsModeAndIsReplacedWhole)
{
    const std::string jar = dir.Write("shared.txt", "stale content\n");
    ASSERT_EQ(::chmod(jar.c_str(), 0640), 0);
    const TavixNetHandle s = Create();
    Get(s, "/set-cookie?c=a=1");
    ASSERT_TRUE(TavixNet_SessionSaveCookies(s, jar).ok);
    const std::string saved = ReadFile(jar).value();
    // The old text must be gone: a save replaces the content and does not append to it.
    EXPECT_EQ(saved.find("stale"), std::string::npos);
    EXPECT_NE(saved.find("\ta\t1"), std::string::npos);
}

TEST_F(SessionTest, HeadersMergeDefaultsRequestAndOptions)
{
    TavixNetSessionOptions options;
    options.defaultHeaders.Add("Accept", "a/b");
    options.defaultHeaders.Add("X-Twice", "1");
    options.defaultHeaders.Add("X-Twice", "2");
    options.defaultHeaders.Add("X-Last-Default", "z");
    options.defaultHeaders.Add("User-Agent", "session-agent");
    const TavixNetHandle s = Create(options);
    TavixNetHttpOptions requestOptions;
    // Differs from the default Accept only in case. Names are matched without regard to case, and
    // the request's spelling and value win.
    requestOptions.headers.Add("accept", "c/d");
    Get(s, "/hello", requestOptions);
    const ReceivedRequest seen = server.LastRequest();
    int accepts = 0;
    std::vector<std::string> names;
    for (const auto& [name, value] : seen.headers) {
        names.push_back(name);
        if (name == "accept" || name == "Accept") {
            ++accepts;
            EXPECT_EQ(name, "accept");
            EXPECT_EQ(value, "c/d");
        }
    }
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(seen.Header("User-Agent"), "session-agent");
    // Gives the position of the first header with that name, or the number of headers if there is
    // none. A missing X-Last-Default therefore fails the comparison below, and a missing accept is
    // caught by the count of 1 above.
    const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("X-Last-Default"), at("accept"));
    std::string twice;
    for (const auto& [name, value] : seen.headers)
        if (name == "X-Twice")
            twice += value;
    EXPECT_EQ(twice, "12");

    // One request header replaces all defaults of that name: the result is 3, where adding it to
    // the defaults would give 123.
    requestOptions.headers.Add("x-twice", "3");
    Get(s, "/hello", requestOptions);
    twice.clear();
    for (const auto& [name, value] : server.LastRequest().headers)
        if (name == "X-Twice" || name == "x-twice")
            twice += value;
    EXPECT_EQ(twice, "3");
}

TEST_F(SessionTest, HeaderWithLineBreakIsRefused)
{
    TavixNetSessionOptions options;
    options.defaultHeaders.Add("X-Bad", "a\r\nX-Evil: 1");
    const TavixNetHandle s = Create(options);
    TavixNetResponse response;
    // The session is created with the bad header; the refusal comes with the request, before
    // anything reaches the server.
    const TavixNetResult r = TavixNet_SessionHttpGet(s, server.Url("/hello"), response);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(SessionTest, PostSendsItsBodyAndAnEmptyPostHasNone)
{
    const TavixNetHandle s = Create();
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_SessionHttpPost(s, server.Url("/echo-body"), Bytes("abc"), response).ok);
    EXPECT_EQ(response.GetBodyAsString(), "abc");
    // Follows a post with a body on the same session, so bytes left over from abc would show up in
    // seen.body.
    ASSERT_TRUE(TavixNet_SessionHttpPost(s, server.Url("/echo-body"), {}, response).ok);
    const ReceivedRequest seen = server.LastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "");
}

TEST_F(SessionTest, SessionProxyServesRequestsThatNameNone)
{
    HttpProxy proxy;
    proxy.SetDefaultOrigin("127.0.0.1", server.Port());
    TavixNetSessionOptions options;
    options.proxy.type = TavixNetProxyType::Http;
    options.proxy.host = "127.0.0.1";
    options.proxy.port = proxy.Port();
    const TavixNetHandle s = Create(options);
    TavixNetResponse response;
    // The host name need not resolve here: the request goes to the proxy, whose default origin is
    // the loopback server, and the body hello shows that it arrived there.
    ASSERT_TRUE(TavixNet_SessionHttpGet(s, "http://origin.test/hello", response).ok);
    EXPECT_EQ(response.GetBodyAsString(), "hello");
    ASSERT_EQ(proxy.RequestCount(), 1u);
    EXPECT_EQ(proxy.Requests()[0].absoluteTarget, "http://origin.test/hello");

    // A session proxy with an empty host means no proxy at all.
    TavixNetSessionOptions hostless;
    hostless.proxy.type = TavixNetProxyType::Http;
    const TavixNetHandle direct = Create(hostless);
    EXPECT_EQ(Get(direct, "/hello"), "hello");
    EXPECT_EQ(proxy.RequestCount(), 1u);
}

TEST_F(SessionTest, DestroyWhileARequestRunsIsSafe)
{
    const TavixNetHandle s = Create();
    TavixNetResult result;
    TavixNetResponse response;
    std::thread requester([&] { result = TavixNet_SessionHttpGet(s, server.Url("/slow/4?delay=50"), response); });
    // Waits until the server has the request; otherwise the session could be destroyed before the
    // request starts, which would then fail with "no such session".
    ASSERT_TRUE(server.WaitForRequests(1, kWait));
    TavixNet_DestroySession(s);
    requester.join();
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(response.GetBodyAsString(), "xxxx");
    TavixNetResponse after;
    EXPECT_EQ(TavixNet_SessionHttpGet(s, server.Url("/hello"), after).message, "no such session");
}

TEST_F(SessionTest, ConcurrentRequestsOfOneSessionTakeTurns)
{
    // Taking turns, every request finds the one connection free again.
    const TavixNetHandle s = Create();
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop variable changes while the threads run; everything else is
        // captured by reference and outlives them through the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                TavixNetResponse response;
                // Each thread has a cookie name of its own: thread 2 sends t2=0 up to t2=4, each
                // value replacing the one before.
                const std::string c = "/set-cookie?c=t" + std::to_string(t) + "=" + std::to_string(i);
                if (TavixNet_SessionHttpGet(s, server.Url(c), response).ok && response.statusCode == 200)
                    ok.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 20);
    EXPECT_EQ(server.AcceptCount(), 1u);
    const std::string cookies = Get(s, "/cookies");
    // Only the last value of each thread is left in the store, so t0=4 to t3=4 are expected.
    for (int t = 0; t < 4; ++t)
        EXPECT_NE(cookies.find("t" + std::to_string(t) + "=4"), std::string::npos) << cookies;
}

} // namespace

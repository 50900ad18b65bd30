// Requests through the recording loopback proxy.
#include "TavixNet.h"
#include "http_test_util.h"

#include "tavix_test/HttpProxy.h"
#include "tavix_test/HttpServer.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

namespace {

using namespace tavix_test;

class HttpProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TavixNet_Initialize(http_test::QuickConfig()));
        proxy.SetDefaultOrigin("127.0.0.1", origin.Port());
    }
    void TearDown() override { TavixNet_DisableProxy(); }

    TavixNetProxyConfig ProxyAt(std::int32_t type = TavixNetProxyType::Http) const
    {
        TavixNetProxyConfig p;
        p.type = type;
        p.host = "127.0.0.1";
        p.port = proxy.Port();
        return p;
    }

    // Loopback names are exempt from proxies through NO_PROXY; these cases
    // remove that exemption while they run.
    struct NoProxyCleared {
        ScopedEnv upper{"NO_PROXY", std::nullopt};
        ScopedEnv lower{"no_proxy", std::nullopt};
    };

    HttpServer origin;
    HttpProxy proxy;
};

TEST_F(HttpProxyTest, RequestProxyReceivesAbsoluteFormTargets)
{
    TavixNetHttpOptions options;
    options.proxy = ProxyAt();
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet("http://origin.test/hello?x=1", response, options);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(response.GetBodyAsString(), "hello");
    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].absoluteTarget, "http://origin.test/hello?x=1");
    EXPECT_EQ(seen[0].proxyAuthorization, "");
    EXPECT_EQ(origin.LastRequest().path, "/hello");
}

TEST_F(HttpProxyTest, ProxyCredentialsTravelAsProxyAuthorization)
{
    proxy.RequireAuth("proxyuser", "proxypass");
    TavixNetHttpOptions options;
    options.proxy = ProxyAt();
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet("http://origin.test/hello", response, options);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.httpStatus, 407);
    EXPECT_EQ(origin.RequestCount(), 0u);

    options.proxy.credentials.username = "proxyuser";
    options.proxy.credentials.password = "proxypass";
    r = TavixNet_HttpPost("http://origin.test/echo-body", http_test::Bytes("through"), response, options);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(response.GetBodyAsString(), "through");
    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].proxyAuthorization, "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");
    EXPECT_EQ(seen[1].absoluteTarget, "http://origin.test/echo-body");
    EXPECT_FALSE(origin.LastRequest().HasHeader("Proxy-Authorization"));
}

TEST_F(HttpProxyTest, GlobalProxyAppliesWhenTheRequestNamesNone)
{
    TavixNet_SetGlobalProxy(ProxyAt());
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpGet("http://origin.test/hello", response, {}).ok);
    EXPECT_EQ(proxy.RequestCount(), 1u);

    TavixNet_DisableProxy();
    NoProxyCleared cleared;
    ASSERT_TRUE(TavixNet_HttpGet(origin.Url("/hello"), response, {}).ok);
    EXPECT_EQ(proxy.RequestCount(), 1u);
}

TEST_F(HttpProxyTest, ProxySelection)
{
    NoProxyCleared cleared;
    TavixNet_SetGlobalProxy(ProxyAt());
    struct Case {
        const char* name;
        TavixNetProxyConfig requestProxy;
        bool viaProxy;
    };
    TavixNetProxyConfig noHost = ProxyAt();
    noHost.host.clear();
    TavixNetProxyConfig bypassed = ProxyAt();
    bypassed.bypassList = {"example.invalid", "127.0.0.1"};
    TavixNetProxyConfig otherBypass = ProxyAt();
    otherBypass.bypassList = {"example.invalid"};
    TavixNetProxyConfig noPrefix = ProxyAt(9);
    const std::vector<Case> cases = {
        {"request names none: the global one", TavixNetProxyConfig{}, true},
        {"request proxy without host: no proxy at all", noHost, false},
        {"host in the bypass list", bypassed, false},
        {"host not in the bypass list", otherBypass, true},
        {"unknown type: host and port without scheme", noPrefix, true},
    };
    for (const Case& c : cases) {
        const std::size_t before = proxy.RequestCount();
        TavixNetHttpOptions options;
        options.proxy = c.requestProxy;
        TavixNetResponse response;
        TavixNetResult r = TavixNet_HttpGet(origin.Url("/hello"), response, options);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.message;
        EXPECT_EQ(response.GetBodyAsString(), "hello") << c.name;
        EXPECT_EQ(proxy.RequestCount() - before, c.viaProxy ? 1u : 0u) << c.name;
        if (c.viaProxy) {
            EXPECT_EQ(proxy.Requests().back().absoluteTarget, origin.Url("/hello")) << c.name;
        }
    }
}

} // namespace

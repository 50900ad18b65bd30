// Configuration, start and stop, proxy and transfer-callback settings.
#include "TavixNet.h"
#include "core/Internal.h"

#include <gtest/gtest.h>

namespace {

// The literals are repeated here instead of being derived from the library, so changing a default
// in TavixNetConfig::Default() fails this test until the expected value is changed too.
TEST(Config, DefaultsAreTheDocumentedOnes)
{
    const TavixNetConfig c = TavixNetConfig::Default();
    EXPECT_EQ(c.timeoutMs, 30000);
    EXPECT_EQ(c.connectTimeoutMs, 10000);
    EXPECT_EQ(c.reserved, 64);
    EXPECT_EQ(c.maxRedirects, 10);
    EXPECT_TRUE(c.followRedirects);
    EXPECT_TRUE(c.verifyPeer);
    EXPECT_TRUE(c.verifyHost);
    EXPECT_EQ(c.caBundlePath, "");
    EXPECT_EQ(c.userAgent, "TavixNet/0.1");
    EXPECT_EQ(c.proxy.type, TavixNetProxyType::None);
    EXPECT_EQ(c.minTlsVersion, 3);
    EXPECT_EQ(c.maxReceiveSize, 0);
    EXPECT_TRUE(c.enableHttp2);
    EXPECT_FALSE(c.enableHttp3);
    EXPECT_FALSE(c.http3Only);
    EXPECT_TRUE(c.enableCompression);
    EXPECT_EQ(c.pluginDirectory, "Plugins/TavixNet");
}

// Needs a process in which nothing has stored other settings yet. A configuration outlives a
// shutdown, so a test that sets userAgent or timeoutMs and runs earlier in the same process would
// show through here.
TEST(Config, GetConfigBeforeAnyStartReturnsDefaults)
{
    EXPECT_FALSE(TavixNet_IsInitialized());
    EXPECT_EQ(TavixNet_GetConfig().userAgent, "TavixNet/0.1");
    EXPECT_EQ(TavixNet_GetConfig().timeoutMs, 30000);
}

TEST(Config, SecondInitializeOnlyReplacesTheConfiguration)
{
    ASSERT_TRUE(TavixNet_Initialize(TavixNetConfig::Default()));
    TavixNetConfig other = TavixNetConfig::Default();
    other.userAgent = "Other/2";
    other.timeoutMs = 1234;
    // Called while the library is already running: this must succeed with code Ok, not report an
    // error, and the new values must be readable without a shutdown in between.
    TavixNetResult r = TavixNet_Initialize(other);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.code, TavixNetResultCode::Ok);
    EXPECT_EQ(TavixNet_GetConfig().userAgent, "Other/2");
    EXPECT_EQ(TavixNet_GetConfig().timeoutMs, 1234);
    EXPECT_TRUE(TavixNet_IsInitialized());
    TavixNet_Shutdown();
}

TEST(Config, ShutdownWithoutStartAndRestart)
{
    // No start precedes this call within the test, so it checks that stopping a stopped library
    // leaves it stopped and still able to start.
    TavixNet_Shutdown();
    EXPECT_FALSE(TavixNet_IsInitialized());
    ASSERT_TRUE(TavixNet_Initialize(TavixNetConfig::Default()));
    EXPECT_TRUE(TavixNet_IsInitialized());
    TavixNet_Shutdown();
    EXPECT_FALSE(TavixNet_IsInitialized());
    // The second full cycle shows that a shutdown is not final: the state goes stopped, running,
    // stopped, running.
    ASSERT_TRUE(TavixNet_Initialize(TavixNetConfig::Default()));
    EXPECT_TRUE(TavixNet_IsInitialized());
    TavixNet_Shutdown();
}

TEST(Config, ConfigurationSurvivesShutdown)
{
    TavixNetConfig c = TavixNetConfig::Default();
    // Differs from the default of 10, so a shutdown that reset the settings would be caught below
    // as 10 instead of 3.
    c.maxRedirects = 3;
    ASSERT_TRUE(TavixNet_Initialize(c));
    TavixNet_Shutdown();
    EXPECT_EQ(TavixNet_GetConfig().maxRedirects, 3);
}

// The automatic start keeps a configuration set before it, whether set while
// stopped or left by an earlier start.
TEST(Config, AutomaticStartKeepsTheConfigurationInForce)
{
    TavixNetConfig c = TavixNetConfig::Default();
    c.userAgent = "SetBeforeStart/1";
    // Storing a configuration must not start the library by itself; the assertion that follows
    // guards this, since otherwise EnsureStarted would have nothing left to start.
    TavixNet_SetConfig(c);
    ASSERT_FALSE(TavixNet_IsInitialized());
    ASSERT_TRUE(tavixnet_internal::EnsureStarted());
    EXPECT_TRUE(TavixNet_IsInitialized());
    EXPECT_EQ(TavixNet_GetConfig().userAgent, "SetBeforeStart/1");

    TavixNet_Shutdown();
    // Nothing is set between the shutdown and this start, so the user agent can only come from
    // what the earlier run left behind.
    ASSERT_TRUE(tavixnet_internal::EnsureStarted());
    EXPECT_EQ(TavixNet_GetConfig().userAgent, "SetBeforeStart/1");
    TavixNet_Shutdown();
}

TEST(Config, GlobalProxySetGetAndDisable)
{
    TavixNetProxyConfig p;
    p.type = TavixNetProxyType::Socks5;
    p.host = "proxy.test";
    p.port = 1080;
    p.credentials.username = "u";
    p.credentials.password = "p";
    p.credentials.attributes["k"] = "v";
    p.bypassList = {"localhost", "127.0.0.1"};
    TavixNet_SetGlobalProxy(p);

    TavixNetProxyConfig got = TavixNet_GetGlobalProxy();
    EXPECT_EQ(got.type, TavixNetProxyType::Socks5);
    EXPECT_EQ(got.host, "proxy.test");
    EXPECT_EQ(got.port, 1080);
    EXPECT_EQ(got.credentials.username, "u");
    EXPECT_EQ(got.credentials.attributes.at("k"), "v");
    EXPECT_EQ(got.bypassList.size(), 2u);
    // The global proxy is also visible through the configuration, so both getters must agree after
    // a change.
    EXPECT_EQ(TavixNet_GetConfig().proxy.host, "proxy.test");

    // Disabling has to clear the whole record, not just set the type to None, so that no host,
    // credentials or bypass entries remain to be read back. The result is fetched again because
    // got is a local copy.
    TavixNet_DisableProxy();
    got = TavixNet_GetGlobalProxy();
    EXPECT_EQ(got.type, TavixNetProxyType::None);
    EXPECT_EQ(got.host, "");
    EXPECT_EQ(got.port, 0);
    EXPECT_EQ(got.credentials.username, "");
    EXPECT_EQ(got.credentials.password, "");
    EXPECT_EQ(got.credentials.kind, 0);
    EXPECT_TRUE(got.credentials.attributes.empty());
    EXPECT_TRUE(got.bypassList.empty());
}

TEST(Config, TransferCallbacksSwapAndRestore)
{
    // Expects that no callbacks are installed yet; a test that leaves its own behind would break
    // these checks.
    TavixNetTransferCallbacks first = TavixNet_GetTransferCallbacks();
    EXPECT_FALSE(first.onDownloadProgress);
    EXPECT_FALSE(first.onUploadProgress);
    EXPECT_FALSE(first.onProgress);

    int hits = 0;
    TavixNetTransferCallbacks mine;
    // The two callbacks add different amounts, 1 and 10, so the total tells which of them ran and
    // how often. Both capture hits by reference, so they must not stay installed after this test
    // returns.
    mine.onDownloadProgress = [&](std::int64_t, std::int64_t) { ++hits; };
    mine.onProgress = [&](std::int64_t, std::int64_t, std::int64_t) { hits += 10; };
    TavixNetTransferCallbacks previous = TavixNet_SetTransferCallbacks(mine);
    EXPECT_FALSE(previous.onDownloadProgress);
    EXPECT_FALSE(previous.onProgress);

    TavixNetTransferCallbacks now = TavixNet_GetTransferCallbacks();
    // Asserted rather than expected, so the test stops here instead of calling an empty callback
    // below.
    ASSERT_TRUE(now.onDownloadProgress);
    EXPECT_FALSE(now.onUploadProgress);
    now.onDownloadProgress(1, 2);
    now.onProgress(1, 2, 0);
    // One download call adds 1 and one combined call adds 10, giving 11.
    EXPECT_EQ(hits, 11);

    // Setting returns the callbacks it replaces, which makes save and restore possible: replaced
    // holds the test's own set, and the empty set from the start is back in force.
    TavixNetTransferCallbacks replaced = TavixNet_SetTransferCallbacks(previous);
    EXPECT_TRUE(replaced.onDownloadProgress);
    EXPECT_FALSE(TavixNet_GetTransferCallbacks().onDownloadProgress);
}

TEST(Config, VersionAndBackendInfo)
{
    EXPECT_EQ(TavixNet_GetVersion(), "0.1.0");
    const std::string info = TavixNet_GetBackendInfo();
    // rfind with position 0 can match only at the very start, so this is a prefix test; it yields
    // npos if the text begins otherwise.
    EXPECT_EQ(info.rfind("libcurl/", 0), 0u);
    // Compares both answers instead of expecting a fixed one, so the test holds whether or not
    // HTTP/3 is available.
    EXPECT_EQ(info.find("+HTTP3") != std::string::npos, TavixNet_HasHttp3());
    EXPECT_EQ(TavixNet_HasHttp3(), TavixNet_HasHttp3());
}

TEST(Result, ErrorAndSuccessRecords)
{
    TavixNetResult e = TavixNetResult::Error(TavixNetResultCode::ResolveFailed, "no such host");
    EXPECT_FALSE(static_cast<bool>(e));
    EXPECT_EQ(static_cast<int>(e.code), 3);
    EXPECT_EQ(e.message, "no such host");
    EXPECT_EQ(e.context, "");
    EXPECT_EQ(e.httpStatus, 0);
    EXPECT_EQ(e.seconds, 0.0);

    // An error record stays false even when its code is Ok, so the bool conversion cannot be a
    // mere comparison of the code with Ok.
    EXPECT_FALSE(static_cast<bool>(TavixNetResult::Error(TavixNetResultCode::Ok, "")));
    EXPECT_TRUE(static_cast<bool>(TavixNetResult::Success()));
    EXPECT_EQ(TavixNetResult::Success().code, TavixNetResultCode::Ok);
}

TEST(Result, CodesKeepTheirNumbers)
{
    struct Case {
        TavixNetResultCode code;
        int value;
    };
    // The numbers are pinned one by one because they are not contiguous: ConnectFailed is 4 and
    // SendFailed is 7. Inserting or reordering enumerators in a way that shifts a listed value
    // fails here.
    const Case cases[] = {
        {TavixNetResultCode::Ok, 0},
        {TavixNetResultCode::InvalidUrl, 1},
        {TavixNetResultCode::UnsupportedScheme, 2},
        {TavixNetResultCode::ResolveFailed, 3},
        {TavixNetResultCode::ConnectFailed, 4},
        {TavixNetResultCode::SendFailed, 7},
        {TavixNetResultCode::ReceiveFailed, 8},
        {TavixNetResultCode::TlsHandshakeFailed, 9},
        {TavixNetResultCode::CertificateInvalid, 10},
        {TavixNetResultCode::AuthenticationFailed, 13},
        {TavixNetResultCode::FileWriteFailed, 14},
        {TavixNetResultCode::FileReadFailed, 15},
        {TavixNetResultCode::HttpError, 16},
        {TavixNetResultCode::Cancelled, 17},
        {TavixNetResultCode::Timeout, 18},
        {TavixNetResultCode::PluginError, 20},
        {TavixNetResultCode::OutOfResources, 21},
        {TavixNetResultCode::InvalidHandle, 23},
        {TavixNetResultCode::InvalidArgument, 24},
        {TavixNetResultCode::Unknown, 25},
    };
    // EXPECT_EQ does not end the loop, so one run reports every code whose number has changed.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(c.code), c.value);
    // Checked while compiling, so a different underlying size stops the build rather than failing
    // at run time.
    static_assert(sizeof(TavixNetResultCode) == 4);
}

} // namespace

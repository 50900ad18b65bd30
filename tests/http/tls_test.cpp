// HTTPS against the loopback TLS server with certificates made for each test.
#include "TavixNet.h"
#include "http_test_util.h"

#include "tavix_test/Certificates.h"
#include "tavix_test/HttpServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace tavix_test;

// Each call makes a new settings object, so a test can still change it, for instance to demand
// client certificates, before building its server, without affecting another test's server.
std::shared_ptr<TlsServerSettings> Serving(const TlsIdentity& identity)
{
    auto tls = std::make_shared<TlsServerSettings>();
    tls->identity = identity;
    return tls;
}

// The CA of the given PKI becomes the configured bundle. Tests that vary one setting start again
// from here, so the trust anchor stays the same and only that setting differs.
TavixNetConfig TrustingConfig(const TestPki& pki)
{
    TavixNetConfig c = http_test::QuickConfig();
    c.caBundlePath = pki.CaPath();
    return c;
}

// Every test starts with a client that trusts pki and not otherPki. A test picks the outcome by
// choosing which of the two issues the server's or the client's certificate.
class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TavixNet_Initialize(TrustingConfig(pki))); }

    TestPki pki;
    TestPki otherPki; // a CA nobody trusts
};

TEST_F(HttpsTest, TrustedCaVerifiesTheServer)
{
    HttpServer server(HttpServerOptions{false, true, Serving(pki.Server())});
    // The same certificate has to match both forms of the server's address, since host names are
    // checked here as well as the chain.
    for (const std::string& url : {server.Url("/hello"), server.LocalhostUrl("/hello")}) {
        TavixNetResponse response;
        TavixNetResult r = TavixNet_HttpGet(url, response, {});
        ASSERT_TRUE(r.ok) << url << ": " << r.message;
        EXPECT_EQ(response.GetBodyAsString(), "hello");
        EXPECT_EQ(r.context, url);
    }
}

TEST_F(HttpsTest, CertificateFromAnUnknownCaIsRejected)
{
    HttpServer server(HttpServerOptions{false, true, Serving(otherPki.Server())});
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/hello"), response, {});
    EXPECT_EQ(r.code, TavixNetResultCode::CertificateInvalid) << r.message;
    // Pins the numeric value too, so that reordering the enumeration fails here and does not
    // silently change what callers see.
    EXPECT_EQ(static_cast<int>(r.code), 10);
    // The handshake was given up before any HTTP request reached the server.
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(HttpsTest, VerificationSwitches)
{
    HttpServer server(HttpServerOptions{false, true, Serving(otherPki.Server())});
    // The certificate comes from the untrusted CA, so succeeds means that verification was
    // skipped. It takes place only when verifyTls is true, insecure is false and configVerifyPeer
    // is true; each of the first three rows turns off one of these conditions.
    struct Case {
        const char* name;
        bool verifyTls;
        bool insecure;
        bool configVerifyPeer;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"request verification off", false, false, true, true},
        {"insecure overrides verifyTls", true, true, true, true},
        {"configuration verification off", true, false, false, true},
        {"all on", true, false, true, false},
    };
    for (const Case& c : cases) {
        // Built afresh for each row, so a verifyPeer switched off by one row does not carry over
        // to the next.
        TavixNetConfig config = TrustingConfig(pki);
        config.verifyPeer = c.configVerifyPeer;
        TavixNet_SetConfig(config);
        TavixNetHttpOptions options;
        options.verifyTls = c.verifyTls;
        options.insecure = c.insecure;
        TavixNetResponse response;
        TavixNetResult r = TavixNet_HttpGet(server.Url("/hello"), response, options);
        EXPECT_EQ(r.ok, c.succeeds) << c.name << ": " << r.message;
    }
}

TEST_F(HttpsTest, WrongHostNameIsRejectedUnlessHostCheckIsOff)
{
    // Issued by the trusted CA, so the chain is good and the name is the only thing that can be
    // refused.
    const TlsIdentity elsewhere = pki.Issue({"elsewhere.test", {"elsewhere.test"}, {}, false, ""});
    HttpServer server(HttpServerOptions{false, true, Serving(elsewhere)});
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/hello"), response, {});
    EXPECT_EQ(r.code, TavixNetResultCode::CertificateInvalid) << r.message;

    TavixNetConfig config = TrustingConfig(pki);
    // Only the name check is turned off; the trusted CA stays configured. The same server and
    // certificate that were just refused must now be accepted.
    config.verifyHost = false;
    TavixNet_SetConfig(config);
    r = TavixNet_HttpGet(server.Url("/hello"), response, {});
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(response.GetBodyAsString(), "hello");
}

TEST_F(HttpsTest, ClientCertificateForMutualTls)
{
    auto tls = Serving(pki.Server());
    // Naming a CA for clients makes the server require a client certificate. It is set before the
    // server is built from these settings.
    tls->clientCaPem = pki.CaPem();
    HttpServer server(HttpServerOptions{false, true, tls});

    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/hello"), response, {});
    // No particular result code is expected. In TLS 1.3 a client can finish its side of the
    // handshake before the server's refusal arrives, so the failure may surface at different
    // points.
    EXPECT_FALSE(r.ok) << "a server that requires a client certificate answered without one";
    EXPECT_EQ(server.RequestCount(), 0u);

    TavixNetHttpOptions options;
    options.clientCertPem = http_test::Bytes(pki.Client().certPem);
    options.clientKeyPem = http_test::Bytes(pki.Client().keyPem);
    r = TavixNet_HttpGet(server.Url("/hello"), response, options);
    ASSERT_TRUE(r.ok) << r.message;
    // The name comes from the certificate the server received, which shows that it was really
    // presented and not merely that the request went through.
    EXPECT_EQ(server.LastRequest().clientCertCommonName, "tavix-test-client");

    // A certificate from another CA is not accepted.
    options.clientCertPem = http_test::Bytes(otherPki.Client().certPem);
    // Certificate and key are exchanged together. A key that did not match its certificate would
    // fail for that reason and say nothing about the foreign CA.
    options.clientKeyPem = http_test::Bytes(otherPki.Client().keyPem);
    r = TavixNet_HttpGet(server.Url("/hello"), response, options);
    EXPECT_FALSE(r.ok);
}

TEST_F(HttpsTest, EncryptedClientKeyWithItsPassPhrase)
{
    auto tls = Serving(pki.Server());
    tls->clientCaPem = pki.CaPem();
    HttpServer server(HttpServerOptions{false, true, tls});
    const TlsIdentity client = pki.Issue({"locked-client", {}, {}, true, "open sesame"});
    // Makes sure the key really is encrypted; with a plain key the pass phrase would not be needed
    // and the success below would prove nothing.
    ASSERT_NE(client.keyPem.find("ENCRYPTED"), std::string::npos);

    TavixNetHttpOptions options;
    options.clientCertPem = http_test::Bytes(client.certPem);
    options.clientKeyPem = http_test::Bytes(client.keyPem);
    options.clientKeyPassword = "open sesame";
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/hello"), response, options);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(server.LastRequest().clientCertCommonName, "locked-client");

    // Certificate and key stay as they were, so the failure comes from the pass phrase alone. It
    // also shows that the success just before does not carry over to this request.
    options.clientKeyPassword = "wrong";
    r = TavixNet_HttpGet(server.Url("/hello"), response, options);
    EXPECT_FALSE(r.ok);
}

TEST_F(HttpsTest, MinimumTlsVersion)
{
    auto tls = Serving(pki.Server());
    // The server's upper limit stays fixed while the client's minimum varies below.
    tls->maxTlsVersion = 12;
    HttpServer server(HttpServerOptions{false, true, tls});
    struct Case {
        std::int32_t minTls;
        bool succeeds;
    };
    // Of the four minimums only 4 rules this server out. 3 and 0 connect, and so does 5, so a
    // larger number does not always mean a stricter minimum.
    for (const Case& c : {Case{3, true}, Case{4, false}, Case{0, true}, Case{5, true}}) {
        TavixNetConfig config = TrustingConfig(pki);
        config.minTlsVersion = c.minTls;
        TavixNet_SetConfig(config);
        TavixNetResponse response;
        TavixNetResult r = TavixNet_HttpGet(server.Url("/hello"), response, {});
        EXPECT_EQ(r.ok, c.succeeds) << "minTlsVersion " << c.minTls << ": " << r.message;
        if (!c.succeeds) {
            // The certificate is good in every pass, so the refusal has to be reported as a failed
            // handshake and not as CertificateInvalid.
            EXPECT_EQ(r.code, TavixNetResultCode::TlsHandshakeFailed) << r.message;
        }
    }
}

TEST_F(HttpsTest, ChunkedAndLargeBodiesOverTls)
{
    HttpServer server(HttpServerOptions{false, true, Serving(pki.Server())});
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/chunked/300000"), response, {}).ok);
    EXPECT_EQ(response.body.size(), 300000u);
    ASSERT_TRUE(TavixNet_HttpPost(server.Url("/echo-body"), TavixNetBytes(200000, 'z'), response, {}).ok);
    // The response object is used twice. A size of exactly 200000 after the earlier 300000 shows
    // that the second body replaced the first and was not appended to it.
    EXPECT_EQ(response.body.size(), 200000u);
}

} // namespace

namespace {

// The protocols offered in the handshake follow the configuration: with
// HTTP/2 off only HTTP/1.1 is offered (the backend's own default offers h2).
TEST_F(HttpsTest, TheHttpVersionOfferedFollowsTheConfiguration)
{
    HttpServer server(HttpServerOptions{false, true, Serving(pki.Server())});
    for (const bool http2 : {false, true}) {
        SCOPED_TRACE(http2 ? "HTTP/2 on" : "HTTP/2 off");
        TavixNetConfig config = TrustingConfig(pki);
        config.enableHttp2 = http2;
        // SetUp has already initialised the library, so this also relies on a repeated
        // initialisation putting the new configuration into effect.
        ASSERT_TRUE(TavixNet_Initialize(config));
        TavixNetResponse response;
        const TavixNetResult r = TavixNet_HttpGet(server.Url("/hello"), response, {});
        ASSERT_TRUE(r.ok) << r.message;
        // Compares what the client offered, in order of preference, and not which protocol was
        // chosen. With HTTP/2 on, HTTP/1.1 must still be in the list as the fallback.
        EXPECT_EQ(server.LastRequest().alpnOffered, http2 ? "h2,http/1.1" : "http/1.1");
    }
}

} // namespace

// Discovery of the CA bundle when the configuration names none. The discovery
// runs once per process, so every case runs in a fresh child process.
#include "TavixNet.h"

#include "tavix_test/Certificates.h"
#include "tavix_test/HttpServer.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace tavix_test;

// Apart from the identity taken from pki, the settings keep their defaults. A client accepts this
// server only if it trusts the CA of the same TestPki, so the result code of a fetch tells which
// CA was in use.
std::shared_ptr<TlsServerSettings> Serving(const TestPki& pki)
{
    auto tls = std::make_shared<TlsServerSettings>();
    tls->identity = pki.Server();
    return tls;
}

// Initializes the library again on each call, so two fetches in one process can differ in
// caBundlePath. An empty path leaves the choice of bundle to discovery. Only the result code comes
// back, and the body is dropped.
TavixNetResultCode Fetch(const HttpServer& server, const std::string& caBundlePath = {})
{
    TavixNetConfig config = TavixNetConfig::Default();
    config.timeoutMs = 10000;
    config.caBundlePath = caBundlePath;
    TavixNet_Initialize(config);
    TavixNetResponse response;
    return TavixNet_HttpGet(server.Url("/hello"), response, {}).code;
}

// Runs `body` in a child process started afresh; the child exits with 0 when
// `body` returns true.
template <typename Body> void InFreshProcess(Body body)
{
    // The threadsafe style executes the test binary anew for the child instead of only forking, so
    // no discovery made earlier in the parent is inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool passed = body();
            TavixNet_Shutdown();
            std::exit(passed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CaDiscovery, CurlCaBundleVariableNamesTheTrust)
{
    InFreshProcess([] {
        TestPki pki;
        ScopedEnv a("CURL_CA_BUNDLE", pki.CaPath());
        // With the second variable unset, success can come only from CURL_CA_BUNDLE.
        ScopedEnv b("SSL_CERT_FILE", std::nullopt);
        HttpServer server(HttpServerOptions{false, true, Serving(pki)});
        return Fetch(server) == TavixNetResultCode::Ok;
    });
}

TEST(CaDiscovery, UnreadableOrEmptyFirstVariableFallsBackToSslCertFile)
{
    // Each value needs its own child, because a discovery made for the first value would still
    // hold for the second.
    for (std::optional<std::string> first :
         {std::optional<std::string>("/nonexistent/ca.pem"), std::optional<std::string>("")}) {
        InFreshProcess([first] {
            TestPki pki;
            ScopedEnv a("CURL_CA_BUNDLE", first);
            ScopedEnv b("SSL_CERT_FILE", pki.CaPath());
            HttpServer server(HttpServerOptions{false, true, Serving(pki)});
            return Fetch(server) == TavixNetResultCode::Ok;
        });
    }
}

TEST(CaDiscovery, WithoutVariablesTheSystemTrustDoesNotKnowTheTestCa)
{
    InFreshProcess([] {
        TestPki pki;
        ScopedEnv a("CURL_CA_BUNDLE", std::nullopt);
        ScopedEnv b("SSL_CERT_FILE", std::nullopt);
        HttpServer server(HttpServerOptions{false, true, Serving(pki)});
        return Fetch(server) == TavixNetResultCode::CertificateInvalid;
    });
}

TEST(CaDiscovery, FirstDiscoveryLastsForTheProcess)
{
    InFreshProcess([] {
        TestPki first;
        TestPki second;
        HttpServer firstServer(HttpServerOptions{false, true, Serving(first)});
        HttpServer secondServer(HttpServerOptions{false, true, Serving(second)});
        // Unset for the whole case, so that CURL_CA_BUNDLE alone decides both fetches.
        ScopedEnv b("SSL_CERT_FILE", std::nullopt);
        bool ok;
        {
            // The first fetch must run while the variable names the first CA, since it makes the
            // discovery that the later fetches are measured against.
            ScopedEnv a("CURL_CA_BUNDLE", first.CaPath());
            ok = Fetch(firstServer) == TavixNetResultCode::Ok;
        }
        ScopedEnv a("CURL_CA_BUNDLE", second.CaPath());
        // The variable now names the second CA, yet its server is refused: the change is not
        // picked up.
        ok = ok && Fetch(secondServer) == TavixNetResultCode::CertificateInvalid;
        // Shows that the first bundle is still in use, and that the refusal above was not a
        // general loss of trust.
        ok = ok && Fetch(firstServer) == TavixNetResultCode::Ok;
        return ok;
    });
}

TEST(CaDiscovery, ConfiguredBundleWinsOverTheEnvironment)
{
    InFreshProcess([] {
        TestPki right;
        TestPki wrong;
        ScopedEnv a("CURL_CA_BUNDLE", wrong.CaPath());
        HttpServer server(HttpServerOptions{false, true, Serving(right)});
        // The second fetch names no bundle and fails on the wrong CA. This proves that the
        // variable was in effect, so the first success is due to the configured path.
        return Fetch(server, right.CaPath()) == TavixNetResultCode::Ok &&
            Fetch(server) == TavixNetResultCode::CertificateInvalid;
    });
}

} // namespace

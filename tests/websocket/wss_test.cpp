// wss: the loopback server with TLS attached through the socket hooks, a test CA
// and a server certificate made with OpenSSL when the tests start.
#include "tavix_test/WebSocketEvents.h"
#include "tavix_test/WebSocketServer.h"

#include "TavixNet.h"
#include "TavixNetPluginKit.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <thread>

using namespace tavixnet_test;

namespace {

std::string g_dir;
constexpr const char* kDirVariable = "TAVIX_WSS_TEST_DIR";

std::string PathOf(const char* name)
{
    return g_dir + "/" + name;
}

bool RunQuietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// TLS of the test server, as a plug-in would attach it.
std::int32_t TlsRead(void* ctx, std::uint8_t* buffer, std::uint64_t capacity, std::int32_t)
{
    const int n = SSL_read(static_cast<SSL*>(ctx), buffer, static_cast<int>(capacity < INT_MAX ? capacity : INT_MAX));
    if (n > 0)
        return n;
    return SSL_get_error(static_cast<SSL*>(ctx), n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

std::int32_t TlsWrite(void* ctx, const std::uint8_t* bytes, std::uint64_t length)
{
    const int n = SSL_write(static_cast<SSL*>(ctx), bytes, static_cast<int>(length < INT_MAX ? length : INT_MAX));
    return n > 0 ? n : -1;
}

void TlsClose(void* ctx)
{
    SSL_free(static_cast<SSL*>(ctx));
}

class Wss : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The test server's TLS writes with plain write(); a client that hangs up
        // must not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        // The exit tests fork while the servers' threads run: their child
        // processes start afresh and come here again, reusing the certificates.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* inherited = std::getenv(kDirVariable)) {
            g_dir = inherited;
            return;
        }
        char templ[] = "/tmp/tavix-wss-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        g_dir = templ;
        ::setenv(kDirVariable, g_dir.c_str(), 1);
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        ASSERT_TRUE(RunQuietly("cd " + g_dir + " && openssl req -x509 " + ec +
                               "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Tavix Test CA' "
                               "-addext basicConstraints=critical,CA:TRUE "
                               "-addext keyUsage=critical,keyCertSign,cRLSign"));
        ASSERT_TRUE(RunQuietly("cd " + g_dir + " && openssl req " + ec +
                               "-keyout server.key -out server.csr -subj '/CN=127.0.0.1'"));
        ASSERT_TRUE(RunQuietly("cd " + g_dir +
                               " && printf '%s\\n' subjectAltName=IP:127.0.0.1 "
                               "basicConstraints=CA:FALSE extendedKeyUsage=serverAuth > ext.cnf && "
                               "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
                               "-CAcreateserial -out server.pem -days 2 -extfile ext.cnf"));
    }

    static void TearDownTestSuite()
    {
        ::unsetenv(kDirVariable);
        std::error_code ignored;
        std::filesystem::remove_all(g_dir, ignored);
    }

    void SetUp() override
    {
        ::unsetenv("CURL_CA_BUNDLE");
        ::unsetenv("SSL_CERT_FILE");
        TavixNet_Initialize(TavixNetConfig::Default());
        ctx_ = SSL_CTX_new(TLS_server_method());
        ASSERT_NE(ctx_, nullptr);
        ASSERT_EQ(SSL_CTX_use_certificate_file(ctx_, PathOf("server.pem").c_str(), SSL_FILETYPE_PEM), 1);
        ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, PathOf("server.key").c_str(), SSL_FILETYPE_PEM), 1);
        server_ = std::make_unique<WsTestServer>(TlsServerOptions());
        ASSERT_TRUE(server_->Start());
    }

    void TearDown() override
    {
        server_.reset();
        SSL_CTX_free(ctx_);
    }

    // Server options that put TLS on every accepted connection, as a plug-in would.
    WsServerOptions TlsServerOptions()
    {
        WsServerOptions options;
        options.onAccept = [this](std::uint64_t socket) {
            TavixNet_SocketSetTimeout(socket, 5000, 5000); // bounds the handshake
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, static_cast<int>(tavixnet_internal::GetTcpFd(socket)));
            if (SSL_accept(ssl) != 1) {
                ERR_clear_error();
                SSL_free(ssl);
                return false;
            }
            return tavixnet_internal::AttachTlsToSocket(socket, ssl, TlsRead, TlsWrite, TlsClose);
        };
        return options;
    }

    void UseCaFromConfig()
    {
        TavixNetConfig config = TavixNetConfig::Default();
        config.caBundlePath = PathOf("ca.pem");
        TavixNet_Initialize(config);
    }

    // Connects, runs one text round trip and closes; "" when all went well.
    std::string RoundTrip(const std::string& url, const TavixNetWebSocketOptions& options,
                          const std::string& text = "over tls")
    {
        WsEvents events;
        WsConnectionGuard conn;
        conn.handle = TavixNet_WebSocketConnect(url, options);
        if (conn.handle == 0) {
            std::lock_guard<std::mutex> lock(events.mutex);
            return events.errors.empty() ? "no error reported" : events.errors[0];
        }
        if (!TavixNet_WebSocketSendText(conn.handle, text))
            return "send failed";
        if (!events.WaitUntil([&] { return !events.texts.empty(); }))
            return "no echo";
        std::lock_guard<std::mutex> lock(events.mutex);
        return events.texts[0] == text ? "" : "echo differs";
    }

    SSL_CTX* ctx_ = nullptr;
    std::unique_ptr<WsTestServer> server_;
};

TEST_F(Wss, TrustedThroughConfiguredCaBundle)
{
    UseCaFromConfig();
    EXPECT_EQ(RoundTrip(server_->Url("wss"), {}), "");
    // Messages spanning many TLS records and receive buffers.
    EXPECT_EQ(RoundTrip(server_->Url("wss"), {}, std::string(200000, 'z')), "");
}

// The CA found through the environment is kept for the life of the process, so
// this runs in a child process of its own.
TEST_F(Wss, TrustedThroughCurlCaBundleVariable)
{
    EXPECT_EXIT(
        {
            ::setenv("CURL_CA_BUNDLE", PathOf("ca.pem").c_str(), 1);
            const std::string error = RoundTrip(server_->Url("wss"), {});
            std::fprintf(stderr, "%s", error.c_str());
            server_.reset(); // the child's own server, closed before the leak check at exit
            std::exit(error.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Wss, VerificationIsOnByDefault)
{
    EXPECT_TRUE(TavixNetWebSocketOptions{}.verifyTls);
    const std::string error = RoundTrip(server_->Url("wss"), {});
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
}

TEST_F(Wss, VerificationCanBeSwitchedOff)
{
    TavixNetWebSocketOptions options;
    options.verifyTls = false;
    EXPECT_EQ(RoundTrip(server_->Url("wss"), options), "");
}

TEST_F(Wss, HostNameIsChecked)
{
    UseCaFromConfig();
    // The certificate names 127.0.0.1 only.
    const std::string url = "wss://localhost:" + std::to_string(server_->Port()) + "/";
    const std::string error = RoundTrip(url, {});
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
    TavixNetWebSocketOptions options;
    options.verifyTls = false;
    EXPECT_EQ(RoundTrip(url, options), "");
}

// A program may end with connections still open and busy: their receivers are
// stopped before the callbacks, libcurl and TLS are torn down, so the exit is clean.
TEST_F(Wss, ProcessExitsCleanlyWithBusyConnections)
{
    UseCaFromConfig();
    WsServerOptions options = TlsServerOptions();
    options.script = [](WsServerConnection& c) {
        const std::string flood(1000, 'f');
        for (int i = 0; i < 200000 && c.SendFrame(kWsSrvText, flood); ++i) {
        }
    };
    WsTestServer flooding(options);
    ASSERT_TRUE(flooding.Start());
    const std::string url = flooding.Url("wss");
    EXPECT_EXIT(
        {
            static std::atomic<int> received{0};
            const std::string tag(64, 't'); // a capture the callback keeps on the heap
            TavixNetWebSocketCallbacks cb;
            cb.onText = [tag](std::uint64_t, const std::string& t) {
                if (t.size() > tag.size())
                    ++received;
            };
            TavixNet_WebSocketSetCallbacks(cb);
            const std::uint64_t a = TavixNet_WebSocketConnect(url, {});
            const std::uint64_t b = TavixNet_WebSocketConnect(url, {});
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (a != 0 && b != 0 && received < 100 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::exit(a != 0 && b != 0 && received >= 100 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

// Listed names that must survive the way back (a leading blank, a tab), on a
// server that answers MLSD and on one that answers LIST only, in plain FTP and
// over FTPS; and FTPS with a private CA, found the way HTTPS and wss find theirs.
#include "TavixNet.h"
#include "ftp_login.h"
#include "tavix_test/NetResult.h"

#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace {

using namespace ftp_test;
using tavix_test::Succeeded;
using Code = TavixNetResultCode;

// The four servers: plain or FTPS (whose data connections must resume the
// control connection's TLS session), answering MLSD or LIST only.
struct ServerKind {
    bool tls;
    bool listOnly;
    const char* name;
};
constexpr ServerKind kServers[] = {
    {false, true, "FTP, LIST only"},
    {false, false, "FTP, MLSD"},
    {true, true, "FTPS, LIST only"},
    {true, false, "FTPS, MLSD"},
};

// Trusts the server's own certificate while it lives, through the configuration.
class TrustServer {
public:
    explicit TrustServer(const RealServer& server, bool tls) : saved_(TavixNet_GetConfig())
    {
        if (!tls)
            return;
        TavixNetConfig config = saved_;
        config.caBundlePath = server.Certificate();
        TavixNet_SetConfig(config);
    }
    ~TrustServer() { TavixNet_SetConfig(saved_); }
    TrustServer(const TrustServer&) = delete;
    TrustServer& operator=(const TrustServer&) = delete;

private:
    TavixNetConfig saved_;
};

TavixNetFtpOptions LoginTo(const ServerKind& kind)
{
    TavixNetFtpOptions o = Login();
    o.useTls = kind.tls;
    o.requireTls = kind.tls;
    return o;
}

// List, then download every entry through its own URL: the names and the
// bytes come back exactly, binary content included.
TEST(FtpNames, ListedNamesRoundTripThroughTheirUrls)
{
    const std::map<std::string, std::string> files = {
        {" lead.txt", "leading blank"},
        {"  two.txt", "two leading blanks"},
        {"a\tb.bin", std::string("tab in the name\r\n\0\rbinary\n", 26)},
        {"sp ace & 100%.txt", "blank, ampersand and percent"},
        {"plain.txt", "plain"},
    };
    for (const ServerKind& kind : kServers) {
        SCOPED_TRACE(kind.name);
        RealServer server;
        std::string error;
        ASSERT_TRUE(server.Start(error, kind.tls, kind.listOnly)) << error;
        TrustServer trust(server, kind.tls);
        for (const auto& [name, content] : files)
            WriteFile(server.root() + "/" + name, content);

        std::vector<TavixNetFtpEntry> entries;
        const TavixNetResult listed = TavixNet_FtpListDirectory(server.Url(), entries, LoginTo(kind));
        ASSERT_TRUE(listed.ok) << listed.message;
        ASSERT_EQ(entries.size(), files.size());
        TempDir local;
        int n = 0;
        for (const TavixNetFtpEntry& entry : entries) {
            SCOPED_TRACE(entry.name);
            ASSERT_EQ(files.count(entry.name), 1u) << "listed as '" << entry.name << "'";
            EXPECT_EQ(entry.type, TavixNetFtpEntryType::File);
            const std::string path = local / ("f" + std::to_string(n++));
            const TavixNetResult r = TavixNet_FtpDownload(entry.url, path, LoginTo(kind));
            ASSERT_TRUE(r.ok) << r.message << " for " << entry.url;
            EXPECT_EQ(ReadFile(path), files.at(entry.name));
        }
    }
}

// A file named with a tab can also be continued and be deleted and renamed
// through its URL.
TEST(FtpNames, TabNamesResumeAndTakeCommands)
{
    for (const ServerKind& kind : {kServers[0], kServers[2]}) {
        SCOPED_TRACE(kind.name);
        RealServer server;
        std::string error;
        ASSERT_TRUE(server.Start(error, kind.tls, kind.listOnly)) << error;
        TrustServer trust(server, kind.tls);
        const TavixNetFtpOptions login = LoginTo(kind);
        WriteFile(server.root() + "/x\ty.txt", "0123456789");
        std::vector<TavixNetFtpEntry> entries;
        ASSERT_TRUE(Succeeded(TavixNet_FtpListDirectory(server.Url(), entries, login)));
        ASSERT_EQ(entries.size(), 1u);
        const std::string url = entries[0].url;

        TempDir local;
        WriteFile(local / "part", "0123");
        TavixNetFtpOptions resume = login;
        resume.resume = true;
        resume.resumeOffset = 4;
        const TavixNetResult resumed = TavixNet_FtpDownload(url, local / "part", resume);
        ASSERT_TRUE(resumed.ok) << resumed.message;
        EXPECT_EQ(ReadFile(local / "part"), "0123456789");

        ASSERT_TRUE(Succeeded(TavixNet_FtpRename(url, "x\tz.txt", login)));
        EXPECT_TRUE(Exists(server.root() + "/x\tz.txt"));
        ASSERT_TRUE(Succeeded(TavixNet_FtpDelete(server.Url("x%09z.txt"), login)));
        EXPECT_FALSE(Exists(server.root() + "/x\tz.txt"));
        // A name the server does not have is the server's refusal, not a crash
        // or a wait for a data connection that never comes.
        const TavixNetResult missing = TavixNet_FtpDownload(server.Url("no%09such"), local / "m", login);
        EXPECT_FALSE(missing.ok);
        EXPECT_NE(missing.message.find("RETR"), std::string::npos) << missing.message;
        EXPECT_EQ(missing.context, server.Url("no%09such"));
    }
}

// Runs `body` in a fresh process: the CA discovery happens once per process.
template <typename Body> void InFreshProcess(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool passed = body();
            std::exit(passed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A directory made over a TLS control connection: the certificate check
// alone decides.
bool MakeDirectoryOverTls(const RealServer& server)
{
    TavixNetFtpOptions o = Login();
    o.useTls = true;
    o.requireTls = true;
    const TavixNetResult r = TavixNet_FtpCreateDirectory(server.Url("made"), o);
    if (!r.ok)
        std::fprintf(stderr, "FTPS command: %s\n", r.message.c_str());
    return r.ok && Exists(server.root() + "/made");
}

// FTPS trusts a private CA named in the configuration or by CURL_CA_BUNDLE
// or SSL_CERT_FILE, as HTTPS and wss do.
TEST(FtpTrust, PrivateCaOfTheConfigurationOrTheEnvironment)
{
    for (const char* way : {"configuration", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "none"}) {
        SCOPED_TRACE(way);
        InFreshProcess([&] {
            RealServer server;
            std::string error;
            if (!server.Start(error, true)) {
                std::fprintf(stderr, "FTPS server: %s\n", error.c_str());
                return false;
            }
            const std::string ca = server.Certificate();
            const std::string name = way;
            tavix_test::ScopedEnv bundle("CURL_CA_BUNDLE", name == "CURL_CA_BUNDLE" ? std::optional(ca) : std::nullopt);
            tavix_test::ScopedEnv certFile("SSL_CERT_FILE", name == "SSL_CERT_FILE" ? std::optional(ca) : std::nullopt);
            TavixNetConfig config = TavixNetConfig::Default();
            if (name == "configuration")
                config.caBundlePath = ca;
            TavixNet_Initialize(config);
            const bool made = MakeDirectoryOverTls(server);
            TavixNet_Shutdown();
            return name == "none" ? !made : made;
        });
    }
}

} // namespace

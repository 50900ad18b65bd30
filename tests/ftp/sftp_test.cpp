// Delete, rename and the folder commands on sftp URLs, against Debian's
// OpenSSH server run on 127.0.0.1 for the test, with a host key and a client
// key made at test time; the client trusts the host through known_hosts.
#include "TavixNet.h"
#include "ftp_peer.h"
#include "tavix_test/NetResult.h"

#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

// Runs a real sshd on loopback and drives the TavixNet_Ftp functions against it through sftp URLs.
// The fixture starts the server, points HOME at the folder holding the client key and known_hosts,
// and fills in the options the tests share. Server and client see the same file system, so a test
// makes a change through one side and checks it with plain file calls on the other. The server has
// to be started before HOME or a URL is taken from it, since Start sets both the folder and the
// port.
extern char** environ;

namespace {

using namespace ftp_test;
using tavix_test::Succeeded;
using Code = TavixNetResultCode;

// Waits for the program to end and counts only a normal exit with status 0 as success; death by a
// signal is a failure. posix_spawn does not search PATH, so args[0] must be a full path, and args
// must not be empty.
bool Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument vector must end with a null pointer; the others point into args, which outlives
    // the call.
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. After
// the close another process may take that port before sshd binds it, so the caller must be ready
// to try again with a new one.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// True once something on the port sends the SSH banner.
bool Answers(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        pollfd p{fd, POLLIN, 0};
        char banner[8] = {};
        // The wait is limited to 2 s so that a listener which accepts but stays silent cannot hang
        // the probe. Only 4 of the 8 zeroed bytes are filled, which leaves the text terminated for
        // the comparison.
        ok = poll(&p, 1, 2000) == 1 && recv(fd, banner, 4, 0) == 4 && std::string(banner) == "SSH-";
    }
    close(fd);
    return ok;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// sshd on 127.0.0.1 with keys made now; HOME points at a folder whose .ssh
// holds the client key and the host's key in known_hosts.
class SshServer {
public:
    bool Start(std::string& error)
    {
        home_ = dir_ / "home";
        mkdir(home_.c_str(), 0700);
        mkdir((home_ + "/.ssh").c_str(), 0700);
        // The result is ignored because the folder may already exist.
        mkdir("/run/sshd", 0755); // the server's privilege separation folder
        if (!Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ / "host_key"}) ||
            !Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", home_ + "/.ssh/id_ed25519"})) {
            error = "ssh-keygen failed";
            return false;
        }
        // The client's public key file is already in the one-key-per-line format that
        // authorized_keys uses.
        WriteFile(dir_ / "authorized_keys", Slurp(home_ + "/.ssh/id_ed25519.pub"));
        // Each attempt takes a new port and rewrites the configuration, which covers a port lost
        // between FreePort and sshd's own bind.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = FreePort();
            WriteFile(dir_ / "sshd_config",
                      "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + (dir_ / "host_key") +
                          "\nPidFile none\nUsePAM no\nPermitRootLogin prohibit-password\n"
                          "PubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                          "AuthorizedKeysFile " +
                          (dir_ / "authorized_keys") +
                          "\nStrictModes no\nSubsystem sftp internal-sftp\nLogLevel QUIET\n");
            const std::string config = dir_ / "sshd_config";
            // With -D sshd stays in the foreground instead of detaching, so pid_ remains the
            // server's process and Stop can signal and reap it.
            char* argv[] = {const_cast<char*>("/usr/sbin/sshd"),
                            const_cast<char*>("-D"),
                            const_cast<char*>("-e"),
                            const_cast<char*>("-f"),
                            const_cast<char*>(config.c_str()),
                            nullptr};
            if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) {
                error = "cannot start /usr/sbin/sshd";
                return false;
            }
            // Up to 100 probes with 50 ms pauses give the server about 5 s to come up when
            // connections are refused at once.
            for (int wait = 0; wait < 100 && !Answers(port_); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (Answers(port_)) {
                // known_hosts is written only now because its entry contains the port, which is
                // settled once an attempt succeeds.
                TrustHost(true);
                return true;
            }
            Stop();
        }
        error = "sshd did not answer";
        return false;
    }
    // The body runs before the members are destroyed, so sshd has ended before dir_, which holds
    // its keys and configuration, goes away.
    ~SshServer() { Stop(); }

    // known_hosts with the server's key, or with another one.
    void TrustHost(bool right)
    {
        std::string key = Slurp(dir_ / "host_key.pub");
        if (!right) {
            // The other key is a valid one of the same type, so the entry matches the host and
            // port and differs only in the key.
            Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ / "other_key"});
            key = Slurp(dir_ / "other_key.pub");
        }
        // known_hosts names a host on a port other than 22 as [host]:port; a bare address would
        // not match this server.
        WriteFile(home_ + "/.ssh/known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + key);
    }
    const std::string& Home() const { return home_; }
    // sftp URL of an absolute local path.
    std::string Url(const std::string& path) const { return "sftp://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaping leaves no zombie, also when sshd has already exited by itself. Resetting
            // pid_ afterwards makes a second call do nothing.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    TempDir dir_;
    std::string home_;
    int port_ = 0;
    pid_t pid_ = -1;
};

class Sftp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running; the server was never started, so its
        // destructor has nothing to stop.
        if (geteuid() != 0)
            GTEST_SKIP() << "sshd for the test needs root";
        std::string error;
        ASSERT_TRUE(server_.Start(error)) << error;
        home_.emplace("HOME", server_.Home());
        options_.credentials.username = "root";
        options_.connectTimeoutMs = 60000; // covers the SSH handshake
        options_.timeoutMs = 120000;
    }

    SshServer server_;
    // Optional because the value for HOME exists only after Start. Declared after server_, it is
    // destroyed first, while the server's folder is still there.
    std::optional<tavix_test::ScopedEnv> home_;
    TempDir files_;
    TavixNetFtpOptions options_;
};

TEST_F(Sftp, FolderCommandsDeleteAndRenameUseTheSftpForms)
{
    const std::string base = files_.path();
    // The names need different care: a space must be encoded in the URL, while a quote and a
    // backslash would also break a quoted command argument if they were not escaped.
    for (const std::string name : {"plain", "with space", "quote\"and\\backslash"}) {
        SCOPED_TRACE(name);
        const std::string folder = base + "/" + name;
        const std::string url = server_.Url(base + "/" + TavixNet_UrlEncode(name));
        TavixNetResult r = TavixNet_FtpCreateDirectory(url, options_);
        ASSERT_TRUE(r.ok) << r.message;
        struct stat st { };
        EXPECT_TRUE(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));

        WriteFile(folder + "/old file.txt", "content");
        // The source is part of a URL and so percent-encoded, but the new name is passed as plain
        // text; the file is then expected in the same folder.
        r = TavixNet_FtpRename(url + "/old%20file.txt", "new \"name\".txt", options_);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_FALSE(Exists(folder + "/old file.txt"));
        EXPECT_EQ(ReadFile(folder + "/new \"name\".txt"), "content");

        r = TavixNet_FtpDelete(url + "/new%20%22name%22.txt", options_);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_FALSE(Exists(folder + "/new \"name\".txt"));

        // The folder is empty again by now, which removing a directory over sftp requires.
        r = TavixNet_FtpRemoveDirectory(url, options_);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_FALSE(Exists(folder));
    }
    // The server's refusals come back as failures.
    EXPECT_FALSE(TavixNet_FtpDelete(server_.Url(base + "/missing.txt"), options_).ok);
    EXPECT_FALSE(TavixNet_FtpRemoveDirectory(server_.Url(base + "/missing"), options_).ok);
}

TEST_F(Sftp, TransfersAndListingStillWork)
{
    const std::string base = files_.path();
    WriteFile(base + "/remote.txt", "remote bytes");
    TempDir local;
    ASSERT_TRUE(Succeeded(TavixNet_FtpDownload(server_.Url(base + "/remote.txt"), local / "got.txt", options_)));
    EXPECT_EQ(ReadFile(local / "got.txt"), "remote bytes");
    WriteFile(local / "up.txt", "uploaded");
    ASSERT_TRUE(Succeeded(TavixNet_FtpUpload(local / "up.txt", server_.Url(base + "/up.txt"), options_)));
    EXPECT_EQ(ReadFile(base + "/up.txt"), "uploaded");
    std::vector<TavixNetFtpEntry> entries;
    ASSERT_TRUE(Succeeded(TavixNet_FtpListDirectory(server_.Url(base), entries, options_)));
    std::vector<std::string> names;
    for (const TavixNetFtpEntry& e : entries)
        names.push_back(e.name);
    // The order of a listing is not fixed, so the names are sorted before the comparison, which
    // also fails on extra entries such as "." or "..".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"remote.txt", "up.txt"}));
}

// A server whose key known_hosts does not list is not talked to.
TEST_F(Sftp, UnknownHostKeyIsRefused)
{
    // Replaces the right entry that Start wrote. The client key stays accepted, so the host key is
    // what differs from the other tests, and the missing folder shows that no command got through.
    server_.TrustHost(false);
    const TavixNetResult r = TavixNet_FtpCreateDirectory(server_.Url(files_.path() + "/nope"), options_);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(Exists(files_.path() + "/nope"));
}

} // namespace

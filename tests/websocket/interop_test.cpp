// Interoperability with an independent implementation: python3-websockets as
// server for our client, and as client for our loopback test server.
#include "tavix_test/WebSocketEvents.h"
#include "tavix_test/WebSocketServer.h"

#include "TavixNet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

// Runs a Python script as a child process and talks WebSocket with it, once with our client
// against its server and once the other way round. The script's standard output is the control
// channel: it prints its port first when it serves, and later a line on how the connection ended
// or whether its client run went well. PythonPeer owns the process and the pipe, and the Interop
// fixture builds the URL from the port and connects. Callbacks are collected in events_, so the
// tests wait for a count there and lock its mutex before reading the lists.
extern char** environ;

using namespace tavixnet_test;

namespace {

// The peer script run with Debian's interpreter, its standard output on a pipe.
class PythonPeer {
public:
    // The signal comes before the wait, as a peer that is still serving might not end by itself.
    // The test for a positive pid matters: kill with -1 would signal every process that this user
    // may signal.
    ~PythonPeer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    bool Start(const std::vector<std::string>& args)
    {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the new program. The copy that dup2 puts on
        // standard output does not inherit the flag and stays open there.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> all = {"/usr/bin/python3", WS_PEER_SCRIPT};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of `all`, so that vector must not change until the spawn
        // has returned.
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's write end is closed by now, so the end of the peer shows up in ReadLine as
        // end of file.
        out_ = fds[0];
        // After a failed spawn the pid has no defined value; -1 keeps the destructor from
        // signalling some other process.
        if (rc != 0)
            pid_ = -1;
        return rc == 0;
    }

    // The next line of output, without its line break; false after timeoutMs or at end.
    bool ReadLine(std::string& line, int timeoutMs = 10000)
    {
        // One deadline covers all the rounds, so output that trickles in does not extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The buffer is searched before polling, because one read can bring several lines and
            // the later ones must be returned without new output.
            const std::size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            // A time-out or an interrupted poll goes back to the deadline check, which decides
            // whether to give up.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            // At the end of output, an unfinished last line stays in the buffer and is not
            // returned.
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Exit status once the peer has ended by itself, -1 after timeoutMs.
    int WaitExit(int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process has been reaped and its number may be used again, so the destructor
                // must not signal it.
                pid_ = -1;
                // 128 stands for a peer that did not exit normally, so a signal cannot pass for
                // exit status 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

class Interop : public ::testing::Test {
protected:
    void StartPythonServer()
    {
        ASSERT_TRUE(peer_.Start({"server"}));
        std::string line;
        ASSERT_TRUE(peer_.ReadLine(line)) << "no port from the python peer "
                                             "(is python3-websockets installed?)";
        url_ = "ws://127.0.0.1:" + line + "/";
    }

    // Our client on the python server, with its callbacks collected.
    void ConnectToPython()
    {
        StartPythonServer();
        conn_.handle = TavixNet_WebSocketConnect(url_, {});
        ASSERT_NE(conn_.handle, 0u);
    }

    // Members are destroyed in reverse order: conn_ goes first, while the collector and the python
    // process still exist, and peer_ goes last.
    PythonPeer peer_;
    std::string url_;
    WsEvents events_;
    WsConnectionGuard conn_;
};

TEST_F(Interop, OurClientAgainstPythonServer)
{
    ConnectToPython();
    auto& events = events_;
    auto& conn = conn_;

    ASSERT_TRUE(TavixNet_WebSocketSendText(conn.handle, "hello"));
    // Waiting for each answer before the next send fixes the order of the texts checked below.
    ASSERT_TRUE(events.WaitUntil([&] { return events.texts.size() == 1; }));
    TavixNetBytes big(1 << 20);
    // The shifted part changes every 512 bytes, so blocks that were lost or swapped would not
    // compare equal.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
    ASSERT_TRUE(TavixNet_WebSocketSendBinary(conn.handle, big));
    ASSERT_TRUE(events.WaitUntil([&] { return events.binaries.size() == 1; }));
    // This and "ping-me" are commands to the script: the first is answered with "Hello world", the
    // second with a ping and then "pong-received".
    ASSERT_TRUE(TavixNet_WebSocketSendText(conn.handle, "fragments"));
    ASSERT_TRUE(events.WaitUntil([&] { return events.texts.size() == 2; }));
    ASSERT_TRUE(TavixNet_WebSocketSendText(conn.handle, "ping-me"));
    ASSERT_TRUE(events.WaitUntil([&] { return events.texts.size() == 3; }));
    ASSERT_TRUE(TavixNet_WebSocketPing(conn.handle, {'u', 's'}));
    ASSERT_TRUE(events.WaitUntil([&] { return events.pongs.size() == 1; }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.texts, (std::vector<std::string>{"hello", "Hello world", "pong-received"}));
        EXPECT_EQ(events.binaries[0], big);
        ASSERT_EQ(events.pings.size(), 1u);
        EXPECT_EQ(events.pings[0], (TavixNetBytes{'p', 'y', '-', 'p', 'i', 'n', 'g'}));
        EXPECT_EQ(events.pongs[0], (TavixNetBytes{'u', 's'}));
        EXPECT_TRUE(events.errors.empty());
    }

    EXPECT_TRUE(TavixNet_WebSocketClose(conn.handle, 1000, "done"));
    // The handle was closed by hand, so the guard must no longer hold it.
    conn.handle = 0;
    std::string line;
    ASSERT_TRUE(peer_.ReadLine(line));
    EXPECT_EQ(line, "closed 1000 done");
}

TEST_F(Interop, PythonServerClosesAndGetsOurCloseFrame)
{
    ConnectToPython();
    auto& events = events_;
    auto& conn = conn_;
    ASSERT_TRUE(TavixNet_WebSocketSendText(conn.handle, "close-me"));
    ASSERT_TRUE(events.WaitUntil([&] { return !events.closes.empty(); }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.closes[0].code, 4000);
        EXPECT_EQ(events.closes[0].reason, "py-bye");
    }
    // The peer saw a clean closing handshake: our answer carried its code (and no
    // reason), and the TCP connection ended at once rather than after its time-out.
    std::string line;
    // The limit is shorter than the default 10 seconds, so a slow end of the connection fails the
    // test.
    ASSERT_TRUE(peer_.ReadLine(line, 3000));
    EXPECT_EQ(line, "closed 4000 -");
}

TEST_F(Interop, PythonClientAgainstOurServer)
{
    WsTestServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(peer_.Start({"client", server.Url()}));
    std::string line;
    ASSERT_TRUE(peer_.ReadLine(line, 30000)) << "the python client failed";
    EXPECT_EQ(line, "client ok");
    // The line alone would not show a peer that failed after printing it.
    EXPECT_EQ(peer_.WaitExit(10000), 0);
}

} // namespace

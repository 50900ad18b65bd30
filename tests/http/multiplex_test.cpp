// Transfers sharing one HTTP/2 connection: each is told its own figures, never
// those of the connection (h2_peer.py, a peer of the standard library's).
#include "TavixNet.h"
#include "http_test_util.h"

#include "tavix_test/Certificates.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// h2_peer.py as a child process; it ends when its standard input closes.
class H2Peer {
public:
    H2Peer(const std::string& cert, const std::string& key, const std::string& log)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> text{
            "/usr/bin/python3", "-u", "-B", std::string(HTTP_PEER_DIR) + "/h2_peer.py", cert, key, log};
        std::vector<char*> argv;
        for (std::string& a : text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 60000) > 0) {
            char buffer[64];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        port_ = std::atoi(line.c_str());
    }
    ~H2Peer()
    {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    H2Peer(const H2Peer&) = delete;
    H2Peer& operator=(const H2Peer&) = delete;
    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
};

struct Answer {
    std::mutex mutex;
    std::condition_variable came;
    bool answered = false;
    TavixNetResponse response;

    TavixNetHandle Send(const std::string& url, std::size_t size, const TavixNetHttpOptions& options,
                        std::atomic<bool>* started = nullptr)
    {
        TavixNetHttpRequest request;
        request.url = url;
        request.method = TavixNetHttpMethod::Post;
        request.body.assign(size, 'b');
        request.options = options;
        if (started != nullptr)
            request.onUploadProgress = [started](std::int64_t, std::int64_t) { started->store(true); };
        return TavixNet_HttpRequestAsync(request, [this](const TavixNetResponse& r) {
            std::lock_guard<std::mutex> lock(mutex);
            response = r;
            answered = true;
            came.notify_all();
        });
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return came.wait_for(lock, std::chrono::seconds(90), [this] { return answered; });
    }
};

std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two uploads on one connection; when the small one begins, the peer pauses
// while the large one fills the connection's send queue, then takes what came
// up to the small one's end and reads nothing more. The small request, wholly handed to the connection
// (which may send it on after its end here), is told so: the bytes waiting in
// the queue are not its own to subtract.
TEST(HttpMultiplexed, EachTransferIsToldItsOwnBytesSent)
{
    tavix_test::TestPki pki;
    const std::string cert = pki.Dir() + "/h2-cert.pem";
    const std::string key = pki.Dir() + "/h2-key.pem";
    const std::string log = pki.Dir() + "/h2.log";
    std::ofstream(cert) << pki.Server().certPem;
    std::ofstream(key) << pki.Server().keyPem;
    H2Peer peer(cert, key, log);
    ASSERT_GT(peer.Port(), 0) << "the HTTP/2 peer did not start";
    TavixNetConfig config = http_test::QuickConfig();
    config.caBundlePath = pki.CaPath();
    config.enableHttp2 = true;
    ASSERT_TRUE(TavixNet_Initialize(config));

    const std::string url = "https://127.0.0.1:" + std::to_string(peer.Port()) + "/upload";
    // The large upload outlasts the peer's pause of 3 s; the small request
    // would end by its stall limit within it, were the queue its own.
    TavixNetHttpOptions patient;
    patient.timeoutMs = 60000;
    patient.stallTimeoutMs = 6000;
    TavixNetHttpOptions options;
    options.timeoutMs = 60000;
    options.stallTimeoutMs = 1000;
    options.replyTimeoutMs = 1500;
    Answer large;
    Answer small;
    std::atomic<bool> started{false};
    ASSERT_NE(large.Send(url, std::size_t{64} << 20, patient, &started), TavixNetInvalidHandle);
    for (int i = 0; i < 600 && !started.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(started.load()) << "the large upload did not start";
    ASSERT_NE(small.Send(url, 10, options), TavixNetInvalidHandle);
    ASSERT_TRUE(small.Wait()) << "no answer to the small request";
    ASSERT_TRUE(large.Wait()) << "no answer to the large request";

    const std::string events = FileText(log);
    ASSERT_EQ(events.find("connection 2"), std::string::npos) << "the uploads did not share a connection:\n" << events;
    EXPECT_EQ(small.response.statusText, "no reply came within 1500 ms of sending the request");
    EXPECT_EQ(small.response.requestBodySize, 10);
    EXPECT_EQ(small.response.requestBodySent, 10);
    EXPECT_EQ(large.response.statusText, "nothing was sent or received for 6 s");
    EXPECT_LT(large.response.requestBodySent, large.response.requestBodySize);
}

} // namespace

// The transfer worker against a peer that closes idle connections quickly
// while other threads open and close files: libcurl closes sockets (dead
// cached connections, reused connections that died) in the middle of the
// worker's batch of socket events, and the numbers it frees are taken at once
// by the other threads. The worker must never act on such a number again; the
// ThreadSanitizer build reports it when it does.
#include "async_test_util.h"

#include "tavix_test/HttpServer.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>

#include <atomic>
#include <set>

namespace {

using namespace tavix_test;
using namespace async_test;

// Opens and closes files on its own threads until it goes. Each thread holds a
// few and replaces one at a time, so a number the worker's sockets leave is
// taken again at once.
class FileChurn {
public:
    explicit FileChurn(int threads)
    {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Run(); });
    }
    ~FileChurn()
    {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
    }
    FileChurn(const FileChurn&) = delete;
    FileChurn& operator=(const FileChurn&) = delete;

private:
    void Run()
    {
        int held[8];
        for (int& fd : held)
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (unsigned turn = 0; !stop_.load(std::memory_order_relaxed); ++turn) {
            int& fd = held[turn % 8];
            if (fd >= 0)
                ::close(fd);
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        for (int fd : held) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

TEST(AsyncDescriptorReuse, BurstsToAPeerClosingIdleConnectionsWhileOtherThreadsOpenFiles)
{
    ASSERT_TRUE(TavixNet_Initialize(QuickConfig()));
    HttpServer server;
    // Each answer keeps its connection (as far as the client can tell), and
    // the peer closes it after a few idle milliseconds, different from
    // connection to connection, so deaths of cached connections fall among
    // the answers and the requests of the next bursts.
    auto served = std::make_shared<int>(0); // server thread only
    server.Route("/short", [served](const ReceivedRequest&) {
        const Ms idle(1 + (*served)++ % 7);
        return HttpReply::Raw({Piece{Ms(0), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, Piece{idle, ""}},
                              After::Close);
    });
    // A request sent on a connection the peer is closing at that moment fails
    // as with any server that closes idle connections; nothing else may.
    const std::set<std::string> peerClosed = {curl_easy_strerror(CURLE_SEND_ERROR),
                                              curl_easy_strerror(CURLE_RECV_ERROR),
                                              curl_easy_strerror(CURLE_GOT_NOTHING)};

    constexpr int kSubmitters = 3;
    constexpr int kRounds = 25;
    constexpr int kBurst = 24;
    std::mutex mutex;
    int answered = 0;
    int ok = 0;
    std::vector<std::string> wrong;
    {
        FileChurn churn(4);
        std::vector<std::thread> submitters;
        for (int s = 0; s < kSubmitters; ++s) {
            submitters.emplace_back([&] {
                TavixNetHttpRequest request;
                request.url = server.Url("/short");
                for (int round = 0; round < kRounds; ++round) {
                    std::vector<std::shared_ptr<Answer>> answers;
                    for (int i = 0; i < kBurst; ++i) {
                        auto [answer, callback] = NewAnswer();
                        if (TavixNet_HttpRequestAsync(request, callback) != TavixNetInvalidHandle)
                            answers.push_back(answer);
                    }
                    for (const auto& answer : answers) {
                        if (!answer->Wait())
                            return;
                        const TavixNetResponse r = answer->Response();
                        std::lock_guard<std::mutex> lock(mutex);
                        ++answered;
                        ok += r.statusCode == 200;
                        if (r.statusCode != 200 && !(r.statusCode == 0 && peerClosed.count(r.statusText) != 0))
                            wrong.push_back(std::to_string(r.statusCode) + " " + r.statusText);
                        if (answer->calls != 1)
                            wrong.push_back("answered " + std::to_string(answer->calls) + " times");
                    }
                }
            });
        }
        for (auto& thread : submitters)
            thread.join();
    }
    TavixNet_Shutdown();

    EXPECT_EQ(answered, kSubmitters * kRounds * kBurst);
    EXPECT_GT(ok, answered / 2);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
}

// The descriptors of this process's TCP connections to `port` (client ends).
std::vector<int> ConnectionsTo(int port)
{
    std::vector<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (entry->d_name[0] != '.' && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            found.push_back(fd);
    }
    ::closedir(dir);
    return found;
}

TEST(AsyncDescriptorReuse, ConnectionsAreNotInheritedByProgramsTheProcessStarts)
{
    ASSERT_TRUE(TavixNet_Initialize(QuickConfig()));
    HttpServer server;
    server.Route("/held", [](const ReceivedRequest&) { return HttpReply::Stall(); });
    auto [answer, callback] = NewAnswer();
    TavixNetHttpRequest request;
    request.url = server.Url("/held");
    const TavixNetHandle h = TavixNet_HttpRequestAsync(request, callback);
    ASSERT_NE(h, TavixNetInvalidHandle);
    ASSERT_TRUE(server.WaitForRequests(1, kWait));

    const std::vector<int> connections = ConnectionsTo(server.Port());
    EXPECT_EQ(connections.size(), 1u);
    for (int fd : connections)
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    EXPECT_TRUE(TavixNet_CancelRequest(h).ok);
    EXPECT_TRUE(answer->Wait());
    TavixNet_Shutdown();
}

} // namespace

// netcheck's loopback HTTP/1.1 server and its fixture folder.
#include "support_loopback_server.h"
#include "TavixCanvas/StringUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace tavixnet_test {

namespace {

// Answers HTTP requests on the loopback interface so that checks need no outside host. Start opens
// the listener and runs AcceptLoop on one thread, which gives each accepted socket a thread in
// Serve; there ReadRequest, the handler and Answer take turns until one of them ends the
// connection. Sockets are non-blocking and each wait also watches the stop pipe, so a single byte
// from Stop wakes every waiting thread. The handler may run on several connection threads at once,
// so any state it shares needs its own locking. FixtureDir and ServeFile provide files to answer
// with.
constexpr std::size_t kMaxHead = 64 * 1024;

} // namespace

// Start fills in the descriptors, port, handler and posts before the accept thread exists, and
// they stay unchanged until the threads are joined, so they are read without the mutex. The mutex
// guards only `connections`.
struct LoopbackServer::State {
    int listenFd = -1;
    int stopPipe[2] = {-1, -1}; // readable once Stop began
    int port = -1;
    LoopbackHandler handler;
    std::vector<std::string> posts; // paths whose POSTs reach the handler
    std::thread acceptThread;
    std::mutex mutex;
    std::vector<std::thread> connections;

    // Waits until `fd` is ready for `events` or `timeoutMs` passes; false when
    // the server stops or the wait fails.
    bool Wait(int fd, short events, int timeoutMs, bool& ready) const
    {
        pollfd fds[2] = {{fd, events, 0}, {stopPipe[0], POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            // The stop pipe is tested first, so stopping wins even when `fd` is ready too. Its
            // byte is never read, which keeps the pipe readable for every other thread.
            if (n < 0 || (fds[1].revents & POLLIN))
                return false;
            // A timeout gives n == 0: the call succeeds with `ready` false. An error or hang-up on
            // `fd` counts as ready, and the next recv or send reports it.
            ready = n > 0;
            return true;
        }
    }

    bool SendAll(int fd, const std::string& bytes) const
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE
            // could end the whole process.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            bool ready = false;
            // A full send buffer is waited out without a time limit; only room in it, a socket
            // error or Stop ends the wait.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(fd, POLLOUT, -1, ready))
                continue;
            return false;
        }
        return true;
    }

    // Reads one request head (and skips a body with Content-Length); false at
    // the end of the connection.
    bool ReadRequest(int fd, std::string& pending, LoopbackRequest& request, bool& close) const
    {
        std::size_t headEnd;
        // `pending` may already hold the next request from an earlier read, so it is searched
        // before waiting on the socket.
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            // Tested before each read, so the buffer can pass the limit by one read: 65536 bytes
            // still go on and may become 69632.
            if (pending.size() > kMaxHead)
                return false;
            bool ready = false;
            if (!Wait(fd, POLLIN, -1, ready))
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0)
                return false;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                return false;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        std::istringstream head(pending.substr(0, headEnd));
        std::string line;
        std::getline(head, line);
        std::istringstream requestLine(line);
        std::string target;
        std::string version;
        // Extraction stops at white space, so the line's trailing '\r' stays out of `version`. A
        // missing version leaves it empty and the connection closes after the answer.
        requestLine >> request.method >> target >> version;
        // "/a.txt?x=1" becomes "/a.txt"; without a '?' the search gives npos and the whole target
        // is kept.
        request.path = target.substr(0, target.find('?'));
        close = version != "HTTP/1.1";
        std::size_t bodyLength = 0;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string name = TavixCanvas::AsciiLower(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            // For a blank value the search gives npos, and erasing that many characters leaves it
            // empty.
            value.erase(0, value.find_first_not_of(" \t"));
            if (name == "connection" && TavixCanvas::AsciiLower(value).find("close") != std::string::npos)
                close = true;
            else if (name == "content-length")
                bodyLength = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
        }
        // Drops the head and its four-byte terminator but keeps what follows. With the terminator
        // at 100 and 130 bytes read, 26 remain; a Content-Length of 40 then needs 14 more.
        pending.erase(0, headEnd + 4);
        while (pending.size() < bodyLength) {
            bool ready = false;
            if (!Wait(fd, POLLIN, -1, ready))
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN)))
                return false;
            if (n > 0)
                pending.append(buffer, static_cast<std::size_t>(n));
        }
        // Bytes beyond the body belong to the next request on this connection and must stay.
        pending.erase(0, bodyLength);
        return true;
    }

    // Writes one answer; false when the connection must end after it.
    bool Answer(int fd, const LoopbackRequest& request, const LoopbackReply& reply, bool close) const
    {
        // A streamed body has no stated length, so closing the connection is what marks its end.
        const bool streamed = !reply.pieces.empty();
        std::string head = "HTTP/1.1 " + std::to_string(reply.status);
        if (!reply.reason.empty())
            head += " " + reply.reason;
        head += "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        if (streamed)
            head += "Connection: close\r\n";
        else
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        if (close && !streamed)
            head += "Connection: close\r\n";
        head += "\r\n";
        const bool withBody = request.method != "HEAD";
        // A HEAD answer carries the Content-Length of the full body but sends only the head.
        if (!streamed)
            return SendAll(fd, withBody ? head + reply.body : head) && !close;
        if (!SendAll(fd, head))
            return false;
        for (const LoopbackPiece& piece : reply.pieces) {
            bool ready = false; // the stop pipe ends the wait early
            // Both poll slots hold the stop pipe here, so Wait serves as a sleep that Stop can cut
            // short: a delay of 50 returns true after 50 ms unless the server stops.
            if (piece.delay.count() > 0 && !Wait(stopPipe[0], POLLIN, static_cast<int>(piece.delay.count()), ready))
                return false;
            if (withBody && !SendAll(fd, piece.bytes))
                return false;
        }
        return false;
    }

    // Owns `fd` and closes it on leaving. `pending` lives across the loop so that bytes read past
    // one request reach the next.
    void Serve(int fd) const
    {
        std::string pending;
        for (;;) {
            LoopbackRequest request;
            bool close = false;
            if (!ReadRequest(fd, pending, request, close))
                break;
            LoopbackReply reply;
            const bool posted =
                request.method == "POST" && std::find(posts.begin(), posts.end(), request.path) != posts.end();
            if (request.method != "GET" && request.method != "HEAD" && !posted) {
                reply.status = 405;
                reply.reason = "Method Not Allowed";
                reply.body = "method not allowed";
            } else {
                reply = handler(request);
            }
            // `closeUnanswered` is tested first, so Answer is not called and no byte goes out.
            if (reply.closeUnanswered || !Answer(fd, request, reply, close))
                break;
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    void AcceptLoop()
    {
        for (;;) {
            bool ready = false;
            if (!Wait(listenFd, POLLIN, -1, ready))
                return;
            // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it
            // is requested here; recv and send rely on it to return to Wait.
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Without TCP_NODELAY the system could hold back small pieces and blur their timing.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> lock(mutex);
            connections.emplace_back([this, fd] { Serve(fd); });
        }
    }
};

LoopbackServer::LoopbackServer() : state_(std::make_unique<State>())
{ }

LoopbackServer::~LoopbackServer()
{
    // Destroying a joinable std::thread ends the process, so the threads are joined before State
    // goes away.
    Stop();
}

bool LoopbackServer::Start(LoopbackHandler handler, std::vector<std::string> posts)
{
    State& s = *state_;
    // A second Start while listening keeps the first handler and posts and ignores the new ones.
    if (s.listenFd >= 0)
        return true;
    if (::pipe2(s.stopPipe, O_CLOEXEC) != 0)
        return false;
    s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Port 0 lets the system choose; getsockname then writes the chosen port into `address`. A
    // failure at any step goes to Stop, which closes whatever was opened.
    if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 64) != 0 ||
        ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Stop();
        return false;
    }
    s.port = ntohs(address.sin_port);
    s.handler = std::move(handler);
    s.posts = std::move(posts);
    s.acceptThread = std::thread([&s] { s.AcceptLoop(); });
    return true;
}

void LoopbackServer::Stop()
{
    State& s = *state_;
    if (s.stopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(s.stopPipe[1], &byte, 1);
    }
    // The accept thread ends first, so no connection can be added after the list is taken below.
    if (s.acceptThread.joinable())
        s.acceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        connections.swap(s.connections);
    }
    for (std::thread& t : connections)
        t.join();
    // Closed only after every thread that polls them is joined. Resetting to -1 makes a repeated
    // Stop harmless and lets Start run again.
    for (int* fd : {&s.listenFd, &s.stopPipe[0], &s.stopPipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    s.port = -1;
}

int LoopbackServer::Port() const
{
    // Gives -1 before a successful Start and again after Stop.
    return state_->port;
}

FixtureDir::FixtureDir()
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        return;
    std::string pattern = (base / "tavixnet_netcheck_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string. On failure
    // `path_` stays empty and Ok reports false.
    if (::mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

FixtureDir::~FixtureDir()
{
    if (!path_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
}

bool FixtureDir::Write(const std::string& name, const std::string& content) const
{
    std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
    out << content;
    // Flushing before the test brings out write errors that buffering would hide; a failed open
    // also gives false.
    return static_cast<bool>(out.flush());
}

void SleepMs(long ms)
{
    // 1500 ms becomes 1 s and 500000000 ns. An interrupted nanosleep stores the remaining time in
    // the same struct, so the loop does not start over.
    timespec wanted{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&wanted, &wanted) != 0 && errno == EINTR) {
    }
}

LoopbackReply ServeFile(const std::string& dir, const LoopbackRequest& request)
{
    LoopbackReply reply;
    const std::string name = request.path.size() > 1 ? request.path.substr(1) : std::string();
    const bool plain = !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
        name.find('\\') == std::string::npos;
    std::ifstream in;
    if (plain)
        in.open(dir + "/" + name, std::ios::binary);
    // Linux can open a directory for reading, so the stream's state alone would not rule one out.
    if (!in || std::filesystem::is_directory(dir + "/" + name)) {
        reply.status = 404;
        reply.reason = "Not Found";
        reply.headers.emplace_back("Content-Type", "text/plain");
        reply.body = "not found";
        return reply;
    }
    reply.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The size test keeps the subtraction from wrapping on short names. The match is
    // case-sensitive: "a.txt" is text, "a.TXT" is not.
    const bool text = name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0;
    reply.headers.emplace_back("Content-Type", text ? "text/plain" : "application/octet-stream");
    return reply;
}

} // namespace tavixnet_test

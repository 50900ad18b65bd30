// netcheck's own loopback HTTP/1.1 server for the transfer and event-stream
// checks: 127.0.0.1 on a port the system picks, one thread per connection,
// keep-alive, HEAD, and answers that are either whole or written in timed
// pieces, or none. GET and HEAD reach the handler; so does a POST to a path
// the handler names (LoopbackServer::Start's `posts`), others get 405.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavixnet_test {

struct LoopbackRequest {
    std::string method;
    std::string path; // without the query
};

struct LoopbackPiece {
    std::chrono::milliseconds delay{0}; // after the previous write
    std::string bytes;
};

struct LoopbackReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When not empty: the body, written piece by piece without a length; the
    // connection closes after the last piece.
    std::vector<LoopbackPiece> pieces;
    // The connection closes after the request, with no byte of answer.
    bool closeUnanswered = false;
};

using LoopbackHandler = std::function<LoopbackReply(const LoopbackRequest&)>;

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens and serves until Stop; false when the socket cannot be set up.
    bool Start(LoopbackHandler handler, std::vector<std::string> posts = {});
    // Closes the listener and every connection and joins their threads.
    void Stop();
    int Port() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A fixture folder in the system's temporary directory, removed on destruction.
class FixtureDir {
public:
    FixtureDir();
    ~FixtureDir();
    FixtureDir(const FixtureDir&) = delete;
    FixtureDir& operator=(const FixtureDir&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    bool Write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// Sleeps `ms` milliseconds; a sleep cut short by a signal goes on.
void SleepMs(long ms);

// Answers GET and HEAD for a file directly inside `dir` (a plain name: no
// slash, no leading dot), 404 for anything else.
LoopbackReply ServeFile(const std::string& dir, const LoopbackRequest& request);

} // namespace tavixnet_test

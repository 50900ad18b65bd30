// In-process HTTP/1.1 server on loopback for tests and benchmarks.
//
// One thread runs an epoll loop over the listening socket and every connection,
// so many requests and slow answers cost no extra threads. Features:
//   - ephemeral port on 127.0.0.1 (or ::1), keep-alive, pipelined requests,
//     chunked request and answer bodies, HEAD, "Expect: 100-continue";
//   - HTTPS through OpenSSL with a TlsIdentity (see Certificates.h), optionally
//     requiring a client certificate signed by a given CA;
//   - answers scripted per test: a handler gets the parsed request and returns
//     an HttpReply (status, headers, body, timed pieces, keep/close/stall), or
//     raw bytes with delays that are written exactly as given;
//   - a record of every request (raw bytes included) and a count of accepted
//     TCP connections.
// Handlers run on the server thread, one at a time; they should not block for
// long, since they hold up every other connection of that server.
//
// Built-in routes (a route set with Route() of the same path wins):
//   /hello                 200 "hello"
//   /echo                  200, body = the request exactly as received (head and body)
//   /echo-body             200, body = the decoded request body, same Content-Type
//   /status/N              status N, body "status N"
//   /redirect/N            302 to /redirect/N-1; /redirect/0 answers 200 "redirected"
//   /redirect-to?location=L[&status=S]   S (302) with "Location: L"
//   /bytes/N               N bytes ('a' to 'z' repeated) with Content-Length
//   /chunked/N             N bytes as chunks of at most 1000 bytes
//   /slow/N?delay=MS       N pieces "x", each written MS (default 50) ms after the last
//   /stall                 reads the request and never answers
//   /stall-body            head with Content-Length 100, 10 bytes, then nothing
//   /close                 200 "closed" without Content-Length; the close ends the body
//   /basic-auth/U/P        200 "authenticated" for Basic U:P, else 401 with a Basic challenge
//   /digest-auth/U/P       the same for Digest (MD5, qop=auth)
//   /events                text/event-stream: three events written 20 ms apart, chunked
// Anything else answers 404 "not found".
#pragma once

#include "Certificates.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tavix_test {

using Ms = std::chrono::milliseconds;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first header of that name; empty when absent.
std::string FindHeader(const HeaderList& headers, std::string_view name);

struct ReceivedRequest {
    std::string method;
    std::string target; // as sent: origin-form "/p?q" or absolute-form "http://h/p"
    std::string path; // target without query (absolute-form: the path part)
    std::string query; // text after '?', empty when none
    std::string version; // "HTTP/1.1"
    HeaderList headers; // in the order received
    std::string body; // decoded (chunked bodies joined)
    std::string raw; // the request exactly as it arrived, head and body
    std::uint64_t connection = 0; // 1-based number of the accepted connection
    std::string clientCertCommonName; // TLS client certificate, empty when none
    std::string alpnOffered; // TLS: the protocols the client offered, "h2,http/1.1"; empty when none

    std::string Header(std::string_view name) const { return FindHeader(headers, name); }
    bool HasHeader(std::string_view name) const;
    // Value of `name` in the query (not percent-decoded); empty when absent.
    std::string QueryParam(std::string_view name) const;
};

// Bytes written after a delay counted from the end of the previous write.
struct Piece {
    Ms delay{0};
    std::string bytes;
};

// What happens to the connection after an answer has been written.
enum class After {
    KeepAlive, // read the next request (unless the request asked to close)
    Close, // close the connection
    Stall, // keep it open, write nothing more, never close (until the peer does)
};

struct HttpReply {
    int status = 200;
    std::string reason; // empty: the usual phrase; see noReason
    bool noReason = false; // status line "HTTP/1.1 200" without a phrase
    HeaderList headers; // sent in order after the status line
    std::string body;
    std::vector<Piece> pieces; // when not empty: the body, written piece by piece
    bool chunked = false; // Transfer-Encoding: chunked (each piece one chunk)
    std::size_t chunkSize = 0; // split `body` into chunks of this size (0: one chunk)
    bool contentLength = true; // add Content-Length (not with chunked)
    Ms headDelay{0}; // wait before the status line
    After after = After::KeepAlive;
    // When not empty: after `body`, this chunk is written again and again
    // (chunked) for as long as the peer reads: a reply without end.
    std::string endlessChunk;

    // Raw mode: when `raw` is set, these pieces are written exactly as given
    // (nothing added) and then `after` applies.
    bool raw = false;
    std::vector<Piece> rawPieces;

    static HttpReply Text(int status, std::string body, std::string contentType = "text/plain");
    static HttpReply Redirect(int status, std::string location);
    static HttpReply Raw(std::vector<Piece> pieces, After after = After::Close);
    // Reads the request and never answers.
    static HttpReply Stall();
    // text/event-stream written as chunks in timed pieces; then ends the
    // stream (terminating chunk, keep-alive) or, with holdOpen, stalls.
    static HttpReply EventStream(std::vector<Piece> pieces, bool holdOpen = false);
    // A chunked 200 of `contentType` whose body never ends (endlessChunk).
    static HttpReply Endless(std::string chunk, std::string contentType = "application/json");
};

using Handler = std::function<HttpReply(const ReceivedRequest&)>;

// HTTPS settings of a server.
struct TlsServerSettings {
    TlsIdentity identity; // certificate and key the server presents
    std::string keyPassword; // pass phrase when identity.keyPem is encrypted
    std::string clientCaPem; // non-empty: a client certificate signed by this CA is required
    int maxTlsVersion = 0; // 12: at most TLS 1.2; 0: the library's own range
};

// How fast the server reads what its peers send: a slow or failing uplink.
struct ReadPace {
    std::size_t bytesPerSecond = 0; // 0: as fast as it comes
    // After this many bytes read on one connection (0: never) the server
    // stops reading it: it closes the connection (a reset, with bytes unread)
    // or, with holdAtStop, keeps it open and reads nothing more.
    std::size_t stopAfterBytes = 0;
    bool holdAtStop = false;
    // Above 0: read in bursts of this many bytes (at bytesPerSecond on
    // average), a burst whenever the pace has saved up one.
    std::size_t burstBytes = 0;
    // The receive buffer of a connection accepted while paced (0: 16 KiB); a
    // large one takes in what the server has not read yet.
    std::size_t receiveBuffer = 0;
};

struct HttpServerOptions {
    bool ipv6 = false; // listen on ::1 instead of 127.0.0.1
    bool builtinRoutes = true;
    std::shared_ptr<TlsServerSettings> tls; // null: plain HTTP
};

class HttpServer {
public:
    explicit HttpServer(HttpServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:PORT" ("https://..." with TLS, "[::1]" with ipv6).
    std::string BaseUrl() const;
    // BaseUrl() followed by `pathAndQuery` (which starts with "/").
    std::string Url(std::string_view pathAndQuery) const;
    // The same with the host name "localhost" (certificate name checks).
    std::string LocalhostUrl(std::string_view pathAndQuery) const;

    // Answers requests whose path is exactly `path` (query ignored), or begins
    // with `prefix`; later routes replace earlier ones of the same path.
    void Route(const std::string& path, Handler handler);
    void RoutePrefix(const std::string& prefix, Handler handler);
    // Answers every request that no route takes (before the built-in routes).
    void SetFallback(Handler handler);

    std::vector<ReceivedRequest> Requests() const;
    ReceivedRequest LastRequest() const; // a default record when none arrived
    std::size_t RequestCount() const;
    std::uint64_t AcceptCount() const { return accepted_.load(); }
    // Waits until at least `count` requests have been recorded.
    bool WaitForRequests(std::size_t count, Ms timeout) const;
    // Forgets the recorded requests and the connection count.
    void ClearRecords();

    // Reads every connection at this pace from now on (connections open
    // already included); the default pace reads at full speed again. While a
    // pace is set, a new connection's receive buffer is small, so the peer's
    // writes follow the pace instead of filling the buffer.
    void SetReadPace(ReadPace pace);
    // Whether a request with "Expect: 100-continue" gets its interim answer
    // (the default); without it the client sends its body after its own wait.
    void SetAnswerContinue(bool answer);
    // Bytes read so far on every connection.
    std::uint64_t BytesRead() const { return bytesRead_.load(); }

    // Stops the loop and closes every connection; also done by the destructor.
    void Stop();

private:
    struct Loop;
    HttpReply Dispatch(const ReceivedRequest& request);
    HttpReply Builtin(const ReceivedRequest& request);
    // The routes /basic-auth/USER/PASSWORD and /digest-auth/USER/PASSWORD.
    HttpReply AuthRoute(const ReceivedRequest& request, const std::vector<std::string>& parts);
    void Record(const ReceivedRequest& request);

    HttpServerOptions options_;
    int port_ = 0;
    std::atomic<std::uint64_t> accepted_{0};
    std::atomic<std::uint64_t> bytesRead_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::map<std::string, Handler> routes_;
    std::vector<std::pair<std::string, Handler>> prefixRoutes_;
    Handler fallback_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::string> digestNonces_;

    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};

// Basic and Digest checks usable in handlers of one's own.
// True when the request carries "Authorization: Basic" for user:password.
bool BasicAuthMatches(const ReceivedRequest& request, const std::string& user, const std::string& password);
// Standard Base64 of `text`, padded, without line breaks.
std::string Base64Encode(const std::string& text);
// Lowercase hex MD5 of `text`.
std::string Md5Hex(const std::string& text);

} // namespace tavix_test

// TavixNet HTTP records: headers, methods, options, requests and responses.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Ordered (name, value) pairs; names compare without regard to ASCII case.
class TAVIXNET_API TavixNetHttpHeaders {
public:
    using Entry = std::pair<std::string, std::string>;

    void Add(const std::string& name, const std::string& value) { entries_.emplace_back(name, value); }
    void Remove(const std::string& name);
    void Set(const std::string& name, const std::string& value)
    {
        Remove(name);
        entries_.emplace_back(name, value);
    }
    std::string Get(const std::string& name) const;
    std::vector<std::string> GetAll(const std::string& name) const;
    bool Has(const std::string& name) const;
    void Clear() { entries_.clear(); }
    bool Empty() const { return entries_.empty(); }
    const std::vector<Entry>& Entries() const { return entries_; }

    // ASCII case-insensitive name comparison used by every lookup.
    static bool NamesMatch(const std::string& a, const std::string& b);

private:
    std::vector<Entry> entries_;
};

struct TavixNetHttpMethod {
    enum Value : std::int32_t {
        Get = 0,
        Post = 1,
        Put = 2,
        Delete = 3,
        Head = 4,
        Patch = 5,
        Options = 6,
        Connect = 7,
        Trace = 8,
        Custom = 9,
    };
};

struct TavixNetAuthType {
    enum Value : std::int32_t {
        None = 0,
        Basic = 1,
        Digest = 2,
        Bearer = 3,
        Ntlm = 4,
        Negotiate = 5,
        RawAuthorization = 7,
    };
};

struct TavixNetHttpOptions {
    TavixNetHttpHeaders headers;
    std::int32_t timeoutMs = 0;
    std::int32_t connectTimeoutMs = 0;
    bool followRedirects = true;
    std::int32_t maxRedirects = 10;
    bool verifyTls = true;
    std::int32_t authType = TavixNetAuthType::None;
    TavixNetCredentials credentials;
    TavixNetProxyConfig proxy;
    TavixNetBytes clientCertPem;
    TavixNetBytes clientKeyPem;
    std::string clientKeyPassword;
    bool insecure = false;
    // The most reply body bytes taken (0: the configuration's), counted as
    // delivered (decoded, when the configuration's enableCompression has the
    // reply decoded); past it, or on a Content-Length above it (of a reply
    // not so decoded), the transfer ends with ReceiveFailed "the server's
    // reply is larger than ...".
    std::int64_t maxReceiveSize = 0;
    // Bounds for a transfer that keeps moving, each 0 for none. The
    // whole-transfer limit (timeoutMs, else the configuration's) grows by
    // `timeoutPerMiBMs` for each MiB of request body. `stallTimeoutMs`: no
    // byte sent or received for that long ends the transfer (Timeout); bytes
    // leaving the connection's send queue count, on a new connection or a
    // reused one (on a connection HTTP/2 shares, only the transfer's own
    // bytes), and a connection or TLS handshake that hangs is a stall too;
    // only the wait for a 100 Continue after a head that asked for one (at
    // most a second) does not count. `replyTimeoutMs`: once the request is
    // wholly written (its head and body, none of it left in the send queue of
    // a connection of its own), its reply must begin within that long; it
    // starts again for each request of a redirect the library follows. The
    // stall limit does not apply to that wait after a request body (the
    // peer may still be reading what it took in): without a reply limit only
    // the whole-transfer limit bounds it. It applies again once the reply comes.
    std::int32_t timeoutPerMiBMs = 0;
    std::int32_t stallTimeoutMs = 0;
    std::int32_t replyTimeoutMs = 0;
};

using TavixNetDataCallback = std::function<void(const TavixNetBytes& chunk)>;
using TavixNetProgressCallback = std::function<void(std::int64_t now, std::int64_t total)>;

// A request body produced while it is sent, for bodies too large to hold: `size`
// bytes in all (a negative size is refused with InvalidArgument), which
// `read(offset, buffer, capacity)` copies from `offset` on into `buffer`,
// returning how many it copied (1 to `capacity`); 0 or less fails the transfer
// with FileReadFailed and no response (an interim 100 Continue is dropped). It may be asked for a range again (a repeat
// after a 307 or 308). Only TavixNet_HttpRequest takes one; the other requests
// refuse it with InvalidArgument.
struct TavixNetBodySource {
    std::int64_t size = 0;
    std::function<std::int64_t(std::int64_t offset, std::uint8_t* buffer, std::size_t capacity)> read;
};

struct TavixNetHttpRequest {
    std::string url;
    std::int32_t method = TavixNetHttpMethod::Get;
    std::string customMethod;
    TavixNetHttpHeaders headers;
    TavixNetBytes body;
    TavixNetBodySource bodySource; // used instead of `body` when `read` is set
    TavixNetHttpOptions options;
    TavixNetDataCallback onData;
    TavixNetProgressCallback onDownloadProgress;
    TavixNetProgressCallback onUploadProgress;
};

struct TavixNetResponse {
    std::int32_t statusCode = 0;
    std::string statusText;
    TavixNetHttpHeaders headers;
    TavixNetBytes body;
    std::string effectiveUrl;
    std::string contentType;
    std::int64_t contentLength = -1;
    double totalSeconds = 0;
    // The request body's size and how much of it was handed to the connection
    // (the caller's request's, though a redirect's last request is a GET; on
    // a shared HTTP/2 connection, handed to it for this transfer, which may
    // still wait there): a request that failed short of its whole body cannot
    // have been acted on.
    // The library never sends a request again once its body (or, for a POST
    // or another method that may not be repeated, its head) went out without
    // an answer: when the backend would (a kept connection that closed before
    // any answer), the request fails with Unknown, "the connection closed
    // after the request went out, before any answer: it may have been acted
    // on".
    std::int64_t requestBodySize = 0;
    std::int64_t requestBodySent = 0;

    std::string GetBodyAsString() const { return std::string(body.begin(), body.end()); }
};

// Live figures of a running transfer; all zero for a transfer that is not running.
struct TavixNetTransferStats {
    std::int64_t bytesUploaded = 0;
    std::int64_t bytesDownloaded = 0;
    double totalSeconds = 0;
    double averageDownloadSpeed = 0; // bytesDownloaded / totalSeconds, 0 when no time has passed
    double downloadSpeed = 0; // the backend's own figure, bytes per second
    std::int32_t redirectCount = 0;
};

// Synchronous requests: each blocks the calling thread for one transfer. The
// response is reset first and holds what arrived even when the result is a
// failure; the result's context is the request URL, and a status of 400 or more
// is a failure with code HttpError. Callbacks run on the calling thread.
TAVIXNET_API TavixNetResult TavixNet_HttpRequest(const TavixNetHttpRequest& request, TavixNetResponse& response);
TAVIXNET_API TavixNetResult TavixNet_HttpGet(const std::string& url, TavixNetResponse& response,
                                             const TavixNetHttpOptions& options = {});
TAVIXNET_API TavixNetResult TavixNet_HttpHead(const std::string& url, TavixNetResponse& response,
                                              const TavixNetHttpOptions& options = {});
TAVIXNET_API TavixNetResult TavixNet_HttpDelete(const std::string& url, TavixNetResponse& response,
                                                const TavixNetHttpOptions& options = {});
TAVIXNET_API TavixNetResult TavixNet_HttpPost(const std::string& url, const TavixNetBytes& body,
                                              TavixNetResponse& response, const TavixNetHttpOptions& options = {});
TAVIXNET_API TavixNetResult TavixNet_HttpPut(const std::string& url, const TavixNetBytes& body,
                                             TavixNetResponse& response, const TavixNetHttpOptions& options = {});
TAVIXNET_API TavixNetResult TavixNet_HttpPatch(const std::string& url, const TavixNetBytes& body,
                                               TavixNetResponse& response, const TavixNetHttpOptions& options = {});

// The calling thread's cancel flag (null: none; the flag must outlive its use).
// While it is set, every transfer that this thread runs through this library's
// synchronous calls ends with Cancelled (message "Cancelled"), a running one
// within about a second.
// Returns the flag it replaces.
TAVIXNET_API const std::atomic<bool>* TavixNet_SetThreadCancelFlag(const std::atomic<bool>* flag);

// Streams the body of a GET into `localPath`. The body goes to a temporary file
// in the same folder that replaces `localPath` only when the whole transfer
// succeeded; after any failure an existing file at `localPath` is untouched.
TAVIXNET_API TavixNetResult TavixNet_HttpDownloadFile(const std::string& url, const std::string& localPath,
                                                      const TavixNetHttpOptions& options = {});

// Sends the file at `localPath` as the body of a PUT. A file that cannot be
// read to its end fails with FileReadFailed.
TAVIXNET_API TavixNetResult TavixNet_HttpUploadFile(const std::string& url, const std::string& localPath,
                                                    TavixNetResponse& response,
                                                    const TavixNetHttpOptions& options = {});

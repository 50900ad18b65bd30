// Functions shared between the modules of libtavixnet; not part of the public interface.
#pragma once

#include "TavixNetCore.h"
#include "TavixNetHttp.h"
#include "TavixCanvas/AtomicFile.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace tavixnet_internal {

// Starts the library if it is not started, keeping the configuration in force
// (defaults until a caller sets one). Returns the start's outcome.
TavixNetResult EnsureStarted();

// Whether a process-wide progress callback is set (cheap: no lock, no copy).
bool AnyTransferCallbacks();

// Runs at TavixNet_Shutdown before the backend stops, the last added first:
// how a part above the core (the transfer worker) takes part in the stop
// without the core calling up into it.
void AddShutdownHook(std::function<void()> hook);

// Stops the asynchronous transfer worker after it has answered every request.
void StopAsyncWorker();

// True when the text holds CR, LF or NUL, which would split a header line.
bool HasLineBreakOrNul(std::string_view text);

// Refuses (InvalidArgument) header names and values of the request and of its
// options, a bearer or raw authorization token and a custom method that hold
// CR, LF or NUL. Success otherwise.
// Also refuses a streamed body unless the caller `takesBodySource`.
TavixNetResult CheckHeaderSafety(const TavixNetHttpRequest& request, bool takesBodySource = false);

// Where one transfer's body goes, its receive limit and copies of the request's
// callbacks. Owned by the caller of ConfigureEasyHandle and kept alive until the
// transfer has ended; it owns neither `body` nor `file`.
struct WriteSink {
    TavixNetBytes* body = nullptr; // received chunks are appended here when set
    TavixCanvas::AtomicFileWriter* file = nullptr; // received chunks are written here when set
    TavixNetDataCallback onData; // when set, chunks go here and nowhere else
    TavixNetProgressCallback onDownloadProgress;
    TavixNetProgressCallback onUploadProgress;
    std::int64_t maxReceiveSize = 0; // 0 or less: no limit
    std::int64_t received = 0; // body bytes accepted so far
    bool limitExceeded = false; // a chunk would have passed maxReceiveSize
    // The response whose headers the transfer fills; its Content-Length sizes
    // `body` before the first chunk is collected.
    TavixNetResponse* response = nullptr;
    // The backend decodes a compressed reply (the configuration's
    // enableCompression): its Content-Length then counts the compressed bytes.
    bool decodesBody = false;
    // A 303 after a method other than GET, HEAD and POST: the backend would
    // repeat that method, so the transfer stops at the 303's headers and the
    // caller goes on with a GET (NextAfterSeeOther).
    bool stopAtSeeOther = false; // set up for such a request
    bool stoppedAtSeeOther = false;
    int lastStatus = 0; // of the status line the header receiver saw last

    // The request body's size and the bounds of a transfer that keeps moving
    // (the request's stallTimeoutMs and replyTimeoutMs; 0: none).
    std::int64_t bodySize = 0;
    std::int32_t stallMs = 0;
    std::int32_t replyWaitMs = 0;
    // What the progress receiver saw last, for those bounds.
    bool moving = false; // a first progress call came
    std::int64_t lastUp = 0;
    std::int64_t lastDown = 0;
    std::chrono::steady_clock::time_point lastMoved{};
    bool whollySent = false;
    std::chrono::steady_clock::time_point sentAt{};
    bool replyBegun = false;
    // The transfer's handle, and the socket of the connection it uses (new or
    // reused, found by TransferSocket for the local port noted beside it),
    // whose send queue tells bytes still on their way.
    CURL* easy = nullptr;
    curl_socket_t socket = CURL_SOCKET_BAD;
    long socketPort = 0;
    int lastQueued = -1;
    // The request body the backend reads (SetRequestBody): bytes in memory
    // or a streamed source, `bodyLength` in all, handed over up to `bodyOffset`.
    const std::uint8_t* bodyBytes = nullptr;
    const TavixNetBodySource* bodySource = nullptr;
    std::int64_t bodyLength = 0;
    std::int64_t bodyOffset = 0;
    bool bodyReadFailed = false; // the streamed source failed or ran dry
    // Each request the backend writes (the first, a redirect's, a repeat on a
    // new connection) is a hop, seen by the debug receiver: its head went out
    // (asking for a 100 Continue, over a multiplexed connection, with a body
    // of `hopBodySize`), its body bytes written, a final status since.
    bool repeatable = true; // a request without a body whose method may be sent twice
    bool headOut = false;
    bool asksContinue = false;
    bool multiplexed = false;
    bool finalStatusSinceHead = false;
    std::int64_t hopBodySize = 0;
    std::int64_t hopBodyOut = 0;
    std::int64_t mostBodyOut = 0; // of every hop: what of the caller's body went out
    std::int64_t callerBodySize = -1; // the caller's body once a follow-up replaced it
    bool resendRefused = false; // the backend would have sent the request again
    enum class Bound { None, Stall, Reply };
    Bound boundHit = Bound::None; // the bound that ended the transfer
    char curlError[CURL_ERROR_SIZE] = {}; // the backend's own words on a failure
};

// The connection sockets of the library's transfers: every easy handle opens
// and closes them through these (ConfigureEasyHandle sets them; the transfer
// worker's own callbacks call them), so TransferSocket knows them all.
// Sockets are not inherited by programs the process starts.
curl_socket_t OpenConnectionSocket(curl_sockaddr* address);
int CloseConnectionSocket(curl_socket_t socket);

// The socket of the connection a running transfer uses, whether the transfer
// made it or reuses it (libcurl names a socket only when it makes one):
// the one of those above that joins the transfer's local and peer addresses.
// CURL_SOCKET_BAD before the transfer is connected.
curl_socket_t TransferSocket(CURL* easy);

// Opens the local file of a download (HTTP and FTP alike): a temporary file
// beside the target that Commit renames over it, keeping a replaced file's
// permission bits; an existing device node or named pipe is written in place;
// a writable file in a folder that is not writable is written in place through
// a spool, so a failed transfer still leaves it untouched. False when the target
// cannot be written (a folder, a missing folder, no permission).
bool OpenDownloadFile(const std::string& localPath, TavixCanvas::AtomicFileWriter& writer);

// Ends a download's local file: on success commits it (false when that fails),
// otherwise drops what was written and returns false.
bool FinishDownloadFile(TavixCanvas::AtomicFileWriter& writer, bool transferOk);

// The CA bundle for TLS when the configuration names none: one named by
// CURL_CA_BUNDLE or SSL_CERT_FILE, else empty when the backend has a built-in
// bundle, else the first readable system bundle. Found once per process.
const std::string& DiscoverCaTrust();

// Applies the request and the configuration snapshot to a fresh easy handle:
// method, headers, authentication, redirects, time-outs, TLS, proxy, encodings,
// HTTP version, client certificate, the http/https restriction and the body,
// header and progress receivers. Fills the sink's limit and callback copies.
// Returns the header list (may be null), which the caller frees with
// curl_slist_free_all after the transfer. Never fails on its own account.
curl_slist* ConfigureEasyHandle(CURL* easy, const TavixNetHttpRequest& request, const TavixNetConfig& config,
                                WriteSink* sink, TavixNetResponse* response);

// Sets the request's body (`bytes`, or its streamed source when it has one)
// for the backend to read through the sink, which must outlive the transfer
// as the bytes must; nothing for a request without a body.
void SetRequestBody(CURL* easy, const TavixNetHttpRequest& request, const TavixNetBytes* bytes, WriteSink& sink);

// Whether the backend may send the body from its start again: after an answer
// (a 307 or 308, an authentication round) or when none of it went out. A
// repeat of a request whose body went out with no answer (the backend's retry
// on a new connection when a reused one closed) is refused and noted.
bool MaySendBodyAgain(WriteSink& sink);

// The request body's size of a request as ConfigureEasyHandle sends it: the
// streamed source's size or the body's.
std::int64_t RequestBodySize(const TavixNetHttpRequest& request);

// The whole-transfer limit (grown by the request's timeoutPerMiBMs for a body
// of `bodySize` bytes) and the stall and reply bounds, set on the handle and
// the sink. ConfigureEasyHandle calls it with RequestBodySize; a caller that
// sets a body of its own afterwards calls it again with that body's size.
void SetTransferBounds(CURL* easy, const TavixNetHttpOptions& options, const TavixNetConfig& config,
                       std::int64_t bodySize, WriteSink* sink);

// After a transfer that stopped at a 303 (sink.stoppedAtSeeOther): `next` is
// the GET without a body that RFC 9110 asks for, to the Location resolved
// against the 303's URL, with the redirects left; to another origin it
// carries no credentials, Authorization or Cookie header. A failure (no
// usable Location, redirect limit reached) is the request's outcome.
TavixNetResult NextAfterSeeOther(CURL* easy, const TavixNetHttpRequest& request, const TavixNetConfig& config,
                                 const TavixNetResponse& response, TavixNetHttpRequest& next);

// Clears what one transfer left in a sink and a response before the next one
// of the same request runs with them.
void ResetForFollowUp(WriteSink& sink, TavixNetResponse& response);

// Reads status, effective URL, content type and length, total time and how much
// of the request body was sent into the response and maps the outcome to a
// result whose context is `url` (empty after a receive-limit stop): a transfer
// the sink's receive limit or one of its bounds ended says so. Frees nothing.
TavixNetResult FinalizeFromEasy(CURL* easy, CURLcode code, const std::string& url, TavixNetResponse& response,
                                const WriteSink& sink);

// "the server's reply is larger than <limit>" (the limit in MiB, KiB or bytes).
std::string ReplyTooLargeText(std::int64_t limit);

// Backend result code (and HTTP status for CURLE_OK) to the library's code.
TavixNetResultCode MapCurlError(CURLcode code, long httpStatus);

// The failure of a transfer the backend ended with `code` (not CURLE_OK): the
// mapped code and the backend's text, or "Cancelled" for a transfer stopped by
// the thread's cancel flag, as an asynchronous cancel says.
TavixNetResult CurlFailure(CURLcode code, long httpStatus = 0);

// Live figures of a transfer; callable while it runs.
TavixNetTransferStats ReadTransferStats(CURL* easy);

// Body receiver; `userdata` is the WriteSink.
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* userdata);

// Progress receiver; `userdata` is the WriteSink (may be null). Calls the sink's
// and the process-wide progress callbacks. Returns non-zero (the transfer
// stops) when the thread's cancel flag is set or a bound of the sink is passed
// (noted in the sink).
int ProgressCallback(void* userdata, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                     curl_off_t uploadNow);

// Whether a transfer whose request has not gone out yet (a connection or a
// handshake that hangs) passed its stall bound (then noted in the sink): for
// a loop that serves a transfer only when its sockets or timers call, where
// such a transfer gets no progress calls. Starts the clock at the first call.
bool StalledBeforeRequest(WriteSink& sink);

// Header receiver; `userdata` is the TavixNetResponse.
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* userdata);

} // namespace tavixnet_internal

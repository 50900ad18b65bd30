// Per-transfer set-up of an easy handle, its receivers, the completion step
// that turns a finished transfer into a response and a result, and the
// connection sockets the transfers open.
#include "core/CurlHandles.h"
#include "core/Internal.h"
#include "TavixCanvas/LargePages.h"
#include "TavixCanvas/StringUtil.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

using tavixnet_internal::CurlUrlPart;
using tavixnet_internal::CurlUrlPtr;

// Candidate CA bundle files, tried in this order when no environment variable
// names one and the backend has no built-in bundle.
constexpr const char* kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/ssl/cert.pem",
    "/usr/local/share/certs/ca-root-nss.crt",
};

bool FileOpensForReading(const char* path)
{
    if (path == nullptr || *path == '\0')
        return false;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

std::string FindCaTrust()
{
    for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(var);
        if (FileOpensForReading(value))
            return value;
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_ELEVENTH);
    if (info != nullptr && FileOpensForReading(info->cainfo))
        return {}; // the backend's built-in default applies
    for (const char* path : kBundles) {
        if (FileOpensForReading(path))
            return path;
    }
    return {};
}

// Client certificate and key handed to the backend, which copies the bytes.
thread_local curl_blob t_certBlob;
thread_local curl_blob t_keyBlob;

const char* MethodVerb(std::int32_t method, const std::string& customMethod)
{
    switch (method) {
    case TavixNetHttpMethod::Post: return "POST";
    case TavixNetHttpMethod::Put: return "PUT";
    case TavixNetHttpMethod::Delete: return "DELETE";
    case TavixNetHttpMethod::Patch: return "PATCH";
    case TavixNetHttpMethod::Options: return "OPTIONS";
    case TavixNetHttpMethod::Connect: return "CONNECT";
    case TavixNetHttpMethod::Trace: return "TRACE";
    case TavixNetHttpMethod::Custom: return customMethod.c_str();
    default: return "GET";
    }
}

// `emptyPost`: a POST without a body, which goes out with no content type
// unless the caller gives one (the backend would add a form type).
curl_slist* BuildHeaderList(const TavixNetHttpRequest& request, const TavixNetConfig& config, bool emptyPost)
{
    TavixNetHttpHeaders merged = request.headers;
    for (const auto& [name, value] : request.options.headers.Entries())
        merged.Set(name, value);
    if (emptyPost && !merged.Has("Content-Type"))
        merged.Set("Content-Type", "");
    if (!merged.Has("User-Agent") && !config.userAgent.empty())
        merged.Set("User-Agent", config.userAgent);
    const std::int32_t auth = request.options.authType;
    const std::string& token = request.options.credentials.token;
    if (auth == TavixNetAuthType::Bearer && !token.empty())
        merged.Set("Authorization", "Bearer " + token);
    else if (auth == TavixNetAuthType::RawAuthorization && !token.empty())
        merged.Set("Authorization", token);

    curl_slist* list = nullptr;
    std::string line;
    for (const auto& [name, value] : merged.Entries()) {
        line.assign(name).append(": ").append(value);
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr)
            break; // out of memory: send what was built
        list = grown;
    }
    return list;
}

std::string ProxyUrl(const TavixNetProxyConfig& proxy)
{
    std::string url;
    switch (proxy.type) {
    case TavixNetProxyType::Http: url = "http://"; break;
    case TavixNetProxyType::Https: url = "https://"; break;
    case TavixNetProxyType::Socks4: url = "socks4://"; break;
    case TavixNetProxyType::Socks5: url = "socks5://"; break;
    default: break;
    }
    url += proxy.host;
    if (proxy.port > 0) {
        url += ':';
        url += std::to_string(proxy.port);
    }
    return url;
}

// The body's room, taken once from the answer's Content-Length (within the
// receive limit and a sane cap) rather than grown chunk by chunk. A length
// that cannot be had is only a hint lost.
void ReserveForContentLength(tavixnet_internal::WriteSink& sink)
{
    static constexpr std::int64_t kMaxReserve = std::int64_t{1} << 30;
    if (sink.response == nullptr)
        return;
    const std::string text = sink.response->headers.Get("Content-Length");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
        return;
    std::int64_t length = std::stoll(text);
    if (sink.maxReceiveSize > 0)
        length = std::min(length, sink.maxReceiveSize);
    if (length <= 0 || length > kMaxReserve)
        return;
    try {
        sink.body->reserve(sink.body->size() + static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return;
    }
    TavixCanvas::AdviseLargePages(sink.body->data() + sink.body->size(), sink.body->capacity() - sink.body->size());
}

// Header receiver of a transfer with a sink: fills the response and notes a
// final status line, the answer to the hop whose head went out last.
std::size_t SinkHeader(char* data, std::size_t size, std::size_t count, void* userdata)
{
    auto* sink = static_cast<tavixnet_internal::WriteSink*>(userdata);
    const std::size_t n = tavixnet_internal::HeaderCallback(data, size, count, sink->response);
    if (std::string_view(data, size * count).starts_with("HTTP/") &&
        (sink->response == nullptr || sink->response->statusCode >= 200))
        sink->finalStatusSinceHead = true;
    return n;
}

// Header receiver of a request that must not be repeated after a 303: notes
// each status and stops the transfer at the end of a 303's head.
std::size_t SeeOtherAwareHeader(char* data, std::size_t size, std::size_t count, void* userdata)
{
    auto* sink = static_cast<tavixnet_internal::WriteSink*>(userdata);
    const std::size_t n = SinkHeader(data, size, count, sink);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const std::size_t blank = line.find(' ');
        sink->lastStatus = blank != std::string_view::npos && line.size() >= blank + 4
            ? std::atoi(std::string(line.substr(blank + 1, 3)).c_str())
            : 0;
    } else if ((line == "\r\n" || line == "\n") && sink->lastStatus == 303 && sink->response->headers.Has("Location")) {
        sink->stoppedAtSeeOther = true;
        return 0;
    }
    return n;
}

// Scheme, host and port of a URL, lower-cased; empty when it does not parse.
std::string OriginOf(const std::string& url)
{
    CurlUrlPtr u(curl_url());
    if (u == nullptr || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    std::string scheme;
    std::string host;
    std::string port;
    if (!CurlUrlPart(u.get(), CURLUPART_SCHEME, scheme) || !CurlUrlPart(u.get(), CURLUPART_HOST, host))
        return {};
    CurlUrlPart(u.get(), CURLUPART_PORT, port, CURLU_DEFAULT_PORT);
    return TavixCanvas::AsciiLower(scheme + "://" + host + ":" + port);
}

} // namespace

namespace tavixnet_internal {

TavixNetResult NextAfterSeeOther(CURL* easy, const TavixNetHttpRequest& request, const TavixNetConfig& config,
                                 const TavixNetResponse& response, TavixNetHttpRequest& next)
{
    auto failure = [&](CURLcode code) {
        TavixNetResult r = CurlFailure(code);
        r.context = request.url;
        return r;
    };
    const char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    long hops = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &hops);
    const long limit = request.options.maxRedirects > 0 ? request.options.maxRedirects : config.maxRedirects;
    if (limit >= 0 && hops + 1 > limit)
        return failure(CURLE_TOO_MANY_REDIRECTS);

    // The Location resolved against the URL that answered 303.
    const std::string from = effective != nullptr ? effective : request.url;
    std::string target;
    CurlUrlPtr u(curl_url());
    if (u != nullptr && curl_url_set(u.get(), CURLUPART_URL, from.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u.get(), CURLUPART_URL, response.headers.Get("Location").c_str(), 0) == CURLUE_OK)
        CurlUrlPart(u.get(), CURLUPART_URL, target);
    if (target.empty())
        return failure(CURLE_URL_MALFORMAT);

    next = request;
    next.url = target;
    next.method = TavixNetHttpMethod::Get;
    next.body.clear();
    next.options.maxRedirects = limit >= 0 ? std::max<long>(limit - hops - 1, 0) : limit;
    if (next.options.maxRedirects == 0)
        next.options.followRedirects = false;
    if (OriginOf(target) != OriginOf(from)) {
        // As the backend does on its own redirects: no credentials elsewhere.
        for (TavixNetHttpHeaders* headers : {&next.headers, &next.options.headers}) {
            headers->Remove("Authorization");
            headers->Remove("Cookie");
        }
        next.options.authType = TavixNetAuthType::None;
        next.options.credentials = {};
    }
    return TavixNetResult::Success();
}

void ResetForFollowUp(WriteSink& sink, TavixNetResponse& response)
{
    // The follow-up sends no body: what is told stays the caller's request's.
    if (sink.callerBodySize < 0)
        sink.callerBodySize = sink.bodySize;
    sink.bodyBytes = nullptr;
    sink.bodySource = nullptr;
    sink.bodyLength = 0;
    sink.bodyOffset = 0;
    sink.repeatable = true;
    sink.headOut = false;
    sink.hopBodyOut = 0;
    sink.hopBodySize = 0;
    sink.received = 0;
    sink.limitExceeded = false;
    sink.stoppedAtSeeOther = false;
    sink.lastStatus = 0;
    sink.moving = false;
    sink.whollySent = false;
    sink.replyBegun = false;
    sink.socket = CURL_SOCKET_BAD;
    sink.socketPort = 0;
    sink.lastQueued = -1;
    sink.boundHit = WriteSink::Bound::None;
    if (sink.body != nullptr)
        sink.body->clear();
    response.headers.Clear();
    response.statusCode = 0;
    response.statusText.clear();
}

namespace {
// The calling thread's cancel flag (TavixNet_SetThreadCancelFlag).
thread_local const std::atomic<bool>* t_cancelFlag = nullptr;

// libcurl's wait for a 100 Continue before it sends a body anyway (its own
// default, set on the handle: the stall bound leaves that wait out).
constexpr long kContinueWaitMs = 1000;

// The library's connection sockets, opened and closed where TransferSocket
// sees them.
curl_socket_t OpenTrackedSocket(void*, curlsocktype, curl_sockaddr* address)
{
    return OpenConnectionSocket(address);
}
int CloseTrackedSocket(void*, curl_socket_t socket)
{
    return CloseConnectionSocket(socket);
}

// Bytes the kernel still holds to send on the transfer's connection (sent but
// not yet taken by the peer); -1 when it cannot say, kNotConnected before the
// transfer has a connection.
constexpr int kNotConnected = -2;
int QueuedToSend(WriteSink& sink)
{
    long port = 0;
    if (sink.easy == nullptr || curl_easy_getinfo(sink.easy, CURLINFO_LOCAL_PORT, &port) != CURLE_OK || port <= 0)
        return kNotConnected;
    int queued = 0;
    if (port != sink.socketPort || sink.socket == CURL_SOCKET_BAD || ::ioctl(sink.socket, SIOCOUTQ, &queued) != 0) {
        // A new or reused connection (or a redirect's): find its socket.
        sink.socket = TransferSocket(sink.easy);
        sink.socketPort = sink.socket == CURL_SOCKET_BAD ? 0 : port;
        if (sink.socket == CURL_SOCKET_BAD || ::ioctl(sink.socket, SIOCOUTQ, &queued) != 0)
            return -1;
    }
    return queued;
}

// Notes what moved in one progress call: bytes handed over or received, the
// kernel's send queue, the whole request out, the reply begun.
void NoteMovement(WriteSink& sink, curl_off_t up, curl_off_t down, std::chrono::steady_clock::time_point now)
{
    if (!sink.moving) {
        sink.moving = true;
        sink.lastMoved = now;
    }
    // Bytes the backend handed over may still wait in the kernel's send
    // buffer (megabytes on a fast link's socket): their leaving is progress
    // too, and the request is wholly sent once none wait. A multiplexed
    // connection's queue holds other transfers' bytes: not this one's measure.
    const int queued = sink.multiplexed ? 0 : QueuedToSend(sink);
    if (up != sink.lastUp || down != sink.lastDown || queued != sink.lastQueued) {
        sink.lastUp = up;
        sink.lastDown = down;
        sink.lastQueued = queued;
        sink.lastMoved = now;
    }
    // Wholly sent: the hop's head written, then its whole body, none of it
    // waiting to leave.
    if (!sink.whollySent && sink.headOut && std::max<std::int64_t>(up, sink.hopBodyOut) >= sink.hopBodySize &&
        queued <= 0 && queued != kNotConnected) {
        sink.whollySent = true;
        sink.sentAt = now;
    }
    // The reply begins with its final status line (or its first body bytes).
    if (!sink.replyBegun && sink.headOut && (down > 0 || sink.finalStatusSinceHead)) {
        sink.replyBegun = true;
        sink.lastMoved = now;
    }
}

// Checks the sink's stall and reply bounds against the figures of one progress
// call; true (and the bound noted) when one is passed.
bool PassesBound(WriteSink& sink, curl_off_t up, curl_off_t down)
{
    if (sink.stallMs <= 0 && sink.replyWaitMs <= 0)
        return false;
    const auto now = std::chrono::steady_clock::now();
    NoteMovement(sink, up, down, now);
    if (sink.whollySent && !sink.replyBegun && sink.replyWaitMs > 0) {
        if (now - sink.sentAt < std::chrono::milliseconds(sink.replyWaitMs))
            return false;
        sink.boundHit = WriteSink::Bound::Reply;
        return true;
    }
    // After a body, the peer may still be reading what its side took in,
    // which nothing here shows: no stall until the reply begins (the
    // whole-transfer limit bounds that wait).
    if (sink.stallMs <= 0 || (sink.whollySent && !sink.replyBegun && sink.hopBodySize > 0))
        return false;
    // A head asking for a 100 Continue out (none of it left waiting), nothing
    // of the body yet and no answer: the backend waits for the Continue (at
    // most kContinueWaitMs, however late it comes to end that wait), which is
    // no stall. Any other wait before the body (a connection, a handshake) is.
    if (sink.headOut && sink.asksContinue && up == 0 && sink.hopBodyOut == 0 && !sink.replyBegun &&
        sink.lastQueued == 0)
        return false;
    if (now - sink.lastMoved < std::chrono::milliseconds(sink.stallMs))
        return false;
    sink.boundHit = WriteSink::Bound::Stall;
    return true;
}

// "N s", or "N ms" for a time that is no whole number of seconds.
std::string DurationText(std::int32_t ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Whether the reply's Content-Length is above the sink's limit, which counts
// the body as delivered: a body the backend decodes is counted as it arrives
// instead, its Content-Length being the compressed size.
bool ClaimsMoreThanLimit(const WriteSink& sink)
{
    const TavixNetResponse* response = sink.response;
    if (response == nullptr)
        return false;
    if (sink.decodesBody) {
        const std::string coding = TavixCanvas::AsciiLower(response->headers.Get("Content-Encoding"));
        if (!coding.empty() && coding != "identity")
            return false;
    }
    const std::int64_t limit = sink.maxReceiveSize;
    const std::string text = response->headers.Get("Content-Length");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return text.size() > 18 || std::stoll(text) > limit;
}
} // namespace

int ProgressCallback(void* userdata, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                     curl_off_t uploadNow)
{
    // Non-zero aborts the transfer: it ends with Cancelled, or as a bound
    // noted in the sink says.
    if (t_cancelFlag != nullptr && t_cancelFlag->load())
        return 1;
    auto* sink = static_cast<WriteSink*>(userdata);
    if (sink != nullptr && PassesBound(*sink, uploadNow, downloadNow))
        return 1;
    if (sink != nullptr) {
        if (sink->onDownloadProgress && downloadNow > 0)
            sink->onDownloadProgress(downloadNow, downloadTotal);
        if (sink->onUploadProgress && uploadNow > 0)
            sink->onUploadProgress(uploadNow, uploadTotal);
    }
    if (!AnyTransferCallbacks())
        return 0;
    const TavixNetTransferCallbacks global = TavixNet_GetTransferCallbacks();
    if (global.onDownloadProgress && downloadNow > 0)
        global.onDownloadProgress(downloadNow, downloadTotal);
    if (global.onUploadProgress && uploadNow > 0)
        global.onUploadProgress(uploadNow, uploadTotal);
    if (global.onProgress)
        global.onProgress(downloadNow + uploadNow, downloadTotal + uploadTotal, 0);
    return 0;
}

bool StalledBeforeRequest(WriteSink& sink)
{
    if (sink.stallMs <= 0 || sink.headOut || sink.boundHit != WriteSink::Bound::None)
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (!sink.moving) {
        sink.moving = true;
        sink.lastMoved = now;
    }
    if (now - sink.lastMoved < std::chrono::milliseconds(sink.stallMs))
        return false;
    sink.boundHit = WriteSink::Bound::Stall;
    return true;
}

// Runs once per process; later changes to the environment are not seen.
const std::string& DiscoverCaTrust()
{
    static const std::string trust = FindCaTrust();
    return trust;
}

namespace {

// Methods a request without a body may be sent twice with (RFC 9110 9.2.2).
bool IsRepeatable(std::int32_t method)
{
    switch (method) {
    case TavixNetHttpMethod::Get:
    case TavixNetHttpMethod::Head:
    case TavixNetHttpMethod::Put:
    case TavixNetHttpMethod::Delete:
    case TavixNetHttpMethod::Options:
    case TavixNetHttpMethod::Trace: return true;
    default: return false;
    }
}

// The body size a request head announces; 0 when it announces none.
std::int64_t AnnouncedLength(std::string_view lowerHead)
{
    const std::size_t at = lowerHead.find("\r\ncontent-length:");
    if (at == std::string_view::npos)
        return 0;
    std::size_t i = at + 17;
    while (i < lowerHead.size() && lowerHead[i] == ' ')
        ++i;
    std::int64_t length = 0;
    for (int digits = 0; i < lowerHead.size() && lowerHead[i] >= '0' && lowerHead[i] <= '9' && digits < 18;
         ++i, ++digits)
        length = length * 10 + (lowerHead[i] - '0');
    return length;
}

// A request head went out: a new hop begins.
void NoteHead(WriteSink& sink, std::string_view head)
{
    const std::string lower = TavixCanvas::AsciiLower(std::string(head));
    const std::string_view text(lower);
    const std::string_view requestLine = text.substr(0, text.find("\r\n"));
    sink.multiplexed = requestLine.ends_with(" http/2") || requestLine.ends_with(" http/3");
    sink.asksContinue = text.find("\r\nexpect: 100-continue") != std::string_view::npos;
    sink.hopBodySize = AnnouncedLength(text);
    sink.headOut = true;
    sink.finalStatusSinceHead = false;
    sink.hopBodyOut = 0;
    sink.whollySent = false;
    sink.replyBegun = false;
}

// What the backend writes: request heads and body bytes (other kinds: none).
int WrittenReceiver(CURL*, curl_infotype type, char* data, std::size_t size, void* userdata)
{
    auto* sink = static_cast<WriteSink*>(userdata);
    if (type == CURLINFO_HEADER_OUT) {
        NoteHead(*sink, std::string_view(data, size));
    } else if (type == CURLINFO_DATA_OUT) {
        sink->hopBodyOut += static_cast<std::int64_t>(size);
        sink->mostBodyOut = std::max(sink->mostBodyOut, sink->hopBodyOut);
    }
    return 0;
}

// Before each request the backend writes: after a hop whose head went out
// without an answer, the backend is repeating it on a new connection. That
// is refused for a request whose body went out (or would go on from where
// it was), and for one without a body whose method may not be sent twice.
int BeforeEachRequest(void* userdata, char*, char*, int, int)
{
    auto* sink = static_cast<WriteSink*>(userdata);
    if (!sink->headOut || sink->finalStatusSinceHead)
        return CURL_PREREQFUNC_OK;
    const bool refused = sink->hopBodyOut > 0 || sink->bodyOffset > 0 || (sink->bodyLength == 0 && !sink->repeatable);
    if (!refused)
        return CURL_PREREQFUNC_OK;
    sink->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
}

// Hands the body to the backend: never more than its length, and a streamed
// source that fails or runs dry aborts the transfer.
std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* userdata)
{
    auto* sink = static_cast<WriteSink*>(userdata);
    const std::int64_t left = sink->bodyLength - sink->bodyOffset;
    if (left <= 0)
        return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, size * count));
    if (sink->bodySource == nullptr) {
        std::memcpy(buffer, sink->bodyBytes + sink->bodyOffset, want);
        sink->bodyOffset += static_cast<std::int64_t>(want);
        return want;
    }
    std::int64_t got = 0;
    try {
        got = sink->bodySource->read(sink->bodyOffset, reinterpret_cast<std::uint8_t*>(buffer), want);
    } catch (...) {
        got = 0;
    }
    if (got <= 0 || static_cast<std::size_t>(got) > want) {
        sink->bodyReadFailed = true;
        return CURL_READFUNC_ABORT;
    }
    sink->bodyOffset += got;
    return static_cast<std::size_t>(got);
}

int SeekBody(void* userdata, curl_off_t offset, int origin)
{
    auto* sink = static_cast<WriteSink*>(userdata);
    if (origin != SEEK_SET || offset < 0 || offset > sink->bodyLength)
        return CURL_SEEKFUNC_CANTSEEK;
    if (!MaySendBodyAgain(*sink))
        return CURL_SEEKFUNC_FAIL;
    sink->bodyOffset = offset;
    return CURL_SEEKFUNC_OK;
}

// The verb, and an empty body for a POST until the body step sets one. True
// for a POST without a body (its header list then says so).
bool SetMethod(CURL* easy, const TavixNetHttpRequest& request)
{
    // A POST is the backend's own, so redirects follow RFC 9110: 301, 302 and
    // 303 continue with a GET without a body, 307 and 308 repeat the POST with
    // its body. The body step replaces the empty body set here. Other methods
    // keep their verb and their body on every redirect.
    bool emptyPost = false;
    if (request.method == TavixNetHttpMethod::Get) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == TavixNetHttpMethod::Head) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == TavixNetHttpMethod::Post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        emptyPost = request.body.empty() && !request.bodySource.read;
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, MethodVerb(request.method, request.customMethod));
        curl_easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    }
    return emptyPost;
}

void SetAuthentication(CURL* easy, const TavixNetHttpOptions& options)
{
    long authMask = 0;
    switch (options.authType) {
    case TavixNetAuthType::Basic: authMask = CURLAUTH_BASIC; break;
    case TavixNetAuthType::Digest: authMask = CURLAUTH_DIGEST; break;
    case TavixNetAuthType::Ntlm: authMask = CURLAUTH_NTLM; break;
    case TavixNetAuthType::Negotiate: authMask = CURLAUTH_NEGOTIATE; break;
    default: break;
    }
    if (authMask != 0) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, authMask);
        curl_easy_setopt(easy, CURLOPT_USERNAME, options.credentials.username.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, options.credentials.password.c_str());
    }
}

// Redirects and the connection time-out, the request's own before the
// configuration's (the other limits: SetTransferBounds).
// True when the backend follows redirects.
bool SetRedirectsAndTimeouts(CURL* easy, const TavixNetHttpOptions& options, const TavixNetConfig& config)
{
    const bool follow = options.followRedirects && config.followRedirects;
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS,
                     static_cast<long>(options.maxRedirects > 0 ? options.maxRedirects : config.maxRedirects));
    curl_easy_setopt(
        easy, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(options.connectTimeoutMs > 0 ? options.connectTimeoutMs : config.connectTimeoutMs));
    return follow;
}

// Peer checks, the lowest TLS version and the CA trust.
void SetTlsTrust(CURL* easy, const TavixNetHttpOptions& options, const TavixNetConfig& config)
{
    const bool verify = options.verifyTls && config.verifyPeer && !options.insecure;
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify ? (config.verifyHost ? 2L : 0L) : 0L);

    long sslVersion = CURL_SSLVERSION_DEFAULT;
    if (config.minTlsVersion >= 1 && config.minTlsVersion <= 4)
        sslVersion = static_cast<long>(config.minTlsVersion) + 3;
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, sslVersion);

    if (!config.caBundlePath.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, config.caBundlePath.c_str());
    } else {
        const std::string& trust = DiscoverCaTrust();
        if (!trust.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, trust.c_str());
    }
}

// The request's proxy, else the configuration's.
void SetProxy(CURL* easy, const TavixNetHttpOptions& options, const TavixNetConfig& config)
{
    const TavixNetProxyConfig* proxy = nullptr;
    if (options.proxy.type != TavixNetProxyType::None)
        proxy = &options.proxy;
    else if (config.proxy.type != TavixNetProxyType::None)
        proxy = &config.proxy;
    if (proxy == nullptr || proxy->host.empty())
        return;
    curl_easy_setopt(easy, CURLOPT_PROXY, ProxyUrl(*proxy).c_str());
    if (!proxy->credentials.username.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy->credentials.username.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy->credentials.password.c_str());
    }
    if (!proxy->bypassList.empty()) {
        std::string joined;
        for (const std::string& host : proxy->bypassList) {
            if (!joined.empty())
                joined += ',';
            joined += host;
        }
        curl_easy_setopt(easy, CURLOPT_NOPROXY, joined.c_str());
    }
}

// Compression and the HTTP version.
void SetHttpVersion(CURL* easy, const TavixNetConfig& config)
{
    if (config.enableCompression)
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

    if (config.enableHttp3)
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                         config.http3Only ? static_cast<long>(CURL_HTTP_VERSION_3ONLY)
                                          : static_cast<long>(CURL_HTTP_VERSION_3));
    else if (config.enableHttp2)
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    else
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
}

void SetClientCertificate(CURL* easy, const TavixNetHttpOptions& options)
{
    if (!options.clientCertPem.empty()) {
        t_certBlob.data = const_cast<std::uint8_t*>(options.clientCertPem.data());
        t_certBlob.len = options.clientCertPem.size();
        t_certBlob.flags = CURL_BLOB_COPY;
        curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &t_certBlob);
        curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    }
    if (!options.clientKeyPem.empty()) {
        t_keyBlob.data = const_cast<std::uint8_t*>(options.clientKeyPem.data());
        t_keyBlob.len = options.clientKeyPem.size();
        t_keyBlob.flags = CURL_BLOB_COPY;
        curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &t_keyBlob);
        curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
    }
    if (!options.clientKeyPassword.empty())
        curl_easy_setopt(easy, CURLOPT_KEYPASSWD, options.clientKeyPassword.c_str());
}

// Where the body, the headers and the progress go: the sink (with the
// request's limit and callbacks) and the response.
void ConnectSink(CURL* easy, const TavixNetHttpRequest& request, const TavixNetConfig& config, bool follow,
                 WriteSink* sink, TavixNetResponse* response)
{
    const TavixNetHttpOptions& options = request.options;
    if (sink != nullptr) {
        sink->maxReceiveSize = options.maxReceiveSize > 0 ? options.maxReceiveSize : config.maxReceiveSize;
        if (request.onData)
            sink->onData = request.onData;
        if (request.onDownloadProgress)
            sink->onDownloadProgress = request.onDownloadProgress;
        if (request.onUploadProgress)
            sink->onUploadProgress = request.onUploadProgress;
        sink->response = response;
        sink->decodesBody = config.enableCompression;
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, sink);
    if (sink != nullptr)
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, sink->curlError);
    const bool customMethod = request.method != TavixNetHttpMethod::Get && request.method != TavixNetHttpMethod::Head &&
        request.method != TavixNetHttpMethod::Post;
    if (sink != nullptr && follow && customMethod && response != nullptr) {
        sink->stopAtSeeOther = true;
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &SeeOtherAwareHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, sink);
    } else if (sink != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &SinkHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, sink);
    } else {
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HeaderCallback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, response);
    }
    if (sink != nullptr) {
        sink->repeatable = IsRepeatable(request.method);
        // The backend tells what it writes only to a debug receiver.
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &WrittenReceiver);
        curl_easy_setopt(easy, CURLOPT_DEBUGDATA, sink);
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &BeforeEachRequest);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, sink);
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, sink);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenTrackedSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseTrackedSocket);
    if (sink != nullptr)
        sink->easy = easy;
}

} // namespace

curl_slist* ConfigureEasyHandle(CURL* easy, const TavixNetHttpRequest& request, const TavixNetConfig& config,
                                WriteSink* sink, TavixNetResponse* response)
{
    const TavixNetHttpOptions& options = request.options;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Only plain and TLS HTTP, for the request and for every redirect.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    const bool emptyPost = SetMethod(easy, request);
    curl_slist* headers = BuildHeaderList(request, config, emptyPost);
    if (headers != nullptr)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    SetAuthentication(easy, options);
    const bool follow = SetRedirectsAndTimeouts(easy, options, config);
    SetTlsTrust(easy, options, config);
    SetProxy(easy, options, config);
    SetHttpVersion(easy, config);
    SetClientCertificate(easy, options);
    ConnectSink(easy, request, config, follow, sink, response);
    SetTransferBounds(easy, options, config, RequestBodySize(request), sink);
    return headers;
}

bool MaySendBodyAgain(WriteSink& sink)
{
    if (sink.headOut && !sink.finalStatusSinceHead && sink.hopBodyOut > 0) {
        sink.resendRefused = true;
        return false;
    }
    return true;
}

void SetRequestBody(CURL* easy, const TavixNetHttpRequest& request, const TavixNetBytes* bytes, WriteSink& sink)
{
    const bool streamed = static_cast<bool>(request.bodySource.read);
    if (!streamed && (bytes == nullptr || bytes->empty()))
        return;
    sink.bodySource = streamed ? &request.bodySource : nullptr;
    sink.bodyBytes = streamed ? nullptr : bytes->data();
    sink.bodyLength =
        streamed ? std::max<std::int64_t>(request.bodySource.size, 0) : static_cast<std::int64_t>(bytes->size());
    sink.bodyOffset = 0;
    const auto size = static_cast<curl_off_t>(sink.bodyLength);
    // Read through the sink, never handed over whole: only a read and a seek
    // of its own can refuse to send a body twice.
    if (streamed && request.method != TavixNetHttpMethod::Post) {
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, size);
    } else {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
    }
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &SeekBody);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &sink);
}

std::int64_t RequestBodySize(const TavixNetHttpRequest& request)
{
    if (request.bodySource.read)
        return std::max<std::int64_t>(request.bodySource.size, 0);
    return static_cast<std::int64_t>(request.body.size());
}

void SetTransferBounds(CURL* easy, const TavixNetHttpOptions& options, const TavixNetConfig& config,
                       std::int64_t bodySize, WriteSink* sink)
{
    // The whole-transfer limit, grown with the body: an upload that keeps
    // moving is not cut off by a limit made for a small exchange.
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    constexpr std::int64_t kLongestMs = std::int64_t{30} * 24 * 3600 * 1000;
    std::int64_t total = options.timeoutMs > 0 ? options.timeoutMs : config.timeoutMs;
    if (total > 0 && options.timeoutPerMiBMs > 0 && bodySize > 0) {
        const std::int64_t perMiB = options.timeoutPerMiBMs;
        const std::int64_t whole = bodySize / kMiB;
        total += whole > kLongestMs / perMiB ? kLongestMs : whole * perMiB + (bodySize % kMiB) * perMiB / kMiB;
        total = std::min(total, kLongestMs);
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total));

    const std::int32_t stall = std::max(options.stallTimeoutMs, 0);
    const std::int32_t reply = std::max(options.replyTimeoutMs, 0);
    if (sink != nullptr) {
        sink->bodySize = std::max<std::int64_t>(bodySize, 0);
        sink->stallMs = stall;
        sink->replyWaitMs = reply;
    }
    if (stall > 0 || reply > 0) {
        // The backend's own low-speed check, set far beyond any transfer, is
        // what calls the progress receiver (which checks the bounds) at least
        // once a second while nothing moves.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L * 24 * 3600);
        curl_easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, kContinueWaitMs);
    } else {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 0L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 0L);
    }
}

std::string ReplyTooLargeText(std::int64_t limit)
{
    std::string size;
    if (limit % (std::int64_t{1} << 20) == 0)
        size = std::to_string(limit >> 20) + " MiB";
    else if (limit % 1024 == 0)
        size = std::to_string(limit >> 10) + " KiB";
    else
        size = std::to_string(limit) + " bytes";
    return "the server's reply is larger than " + size;
}

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* userdata)
{
    auto* sink = static_cast<WriteSink*>(userdata);
    const std::size_t n = size * count;
    if (sink == nullptr)
        return n;
    if (sink->maxReceiveSize > 0 &&
        (sink->received + static_cast<std::int64_t>(n) > sink->maxReceiveSize ||
         (sink->received == 0 && ClaimsMoreThanLimit(*sink)))) {
        sink->limitExceeded = true;
        return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (sink->onData) {
        sink->onData(TavixNetBytes(bytes, bytes + n));
    } else {
        if (sink->body != nullptr && n > 0) {
            if (sink->received == 0)
                ReserveForContentLength(*sink);
            sink->body->insert(sink->body->end(), bytes, bytes + n);
        }
        if (sink->file != nullptr && !sink->file->Write(data, n))
            return 0;
    }
    sink->received += static_cast<std::int64_t>(n);
    return n;
}

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* userdata)
{
    const std::size_t n = size * count;
    if (n == 0)
        return 0;
    auto* response = static_cast<TavixNetResponse*>(userdata);
    if (response == nullptr)
        return n;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();

    if (line.size() > 4 && line.compare(0, 5, "HTTP/") == 0) {
        // A new status line: nothing of an earlier response may show through.
        response->statusText.clear();
        const std::size_t first = line.find(' ');
        // Read again from the backend when the transfer ends; meanwhile it
        // tells the progress receiver whether the reply has begun.
        response->statusCode = first != std::string::npos ? std::atoi(line.c_str() + first + 1) : 0;
        if (first != std::string::npos) {
            const std::size_t second = line.find(' ', first + 1);
            if (second != std::string::npos)
                response->statusText = line.substr(second + 1);
        }
        response->headers.Clear();
        return n;
    }

    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::size_t start = colon + 1;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        response->headers.Add(line.substr(0, colon), line.substr(start));
    }
    return n;
}

TavixNetResultCode MapCurlError(CURLcode code, long httpStatus)
{
    switch (code) {
    case CURLE_OK: return httpStatus > 399 ? TavixNetResultCode::HttpError : TavixNetResultCode::Ok;
    case CURLE_UNSUPPORTED_PROTOCOL: return TavixNetResultCode::UnsupportedScheme;
    case CURLE_URL_MALFORMAT: return TavixNetResultCode::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return TavixNetResultCode::ResolveFailed;
    case CURLE_COULDNT_CONNECT: return TavixNetResultCode::ConnectFailed;
    case CURLE_OUT_OF_MEMORY: return TavixNetResultCode::OutOfResources;
    case CURLE_OPERATION_TIMEDOUT: return TavixNetResultCode::Timeout;
    case CURLE_SSL_CONNECT_ERROR: return TavixNetResultCode::TlsHandshakeFailed;
    case CURLE_ABORTED_BY_CALLBACK: return TavixNetResultCode::Cancelled;
    case CURLE_SEND_ERROR: return TavixNetResultCode::SendFailed;
    case CURLE_RECV_ERROR: return TavixNetResultCode::ReceiveFailed;
    case CURLE_PEER_FAILED_VERIFICATION: return TavixNetResultCode::CertificateInvalid;
    case CURLE_LOGIN_DENIED: return TavixNetResultCode::AuthenticationFailed;
    default: return TavixNetResultCode::Unknown;
    }
}

TavixNetResult CurlFailure(CURLcode code, long httpStatus)
{
    const char* text = code == CURLE_ABORTED_BY_CALLBACK ? "Cancelled" : curl_easy_strerror(code);
    return TavixNetResult::Error(MapCurlError(code, httpStatus), text);
}

namespace {

constexpr const char* kClosedAfterSending =
    "the connection closed after the request went out, before any answer: it may have been acted on";

// The backend refuses a reply header line over its own bound with its
// out-of-memory code and no text (newer versions: a code of its own), and a
// header block over its bound as a receive error that says so. Once a status
// line came or the request went out, running out of memory is that refusal.
bool ReplyHeaderTooLarge(CURLcode code, long status, const WriteSink& sink)
{
#if LIBCURL_VERSION_NUM >= 0x080600
    if (code == CURLE_TOO_LARGE)
        return true;
#endif
    if (code == CURLE_OUT_OF_MEMORY)
        return status > 0 || sink.whollySent;
    return code == CURLE_RECV_ERROR && std::string_view(sink.curlError).rfind("Too large response headers", 0) == 0;
}

} // namespace

TavixNetResult FinalizeFromEasy(CURL* easy, CURLcode code, const std::string& url, TavixNetResponse& response,
                                const WriteSink& sink)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK && status >= 100 && status < 200) {
        // Only an interim answer (100 Continue) came before the transfer
        // failed: no response, and nothing of that answer shows through.
        status = 0;
        response.statusText.clear();
        response.headers.Clear();
    }
    response.statusCode = static_cast<std::int32_t>(status);

    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
        response.effectiveUrl = effective;

    response.contentType = response.headers.Get("Content-Type");
    const std::string length = response.headers.Get("Content-Length");
    response.contentLength = length.empty() ? -1 : std::strtoll(length.c_str(), nullptr, 10);

    double total = 0;
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &total);
    response.totalSeconds = total;

    // Of the caller's request body, what went to the connection (never more
    // than it), over every hop: a redirect's GET sends none of it.
    curl_off_t uploaded = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    uploaded = std::max<curl_off_t>(uploaded, sink.mostBodyOut);
    // What the stall bound found still in the send queue of the transfer's own
    // connection never reached the peer.
    if (sink.boundHit == WriteSink::Bound::Stall && sink.lastQueued > 0 && !sink.multiplexed)
        uploaded -= sink.lastQueued;
    response.requestBodySize = sink.callerBodySize >= 0 ? sink.callerBodySize : sink.bodySize;
    response.requestBodySent = std::clamp<std::int64_t>(uploaded, 0, response.requestBodySize);

    if (sink.limitExceeded)
        return TavixNetResult::Error(TavixNetResultCode::ReceiveFailed, ReplyTooLargeText(sink.maxReceiveSize));

    TavixNetResult result;
    if (code != CURLE_OK && sink.resendRefused) {
        // The backend would have sent it again on a new connection.
        result = TavixNetResult::Error(TavixNetResultCode::Unknown, kClosedAfterSending);
    } else if (code == CURLE_ABORTED_BY_CALLBACK && sink.boundHit == WriteSink::Bound::Stall) {
        result = TavixNetResult::Error(TavixNetResultCode::Timeout,
                                       "nothing was sent or received for " + DurationText(sink.stallMs));
    } else if (code == CURLE_ABORTED_BY_CALLBACK && sink.boundHit == WriteSink::Bound::Reply) {
        result =
            TavixNetResult::Error(TavixNetResultCode::Timeout,
                                  "no reply came within " + DurationText(sink.replyWaitMs) + " of sending the request");
    } else if (ReplyHeaderTooLarge(code, status, sink)) {
        result = TavixNetResult::Error(TavixNetResultCode::ReceiveFailed, "the reply's header is too large");
    } else if (code == CURLE_OK && status >= 400) {
        result = TavixNetResult::Error(TavixNetResultCode::HttpError, "HTTP " + std::to_string(status));
    } else if (code != CURLE_OK) {
        result = CurlFailure(code, status);
    }
    result.context = url;
    result.httpStatus = static_cast<std::int32_t>(status);
    result.seconds = total;
    return result;
}

TavixNetTransferStats ReadTransferStats(CURL* easy)
{
    TavixNetTransferStats stats;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    stats.bytesUploaded = uploaded;
    curl_off_t downloaded = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    stats.bytesDownloaded = downloaded;
    double total = 0;
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &total);
    stats.totalSeconds = total;
    stats.averageDownloadSpeed = total > 0 ? static_cast<double>(downloaded) / total : 0;
    curl_off_t speed = 0;
    curl_easy_getinfo(easy, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    stats.downloadSpeed = static_cast<double>(speed);
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    stats.redirectCount = static_cast<std::int32_t>(redirects);
    return stats;
}

} // namespace tavixnet_internal

const std::atomic<bool>* TavixNet_SetThreadCancelFlag(const std::atomic<bool>* flag)
{
    const std::atomic<bool>* previous = tavixnet_internal::t_cancelFlag;
    tavixnet_internal::t_cancelFlag = flag;
    return previous;
}

// The connection sockets the library's transfers open, so that a transfer can
// find its own socket by its addresses, on a new connection or a reused one
// (libcurl names a socket only when it makes one).
namespace {

struct OpenSockets {
    std::mutex mutex;
    std::vector<curl_socket_t> list; // guarded by the mutex
};

// Never destroyed: a transfer may still close a socket while the process ends.
OpenSockets& ConnectionSockets()
{
    static auto* sockets = new OpenSockets;
    return *sockets;
}

// The numeric address and port of a socket's end, as libcurl writes them.
bool SocketEndText(const sockaddr_storage& address, std::string& ip, long& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    const char* written = nullptr;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        port = ntohs(in.sin_port);
        written = ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        port = ntohs(in6.sin6_port);
        written = ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    }
    if (written == nullptr)
        return false;
    ip = written;
    return true;
}

// Whether `socket` joins these two ends.
bool SocketJoins(curl_socket_t socket, const char* localIp, long localPort, const char* peerIp, long peerPort)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    std::string ip;
    long port = 0;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        !SocketEndText(address, ip, port) || port != localPort || ip != localIp)
        return false;
    length = sizeof address;
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        SocketEndText(address, ip, port) && port == peerPort && ip == peerIp;
}

} // namespace

namespace tavixnet_internal {

curl_socket_t OpenConnectionSocket(curl_sockaddr* address)
{
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0)
        return CURL_SOCKET_BAD;
    OpenSockets& sockets = ConnectionSockets();
    std::lock_guard<std::mutex> lock(sockets.mutex);
    sockets.list.push_back(fd);
    return fd;
}

int CloseConnectionSocket(curl_socket_t socket)
{
    {
        OpenSockets& sockets = ConnectionSockets();
        std::lock_guard<std::mutex> lock(sockets.mutex);
        const auto it = std::find(sockets.list.begin(), sockets.list.end(), socket);
        if (it != sockets.list.end()) {
            *it = sockets.list.back();
            sockets.list.pop_back();
        }
    }
    return ::close(socket);
}

curl_socket_t TransferSocket(CURL* easy)
{
    long localPort = 0;
    long peerPort = 0;
    char* localIp = nullptr;
    char* peerIp = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK || localPort <= 0 ||
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &peerPort) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &localIp) != CURLE_OK || localIp == nullptr ||
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peerIp) != CURLE_OK || peerIp == nullptr)
        return CURL_SOCKET_BAD;
    OpenSockets& sockets = ConnectionSockets();
    std::lock_guard<std::mutex> lock(sockets.mutex);
    for (const curl_socket_t socket : sockets.list) {
        if (SocketJoins(socket, localIp, localPort, peerIp, peerPort))
            return socket;
    }
    return CURL_SOCKET_BAD;
}

} // namespace tavixnet_internal

// Synchronous HTTP requests, verb shortcuts and file transfers.
#include "core/CurlHandles.h"
#include "core/Internal.h"

#include <cstdio>
#include <string>

namespace {

using tavixnet_internal::WriteSink;

// Starts the library when needed, then refuses an empty URL and unsafe header text.
TavixNetResult StartAndCheck(const TavixNetHttpRequest& request)
{
    TavixNetResult started = tavixnet_internal::EnsureStarted();
    if (!started)
        return started;
    if (request.url.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "URL is empty");
    return tavixnet_internal::CheckHeaderSafety(request, true);
}

TavixNetResult AfterTransferFailure(TavixNetResultCode code, const char* message, const TavixNetResult& transfer);

// After a transfer that stopped at a 303: frees its handle and runs the GET to
// the Location on the same sink; a failure names the first request's URL.
TavixNetResult FollowSeeOther(tavixnet_internal::CurlEasyPtr& owner, const TavixNetHttpRequest& request,
                              const TavixNetConfig& config, TavixNetResponse& response, WriteSink& sink);

// One transfer on the calling thread: start, checks, set-up, body, run, completion.
TavixNetResult PerformSync(const TavixNetHttpRequest& request, TavixNetResponse& response, WriteSink& sink,
                           const TavixNetBytes* body)
{
    TavixNetResult checked = StartAndCheck(request);
    if (!checked)
        return checked;

    const TavixNetConfig config = TavixNet_GetConfig();
    tavixnet_internal::CurlEasyPtr owner(curl_easy_init());
    CURL* easy = owner.get();
    if (easy == nullptr)
        return TavixNetResult::Error(TavixNetResultCode::OutOfResources, "curl_easy_init() failed");

    const tavixnet_internal::CurlSlistPtr headers(
        tavixnet_internal::ConfigureEasyHandle(easy, request, config, &sink, &response));
    if (body != nullptr)
        tavixnet_internal::SetRequestBody(easy, request, body, sink);
    const CURLcode code = curl_easy_perform(easy);
    TavixNetResult result = tavixnet_internal::FinalizeFromEasy(easy, code, request.url, response, sink);
    if (sink.bodyReadFailed)
        result = AfterTransferFailure(TavixNetResultCode::FileReadFailed, "cannot read the request body", result);
    if (!sink.stoppedAtSeeOther)
        return result;
    // A 303 after a method the backend would repeat: a GET to its Location.
    return FollowSeeOther(owner, request, config, response, sink);
}

TavixNetResult FollowSeeOther(tavixnet_internal::CurlEasyPtr& owner, const TavixNetHttpRequest& request,
                              const TavixNetConfig& config, TavixNetResponse& response, WriteSink& sink)
{
    TavixNetHttpRequest next;
    TavixNetResult result = tavixnet_internal::NextAfterSeeOther(owner.get(), request, config, response, next);
    if (!result.ok)
        return result;
    owner.reset();
    tavixnet_internal::ResetForFollowUp(sink, response);
    result = PerformSync(next, response, sink, nullptr);
    if (!result.context.empty())
        result.context = request.url;
    return result;
}

TavixNetResult Shortcut(const std::string& url, std::int32_t method, const TavixNetBytes* body,
                        TavixNetResponse& response, const TavixNetHttpOptions& options)
{
    TavixNetHttpRequest request;
    request.url = url;
    request.method = method;
    if (body != nullptr)
        request.body = *body;
    request.options = options;
    return TavixNet_HttpRequest(request, response);
}

// A failure that happened after the transfer: keeps the transfer's context.
TavixNetResult AfterTransferFailure(TavixNetResultCode code, const char* message, const TavixNetResult& transfer)
{
    TavixNetResult r = TavixNetResult::Error(code, message);
    r.context = transfer.context;
    r.httpStatus = transfer.httpStatus;
    r.seconds = transfer.seconds;
    return r;
}

// Upload source: never sends more than the size announced, and a file that
// fails or ends early aborts the transfer instead of sending a short body.
struct UploadSource {
    std::FILE* file = nullptr;
    std::int64_t expected = 0;
    std::int64_t sent = 0;
    bool failed = false;
    WriteSink* sink = nullptr; // the transfer's, which says whether a repeat may send the file again
};

std::size_t ReadFromFile(char* buffer, std::size_t size, std::size_t count, void* userdata)
{
    auto* source = static_cast<UploadSource*>(userdata);
    std::size_t want = size * count;
    const std::int64_t left = source->expected - source->sent;
    if (left <= 0)
        return 0;
    if (static_cast<std::int64_t>(want) > left)
        want = static_cast<std::size_t>(left);
    const std::size_t got = std::fread(buffer, 1, want, source->file);
    if (got == 0) {
        // An error, or the file became shorter than announced.
        source->failed = true;
        return CURL_READFUNC_ABORT;
    }
    source->sent += static_cast<std::int64_t>(got);
    return got;
}

// Lets the backend send the file again (a 307 or 308 repeats the upload).
int SeekFile(void* userdata, curl_off_t offset, int origin)
{
    auto* source = static_cast<UploadSource*>(userdata);
    if (source->sink != nullptr && !tavixnet_internal::MaySendBodyAgain(*source->sink))
        return CURL_SEEKFUNC_FAIL;
    if (origin != SEEK_SET || offset < 0 || offset > source->expected ||
        fseeko(source->file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return CURL_SEEKFUNC_CANTSEEK;
    source->sent = offset;
    return CURL_SEEKFUNC_OK;
}

} // namespace

TavixNetResult TavixNet_HttpRequest(const TavixNetHttpRequest& request, TavixNetResponse& response)
{
    response = TavixNetResponse{};
    WriteSink sink;
    sink.body = &response.body;
    return PerformSync(request, response, sink, &request.body);
}

TavixNetResult TavixNet_HttpGet(const std::string& url, TavixNetResponse& response, const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Get, nullptr, response, options);
}

TavixNetResult TavixNet_HttpHead(const std::string& url, TavixNetResponse& response, const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Head, nullptr, response, options);
}

TavixNetResult TavixNet_HttpDelete(const std::string& url, TavixNetResponse& response,
                                   const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Delete, nullptr, response, options);
}

TavixNetResult TavixNet_HttpPost(const std::string& url, const TavixNetBytes& body, TavixNetResponse& response,
                                 const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Post, &body, response, options);
}

TavixNetResult TavixNet_HttpPut(const std::string& url, const TavixNetBytes& body, TavixNetResponse& response,
                                const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Put, &body, response, options);
}

TavixNetResult TavixNet_HttpPatch(const std::string& url, const TavixNetBytes& body, TavixNetResponse& response,
                                  const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Patch, &body, response, options);
}

TavixNetResult TavixNet_HttpDownloadFile(const std::string& url, const std::string& localPath,
                                         const TavixNetHttpOptions& options)
{
    if (localPath.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "localPath is empty");

    TavixNetHttpRequest request;
    request.url = url;
    request.method = TavixNetHttpMethod::Get;
    request.options = options;

    // Everything that can be refused without a transfer is refused before the
    // local file system is touched.
    TavixNetResult checked = StartAndCheck(request);
    if (!checked)
        return checked;

    TavixCanvas::AtomicFileWriter local;
    if (!tavixnet_internal::OpenDownloadFile(localPath, local))
        return TavixNetResult::Error(TavixNetResultCode::FileWriteFailed, "cannot open local file for write");

    TavixNetResponse response;
    WriteSink sink;
    sink.file = &local;
    TavixNetResult result = PerformSync(request, response, sink, nullptr);
    // A transfer stopped by the local file (a full disk, a size limit) is a write
    // failure, whichever moment the file refused the data.
    const bool localFailed = local.Errno() != 0;
    if ((!tavixnet_internal::FinishDownloadFile(local, result.ok) && result.ok) || localFailed)
        return AfterTransferFailure(TavixNetResultCode::FileWriteFailed, "cannot write local file", result);
    return result;
}

TavixNetResult TavixNet_HttpUploadFile(const std::string& url, const std::string& localPath, TavixNetResponse& response,
                                       const TavixNetHttpOptions& options)
{
    // The upload goes on even when the automatic start fails.
    (void)tavixnet_internal::EnsureStarted();
    response = TavixNetResponse{};

    TavixNetHttpRequest request;
    request.url = url;
    request.method = TavixNetHttpMethod::Put;
    request.options = options;
    TavixNetResult safe = tavixnet_internal::CheckHeaderSafety(request);
    if (!safe)
        return safe;

    std::FILE* file = localPath.empty() ? nullptr : std::fopen(localPath.c_str(), "rb");
    if (file == nullptr)
        return TavixNetResult::Error(TavixNetResultCode::FileReadFailed, "cannot open local file for read");

    UploadSource source;
    source.file = file;
    if (::fseeko(file, 0, SEEK_END) == 0) {
        const off_t end = ::ftello(file);
        source.expected = end > 0 ? static_cast<std::int64_t>(end) : 0;
    }
    ::fseeko(file, 0, SEEK_SET);

    const TavixNetConfig config = TavixNet_GetConfig();
    tavixnet_internal::CurlEasyPtr owner(curl_easy_init());
    CURL* easy = owner.get();
    if (easy == nullptr) {
        std::fclose(file);
        return TavixNetResult::Error(TavixNetResultCode::OutOfResources, "curl_easy_init() failed");
    }

    WriteSink sink;
    sink.body = &response.body;
    const tavixnet_internal::CurlSlistPtr headers(
        tavixnet_internal::ConfigureEasyHandle(easy, request, config, &sink, &response));
    source.sink = &sink;
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadFromFile);
    curl_easy_setopt(easy, CURLOPT_READDATA, &source);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &SeekFile);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &source);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.expected));
    tavixnet_internal::SetTransferBounds(easy, request.options, config, source.expected, &sink);

    const CURLcode code = curl_easy_perform(easy);
    std::fclose(file);
    TavixNetResult result = tavixnet_internal::FinalizeFromEasy(easy, code, url, response, sink);
    if (source.failed)
        result = AfterTransferFailure(TavixNetResultCode::FileReadFailed, "cannot read local file", result);
    if (!sink.stoppedAtSeeOther)
        return result;
    // The upload was answered with 303: a GET to its Location.
    return FollowSeeOther(owner, request, config, response, sink);
}

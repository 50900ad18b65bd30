// Synchronous HTTP requests, verb shortcuts and file transfers.
#include "core/Internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return tavixnet_internal::CheckHeaderSafety(request);
}

// One transfer on the calling thread: start, checks, set-up, body, run, completion.
TavixNetResult PerformSync(const TavixNetHttpRequest& request, TavixNetResponse& response,
                           WriteSink& sink, const TavixNetBytes* body)
{
    TavixNetResult checked = StartAndCheck(request);
    if (!checked)
        return checked;

    const TavixNetConfig config = TavixNet_GetConfig();
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return TavixNetResult::Error(TavixNetResultCode::OutOfResources, "curl_easy_init() failed");

    curl_slist* headers = tavixnet_internal::ConfigureEasyHandle(easy, request, config, &sink, &response);
    if (body != nullptr && !body->empty()) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    }
    const CURLcode code = curl_easy_perform(easy);
    TavixNetResult result =
        tavixnet_internal::FinalizeFromEasy(easy, code, request.url, response, sink.limitExceeded);
    if (headers != nullptr)
        curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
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
TavixNetResult AfterTransferFailure(TavixNetResultCode code, const char* message,
                                    const TavixNetResult& transfer)
{
    TavixNetResult r = TavixNetResult::Error(code, message);
    r.context = transfer.context;
    r.httpStatus = transfer.httpStatus;
    r.seconds = transfer.seconds;
    return r;
}

// The file a download finally replaces: the target of a symbolic link rather
// than the link itself, so the link keeps pointing where it did.
std::string ResolveTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
    }
    return path;
}

// Creates an exclusive temporary file next to `target`; -1 when that fails.
int CreateTemporaryBeside(const std::string& target, std::string& tempPath)
{
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::random_device seed;
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^ static_cast<std::uint64_t>(::getpid()));
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 8; ++i)
            suffix += kDigits[rng() % 36];
        tempPath = dir + "." + name + "." + suffix + ".part";
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Upload source: never sends more than the size announced, and a file that
// fails or ends early aborts the transfer instead of sending a short body.
struct UploadSource {
    std::FILE* file = nullptr;
    std::int64_t expected = 0;
    std::int64_t sent = 0;
    bool failed = false;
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

} // namespace

TavixNetResult TavixNet_HttpRequest(const TavixNetHttpRequest& request, TavixNetResponse& response)
{
    response = TavixNetResponse{};
    WriteSink sink;
    sink.body = &response.body;
    return PerformSync(request, response, sink, &request.body);
}

TavixNetResult TavixNet_HttpGet(const std::string& url, TavixNetResponse& response,
                                const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Get, nullptr, response, options);
}

TavixNetResult TavixNet_HttpHead(const std::string& url, TavixNetResponse& response,
                                 const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Head, nullptr, response, options);
}

TavixNetResult TavixNet_HttpDelete(const std::string& url, TavixNetResponse& response,
                                   const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Delete, nullptr, response, options);
}

TavixNetResult TavixNet_HttpPost(const std::string& url, const TavixNetBytes& body,
                                 TavixNetResponse& response, const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Post, &body, response, options);
}

TavixNetResult TavixNet_HttpPut(const std::string& url, const TavixNetBytes& body,
                                TavixNetResponse& response, const TavixNetHttpOptions& options)
{
    return Shortcut(url, TavixNetHttpMethod::Put, &body, response, options);
}

TavixNetResult TavixNet_HttpPatch(const std::string& url, const TavixNetBytes& body,
                                  TavixNetResponse& response, const TavixNetHttpOptions& options)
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

    const TavixNetResult cannotOpen =
        TavixNetResult::Error(TavixNetResultCode::FileWriteFailed, "cannot open local file for write");
    const std::string target = ResolveTarget(localPath);
    struct stat existing {};
    const bool targetExists = ::stat(target.c_str(), &existing) == 0;
    if (targetExists && S_ISDIR(existing.st_mode))
        return cannotOpen;

    std::string tempPath;
    const int fd = CreateTemporaryBeside(target, tempPath);
    if (fd < 0)
        return cannotOpen;
    if (targetExists && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        return cannotOpen;
    }

    TavixNetResponse response;
    WriteSink sink;
    sink.file = file;
    TavixNetResult result = PerformSync(request, response, sink, nullptr);

    // Buffered bytes that cannot reach the disk make the download a failure.
    bool written = std::fflush(file) == 0;
    written = ::fsync(::fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;

    if (!result) {
        ::unlink(tempPath.c_str());
        return result;
    }
    if (!written) {
        ::unlink(tempPath.c_str());
        return AfterTransferFailure(TavixNetResultCode::FileWriteFailed, "cannot write local file", result);
    }
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return AfterTransferFailure(TavixNetResultCode::FileWriteFailed, "cannot replace local file", result);
    }
    return result;
}

TavixNetResult TavixNet_HttpUploadFile(const std::string& url, const std::string& localPath,
                                       TavixNetResponse& response, const TavixNetHttpOptions& options)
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
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        std::fclose(file);
        return TavixNetResult::Error(TavixNetResultCode::OutOfResources, "curl_easy_init() failed");
    }

    WriteSink sink;
    sink.body = &response.body;
    curl_slist* headers = tavixnet_internal::ConfigureEasyHandle(easy, request, config, &sink, &response);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadFromFile);
    curl_easy_setopt(easy, CURLOPT_READDATA, &source);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source.expected));

    const CURLcode code = curl_easy_perform(easy);
    std::fclose(file);
    TavixNetResult result = tavixnet_internal::FinalizeFromEasy(easy, code, url, response, sink.limitExceeded);
    if (source.failed)
        result = AfterTransferFailure(TavixNetResultCode::FileReadFailed, "cannot read local file", result);
    if (headers != nullptr)
        curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return result;
}

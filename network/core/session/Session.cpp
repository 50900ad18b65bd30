// Sessions: synchronous requests sharing one libcurl share handle, with cookie
// files read before and written after each request.
#include "core/CurlHandles.h"
#include "core/HandleRegistry.h"
#include "core/Internal.h"
#include "TavixNetSession.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLockKinds = 8;

struct Session {
    TavixNetHandle id = 0;
    TavixNetSessionOptions options;
    std::mutex pathMutex; // guards the two paths
    std::string cookieFile;
    std::string cookieJar;
    std::mutex locks[kLockKinds];
    // libcurl supports no concurrent transfers on one share's cookies and
    // connections: the session's transfers and cookie writes take turns.
    std::mutex transferMutex;
    // The share goes with the last holder, so a request still running on a
    // destroyed session keeps using a live share. Last member: it is freed
    // first, while the locks its cleanup takes still exist.
    tavixnet_internal::CurlSharePtr share;
};

using SessionPtr = std::shared_ptr<Session>;

// Never destroyed: a session still open at exit is not torn down under a request.
tavixnet_internal::HandleRegistry<Session>& Sessions()
{
    static auto* sessions = new tavixnet_internal::HandleRegistry<Session>;
    return *sessions;
}

void ShareLock(CURL*, curl_lock_data data, curl_lock_access, void* userdata)
{
    if (static_cast<int>(data) >= 0 && static_cast<int>(data) < kLockKinds)
        static_cast<Session*>(userdata)->locks[data].lock();
}

void ShareUnlock(CURL*, curl_lock_data data, void* userdata)
{
    if (static_cast<int>(data) >= 0 && static_cast<int>(data) < kLockKinds)
        static_cast<Session*>(userdata)->locks[data].unlock();
}

SessionPtr FindSession(TavixNetHandle handle)
{
    return Sessions().Find(handle);
}

TavixNetResult NoSuchSession()
{
    return TavixNetResult::Error(TavixNetResultCode::InvalidHandle, "no such session");
}

// Creates the jar with mode 0600 when it does not exist yet, so that libcurl
// rewrites an owner-only file rather than creating a file anyone may read.
// Returns errno of the creation, 0 when the file exists or was created.
int CreateJarIfMissing(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno == EEXIST ? 0 : errno;
}

TavixNetResult PerformSessionRequest(Session& session, const TavixNetHttpRequest& request, TavixNetResponse& response,
                                     const TavixNetBytes* body)
{
    if (request.url.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "URL is empty");
    (void)tavixnet_internal::EnsureStarted();

    TavixNetHttpRequest copy = request;
    TavixNetHttpHeaders merged = session.options.defaultHeaders;
    for (const auto& [name, value] : request.headers.Entries())
        merged.Set(name, value);
    for (const auto& [name, value] : request.options.headers.Entries())
        merged.Set(name, value);
    copy.headers = merged;
    copy.options.headers.Clear();
    if (copy.options.proxy.type == TavixNetProxyType::None && session.options.proxy.type != TavixNetProxyType::None)
        copy.options.proxy = session.options.proxy;
    TavixNetResult safe = tavixnet_internal::CheckHeaderSafety(copy);
    if (!safe)
        return safe;

    std::unique_lock<std::mutex> turn(session.transferMutex);
    // Its cleanup writes the jar, when one is named: still under the turn.
    tavixnet_internal::CurlEasyPtr owner(curl_easy_init());
    CURL* easy = owner.get();
    if (easy == nullptr)
        return TavixNetResult::Error(TavixNetResultCode::OutOfResources, "curl_easy_init() failed");

    const TavixNetConfig config = TavixNet_GetConfig();
    tavixnet_internal::WriteSink sink;
    sink.body = &response.body;
    const tavixnet_internal::CurlSlistPtr headers(
        tavixnet_internal::ConfigureEasyHandle(easy, copy, config, &sink, &response));
    if (body != nullptr && !body->empty()) {
        tavixnet_internal::SetRequestBody(easy, copy, body, sink);
        tavixnet_internal::SetTransferBounds(easy, copy.options, config, static_cast<std::int64_t>(body->size()),
                                             &sink);
    }
    std::string cookieFile;
    std::string cookieJar;
    {
        std::lock_guard<std::mutex> lock(session.pathMutex);
        cookieFile = session.cookieFile;
        cookieJar = session.cookieJar;
    }
    curl_easy_setopt(easy, CURLOPT_SHARE, session.share.get());
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, cookieFile.c_str());
    if (!cookieJar.empty()) {
        (void)CreateJarIfMissing(cookieJar);
        curl_easy_setopt(easy, CURLOPT_COOKIEJAR, cookieJar.c_str());
    }
    if (session.options.maxConnections > 0)
        curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, static_cast<long>(session.options.maxConnections));

    const CURLcode code = curl_easy_perform(easy);
    TavixNetResult result = tavixnet_internal::FinalizeFromEasy(easy, code, request.url, response, sink);
    if (!sink.stoppedAtSeeOther)
        return result;
    // A 303 after a method the backend would repeat: a GET to its Location.
    TavixNetHttpRequest next;
    result = tavixnet_internal::NextAfterSeeOther(easy, copy, config, response, next);
    if (!result.ok)
        return result;
    owner.reset(); // writes the jar before the next turn
    turn.unlock();
    tavixnet_internal::ResetForFollowUp(sink, response);
    result = PerformSessionRequest(session, next, response, nullptr);
    if (!result.context.empty())
        result.context = request.url;
    return result;
}

TavixNetResult SessionRequest(TavixNetHandle handle, const std::string& url, std::int32_t method,
                              const TavixNetBytes* body, TavixNetResponse& response, const TavixNetHttpOptions& options)
{
    SessionPtr session = FindSession(handle);
    if (!session)
        return NoSuchSession();
    response = TavixNetResponse{};
    TavixNetHttpRequest request;
    request.url = url;
    request.method = method;
    request.options = options;
    return PerformSessionRequest(*session, request, response, body);
}

} // namespace

TavixNetHandle TavixNet_CreateSession(const TavixNetSessionOptions& options)
{
    (void)tavixnet_internal::EnsureStarted();
    auto session = std::make_shared<Session>();
    session->options = options;
    if (options.persistCookies) {
        session->cookieFile = options.cookieFile;
        session->cookieJar = options.cookieFile;
    }
    session->share.reset(curl_share_init());
    if (session->share == nullptr)
        return TavixNetInvalidHandle;
    CURLSH* share = session->share.get();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ShareLock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ShareUnlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, session.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    if (options.reuseConnections)
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

    session->id = Sessions().NextHandle();
    Sessions().Put(session->id, session);
    return session->id;
}

void TavixNet_DestroySession(TavixNetHandle handle)
{
    // Dropped here, outside the registry lock; the share goes with the last holder.
    SessionPtr session = Sessions().Take(handle);
}

TavixNetResult TavixNet_SessionHttpGet(TavixNetHandle session, const std::string& url, TavixNetResponse& response,
                                       const TavixNetHttpOptions& options)
{
    return SessionRequest(session, url, TavixNetHttpMethod::Get, nullptr, response, options);
}

TavixNetResult TavixNet_SessionHttpPost(TavixNetHandle session, const std::string& url, const TavixNetBytes& body,
                                        TavixNetResponse& response, const TavixNetHttpOptions& options)
{
    return SessionRequest(session, url, TavixNetHttpMethod::Post, &body, response, options);
}

TavixNetResult TavixNet_SessionLoadCookies(TavixNetHandle handle, const std::string& path)
{
    SessionPtr session = FindSession(handle);
    if (!session)
        return NoSuchSession();
    std::lock_guard<std::mutex> lock(session->pathMutex);
    session->cookieFile = path;
    return TavixNetResult::Success();
}

TavixNetResult TavixNet_SessionSaveCookies(TavixNetHandle handle, const std::string& path)
{
    SessionPtr session = FindSession(handle);
    if (!session)
        return NoSuchSession();
    {
        std::lock_guard<std::mutex> lock(session->pathMutex);
        session->cookieJar = path;
    }
    if (path.empty())
        return TavixNetResult::Success();

    const TavixNetResult cannotWrite =
        TavixNetResult::Error(TavixNetResultCode::FileWriteFailed, "cannot write cookie file");
    std::lock_guard<std::mutex> turn(session->transferMutex);
    if (CreateJarIfMissing(path) != 0)
        return cannotWrite;
    // libcurl replaces a regular jar file through a temporary file and a rename
    // and reports no failure: a new file at the path is the proof of a write.
    // The pin keeps the old file's inode number from being reused meanwhile.
    const int pin = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    struct stat before { };
    if (pin < 0 || ::fstat(pin, &before) != 0 || S_ISDIR(before.st_mode)) {
        if (pin >= 0)
            ::close(pin);
        return cannotWrite;
    }

    tavixnet_internal::CurlEasyPtr easy(curl_easy_init());
    if (!easy) {
        ::close(pin);
        return TavixNetResult::Error(TavixNetResultCode::OutOfResources, "curl_easy_init() failed");
    }
    curl_easy_setopt(easy.get(), CURLOPT_SHARE, session->share.get());
    curl_easy_setopt(easy.get(), CURLOPT_COOKIEJAR, path.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "FLUSH");
    easy.reset(); // the cleanup writes the jar

    struct stat after { };
    const bool replaced =
        ::stat(path.c_str(), &after) == 0 && (after.st_ino != before.st_ino || after.st_dev != before.st_dev);
    ::close(pin);
    // Files that are not regular (a device, a pipe) are written in place.
    if (S_ISREG(before.st_mode) && !replaced)
        return cannotWrite;
    return TavixNetResult::Success();
}

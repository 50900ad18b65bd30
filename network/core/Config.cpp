// Library configuration, start and stop, version and backend information.
#include "Internal.h"

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace {

// Guards g_config and g_initialized. It is not recursive, so code that holds it must not call the
// public functions below that lock it.
std::mutex g_mutex;
TavixNetConfig g_config = TavixNetConfig::Default();
bool g_initialized = false;

// Separate from g_mutex, so swapping callbacks never waits for a backend start or stop.
std::mutex g_xferCbMutex;
TavixNetTransferCallbacks g_xferCallbacks;
// Whether g_xferCallbacks holds a progress callback; read without the mutex on
// every progress tick of every transfer.
std::atomic<bool> g_anyXferCallback{false};

// Caller holds g_mutex.
TavixNetResult StartBackendLocked()
{
    // libcurl counts global initialisations, and each needs its own cleanup; callers check
    // g_initialized first so that the single cleanup in TavixNet_Shutdown matches.
    CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK)
        return TavixNetResult::Error(TavixNetResultCode::Unknown, curl_easy_strerror(rc));
    g_initialized = true;
    return TavixNetResult::Success();
}

// The mutex and the list are function-local statics, built on first use, so a hook can be added
// even while other globals are still being initialised.
std::mutex& ShutdownHooksMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::function<void()>>& ShutdownHooks()
{
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

const curl_version_info_data* VersionRecord()
{
    return curl_version_info(CURLVERSION_ELEVENTH);
}

} // namespace

// Starts the backend only if it is stopped; on a running library it just replaces the
// configuration. When the start fails, the earlier configuration stays in force.
TavixNetResult TavixNet_Initialize(const TavixNetConfig& config)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_initialized) {
        TavixNetResult r = StartBackendLocked();
        if (!r)
            return r;
    }
    g_config = config;
    return TavixNetResult::Success();
}

void tavixnet_internal::AddShutdownHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(ShutdownHooksMutex());
    ShutdownHooks().push_back(std::move(hook));
}

void TavixNet_Shutdown()
{
    // Hooks run from a copy with neither mutex held, so a hook may read the configuration or add
    // another hook without deadlock. One added meanwhile waits for the next shutdown. The list is
    // not emptied, so the same hooks run at every shutdown, even when the backend was not started.
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> lock(ShutdownHooksMutex());
        hooks = ShutdownHooks();
    }
    for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook)
        (*hook)();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_initialized) {
        // Comes after the hooks, which may still need libcurl to finish their work.
        curl_global_cleanup();
        g_initialized = false;
    }
}

bool TavixNet_IsInitialized()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_initialized;
}

TavixNetConfig TavixNet_GetConfig()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returns a copy made under the lock, so later changes do not reach the caller's snapshot.
    return g_config;
}

void TavixNet_SetConfig(const TavixNetConfig& config)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_config = config;
}

std::string TavixNet_GetVersion()
{
    return "0.1.0";
}

bool TavixNet_HasHttp3()
{
    const curl_version_info_data* info = VersionRecord();
    // Tells what the libcurl in use was built with, whether or not the library has been started.
    return info != nullptr && (info->features & CURL_VERSION_HTTP3) != 0;
}

std::string TavixNet_GetBackendInfo()
{
    // Builds "libcurl/" and the version, then the TLS library if there is one, then " +HTTP2" and
    // " +HTTP3" for the features present.
    std::string text = "libcurl/";
    const curl_version_info_data* info = VersionRecord();
    if (info == nullptr)
        return text + "unknown";
    text += info->version ? info->version : "unknown";
    if (info->ssl_version) {
        text += ' ';
        text += info->ssl_version;
    }
    if (info->features & CURL_VERSION_HTTP2)
        text += " +HTTP2";
    if (info->features & CURL_VERSION_HTTP3)
        text += " +HTTP3";
    return text;
}

void TavixNet_SetGlobalProxy(const TavixNetProxyConfig& proxy)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The proxy is part of g_config, so a later TavixNet_SetConfig or TavixNet_Initialize
    // overwrites it.
    g_config.proxy = proxy;
}

TavixNetProxyConfig TavixNet_GetGlobalProxy()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_config.proxy;
}

void TavixNet_DisableProxy()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_config.proxy = TavixNetProxyConfig{};
}

TavixNetTransferCallbacks TavixNet_SetTransferCallbacks(const TavixNetTransferCallbacks& callbacks)
{
    std::lock_guard<std::mutex> lock(g_xferCbMutex);
    // The earlier set is handed back, so a caller can restore it later.
    TavixNetTransferCallbacks previous = std::move(g_xferCallbacks);
    g_xferCallbacks = callbacks;
    // Stored while the mutex is held, so concurrent setters cannot leave the flag describing
    // another setter's callbacks. The release store pairs with the acquire load in
    // AnyTransferCallbacks.
    g_anyXferCallback.store(callbacks.onProgress || callbacks.onDownloadProgress || callbacks.onUploadProgress,
                            std::memory_order_release);
    return previous;
}

TavixNetTransferCallbacks TavixNet_GetTransferCallbacks()
{
    std::lock_guard<std::mutex> lock(g_xferCbMutex);
    return g_xferCallbacks;
}

namespace tavixnet_internal {

bool AnyTransferCallbacks()
{
    return g_anyXferCallback.load(std::memory_order_acquire);
}

// Check and start happen under one lock, so threads racing to make the first request start the
// backend once.
TavixNetResult EnsureStarted()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_initialized)
        return TavixNetResult::Success();
    return StartBackendLocked();
}

bool HasLineBreakOrNul(std::string_view text)
{
    // The explicit length 3 is needed: built from the bare literal, the view would end before the
    // NUL and search for CR and LF only.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

TavixNetResult CheckHeaderSafety(const TavixNetHttpRequest& request, bool takesBodySource)
{
    // The checks run in order and the first failure is returned, so a request with several
    // problems reports just one.
    if (request.bodySource.read && !takesBodySource)
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                                     "a streamed body is taken by synchronous requests only");
    if (request.bodySource.read && request.bodySource.size < 0)
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "a streamed body's size is negative");
    auto bad = [](const TavixNetHttpHeaders& headers) {
        for (const auto& [name, value] : headers.Entries()) {
            if (HasLineBreakOrNul(name) || HasLineBreakOrNul(value))
                return true;
        }
        return false;
    };
    if (bad(request.headers) || bad(request.options.headers))
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "header contains CR, LF or NUL");
    if (request.method == TavixNetHttpMethod::Custom && HasLineBreakOrNul(request.customMethod))
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "method contains CR, LF or NUL");
    const std::int32_t auth = request.options.authType;
    // The token is examined only for the two types named here; with another authType a line break
    // in it does not refuse the request.
    if ((auth == TavixNetAuthType::Bearer || auth == TavixNetAuthType::RawAuthorization) &&
        HasLineBreakOrNul(request.options.credentials.token))
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "token contains CR, LF or NUL");
    return TavixNetResult::Success();
}

} // namespace tavixnet_internal

// TavixNet core: result record and codes, handles, configuration, start and stop.
#pragma once

#include "TavixNetExport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Request and response bodies, file data, encoded and decoded payloads.
using TavixNetBytes = std::vector<std::uint8_t>;

// One list of result codes for the whole library; the numbers are part of the
// interface (plug-ins see them too). 5, 6, 11, 12, 19 and 22 are never produced.
enum class TavixNetResultCode : std::int32_t {
    Ok = 0,
    InvalidUrl = 1,
    UnsupportedScheme = 2,
    ResolveFailed = 3,
    ConnectFailed = 4,
    SendFailed = 7,
    ReceiveFailed = 8,
    TlsHandshakeFailed = 9,
    CertificateInvalid = 10,
    AuthenticationFailed = 13,
    FileWriteFailed = 14,
    FileReadFailed = 15,
    HttpError = 16,
    Cancelled = 17,
    Timeout = 18,
    PluginError = 20,
    OutOfResources = 21,
    InvalidHandle = 23,
    InvalidArgument = 24,
    Unknown = 25,
};

struct TavixNetResult {
    TavixNetResultCode code = TavixNetResultCode::Ok;
    bool ok = true;
    std::string message;
    std::string context;
    std::int32_t httpStatus = 0;
    double seconds = 0.0;

    static TavixNetResult Success() { return TavixNetResult{}; }
    static TavixNetResult Error(TavixNetResultCode code, const std::string& message)
    {
        TavixNetResult r;
        r.code = code;
        r.ok = false;
        r.message = message;
        return r;
    }
    explicit operator bool() const { return ok; }
};

// Handles of every kind: counters start at 1, so 0 is never valid.
using TavixNetHandle = std::uint64_t;
inline constexpr TavixNetHandle TavixNetInvalidHandle = 0;

struct TavixNetCredentials {
    std::int32_t kind = 0;
    std::string username;
    std::string password;
    std::string token;
    std::string extra;
    std::map<std::string, std::string> attributes;
};

struct TavixNetProxyType {
    enum Value : std::int32_t { None = 0, Http = 1, Https = 2, Socks4 = 3, Socks5 = 4 };
};

struct TavixNetProxyConfig {
    std::int32_t type = TavixNetProxyType::None;
    std::string host;
    std::int32_t port = 0;
    TavixNetCredentials credentials;
    std::vector<std::string> bypassList;
};

struct TavixNetConfig {
    std::int32_t timeoutMs = 30000;
    std::int32_t connectTimeoutMs = 10000;
    std::int32_t reserved = 64;
    std::int32_t maxRedirects = 10;
    bool followRedirects = true;
    bool verifyPeer = true;
    bool verifyHost = true;
    std::string caBundlePath;
    std::string userAgent = "TavixNet/0.1";
    TavixNetProxyConfig proxy;
    std::int32_t minTlsVersion = 3;
    std::int64_t maxReceiveSize = 0;
    bool enableHttp2 = true; // false: HTTP/1.1 only, over TLS too
    bool enableHttp3 = false;
    bool http3Only = false;
    bool enableCompression = true;
    std::string pluginDirectory = "Plugins/TavixNet";

    static TavixNetConfig Default() { return TavixNetConfig{}; }
};

struct TavixNetTransferCallbacks {
    std::function<void(std::int64_t now, std::int64_t total)> onDownloadProgress;
    std::function<void(std::int64_t now, std::int64_t total)> onUploadProgress;
    // Sums of the download and upload figures; the third argument is always 0.
    std::function<void(std::int64_t now, std::int64_t total, std::int64_t reserved)> onProgress;
};

TAVIXNET_API TavixNetResult TavixNet_Initialize(const TavixNetConfig& config);
TAVIXNET_API void TavixNet_Shutdown();
TAVIXNET_API bool TavixNet_IsInitialized();
TAVIXNET_API TavixNetConfig TavixNet_GetConfig();
TAVIXNET_API void TavixNet_SetConfig(const TavixNetConfig& config);
TAVIXNET_API std::string TavixNet_GetVersion();
TAVIXNET_API bool TavixNet_HasHttp3();
TAVIXNET_API std::string TavixNet_GetBackendInfo();
TAVIXNET_API void TavixNet_SetGlobalProxy(const TavixNetProxyConfig& proxy);
TAVIXNET_API TavixNetProxyConfig TavixNet_GetGlobalProxy();
TAVIXNET_API void TavixNet_DisableProxy();
TAVIXNET_API TavixNetTransferCallbacks TavixNet_SetTransferCallbacks(const TavixNetTransferCallbacks& callbacks);
TAVIXNET_API TavixNetTransferCallbacks TavixNet_GetTransferCallbacks();

// TavixNet further protocol plug-in interfaces: streaming, remote access, RPC,
// messaging, directories and file shares, with their option records. The operation
// order and the record layouts are part of the binary contract with plug-in
// libraries built against these declarations.
#pragma once

#include "TavixNetCore.h"
#include "TavixNetPlugin.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Opening returns a handle (TavixNetInvalidHandle when the URL is refused);
// handle operations answer InvalidHandle for handles the plug-in never issued.

struct TavixNetStreamOptions {
    TavixNetCredentials credentials;
    std::int32_t connectTimeoutMs = 10000;
    bool verifyTls = true; // plug-in defined
    std::string userAgent; // plug-in defined
};

struct TavixNetRemoteOptions {
    TavixNetCredentials credentials;
    TavixNetBytes privateKey; // plug-in defined
    std::string privateKeyPassphrase; // plug-in defined
    std::int64_t connectTimeoutMs = 10000;
    bool allocatePty = false; // plug-in defined
    std::string terminalType; // plug-in defined
};

struct TavixNetRpcOptions {
    TavixNetCredentials credentials;
    std::int32_t connectTimeoutMs = 10000;
    std::int32_t timeoutMs = 30000;
    bool useTls = true; // plug-in defined
    bool verifyTls = true; // plug-in defined
    std::vector<std::pair<std::string, std::string>> metadata; // plug-in defined
};

struct TavixNetMessagingOptions {
    TavixNetCredentials credentials;
    std::string clientId; // plug-in defined
    std::int32_t qos = 0; // plug-in defined
    bool cleanSession = true; // plug-in defined
    std::int32_t keepAliveSeconds = 60; // plug-in defined
    bool useTls = false; // plug-in defined
    std::int32_t connectTimeoutMs = 10000;
};

struct TavixNetDirectoryQuery {
    std::string baseName; // plug-in defined
    std::string filter; // plug-in defined
    std::vector<std::string> attributes; // plug-in defined
    std::int64_t scope = 2; // plug-in defined
    std::int32_t sizeLimit = 0; // plug-in defined
};

struct TavixNetDirectoryEntry {
    std::string name;
    std::map<std::string, std::vector<std::string>> attributes;
};

class TAVIXNET_API IStreamingProtocolPlugin : public ITavixNetPlugin {
public:
    ~IStreamingProtocolPlugin() override;
    virtual TavixNetHandle OpenStream(const std::string& url, const TavixNetStreamOptions& options) = 0;
    virtual TavixNetResult Receive(TavixNetHandle stream, TavixNetBytes& data) = 0;
};

class TAVIXNET_API IRemoteAccessPlugin : public ITavixNetPlugin {
public:
    ~IRemoteAccessPlugin() override;
    virtual TavixNetHandle OpenShell(const std::string& url, const TavixNetRemoteOptions& options) = 0;
    virtual TavixNetResult Execute(TavixNetHandle shell, const std::string& command, std::string& output,
                                   std::string& errorOutput, std::int32_t& exitCode) = 0;
};

class TAVIXNET_API IRpcProtocolPlugin : public ITavixNetPlugin {
public:
    ~IRpcProtocolPlugin() override;
    virtual TavixNetHandle Connect(const std::string& url, const TavixNetRpcOptions& options) = 0;
    virtual TavixNetResult Call(TavixNetHandle channel, const std::string& service, const std::string& method,
                                const TavixNetBytes& request, TavixNetBytes& response,
                                const TavixNetRpcOptions& options) = 0;
};

class TAVIXNET_API IMessagingProtocolPlugin : public ITavixNetPlugin {
public:
    ~IMessagingProtocolPlugin() override;
    virtual TavixNetHandle Connect(const std::string& url, const TavixNetMessagingOptions& options) = 0;
    virtual TavixNetResult Publish(TavixNetHandle connection, const std::string& topic,
                                   const TavixNetBytes& payload) = 0;
};

// A URL of another scheme, or one that names nothing after the scheme, gives InvalidUrl.
class TAVIXNET_API IDirectoryProtocolPlugin : public ITavixNetPlugin {
public:
    ~IDirectoryProtocolPlugin() override;
    virtual TavixNetResult Query(const std::string& url, const TavixNetDirectoryQuery& query,
                                 std::vector<TavixNetDirectoryEntry>& entries) = 0;
};

// Marks a file-share protocol plug-in; it has no operations of its own.
class TAVIXNET_API IFileShareProtocolPlugin : public ITavixNetPlugin {
public:
    ~IFileShareProtocolPlugin() override;
};

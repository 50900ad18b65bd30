// Shared code of our streaming plug-ins over TCP (RTSP, RTMP).
#pragma once

#include "PluginSupport.h"
#include "TavixNetPluginProtocols.h"

namespace tavixnet_plugin {

// Opens stream handles for servers that accept a TCP connection, as the base's default asks for.
// The probe connection is closed again, so Receive has only the stored URL behind its handle and
// answers InvalidHandle or NotImplemented, leaving the data unchanged.
class StreamPluginBase : public PluginBase<IStreamingProtocolPlugin> {
public:
    StreamPluginBase(std::string name, std::vector<SchemeInfo> schemes, std::string operation)
        : PluginBase(std::move(name), std::move(schemes)), operation_(std::move(operation))
    { }

    TavixNetHandle OpenStream(const std::string& url, const TavixNetStreamOptions& options) override
    {
        return OpenEndpoint(url, options.connectTimeoutMs);
    }

    TavixNetResult Receive(TavixNetHandle stream, TavixNetBytes&) override { return UseEndpoint(stream, operation_); }

private:
    std::string operation_;
};

} // namespace tavixnet_plugin

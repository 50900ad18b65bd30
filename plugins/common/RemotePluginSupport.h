// Shared code of our remote-access plug-ins (Telnet, SSH, SIP).
#pragma once

#include "PluginSupport.h"
#include "TavixNetPluginProtocols.h"

namespace tavixnet_plugin {

// Gives out shell handles for checked URLs and answers commands on them. OpenShell keeps only the
// parsed URL, and Execute returns InvalidHandle for an unknown handle or else NotImplemented,
// without touching its output arguments.
class RemotePluginBase : public PluginBase<IRemoteAccessPlugin> {
public:
    RemotePluginBase(std::string name, std::vector<SchemeInfo> schemes, bool overTcp, bool opaqueUrls,
                     std::string operation)
        : PluginBase(std::move(name), std::move(schemes), overTcp), opaqueUrls_(opaqueUrls),
          operation_(std::move(operation))
    { }

    TavixNetHandle OpenShell(const std::string& url, const TavixNetRemoteOptions& options) override
    {
        return OpenEndpoint(url, options.connectTimeoutMs, opaqueUrls_);
    }

    TavixNetResult Execute(TavixNetHandle shell, const std::string&, std::string&, std::string&, std::int32_t&) override
    {
        return UseEndpoint(shell, operation_);
    }

private:
    // When true, URLs without "//" pass too, such as "sip:user@host".
    bool opaqueUrls_;
    std::string operation_;
};

} // namespace tavixnet_plugin

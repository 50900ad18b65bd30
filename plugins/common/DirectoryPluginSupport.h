// Shared code of our directory plug-ins (LDAP, mDNS, SNMP).
#pragma once

#include "PluginSupport.h"
#include "TavixNetPluginProtocols.h"

namespace tavixnet_plugin {

class DirectoryPluginBase : public PluginBase<IDirectoryProtocolPlugin> {
public:
    DirectoryPluginBase(std::string name, std::vector<SchemeInfo> schemes, bool overTcp, std::string operation)
        : PluginBase(std::move(name), std::move(schemes), overTcp), operation_(std::move(operation))
    { }

    // InvalidUrl for another scheme or a URL that names nothing after its scheme.
    TavixNetResult Query(const std::string& url, const TavixNetDirectoryQuery&,
                         std::vector<TavixNetDirectoryEntry>&) override
    {
        Url parsed;
        TavixNetResult r = CheckServer(url, kConnectTimeoutMs, parsed);
        if (!r)
            return r;
        return NotImplemented(operation_);
    }

private:
    static constexpr int kConnectTimeoutMs = 10000;
    std::string operation_;
};

} // namespace tavixnet_plugin

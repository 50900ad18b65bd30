// Shared code of our messaging plug-ins (MQTT, AMQP, CoAP).
#pragma once

#include "PluginSupport.h"
#include "TavixNetPluginProtocols.h"

namespace tavixnet_plugin {

// Turns a broker URL into a handle and answers a publish on it. Connect checks the URL, probes the
// server if the plug-in runs over TCP, and stores the parsed URL rather than an open connection.
// Publish looks up the handle and returns an error either way.
class MessagingPluginBase : public PluginBase<IMessagingProtocolPlugin> {
public:
    MessagingPluginBase(std::string name, std::vector<SchemeInfo> schemes, bool overTcp, std::string operation)
        : PluginBase(std::move(name), std::move(schemes), overTcp), operation_(std::move(operation))
    { }

    TavixNetHandle Connect(const std::string& url, const TavixNetMessagingOptions& options) override
    {
        return OpenEndpoint(url, options.connectTimeoutMs);
    }

    TavixNetResult Publish(TavixNetHandle connection, const std::string&, const TavixNetBytes&) override
    {
        return UseEndpoint(connection, operation_);
    }

private:
    std::string operation_;
};

} // namespace tavixnet_plugin

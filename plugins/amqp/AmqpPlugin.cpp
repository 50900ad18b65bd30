// TavixNet-AMQP: publishing to AMQP brokers (amqp, amqps). Built against rabbitmq-c.
#include "../common/MessagingPluginSupport.h"

#include <amqp.h>

namespace {

using namespace tavixnet_plugin;

class AmqpPlugin final : public MessagingPluginBase {
public:
    AmqpPlugin() : MessagingPluginBase("TavixNet-AMQP", {{"amqp", 5672}, {"amqps", 5671}}, true, "AMQP basic.publish")
    { }
    std::string GetVersion() const override
    {
        return PluginBase::GetVersion() + " (rabbitmq-c " + amqp_version() + ")";
    }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(AmqpPlugin)

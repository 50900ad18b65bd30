// TavixNet-MQTT: publishing to MQTT brokers (mqtt, mqtts). Built against paho-mqtt-c.
#include "../common/MessagingPluginSupport.h"

#include <MQTTAsync.h>

#include <cstring>

namespace {

using namespace tavixnet_plugin;

// Supplies the MQTT schemes and ports to the messaging base and adds the linked paho library's
// version to its own.
class MqttPlugin final : public MessagingPluginBase {
public:
    MqttPlugin() : MessagingPluginBase("TavixNet-MQTT", {{"mqtt", 1883}, {"mqtts", 8883}}, true, "MQTT PUBLISH") { }
    std::string GetVersion() const override
    {
        std::string library = "paho-mqtt-c";
        // The table ends at an entry with a null name. Without a usable "Version" entry the text
        // still names the library, just without a number.
        for (MQTTAsync_nameValue* info = MQTTAsync_getVersionInfo(); info != nullptr && info->name != nullptr; ++info) {
            if (std::strcmp(info->name, "Version") == 0 && info->value != nullptr)
                library += std::string(" ") + info->value;
        }
        return PluginBase::GetVersion() + " (" + library + ")";
    }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(MqttPlugin)

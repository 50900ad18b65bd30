// TavixNet-CoAP: posting to CoAP resources (coap, coaps). Built against libcoap.
#include "../common/MessagingPluginSupport.h"

#include <coap3/coap.h>

namespace {

using namespace tavixnet_plugin;

class CoapPlugin final : public MessagingPluginBase {
public:
    CoapPlugin() : MessagingPluginBase("TavixNet-CoAP", {{"coap", 5683}, {"coaps", 5684}}, false, "CoAP POST") { }
    std::string GetVersion() const override
    {
        return PluginBase::GetVersion() + " (libcoap " + coap_package_version() + ")";
    }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(CoapPlugin)

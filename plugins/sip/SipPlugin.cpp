// TavixNet-SIP: SIP dialogs as remote sessions (sip:user@host or sip://host).
#include "../common/RemotePluginSupport.h"

namespace {

using namespace tavixnet_plugin;

class SipPlugin final : public RemotePluginBase {
public:
    SipPlugin() : RemotePluginBase("TavixNet-SIP", {{"sip", 5060}}, false, true, "SIP MESSAGE") { }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(SipPlugin)

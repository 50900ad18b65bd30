// TavixNet-Telnet: command sessions over Telnet (telnet).
#include "../common/RemotePluginSupport.h"

namespace {

using namespace tavixnet_plugin;

class TelnetPlugin final : public RemotePluginBase {
public:
    TelnetPlugin() : RemotePluginBase("TavixNet-Telnet", {{"telnet", 23}}, true, false, "Telnet command") { }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(TelnetPlugin)

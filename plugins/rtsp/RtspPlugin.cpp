// TavixNet-RTSP: RTSP media streams (rtsp).
#include "../common/StreamPluginSupport.h"

namespace {

using namespace tavixnet_plugin;

class RtspPlugin final : public StreamPluginBase {
public:
    RtspPlugin() : StreamPluginBase("TavixNet-RTSP", {{"rtsp", 554}}, "RTSP PLAY") { }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(RtspPlugin)

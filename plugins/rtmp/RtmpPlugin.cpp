// TavixNet-RTMP: RTMP media streams (rtmp).
#include "../common/StreamPluginSupport.h"

namespace {

using namespace tavixnet_plugin;

class RtmpPlugin final : public StreamPluginBase {
public:
    RtmpPlugin() : StreamPluginBase("TavixNet-RTMP", {{"rtmp", 1935}}, "RTMP play") { }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(RtmpPlugin)

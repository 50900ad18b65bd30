// TavixNet-mDNS: service discovery on the local link (mdns, dns-sd).
#include "../common/DirectoryPluginSupport.h"

namespace {

using namespace tavixnet_plugin;

class MdnsPlugin final : public DirectoryPluginBase {
public:
    MdnsPlugin() : DirectoryPluginBase("TavixNet-mDNS", {{"mdns", 5353}, {"dns-sd", 5353}}, false, "mDNS browsing") { }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(MdnsPlugin)

// TavixNet-WebDAV: marks WebDAV shares (webdav, webdavs) as file-share protocols.
#include "../common/PluginSupport.h"
#include "TavixNetPluginProtocols.h"

namespace {

using namespace tavixnet_plugin;

class WebDavPlugin final : public PluginBase<IFileShareProtocolPlugin> {
public:
    WebDavPlugin() : PluginBase("TavixNet-WebDAV", {{"webdav", 80}, {"webdavs", 443}}) { }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(WebDavPlugin)

// TavixNet-SSH: remote commands over SSH (ssh). Built against libssh.
#include "../common/RemotePluginSupport.h"

#include <libssh/libssh.h>

namespace {

using namespace tavixnet_plugin;

class SshPlugin final : public RemotePluginBase {
public:
    SshPlugin() : RemotePluginBase("TavixNet-SSH", {{"ssh", 22}}, true, false, "SSH command") { }
    std::string GetVersion() const override { return PluginBase::GetVersion() + " (libssh " + ssh_version(0) + ")"; }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(SshPlugin)

// TavixNet-SNMP: reads SNMP agents as directories (snmp). Built against net-snmp.
#include "../common/DirectoryPluginSupport.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/version.h>

namespace {

using namespace tavixnet_plugin;

class SnmpPlugin final : public DirectoryPluginBase {
public:
    SnmpPlugin() : DirectoryPluginBase("TavixNet-SNMP", {{"snmp", 161}}, false, "SNMP GET") { }
    std::string GetVersion() const override
    {
        return PluginBase::GetVersion() + " (net-snmp " + netsnmp_get_version() + ")";
    }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(SnmpPlugin)

// TavixNet-LDAP: directory queries against LDAP servers (ldap, ldaps).
#include "../common/DirectoryPluginSupport.h"

namespace {

using namespace tavixnet_plugin;

class LdapPlugin final : public DirectoryPluginBase {
public:
    LdapPlugin() : DirectoryPluginBase("TavixNet-LDAP", {{"ldap", 389}, {"ldaps", 636}}, true, "LDAP search") { }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(LdapPlugin)

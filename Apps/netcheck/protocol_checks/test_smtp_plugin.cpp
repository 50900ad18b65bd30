// The SMTP plug-in library, found or built by the locator and loaded by refresh.
#include "support_plugin_checks.h"

using namespace tavixnet_test;

namespace {
const MailPluginFacts kSmtp{&FindOrBuildSmtpPlugin, "SMTP", "smtp", "TavixNet-SMTP"};
}

TAVIXNET_TEST(smtp_plugin_loads_via_refresh)
{
    CheckMailPluginLoads(kSmtp);
}

TAVIXNET_TEST(smtp_plugin_refresh_is_idempotent)
{
    const auto path = FindOrBuildSmtpPlugin();
    if (path.empty())
        TAVIXNET_SKIP("SMTP plug-in not buildable in this env");
    LoadPluginFolderOf(path);
    const std::size_t before = TavixNet_GetAllPlugins().size();
    TavixNet_RefreshPlugins();
    TavixNet_RefreshPlugins();
    const std::size_t after = TavixNet_GetAllPlugins().size();
    TAVIXNET_CHECK_EQ(before, after);
}

TAVIXNET_TEST(smtp_plugin_via_supported_schemes_listing)
{
    const auto path = FindOrBuildSmtpPlugin();
    if (path.empty())
        TAVIXNET_SKIP("SMTP plug-in not buildable in this env");
    LoadPluginFolderOf(path);
    auto schemes = TavixNet_GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "smtp") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "smtps") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "https") != schemes.end());
}

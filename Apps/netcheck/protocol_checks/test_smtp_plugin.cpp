// The SMTP plug-in library, found or built by the locator and loaded by refresh.
#include "support_plugin_checks.h"

using namespace tavixnet_test;

namespace {
// Runs the shared load check with the SMTP facts, then loads the library directly to see that
// refreshing again adds nothing and that its schemes are listed.
const MailPluginFacts kSmtp{"SMTP", "smtp", "TavixNet-SMTP"};
}

TAVIXNET_TEST(smtp_plugin_loads_via_refresh)
{
    CheckMailPluginLoads(kSmtp);
}

TAVIXNET_TEST(smtp_plugin_refresh_is_idempotent)
{
    if (!LoadForCheck("SMTP", "smtp"))
        return;
    // Counted after the first load, so a refresh that registered the library again would make the
    // second count larger.
    const std::size_t before = TavixNet_GetAllPlugins().size();
    TavixNet_RefreshPlugins();
    TavixNet_RefreshPlugins();
    const std::size_t after = TavixNet_GetAllPlugins().size();
    TAVIXNET_CHECK_EQ(before, after);
}

TAVIXNET_TEST(smtp_plugin_via_supported_schemes_listing)
{
    if (!LoadForCheck("SMTP", "smtp"))
        return;
    auto schemes = TavixNet_GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "smtp") != schemes.end());
    // LoadForCheck was given only "smtp"; the secure scheme must be listed as well.
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "smtps") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "https") != schemes.end());
}

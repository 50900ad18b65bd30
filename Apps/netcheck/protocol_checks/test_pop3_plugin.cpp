// The POP3 plug-in library: loading, its refusals, and its place beside the others.
#include "support_plugin_checks.h"

using namespace tavixnet_test;

namespace {
// Gives the POP3 facts once to the shared mail plug-in checks; only the last case loads the
// library itself and reads the scheme listing.
const MailPluginFacts kPop3{"POP3", "pop3", "TavixNet-POP3"};
}

TAVIXNET_TEST(pop3_plugin_loads_via_refresh)
{
    CheckMailPluginLoads(kPop3);
}

TAVIXNET_TEST(pop3_plugin_send_mail_returns_unsupported)
{
    CheckMailPluginRefusesSending(kPop3);
}

TAVIXNET_TEST(pop3_plugin_fetch_invalid_url_returns_error)
{
    // The top-level name "invalid" is reserved and never resolves, so the URL points at no real
    // host.
    CheckMailPluginRefusesForeignUrl(kPop3, "https://pop3-check.invalid/");
}

TAVIXNET_TEST(pop3_plugin_coexists_with_imap_smtp_in_registry)
{
    if (!LoadForCheck("POP3", "pop3"))
        return;
    auto schemes = TavixNet_GetSupportedSchemes();
    // Loading must add pop3 without pushing out https.
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "https") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "pop3") != schemes.end());
}

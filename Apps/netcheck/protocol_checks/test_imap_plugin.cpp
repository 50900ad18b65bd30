// The IMAP plug-in library: loading, and its refusals of sending and of foreign URLs.
#include "support_plugin_checks.h"

using namespace tavixnet_test;

namespace {
const MailPluginFacts kImap{"IMAP", "imap", "TavixNet-IMAP"};
}

TAVIXNET_TEST(imap_plugin_loads_via_refresh)
{
    CheckMailPluginLoads(kImap);
}

TAVIXNET_TEST(imap_plugin_send_mail_returns_unsupported)
{
    CheckMailPluginRefusesSending(kImap);
}

TAVIXNET_TEST(imap_plugin_fetch_invalid_url_returns_error)
{
    CheckMailPluginRefusesForeignUrl(kImap, "http://imap-check.invalid/INBOX");
}

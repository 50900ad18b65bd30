// The JMAP plug-in library as a mailbox plug-in.
#include "support_plugin_checks.h"

using namespace tavixnet_test;

// Loads the JMAP library, without asking for a build, and checks that its mailbox interface tells
// two failures apart: a foreign scheme is InvalidUrl, a jmap URL with no server behind it is
// PluginError.
TAVIXNET_TEST(jmap_plugin_exposes_mailbox_interface)
{
    const auto path = PluginForCheck("JMAP", false);
    if (path.empty())
        return;
    (void)TavixNet_Initialize(TavixNetConfig{});
    LoadPluginFolderOf(path);
    auto plugin = TavixNet_GetPlugin("jmap");
    TAVIXNET_REQUIRE(plugin != nullptr);
    auto* mailbox = dynamic_cast<IMailboxProtocolPlugin*>(plugin.get());
    TAVIXNET_REQUIRE(mailbox != nullptr);
    const TavixNetMailOptions options;
    std::vector<TavixNetMailFolder> folders;
    // The URL is well formed for IMAP, so it is the scheme that has to be refused.
    TavixNetResult r = mailbox->ListFolders("imap://jmap-folders.invalid/", folders, options);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_REQUIRE_EQ(r.code, TavixNetResultCode::InvalidUrl);
    // The reserved top-level domain "example" has no servers.
    TavixNetResult w = mailbox->MailboxRequest("jmap://jmap.example/session", "INBOX", 1, 1, 1, options);
    TAVIXNET_CHECK(!bool(w));
    TAVIXNET_CHECK_EQ(w.code, TavixNetResultCode::PluginError);
}

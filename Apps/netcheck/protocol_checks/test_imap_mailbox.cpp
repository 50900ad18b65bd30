// The IMAP plug-in library as a mailbox plug-in.
#include "support_plugin_checks.h"

using namespace tavixnet_test;

// Finds the IMAP library without asking for a build, loads its folder and has the mailbox
// interface refuse to list folders on an http URL.
TAVIXNET_TEST(imap_plugin_exposes_mailbox_interface)
{
    const auto path = PluginForCheck("IMAP", false);
    if (path.empty())
        return;
    (void)TavixNet_Initialize(TavixNetConfig{});
    LoadPluginFolderOf(path);
    // Looked up by the TLS scheme, so "imaps" must be registered for the case to go on.
    auto plugin = TavixNet_GetPlugin("imaps");
    TAVIXNET_REQUIRE(plugin != nullptr);
    auto* mailbox = dynamic_cast<IMailboxProtocolPlugin*>(plugin.get());
    TAVIXNET_REQUIRE(mailbox != nullptr);
    const TavixNetMailOptions options;
    std::vector<TavixNetMailFolder> folders;
    TavixNetResult r = mailbox->ListFolders("http://imap-folders.invalid/", folders, options);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::InvalidUrl);
}

// The IMAP plug-in library: loading, and its refusals of sending and of foreign URLs.
#include "support_plugin_checks.h"

using namespace tavixnet_test;

TAVIXNET_TEST(imap_plugin_loads_via_refresh)
{
    (void)TavixNet_Initialize(TavixNetConfig{});
    const auto path = FindOrBuildImapPlugin();
    if (path.empty())
        TAVIXNET_SKIP("IMAP plug-in not buildable in this env");
    LoadPluginFolderOf(path);
    auto plugin = TavixNet_GetPlugin("imap");
    TAVIXNET_REQUIRE(plugin != nullptr);
    TAVIXNET_REQUIRE_EQ(plugin->GetName(), std::string{"TavixNet-IMAP"});
    auto schemes = plugin->GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "imap") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "imaps") != schemes.end());
}

TAVIXNET_TEST(imap_plugin_send_mail_returns_unsupported)
{
    const auto path = FindOrBuildImapPlugin();
    if (path.empty())
        TAVIXNET_SKIP("IMAP plug-in not buildable in this env");
    LoadPluginFolderOf(path);
    auto plugin = TavixNet_GetPlugin("imap");
    TAVIXNET_REQUIRE(plugin != nullptr);
    auto* mail = dynamic_cast<IMailProtocolPlugin*>(plugin.get());
    TAVIXNET_REQUIRE(mail != nullptr);
    const TavixNetMailOptions options;
    TavixNetResult r = mail->SendMail(SampleOutgoingMessage(), options);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::UnsupportedScheme);
}

TAVIXNET_TEST(imap_plugin_fetch_invalid_url_returns_error)
{
    const auto path = FindOrBuildImapPlugin();
    if (path.empty())
        TAVIXNET_SKIP("IMAP plug-in not buildable in this env");
    LoadPluginFolderOf(path);
    auto plugin = TavixNet_GetPlugin("imap");
    TAVIXNET_REQUIRE(plugin != nullptr);
    auto* mail = dynamic_cast<IMailProtocolPlugin*>(plugin.get());
    TAVIXNET_REQUIRE(mail != nullptr);
    const TavixNetMailOptions options;
    std::vector<TavixNetMailMessage> messages;
    TavixNetResult r1 = mail->FetchMessages("http://imap-check.invalid/INBOX", messages, options);
    TAVIXNET_CHECK(!bool(r1));
    TAVIXNET_REQUIRE_EQ(r1.code, TavixNetResultCode::InvalidUrl);
    TavixNetResult r2 = mail->FetchMessages("garbage", messages, options);
    TAVIXNET_CHECK(!bool(r2));
}

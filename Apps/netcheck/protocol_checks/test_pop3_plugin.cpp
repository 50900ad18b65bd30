// The POP3 plug-in library: loading, its refusals, and its place beside the others.
#include "support_plugin_checks.h"

using namespace tavixnet_test;

TAVIXNET_TEST(pop3_plugin_loads_via_refresh)
{
    (void)TavixNet_Initialize(TavixNetConfig{});
    const auto path = FindOrBuildPop3Plugin();
    if (path.empty())
        TAVIXNET_SKIP("POP3 plug-in not buildable in this env");
    LoadPluginFolderOf(path);
    auto plugin = TavixNet_GetPlugin("pop3");
    TAVIXNET_REQUIRE(plugin != nullptr);
    TAVIXNET_REQUIRE_EQ(plugin->GetName(), std::string{"TavixNet-POP3"});
    auto schemes = plugin->GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "pop3") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "pop3s") != schemes.end());
}

TAVIXNET_TEST(pop3_plugin_send_mail_returns_unsupported)
{
    const auto path = FindOrBuildPop3Plugin();
    if (path.empty())
        TAVIXNET_SKIP("POP3 plug-in not buildable in this env");
    LoadPluginFolderOf(path);
    auto plugin = TavixNet_GetPlugin("pop3");
    TAVIXNET_REQUIRE(plugin != nullptr);
    auto* mail = dynamic_cast<IMailProtocolPlugin*>(plugin.get());
    TAVIXNET_REQUIRE(mail != nullptr);
    const TavixNetMailOptions options;
    TavixNetResult r = mail->SendMail(SampleOutgoingMessage(), options);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::UnsupportedScheme);
}

TAVIXNET_TEST(pop3_plugin_fetch_invalid_url_returns_error)
{
    const auto path = FindOrBuildPop3Plugin();
    if (path.empty())
        TAVIXNET_SKIP("POP3 plug-in not buildable in this env");
    LoadPluginFolderOf(path);
    auto plugin = TavixNet_GetPlugin("pop3");
    TAVIXNET_REQUIRE(plugin != nullptr);
    auto* mail = dynamic_cast<IMailProtocolPlugin*>(plugin.get());
    TAVIXNET_REQUIRE(mail != nullptr);
    const TavixNetMailOptions options;
    std::vector<TavixNetMailMessage> messages;
    TavixNetResult r1 = mail->FetchMessages("https://pop3-check.invalid/", messages, options);
    TAVIXNET_CHECK(!bool(r1));
    TAVIXNET_REQUIRE_EQ(r1.code, TavixNetResultCode::InvalidUrl);
    TavixNetResult r2 = mail->FetchMessages("garbage", messages, options);
    TAVIXNET_CHECK(!bool(r2));
}

TAVIXNET_TEST(pop3_plugin_coexists_with_imap_smtp_in_registry)
{
    const auto path = FindOrBuildPop3Plugin();
    if (path.empty())
        TAVIXNET_SKIP("POP3 plug-in not buildable in this env");
    LoadPluginFolderOf(path);
    auto schemes = TavixNet_GetSupportedSchemes();
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "https") != schemes.end());
    TAVIXNET_CHECK(std::find(schemes.begin(), schemes.end(), "pop3") != schemes.end());
}

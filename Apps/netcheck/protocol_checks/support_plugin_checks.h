// What the plug-in check files share: the frame, the locator, and an equality
// check that lets the case go on.
#pragma once

#include "TavixNet.h"
#include "tavix_test/PluginLocator.h"
#include "tavixnet_test.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef TAVIXNET_CHECK_EQ
#define TAVIXNET_CHECK_EQ(actual, expected)                                                                            \
    do {                                                                                                               \
        const auto& tavixnet_actual_ = (actual);                                                                       \
        const auto& tavixnet_expected_ = (expected);                                                                   \
        if (!(tavixnet_actual_ == tavixnet_expected_))                                                                 \
            ::tavixnet_test::RecordFail(                                                                               \
                __FILE__, __LINE__,                                                                                    \
                ::tavixnet_test::EqMessage(#actual " == " #expected, tavixnet_actual_, tavixnet_expected_));           \
    } while (0)
#endif

namespace tavixnet_test {

// A sender and one recipient, nothing else.
inline TavixNetMailMessage SampleOutgoingMessage()
{
    TavixNetMailMessage message;
    message.from = "sender@mail.invalid";
    message.to.push_back("recipient@mail.invalid");
    return message;
}

// The library of a plug-in for a check (with `compile`: built now when
// needed). A plug-in missing from the plug-in list fails the case; one not
// found here skips it, saying what was looked for and where. Empty in both.
// The tokens checks asked for (see every_listed_plugin_is_checked).
inline std::set<std::string>& CheckedPlugins()
{
    static std::set<std::string> tokens;
    return tokens;
}

inline std::filesystem::path PluginForCheck(const std::string& token, bool compile = true)
{
    CheckedPlugins().insert(token);
    const PluginSearch search = Locate(token, compile);
    if (!search.listed)
        RecordFail(__FILE__, __LINE__, "no plug-in " + token + " in the plug-in list: " + search.looked);
    else if (search.library.empty())
        RecordSkip(token + " plug-in not found: " + search.looked);
    return search.listed ? search.library : std::filesystem::path();
}

// PluginForCheck, loaded, and serving `scheme`; false when the case is over
// (failed or skipped).
inline bool LoadForCheck(const std::string& token, const std::string& scheme)
{
    const std::filesystem::path library = PluginForCheck(token);
    if (library.empty())
        return false;
    LoadPluginFolderOf(library);
    if (TavixNet_GetPlugin(scheme) != nullptr)
        return true;
    RecordFail(__FILE__, __LINE__, token + " plug-in (" + library.string() + ") registered no \"" + scheme + "\"");
    return false;
}

// A mail plug-in as the checks meet it.
struct MailPluginFacts {
    const char* token; // "IMAP", as in the plug-in list
    const char* scheme; // "imap"; its TLS form adds an "s"
    const char* name; // what GetName answers
};

inline bool HasScheme(const std::vector<std::string>& schemes, const std::string& scheme)
{
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

// The loaded plug-in; null when the case is over (see LoadForCheck).
inline std::shared_ptr<ITavixNetPlugin> LoadMailPlugin(const MailPluginFacts& facts)
{
    if (!LoadForCheck(facts.token, facts.scheme))
        return nullptr;
    return TavixNet_GetPlugin(facts.scheme);
}

// Loaded by a refresh of its folder, under its name and both schemes.
inline void CheckMailPluginLoads(const MailPluginFacts& facts)
{
    (void)TavixNet_Initialize(TavixNetConfig{});
    const std::shared_ptr<ITavixNetPlugin> plugin = LoadMailPlugin(facts);
    if (plugin == nullptr)
        return;
    TAVIXNET_REQUIRE_EQ(plugin->GetName(), std::string{facts.name});
    const std::vector<std::string> schemes = plugin->GetSupportedSchemes();
    TAVIXNET_CHECK(HasScheme(schemes, facts.scheme));
    TAVIXNET_CHECK(HasScheme(schemes, std::string(facts.scheme) + "s"));
}

// The mail interface of a plug-in that only reads mail.
inline IMailProtocolPlugin* ReadingMailPlugin(const std::shared_ptr<ITavixNetPlugin>& plugin)
{
    auto* mail = plugin ? dynamic_cast<IMailProtocolPlugin*>(plugin.get()) : nullptr;
    if (plugin != nullptr && mail == nullptr)
        RecordFail(__FILE__, __LINE__, "plug-in answers as a mail protocol plug-in");
    return mail;
}

// A plug-in that only reads mail refuses to send it.
inline void CheckMailPluginRefusesSending(const MailPluginFacts& facts)
{
    IMailProtocolPlugin* mail = ReadingMailPlugin(LoadMailPlugin(facts));
    if (mail == nullptr)
        return;
    const TavixNetResult r = mail->SendMail(SampleOutgoingMessage(), TavixNetMailOptions{});
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_CHECK_EQ(r.code, TavixNetResultCode::UnsupportedScheme);
}

// A URL of another scheme is an invalid URL; garbage fails.
inline void CheckMailPluginRefusesForeignUrl(const MailPluginFacts& facts, const std::string& foreignUrl)
{
    IMailProtocolPlugin* mail = ReadingMailPlugin(LoadMailPlugin(facts));
    if (mail == nullptr)
        return;
    const TavixNetMailOptions options;
    std::vector<TavixNetMailMessage> messages;
    const TavixNetResult r1 = mail->FetchMessages(foreignUrl, messages, options);
    TAVIXNET_CHECK(!bool(r1));
    TAVIXNET_REQUIRE_EQ(r1.code, TavixNetResultCode::InvalidUrl);
    const TavixNetResult r2 = mail->FetchMessages("garbage", messages, options);
    TAVIXNET_CHECK(!bool(r2));
}

} // namespace tavixnet_test

// TavixNet-JMAP: mailboxes and messages of a JMAP server (jmap, over HTTPS).
#include "../common/MailPluginSupport.h"

namespace {

using namespace tavixnet_plugin;

// Plugs the jmap scheme into the mailbox plug-in interface, sending included. Operations end in
// ServerOperation, which returns a failed server check as it is and otherwise a NotImplemented
// result for the JMAP method label it was given. Only SendMail checks its input first; the others
// ignore their remaining arguments and leave output arguments untouched.
class JmapPlugin final : public MailPluginBase<IMailboxProtocolPlugin> {
public:
    JmapPlugin() : MailPluginBase("TavixNet-JMAP", {{"jmap", 443}}) {}

    TavixNetResult SendMail(const TavixNetMailMessage& message, const TavixNetMailOptions& options) override
    {
        // Checked before the server is contacted, so a message without sender or recipient yields
        // InvalidArgument even when the server is down. One address in to, cc or bcc is enough: a
        // message with only a bcc entry passes.
        TavixNetResult r = CheckOutgoing(message);
        if (!r)
            return r;
        // This call has no URL parameter, so the server comes from options.serverUrl and goes
        // through the same check as the URLs of the other operations.
        return ServerOperation(options.serverUrl, options, "JMAP EmailSubmission");
    }
    TavixNetResult FetchMessages(const std::string& url, std::vector<TavixNetMailMessage>&,
                                 const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "JMAP Email/get");
    }
    TavixNetResult ListFolders(const std::string& url, std::vector<TavixNetMailFolder>&,
                               const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "JMAP Mailbox/get");
    }
    TavixNetResult ListEnvelopes(const std::string& url, const std::string&,
                                 std::vector<TavixNetMailEnvelope>&,
                                 const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "JMAP Email/query");
    }
    TavixNetResult GetMailboxStatus(const std::string& url, const std::string&, TavixNetMailStatus&,
                                    const TavixNetMailOptions& options) override
    {
        // Shares its label with ListFolders, so the label alone doesn't tell the two calls apart;
        // the same holds for MailboxRequest and ListEnvelopes.
        return ServerOperation(url, options, "JMAP Mailbox/get");
    }
    TavixNetResult StoreFlags(const std::string& url, const std::string&, std::uint32_t,
                              TavixNetMailFlags, bool, const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "JMAP Email/set");
    }
    TavixNetResult MailboxRequest(const std::string& url, const std::string&, std::int32_t,
                                  std::int32_t, std::int32_t,
                                  const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "JMAP Email/query");
    }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(JmapPlugin)

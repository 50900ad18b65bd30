// TavixNet-POP3: fetches the messages of a POP3 mailbox (pop3, pop3s); receive only.
#include "../common/MailPluginSupport.h"

namespace {

using namespace tavixnet_plugin;

// Refuses to send at once, without contacting a server, and takes a fetch as far as the base's URL
// and server check. It uses the plain mail interface, so the folder operations of the mailbox base
// are absent.
class Pop3Plugin final : public MailPluginBase<IMailProtocolPlugin> {
public:
    Pop3Plugin() : MailPluginBase("TavixNet-POP3", {{"pop3", 110}, {"pop3s", 995}}) { }

    TavixNetResult SendMail(const TavixNetMailMessage&, const TavixNetMailOptions&) override
    {
        return ReceiveOnly("POP3");
    }

    TavixNetResult FetchMessages(const std::string& url, std::vector<TavixNetMailMessage>&,
                                 const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "POP3 retrieval");
    }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(Pop3Plugin)

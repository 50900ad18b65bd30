// TavixNet-SMTP: sends mail through the server named in the options (smtp, smtps).
#include "../common/MailPluginSupport.h"

namespace {

using namespace tavixnet_plugin;

// Sends mail over smtp and smtps: the message is checked first, and only one that passes leads to
// an operation on the server named by the options' URL. Fetching is answered with a send-only
// result.
class SmtpPlugin final : public MailPluginBase<IMailProtocolPlugin> {
public:
    SmtpPlugin() : MailPluginBase("TavixNet-SMTP", {{"smtp", 25}, {"smtps", 465}}) { }

    TavixNetResult SendMail(const TavixNetMailMessage& message, const TavixNetMailOptions& options) override
    {
        TavixNetResult r = CheckOutgoing(message);
        if (!r)
            return r;
        return ServerOperation(options.serverUrl, options, "SMTP delivery");
    }

    TavixNetResult FetchMessages(const std::string&, std::vector<TavixNetMailMessage>&,
                                 const TavixNetMailOptions&) override
    {
        // The output vector is left as the caller passed it.
        return SendOnly("SMTP");
    }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(SmtpPlugin)

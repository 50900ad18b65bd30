// TavixNet-JMAP: mailboxes and messages of a JMAP server (jmap, over HTTPS).
#include "../common/MailPluginSupport.h"

namespace {

using namespace tavixnet_plugin;

// Offers the mailbox operations of its base for JMAP URLs and, unlike the receive-only mail
// plug-ins, also takes outgoing mail as far as the server check.
class JmapPlugin final : public MailboxPluginBase {
public:
    JmapPlugin()
        : MailboxPluginBase("TavixNet-JMAP", {{"jmap", 443}},
                            {"JMAP Email/get", "JMAP Mailbox/get", "JMAP Email/query", "JMAP Mailbox/get",
                             "JMAP Email/set", "JMAP Email/query"})
    { }

    TavixNetResult SendMail(const TavixNetMailMessage& message, const TavixNetMailOptions& options) override
    {
        // Comes first so that a message without sender or recipient fails before any network
        // traffic.
        TavixNetResult r = CheckOutgoing(message);
        if (!r)
            return r;
        return ServerOperation(options.serverUrl, options, "JMAP EmailSubmission");
    }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(JmapPlugin)

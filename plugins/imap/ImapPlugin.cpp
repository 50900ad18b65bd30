// TavixNet-IMAP: folders, mailboxes and messages of an IMAP server (imap, imaps);
// receive only.
#include "../common/MailPluginSupport.h"

namespace {

using namespace tavixnet_plugin;

class ImapPlugin final : public MailboxPluginBase {
public:
    ImapPlugin()
        : MailboxPluginBase("TavixNet-IMAP", {{"imap", 143}, {"imaps", 993}},
                            {"IMAP FETCH", "IMAP LIST", "IMAP ENVELOPE", "IMAP STATUS", "IMAP STORE", "IMAP SELECT"})
    { }

    TavixNetResult SendMail(const TavixNetMailMessage&, const TavixNetMailOptions&) override
    {
        return ReceiveOnly("IMAP");
    }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(ImapPlugin)

// TavixNet-IMAP: folders, mailboxes and messages of an IMAP server (imap, imaps);
// receive only.
#include "../common/MailPluginSupport.h"

namespace {

using namespace tavixnet_plugin;

// Plugs the imap and imaps schemes into the mailbox plug-in interface. Sending is refused locally,
// while the other operations pass their URL, options and an IMAP command label to ServerOperation.
// That helper returns the result of a failed server check unchanged, and otherwise a
// NotImplemented result for the label. Output arguments are left unnamed, so a caller's lists and
// status stay as they were.
class ImapPlugin final : public MailPluginBase<IMailboxProtocolPlugin> {
public:
    // Pairs each accepted scheme with its port: 143 is the standard IMAP port, 993 the one for
    // IMAP over TLS.
    ImapPlugin() : MailPluginBase("TavixNet-IMAP", {{"imap", 143}, {"imaps", 993}}) {}

    TavixNetResult SendMail(const TavixNetMailMessage&, const TavixNetMailOptions&) override
    {
        // Answers UnsupportedScheme with the text "IMAP cannot send mail"; neither message nor
        // options are looked at, so no server is contacted.
        return ReceiveOnly("IMAP");
    }
    TavixNetResult FetchMessages(const std::string& url, std::vector<TavixNetMailMessage>&,
                                 const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "IMAP FETCH");
    }
    TavixNetResult ListFolders(const std::string& url, std::vector<TavixNetMailFolder>&,
                               const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "IMAP LIST");
    }
    TavixNetResult ListEnvelopes(const std::string& url, const std::string&,
                                 std::vector<TavixNetMailEnvelope>&,
                                 const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "IMAP ENVELOPE");
    }
    TavixNetResult GetMailboxStatus(const std::string& url, const std::string&, TavixNetMailStatus&,
                                    const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "IMAP STATUS");
    }
    TavixNetResult StoreFlags(const std::string& url, const std::string&, std::uint32_t,
                              TavixNetMailFlags, bool, const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "IMAP STORE");
    }
    TavixNetResult MailboxRequest(const std::string& url, const std::string&, std::int32_t,
                                  std::int32_t, std::int32_t,
                                  const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, "IMAP SELECT");
    }
};

} // namespace

// ImapPlugin sits in an unnamed namespace and can't be named from another source file, so the
// entry macro has to stay in this one.
TAVIXNET_PLUGIN_ENTRY(ImapPlugin)

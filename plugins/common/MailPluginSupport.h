// Shared code of our mail plug-ins (SMTP, POP3, IMAP, JMAP).
#pragma once

#include "PluginSupport.h"
#include "TavixNetPluginMail.h"

namespace tavixnet_plugin {

// Holds what mail plug-ins share: refusals for protocols that only send or only receive, a check
// of outgoing messages, and bases whose operations need a server. Each mailbox operation goes
// through ServerOperation, which checks the URL, probes the server and then answers NotImplemented
// with the name of the protocol request. Output arguments are left as they were.
inline TavixNetResult ReceiveOnly(const std::string& protocol)
{
    return TavixNetResult::Error(TavixNetResultCode::UnsupportedScheme, protocol + " cannot send mail");
}

inline TavixNetResult SendOnly(const std::string& protocol)
{
    return TavixNetResult::Error(TavixNetResultCode::UnsupportedScheme, protocol + " cannot fetch mail");
}

// Looks at the message alone, without the network. One recipient in any of the three lists is
// enough, so a message with only bcc passes; the form of the addresses is not checked.
inline TavixNetResult CheckOutgoing(const TavixNetMailMessage& message)
{
    if (message.from.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "message has no sender");
    if (message.to.empty() && message.cc.empty() && message.bcc.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "message has no recipient");
    return TavixNetResult::Success();
}

// The mail operations that need a server: the URL must be one of ours and the
// server must answer before anything else happens.
template <typename Interface> class MailPluginBase : public PluginBase<Interface> {
public:
    using PluginBase<Interface>::PluginBase;

protected:
    // Returns an error on every path: that of CheckServer if the URL or server fails, otherwise
    // NotImplemented. A time-out of 0 or less sets no limit on the probe's poll.
    TavixNetResult ServerOperation(const std::string& url, const TavixNetMailOptions& options,
                                   const std::string& what) const
    {
        Url parsed;
        // The base class depends on Interface, so without this-> the compiler would not look for
        // the name there.
        TavixNetResult r = this->CheckServer(url, options.connectTimeoutMs, parsed);
        if (!r)
            return r;
        return NotImplemented(what);
    }
};

// Mailbox plug-ins: every operation but sending needs the server; `Verbs` names
// the protocol request behind each one.
class MailboxPluginBase : public MailPluginBase<IMailboxProtocolPlugin> {
public:
    // Plug-ins fill this by position, so the order of the fields is part of the contract. The IMAP
    // plug-in's third string, "IMAP ENVELOPE", lands in envelopes; reordering the fields would
    // still compile but put wrong names into the errors.
    struct Verbs {
        std::string fetch, folders, envelopes, status, flags, mailbox;
    };
    MailboxPluginBase(std::string name, std::vector<SchemeInfo> schemes, Verbs verbs)
        : MailPluginBase(std::move(name), std::move(schemes)), verbs_(std::move(verbs))
    { }

    TavixNetResult FetchMessages(const std::string& url, std::vector<TavixNetMailMessage>&,
                                 const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, verbs_.fetch);
    }
    TavixNetResult ListFolders(const std::string& url, std::vector<TavixNetMailFolder>&,
                               const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, verbs_.folders);
    }
    TavixNetResult ListEnvelopes(const std::string& url, const std::string&, std::vector<TavixNetMailEnvelope>&,
                                 const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, verbs_.envelopes);
    }
    TavixNetResult GetMailboxStatus(const std::string& url, const std::string&, TavixNetMailStatus&,
                                    const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, verbs_.status);
    }
    TavixNetResult StoreFlags(const std::string& url, const std::string&, std::uint32_t, TavixNetMailFlags, bool,
                              const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, verbs_.flags);
    }
    TavixNetResult MailboxRequest(const std::string& url, const std::string&, std::int32_t, std::int32_t, std::int32_t,
                                  const TavixNetMailOptions& options) override
    {
        return ServerOperation(url, options, verbs_.mailbox);
    }

private:
    // Used only for the text of the errors, not to choose what is done.
    Verbs verbs_;
};

} // namespace tavixnet_plugin

// Shared code of our mail plug-ins (SMTP, POP3, IMAP, JMAP).
#pragma once

#include "PluginSupport.h"
#include "TavixNetPluginMail.h"

namespace tavixnet_plugin {

inline TavixNetResult ReceiveOnly(const std::string& protocol)
{
    return TavixNetResult::Error(TavixNetResultCode::UnsupportedScheme,
                                 protocol + " cannot send mail");
}

inline TavixNetResult SendOnly(const std::string& protocol)
{
    return TavixNetResult::Error(TavixNetResultCode::UnsupportedScheme,
                                 protocol + " cannot fetch mail");
}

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
template <typename Interface>
class MailPluginBase : public PluginBase<Interface> {
public:
    using PluginBase<Interface>::PluginBase;

protected:
    TavixNetResult ServerOperation(const std::string& url, const TavixNetMailOptions& options,
                                   const std::string& what) const
    {
        Url parsed;
        TavixNetResult r = this->CheckServer(url, options.connectTimeoutMs, parsed);
        if (!r)
            return r;
        return NotImplemented(what);
    }
};

} // namespace tavixnet_plugin

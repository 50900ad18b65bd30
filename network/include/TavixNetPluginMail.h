// TavixNet mail plug-in interfaces (SMTP, POP3, IMAP, JMAP) and their settings.
// The operation order and the record layouts are part of the binary contract with
// plug-in libraries built against these declarations.
#pragma once

#include "TavixNetCore.h"
#include "TavixNetMailRecords.h"
#include "TavixNetPlugin.h"

#include <cstdint>
#include <string>
#include <vector>

// Settings handed to every mail operation.
struct TavixNetMailOptions {
    TavixNetCredentials credentials;
    std::string serverUrl; // plug-in defined: where SendMail delivers
    bool useTls = true; // plug-in defined
    bool allowInsecureTls = false; // plug-in defined
    std::int32_t connectTimeoutMs = 10000;
    std::int32_t timeoutMs = 30000;
    std::int32_t maxMessages = 0; // plug-in defined; 0 is no limit
};

// Sending and fetching. Receive-only plug-ins answer SendMail with UnsupportedScheme;
// a URL of a scheme the plug-in does not serve gives InvalidUrl.
class TAVIXNET_API IMailProtocolPlugin : public ITavixNetPlugin {
public:
    ~IMailProtocolPlugin() override;
    virtual TavixNetResult SendMail(const TavixNetMailMessage& message, const TavixNetMailOptions& options) = 0;
    virtual TavixNetResult FetchMessages(const std::string& url, std::vector<TavixNetMailMessage>& messages,
                                         const TavixNetMailOptions& options) = 0;
};

// Folders and named mailboxes, on top of sending and fetching. A server that
// cannot be reached gives PluginError.
class TAVIXNET_API IMailboxProtocolPlugin : public IMailProtocolPlugin {
public:
    ~IMailboxProtocolPlugin() override;
    virtual TavixNetResult ListFolders(const std::string& url, std::vector<TavixNetMailFolder>& folders,
                                       const TavixNetMailOptions& options) = 0;
    virtual TavixNetResult ListEnvelopes(const std::string& url, const std::string& mailbox,
                                         std::vector<TavixNetMailEnvelope>& envelopes,
                                         const TavixNetMailOptions& options) = 0;
    virtual TavixNetResult GetMailboxStatus(const std::string& url, const std::string& mailbox,
                                            TavixNetMailStatus& status, const TavixNetMailOptions& options) = 0;
    virtual TavixNetResult StoreFlags(const std::string& url, const std::string& mailbox, std::uint32_t uid,
                                      TavixNetMailFlags flags, bool add, const TavixNetMailOptions& options) = 0;
    // A request on one mailbox: `first` and `count` select messages (1-based),
    // `kind` says what to do with them (plug-in defined).
    virtual TavixNetResult MailboxRequest(const std::string& url, const std::string& mailbox, std::int32_t first,
                                          std::int32_t count, std::int32_t kind,
                                          const TavixNetMailOptions& options) = 0;
};

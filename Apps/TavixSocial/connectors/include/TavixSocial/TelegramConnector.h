// Telegram: a bot token and a channel, checked with two Bot API calls; posts as a
// message, a photo with a caption or an album of up to ten photos. The token is
// part of every request path, so it is scrubbed from every result.
#pragma once

#include "TavixSocial/SocialTypes.h"

namespace TavixSocial {

class TelegramConnector : public ISocialConnector {
public:
    SocialNetwork Network() const override;
    SocialCapabilities Capabilities() const override;
    TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) override;
    std::vector<std::string> ValidateDraft(const AdaptedPost& post) const override;
    TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                               PostResult& result) override;
};

} // namespace TavixSocial

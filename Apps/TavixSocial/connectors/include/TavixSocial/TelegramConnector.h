// Telegram: a bot token and a channel, checked with two Bot API calls; posts as a
// message, one medium with a caption (a picture as a photo, a film as a video,
// any other file as a document) or an album of up to ten (photos and videos,
// or documents only). The token is part of every request path, so it is
// scrubbed from every result.
#pragma once

#include "TavixSocial/ConnectorSupport.h"

namespace TavixSocial {

class TelegramConnector : public NetworkConnector<SocialNetwork::Telegram> {
public:
    TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) override;
    TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                               PostResult& result) override;
};

} // namespace TavixSocial

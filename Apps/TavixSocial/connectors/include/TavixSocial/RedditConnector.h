// Reddit: sign-in in the browser as an "installed app" (OAuth 2.0 without a
// client secret or PKCE; the redirect to 127.0.0.1:17995 is awaited on a thread
// of its own while the browser shows the consent page), text posts into one
// subreddit. An expired access token is renewed once with the refresh token.
#pragma once

#include "TavixSocial/ConnectorSupport.h"

namespace TavixSocial {

class RedditConnector : public NetworkConnector<SocialNetwork::Reddit> {
public:
    TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) override;
    TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                               PostResult& result) override;
};

} // namespace TavixSocial

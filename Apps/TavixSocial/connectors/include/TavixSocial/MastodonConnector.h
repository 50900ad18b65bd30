// Mastodon: sign-in with a pasted access token or in the browser (an app registered
// on the user's server, OAuth 2.0 with PKCE on a loopback redirect), posts with
// up to four media, each uploaded first and waited for while it is processed.
#pragma once

#include "TavixSocial/ConnectorSupport.h"

namespace TavixSocial {

class MastodonConnector : public NetworkConnector<SocialNetwork::Mastodon> {
public:
    TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) override;
    TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                               PostResult& result) override;
};

} // namespace TavixSocial

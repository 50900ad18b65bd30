// Bluesky: a session from the handle (or e-mail) and an app password; posts with
// up to four images uploaded as blobs first. An expired access token is renewed
// once with the refresh token and the whole attempt repeated.
#pragma once

#include "TavixSocial/ConnectorSupport.h"

namespace TavixSocial {

class BlueskyConnector : public NetworkConnector<SocialNetwork::Bluesky> {
public:
    TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) override;
    TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                               PostResult& result) override;
};

} // namespace TavixSocial

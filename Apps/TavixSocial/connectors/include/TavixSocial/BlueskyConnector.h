// Bluesky: a session from the handle (or e-mail) and an app password; posts with
// up to four images uploaded as blobs first. An expired access token is renewed
// once with the refresh token and the whole attempt repeated.
#pragma once

#include "TavixSocial/SocialTypes.h"

namespace TavixSocial {

class BlueskyConnector : public ISocialConnector {
public:
    SocialNetwork Network() const override;
    SocialCapabilities Capabilities() const override;
    TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) override;
    std::vector<std::string> ValidateDraft(const AdaptedPost& post) const override;
    TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                               PostResult& result) override;
};

} // namespace TavixSocial

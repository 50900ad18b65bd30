// Facebook: a Page id and a long-lived Page access token, checked with one
// Graph API lookup of the Page; text posts on the Page's feed, a post with a
// picture as a photo with the text as its caption, one with a film as a video
// with the text as its description (what the file holds decides; anything else
// is refused before sending). The token never travels in a URL: it goes in an
// authorization header or in the request body.
#pragma once

#include "TavixSocial/ConnectorSupport.h"

namespace TavixSocial {

class FacebookConnector : public NetworkConnector<SocialNetwork::Facebook> {
public:
    TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) override;
    TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                               PostResult& result) override;
};

} // namespace TavixSocial

// X: sign-in in the browser with OAuth 2.0 and PKCE as a public client (the
// redirect to 127.0.0.1:17996), posts with up to four media, each uploaded
// first as what its content is (pictures in one request, films in segments;
// other files are refused before anything is sent). An expired access token is renewed once with the refresh token and the
// whole attempt, uploads included, repeated.
#pragma once

#include "TavixSocial/ConnectorSupport.h"

namespace TavixSocial {

class XConnector : public NetworkConnector<SocialNetwork::X> {
public:
    TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) override;
    TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                               PostResult& result) override;
};

} // namespace TavixSocial

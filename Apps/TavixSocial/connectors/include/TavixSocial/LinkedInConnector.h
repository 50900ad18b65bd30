// LinkedIn: sign-in in the browser with OAuth 2.0 as a confidential client (the
// user's own app id and secret; the redirect to 127.0.0.1:17997), the member
// from the OpenID userinfo, text posts on the member's feed through the
// versioned posts endpoint, the characters of its text format escaped so that
// they show as typed. An expired access token is renewed once with the
// refresh token.
#pragma once

#include "TavixSocial/ConnectorSupport.h"

namespace TavixSocial {

// The LinkedIn API version every call names (YYYYMM). LinkedIn retires a version
// about a year after its release, after which every post fails with its
// "Requested version ... is not active": move this to a recent release at
// least every six months.
inline constexpr const char* kLinkedInApiVersion = "202609";

class LinkedInConnector : public NetworkConnector<SocialNetwork::LinkedIn> {
public:
    TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) override;
    TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                               PostResult& result) override;
};

} // namespace TavixSocial

// The one place that knows which connector serves which network, and the
// publishing calls that use it.
#pragma once

#include "TavixSocial/Publisher.h"
#include "TavixSocial/SocialTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace TavixSocial {

// How an account signs in: with what the user types (server, identifier,
// secret), or only in the browser.
enum class SignInKind { Typed, Browser };

// What a connector tells of the accounts it serves, for tools that act as one
// of them (the fuzz harnesses): how they sign in, a secret and an identifier of
// the shapes the network uses, and the credentials text a signed-in account
// keeps. Each connector describes itself beside its code (<Enumerator>Profile).
struct ConnectorProfile {
    SignInKind signIn = SignInKind::Browser;
    std::string exampleSecret; // a token as the network issues it
    std::string exampleIdentifier; // what a typed sign-in names: a handle, a channel, a Page id
    bool hidesSecret = false; // no result text ever holds the secret
    bool pausesForMedia = false; // a medium may be waited for, with pauses, while the network processes it
    // The credentials text of an account signed in at `server`, holding
    // `secret` as its token and `refreshToken` (empty: none).
    std::function<std::string(const std::string& server, const std::string& secret, const std::string& refreshToken)>
        credentials;
};

// A new connector for each network of the table; an empty pointer for any other
// value (negative values included).
std::shared_ptr<ISocialConnector> CreateConnector(SocialNetwork network);

// The profile of each network's connector; an empty one (no credentials
// function) for any other value.
ConnectorProfile ProfileOf(SocialNetwork network);

// Make<Enumerator>Connector and <Enumerator>Profile: each network's connector
// and its profile, defined beside it.
#define TAVIX_SOCIAL_MAKER(name, ...)                                                                                  \
    std::shared_ptr<ISocialConnector> Make##name##Connector();                                                         \
    ConnectorProfile name##Profile();
TAVIX_SOCIAL_NETWORKS(TAVIX_SOCIAL_MAKER)
#undef TAVIX_SOCIAL_MAKER

// PublishOne and FlushDueOutbox with the connectors of CreateConnector.
HistoryEntry PublishOne(Store& store, CredentialVault& vault, const Account& account, const PostDraft& draft);
FlushSummary FlushDueOutbox(Store& store, CredentialVault& vault, std::int64_t now);

} // namespace TavixSocial

// The connector factory.
#include "TavixSocial/ConnectorFactory.h"

namespace TavixSocial {

// Turns a network into its connector or profile by expanding TAVIX_SOCIAL_NETWORKS into switch
// cases, so a listed name such as Bluesky needs both MakeBlueskyConnector and BlueskyProfile. A
// value outside the list gives nullptr or an empty profile. The publishing functions here pass
// CreateConnector on to the overloads that take a factory.
std::shared_ptr<ISocialConnector> CreateConnector(SocialNetwork network)
{
    switch (network) {
#define TAVIX_SOCIAL_CASE(name, ...)                                                                                   \
    case SocialNetwork::name: return Make##name##Connector();
        TAVIX_SOCIAL_NETWORKS(TAVIX_SOCIAL_CASE)
#undef TAVIX_SOCIAL_CASE
    }
    return nullptr;
}

ConnectorProfile ProfileOf(SocialNetwork network)
{
    switch (network) {
#define TAVIX_SOCIAL_CASE(name, ...)                                                                                   \
    case SocialNetwork::name: return name##Profile();
        TAVIX_SOCIAL_NETWORKS(TAVIX_SOCIAL_CASE)
#undef TAVIX_SOCIAL_CASE
    }
    return {};
}

HistoryEntry PublishOne(Store& store, CredentialVault& vault, const Account& account, const PostDraft& draft)
{
    return PublishOne(store, vault, account, draft, CreateConnector);
}

FlushSummary FlushDueOutbox(Store& store, CredentialVault& vault, std::int64_t now)
{
    return FlushDueOutbox(store, vault, now, CreateConnector);
}

} // namespace TavixSocial

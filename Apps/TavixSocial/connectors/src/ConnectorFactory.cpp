// The connector factory.
#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/BlueskyConnector.h"
#include "TavixSocial/FacebookConnector.h"
#include "TavixSocial/LinkedInConnector.h"
#include "TavixSocial/MastodonConnector.h"
#include "TavixSocial/RedditConnector.h"
#include "TavixSocial/TelegramConnector.h"
#include "TavixSocial/XConnector.h"

namespace TavixSocial {

std::shared_ptr<ISocialConnector> CreateConnector(SocialNetwork network)
{
    switch (static_cast<std::uint32_t>(network)) {
    case static_cast<std::uint32_t>(SocialNetwork::Mastodon):
        return std::make_shared<MastodonConnector>();
    case static_cast<std::uint32_t>(SocialNetwork::Bluesky):
        return std::make_shared<BlueskyConnector>();
    case static_cast<std::uint32_t>(SocialNetwork::Telegram):
        return std::make_shared<TelegramConnector>();
    case static_cast<std::uint32_t>(SocialNetwork::Reddit):
        return std::make_shared<RedditConnector>();
    case static_cast<std::uint32_t>(SocialNetwork::X):
        return std::make_shared<XConnector>();
    case static_cast<std::uint32_t>(SocialNetwork::LinkedIn):
        return std::make_shared<LinkedInConnector>();
    case static_cast<std::uint32_t>(SocialNetwork::Facebook):
        return std::make_shared<FacebookConnector>();
    default:
        return nullptr;
    }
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

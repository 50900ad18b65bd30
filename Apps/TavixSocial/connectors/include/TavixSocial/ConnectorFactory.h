// The one place that knows which connector serves which network, and the
// publishing calls that use it.
#pragma once

#include "TavixSocial/Publisher.h"
#include "TavixSocial/SocialTypes.h"

#include <cstdint>
#include <memory>

namespace TavixSocial {

// A new connector for each network of the table; an empty pointer for any other
// value (negative values included).
std::shared_ptr<ISocialConnector> CreateConnector(SocialNetwork network);

// Make<Enumerator>Connector: each network's connector, defined beside it.
#define TAVIX_SOCIAL_MAKER(name, ...) std::shared_ptr<ISocialConnector> Make##name##Connector();
TAVIX_SOCIAL_NETWORKS(TAVIX_SOCIAL_MAKER)
#undef TAVIX_SOCIAL_MAKER

// PublishOne and FlushDueOutbox with the connectors of CreateConnector.
HistoryEntry PublishOne(Store& store, CredentialVault& vault, const Account& account, const PostDraft& draft);
FlushSummary FlushDueOutbox(Store& store, CredentialVault& vault, std::int64_t now);

} // namespace TavixSocial

// Publishing: one draft to one account now (PublishOne), and the due entries of
// the outbox with retries (FlushDueOutbox). Both block for every network
// exchange; the program runs them on worker threads. Neither throws: every
// failure, exceptions included, ends as the error text of the attempt.
//
// Connectors come from a factory passed by the caller: the program passes the
// connector factory of the connectors library (CreateConnector), tests pass
// their own. TavixSocial/ConnectorFactory.h of the connectors library offers
// both calls without the factory argument, with CreateConnector.
#pragma once

#include "TavixSocial/CredentialVault.h"
#include "TavixSocial/SocialTypes.h"
#include "TavixSocial/Store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TavixSocial {

// The connector of a network, or an empty pointer when there is none.
using ConnectorFactory = std::function<std::shared_ptr<ISocialConnector>(SocialNetwork)>;

inline constexpr const char* kNoCredentialsError = "no stored credentials \xE2\x80\x94 remove and re-add the account";
inline constexpr const char* kNoConnectorError = "no connector for this network";
inline constexpr const char* kAccountRemovedError = "account was removed before the scheduled post";

// Adapts, validates, reads the credentials, publishes and records the attempt in
// the history (one row per call). Credentials the connector changed (renewed
// tokens) are stored back, also when the publish failed afterwards. Returns the
// entry as stored (id 0 when storing failed).
HistoryEntry PublishOne(Store& store, CredentialVault& vault, const Account& account, const PostDraft& draft,
                        const ConnectorFactory& connectors);

struct FlushSummary {
    std::int32_t posted = 0;   // published and removed from the outbox
    std::int32_t retried = 0;  // failed and rescheduled
    std::int32_t failed = 0;   // given up (fifth failure, or account gone) and removed
    // Finished entries (posted or given up) that could not be removed from the
    // outbox. They are remembered beside the database and never published again;
    // every later flush retries their removal.
    std::int32_t unremoved = 0;
    // Another flush of the same database (this program or another) was running,
    // so this one left every entry to it.
    bool skipped = false;
    // What the counters do not tell: failed removals and reschedules.
    std::vector<std::string> problems;
};

// Publishes every outbox entry due at `now`. A failure is rescheduled at
// now + 300 s x the new attempt count; the fifth failure gives up. Finished
// entries get a history row; rescheduled ones do not.
FlushSummary FlushDueOutbox(Store& store, CredentialVault& vault, std::int64_t now,
                            const ConnectorFactory& connectors);

} // namespace TavixSocial

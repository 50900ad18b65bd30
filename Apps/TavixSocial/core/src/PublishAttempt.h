// The publishing steps shared by the immediate and the scheduled path.
#pragma once

#include "TavixSocial/Publisher.h"

#include <string>

namespace TavixSocial::core_internal {

struct PublishAttempt {
    // The adapted post; the draft as it came when there was no connector.
    AdaptedPost post;
    bool ok = false;
    // PublishPost was called: the network may have been reached.
    bool sent = false;
    PostResult result;
    // The network refused the post in a way no repeat can change (a 4xx other
    // than for the credentials, a conflict or a rate limit).
    bool permanent = false;
    // The reason of a failure; after a success, a note when renewed credentials
    // could not be stored.
    std::string error;
};

// Connector, adaptation, validation, credentials, publish, renewed credentials
// stored back. Never throws.
PublishAttempt Publish(CredentialVault& vault, const Account& account, const PostDraft& draft,
                       const ConnectorFactory& connectors);

// Stores a history row; one the store refuses now (a locked database) is kept
// and written by the next flush of the same database. Never throws.
TavixDbResult RecordHistory(Store& store, HistoryEntry& entry);

// The error text of the exception being handled.
std::string CurrentExceptionText();

} // namespace TavixSocial::core_internal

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

#include <atomic>
#include <cstddef>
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
// the history (one row per call; a row the store cannot take now, as when the
// database is locked, is kept and written by the next flush of the outbox).
// Credentials the connector changed (renewed tokens) are stored back, also
// when the publish failed afterwards. Returns the entry as stored (id 0 when
// storing failed). A publish whose post may have been made although it failed
// (RetryRisk::Duplicate or Recognised, or stopped by `cancel` while its post
// was on its way) has the error MayHavePostedText, with the attempt's error as
// its reason.
HistoryEntry PublishOne(Store& store, CredentialVault& vault, const Account& account, const PostDraft& draft,
                        const ConnectorFactory& connectors, const std::atomic<bool>* cancel = nullptr);

struct FlushSummary {
    std::int32_t posted = 0; // published and removed from the outbox
    std::int32_t retried = 0; // failed and rescheduled, or waiting for a rate limit
    std::int32_t failed = 0; // given up (fifth failure, a refusal for good, or account gone) and removed
    // Finished entries (posted or given up) that could not be removed from the
    // outbox. Their outcome (removal and history row) waits in the journal
    // beside the database, they are never published again, and every later
    // flush stores it when it can.
    std::int32_t unremoved = 0;
    // Entries found left in Sending by a flush that ended before it knew the
    // outcome (a crash, or a program that closed): now MayHavePosted, each with
    // a history row; they are not sent again unless the user says so.
    std::int32_t mayHavePosted = 0;
    // Another flush of the same database (this program or another) was running,
    // so this one left every entry to it.
    bool skipped = false;
    // The flush stopped early because `cancel` was set.
    bool cancelled = false;
    // What the counters do not tell: failed removals and reschedules, a
    // database or journal that refused an outcome.
    std::vector<std::string> problems;
    // What happened once and is told once: a journal that could not be read,
    // kept aside under a new name.
    std::vector<std::string> notices;
};

// The longest reason MayHavePostedText tells, in characters.
inline constexpr std::size_t kMayHavePostedReasonMax = 200;

// "may have been posted: check <Network> before posting again (<reason>)": the
// reason is what the attempt met, as its connector told it, made one line of
// at most kMayHavePostedReasonMax characters with every credential it shows
// (a bot token, a value named as a token, secret, key or password) hidden.
// Left out when empty, or when it says no more than the rest of the text.
std::string MayHavePostedText(SocialNetwork network, const std::string& reason);

// Whether `text` is a MayHavePostedText of any network, with or without a
// reason (rows stored before reasons were told have none).
bool IsMayHavePostedText(const std::string& text);

// Publishes every outbox entry due at `now`, at most once: each entry is
// claimed (marked Sending on disk) just before it is published, and an entry
// that was cancelled meanwhile is skipped. A failure is rescheduled at
// now + 300 s x the new attempt count; the fifth failure gives up, also when
// the reschedule could not be stored. A refusal no repeat can change (a 4xx
// other than 401, 408, 409, 423, 425 and 429) gives up at once with the
// network's text. A refusal for a rate limit that names a time is no failed
// attempt: the entry, and every later entry of the account in this flush,
// waits until then. A failure whose post may have been made all the same
// (RetryRisk::Duplicate: sent without an answer) is not retried: the entry
// becomes MayHavePosted with a history row, and waits for the user; so does an
// entry that gives up after any attempt without an answer
// (RetryRisk::Recognised, kept in OutboxEntry::outcomeUnknown). Finished
// entries get a history row, stored with the entry's removal as one;
// rescheduled ones do not. Outcomes the store could not take (a locked
// database) are written whole to a journal beside the database file
// (Store::RecordOutcome) before anything else happens to the entry, and
// stored by the next flush, also after a restart.
//
// `cancel`, when given and set, stops the flush: no further entry starts, the
// running transfers of this thread are aborted; an entry stopped before its
// post could be made goes back to Queued (the attempt not counted), one whose
// post was on its way stays Sending (a later flush makes it MayHavePosted).
FlushSummary FlushDueOutbox(Store& store, CredentialVault& vault, std::int64_t now, const ConnectorFactory& connectors,
                            const std::atomic<bool>* cancel = nullptr);

} // namespace TavixSocial

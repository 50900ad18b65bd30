// The social posting vocabulary: networks, the records that travel between the
// user interface, the store, the publisher and the connectors, each network's
// limits, account ids, and the connector interface.
#pragma once

#include "TavixSocial/NetworkTable.h"

#include "TavixNetCore.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TavixSocial {

// One per row of NetworkTable.h, numbered in its order; the store keeps the
// text form.
enum class SocialNetwork : std::int32_t {
#define TAVIX_SOCIAL_ENUMERATOR(name, ...) name,
    TAVIX_SOCIAL_NETWORKS(TAVIX_SOCIAL_ENUMERATOR)
#undef TAVIX_SOCIAL_ENUMERATOR
};

inline constexpr auto kAllNetworks = std::to_array<SocialNetwork>({
#define TAVIX_SOCIAL_VALUE(name, ...) SocialNetwork::name,
    TAVIX_SOCIAL_NETWORKS(TAVIX_SOCIAL_VALUE)
#undef TAVIX_SOCIAL_VALUE
});
inline constexpr std::size_t kNetworkCount = kAllNetworks.size();

struct Account {
    std::string id;
    SocialNetwork network = SocialNetwork::Mastodon;
    std::string displayName;
    std::string handle;
    std::string server;
};

struct MediaAttachment {
    std::string path;
    std::string mime;
    std::string alt;
};

struct PostDraft {
    std::string text;
    std::vector<MediaAttachment> media;
    std::string visibility = "public";
    // The same for every repeat of one post (the outbox sets it from its entry),
    // so that a network can tell a repeat from a new post; empty: each publish is new.
    std::string publishKey;
};

struct AdaptedPost {
    SocialNetwork network = SocialNetwork::Mastodon;
    PostDraft draft;
};

// Limits of one network. Text limits count code points.
struct SocialCapabilities {
    std::int32_t maxTextPoints = 0; // 0 or less: no limit
    std::int32_t maxCaptionPoints = 0; // used when media are attached; 0 or less: maxTextPoints
    std::int32_t maxMedia = 0; // 0: no media; negative: no limit
    std::int64_t maxMediaBytes = 0; // per file; 0 or less: not checked
    std::int32_t maxAltTextPoints = 0; // 0 or less: alt texts left as they are
    bool supportsVisibility = false;
};

// The texts of the add-account dialog for one network.
struct NetworkFormTexts {
    const char* name;
    const char* hint; // "{redirect}" stands for the network's redirect URL
    const char* serverLabel;
    const char* serverPlaceholder;
    const char* identifierLabel;
    const char* identifierPlaceholder;
    const char* secretLabel;
    const char* secretPlaceholder;
    const char* clientIdLabel;
    const char* clientIdPlaceholder;
};

// One row of NetworkTable.h.
struct NetworkDescription {
    const char* textForm;
    const char* displayName; // as the user knows the network: "Mastodon", "X"
    SocialCapabilities capabilities;
    std::int32_t redirectPort; // 0: the sign-in needs no fixed redirect
    NetworkFormTexts form;
};

inline constexpr NetworkDescription kNetworkTable[] = {
#define TAVIX_SOCIAL_ROW(name, ...) __VA_ARGS__,
    TAVIX_SOCIAL_NETWORKS(TAVIX_SOCIAL_ROW)
#undef TAVIX_SOCIAL_ROW
};
static_assert(std::size(kNetworkTable) == kNetworkCount);

// The table's row of a network; a value outside the table gives Mastodon's.
const NetworkDescription& DescriptionOf(SocialNetwork network);

// "http://127.0.0.1:<redirect port>/callback"; empty for a network without one.
std::string RedirectUriOf(SocialNetwork network);

struct AuthInput {
    std::string server;
    std::string identifier;
    std::string secret;
    std::string clientId;
    std::function<void(const std::string&)> onOpenUrl;
};

// After a failed publish: whether sending the same draft again could make a
// second post.
enum class RetryRisk : std::int32_t {
    // The connector does not tell: an answered failure counts as None, a
    // publish stopped by a cancel as Duplicate.
    Untold = 0,
    // Nothing was posted (the failure came before the request that makes the
    // post, or that request was refused), or the network recognises a repeat.
    None = 1,
    // The request that makes the post went out and no answer tells whether it
    // was made (a time-out, the connection lost), and a repeat would not be
    // recognised: it must not be sent again unless the user says so.
    Duplicate = 2,
    // The request that makes the post went out and no answer tells whether it
    // was made, but the network recognises a repeat: it may be sent again, and
    // an entry that ends without an answer is told as may have been posted.
    Recognised = 3,
};

// A post without an id (the network confirmed it but named none) is posted
// all the same, without a link.
struct PostResult {
    std::string accountId;
    SocialNetwork network = SocialNetwork::Mastodon;
    std::string postId;
    std::string url;
    RetryRisk retryRisk = RetryRisk::Untold; // after a failure
    // After a refusal for the network's rate limit: the time (Unix seconds) it
    // takes requests again; 0 otherwise. Set by the publishing step
    // (RateLimit.h).
    std::int64_t rateLimitedUntil = 0;
};

// Where an outbox entry stands in its delivery. The numbers are stored.
enum class OutboxState : std::int32_t {
    Queued = 0, // waits for its time
    Sending = 1, // a flush claimed it and is publishing it (or died doing so)
    MayHavePosted = 2, // found left in Sending: the user decides (post again or dismiss)
};

// draft.publishKey holds the entry's own random key, the same for every retry.
struct OutboxEntry {
    std::int64_t id = 0;
    std::string accountId;
    SocialNetwork network = SocialNetwork::Mastodon;
    PostDraft draft;
    std::int64_t scheduledAt = 0;
    std::int32_t attempts = 0;
    std::string lastError;
    OutboxState state = OutboxState::Queued;
    // An earlier attempt went out without an answer (RetryRisk::Recognised):
    // if the entry gives up, the post may be there all the same.
    bool outcomeUnknown = false;
};

struct HistoryEntry {
    std::int64_t id = 0;
    std::string accountId;
    SocialNetwork network = SocialNetwork::Mastodon;
    std::string text;
    std::int32_t mediaCount = 0;
    bool succeeded = false;
    // Failed after the post request went out without an answer: the post may
    // be there (the error says so, and why).
    bool mayHavePosted = false;
    std::string postId;
    std::string url;
    std::string error;
    std::int64_t createdAt = 0; // 0: the time of storing
};

// The text form of the network's row ("mastodon", "bluesky", ...); a value
// outside the table gives "mastodon".
std::string ToString(SocialNetwork network);
// The display name of the network's row ("Mastodon", "LinkedIn", ...); a
// value outside the table gives the first row's.
std::string DisplayNameOf(SocialNetwork network);
// Exact, case-sensitive match of a text form; anything else gives Mastodon.
SocialNetwork SocialNetworkFromString(const std::string& text);

// "<network>" then, for each non-empty part, "-" and the part with ASCII letters
// lower-cased, letters, digits, '-', '.' and '_' kept and every other byte
// (multi-byte characters included, byte by byte) turned into '-'.
std::string MakeAccountId(SocialNetwork network, const std::string& first, const std::string& second);

// The network's capability row; a value outside the table gives Mastodon's.
SocialCapabilities CapabilitiesOf(SocialNetwork network);

// One network's connector. Connectors keep no state between calls; everything an
// account needs lives in its credentials text (a JSON object text whose keys the
// connector chooses), kept by the caller in the credential vault.
class ISocialConnector {
public:
    virtual ~ISocialConnector() = default;
    virtual SocialNetwork Network() const = 0;
    virtual SocialCapabilities Capabilities() const = 0;
    // Signs in; on success fills the account (id from MakeAccountId) and the new
    // credentials text. Blocks for the whole sign-in.
    virtual TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) = 0;
    // The problems of an adapted post; empty means it may be published.
    virtual std::vector<std::string> ValidateDraft(const AdaptedPost& post) const = 0;
    // Publishes; may rewrite `credentials` (renewed tokens), which the caller
    // then stores back.
    virtual TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                       PostResult& result) = 0;
};

} // namespace TavixSocial

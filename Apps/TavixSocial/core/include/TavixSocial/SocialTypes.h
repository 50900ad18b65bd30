// The social posting vocabulary: networks, the records that travel between the
// user interface, the store, the publisher and the connectors, each network's
// limits, account ids, and the connector interface.
#pragma once

#include "TavixNetCore.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TavixSocial {

// The numbers are fixed; the store keeps the text form.
enum class SocialNetwork : std::int32_t {
    Mastodon = 0,
    Bluesky = 1,
    Telegram = 2,
    Reddit = 3,
    X = 4,
    LinkedIn = 5,
    Facebook = 6,
};

inline constexpr std::array<SocialNetwork, 7> kAllNetworks = {
    SocialNetwork::Mastodon, SocialNetwork::Bluesky, SocialNetwork::Telegram, SocialNetwork::Reddit,
    SocialNetwork::X,        SocialNetwork::LinkedIn, SocialNetwork::Facebook,
};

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
    std::int32_t maxTextPoints = 0;     // 0 or less: no limit
    std::int32_t maxCaptionPoints = 0;  // used when media are attached; 0 or less: maxTextPoints
    std::int32_t maxMedia = 0;          // 0: no media; negative: no limit
    std::int64_t maxMediaBytes = 0;     // per file; 0 or less: not checked
    std::int32_t maxAltTextPoints = 0;  // 0 or less: alt texts left as they are
    bool supportsVisibility = false;
};

struct AuthInput {
    std::string server;
    std::string identifier;
    std::string secret;
    std::string clientId;
    std::function<void(const std::string&)> onOpenUrl;
};

struct PostResult {
    std::string accountId;
    SocialNetwork network = SocialNetwork::Mastodon;
    std::string postId;
    std::string url;
};

// Where an outbox entry stands in its delivery. The numbers are stored.
enum class OutboxState : std::int32_t {
    Queued = 0,        // waits for its time
    Sending = 1,       // a flush claimed it and is publishing it (or died doing so)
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
};

struct HistoryEntry {
    std::int64_t id = 0;
    std::string accountId;
    SocialNetwork network = SocialNetwork::Mastodon;
    std::string text;
    std::int32_t mediaCount = 0;
    bool succeeded = false;
    std::string postId;
    std::string url;
    std::string error;
    std::int64_t createdAt = 0; // 0: the time of storing
};

// "mastodon", "bluesky", "telegram", "reddit", "x", "linkedin", "facebook";
// a value outside the seven gives "mastodon".
std::string ToString(SocialNetwork network);
// Exact, case-sensitive match of a text form; anything else gives Mastodon.
SocialNetwork SocialNetworkFromString(const std::string& text);

// "<network>" then, for each non-empty part, "-" and the part with ASCII letters
// lower-cased, letters, digits, '-', '.' and '_' kept and every other byte
// (multi-byte characters included, byte by byte) turned into '-'.
std::string MakeAccountId(SocialNetwork network, const std::string& first, const std::string& second);

// The fixed limits of a network; a value outside the seven gives Mastodon's.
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

// Steps the network connectors share: their fixed answers, reading credentials
// texts, preparing media uploads, and the keys that make a repeated publish
// recognisable.
#pragma once

#include "TavixSocial/Adaptation.h"
#include "TavixSocial/RequestBodies.h"
#include "TavixSocial/SocialTypes.h"

#include "TavixCanvas/JSON.h"

#include <cstdint>
#include <string>

namespace TavixSocial {

// What every connector answers alike: its network, the network's fixed
// capability row, and the validation of a post against exactly that row.
template <SocialNetwork kNetwork>
class NetworkConnector : public ISocialConnector {
public:
    SocialNetwork Network() const override { return kNetwork; }
    SocialCapabilities Capabilities() const override { return CapabilitiesOf(kNetwork); }
    std::vector<std::string> ValidateDraft(const AdaptedPost& post) const override
    {
        return ValidateAdaptedPost(post, CapabilitiesOf(kNetwork));
    }
};

// A credentials text read leniently: a text that is no JSON reads as a value
// without members.
TavixCanvas::JSONValue ReadCredentials(const std::string& credentials);

// The media type an attachment is uploaded with: its own, or the one its file
// name suggests.
std::string MediaTypeOf(const MediaAttachment& media);

// A file part for an attachment: the file's last path component as file name,
// MediaTypeOf as content type.
MultipartFile MediaFilePart(const std::string& partName, const MediaAttachment& media, TavixNetBytes data);

// A key that is the same for every repeat of one post to one account and
// differs between posts: derived from the draft's publish key (set by the
// outbox for its entry), the account and the post's content. A draft without a
// publish key gets a fresh random key (22 base64url characters either way).
std::string IdempotencyKeyFor(const std::string& accountId, const PostDraft& draft);

// The current time in UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcTimestampNow();

} // namespace TavixSocial

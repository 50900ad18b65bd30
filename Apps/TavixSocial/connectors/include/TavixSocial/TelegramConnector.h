// Telegram: a bot token and a channel, checked with two Bot API calls; posts as a
// message, one medium with a caption (a picture as a photo, a GIF alone as an
// animation, a film as a video, any other file as a document) or an album of
// up to ten (photos and videos, or documents only). Every file is streamed
// while it is sent. The token is part of every request path, so it is
// scrubbed from every result.
#pragma once

#include "TavixSocial/ConnectorSupport.h"

namespace TavixSocial {

// How the Bot API takes a medium of `type` (lower case): JPEG, PNG, WebP and
// GIF pictures as photos of at most 10 MiB (a GIF `alone` in its post as an
// animation), films as videos and any other file as a document, each of at
// most 50 MiB.
struct TelegramMedium {
    const char* kind; // "photo", "animation", "video" or "document": the part's and the album item's name
    const char* method; // for a post of this medium alone
    std::int64_t maxBytes;
};
TelegramMedium TelegramMediumOf(const std::string& type, bool alone);

// What the Bot API refuses of a post's media, one text each: a file over the
// limit of its kind, and an album mixing documents with photos or videos.
std::vector<std::string> TelegramMediaRefusals(const std::vector<MediaFacts>& media);

class TelegramConnector : public NetworkConnector<SocialNetwork::Telegram> {
public:
    TavixNetResult Authenticate(const AuthInput& input, Account& account, std::string& credentials) override;
    TavixNetResult PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                               PostResult& result) override;
};

} // namespace TavixSocial

// Publishing media through the Mastodon, Facebook or Telegram connector and how far
// it raised the process's peak memory. Meant for a process of its own, while
// the fake network runs in another, so that only the connector is measured.
#pragma once

#include "TavixSocial/FacebookConnector.h"
#include "TavixSocial/MastodonConnector.h"
#include "TavixSocial/TelegramConnector.h"

#include "TavixNet.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

namespace tavix_fake {

// A field of /proc/self/status in KiB; -1 when missing.
inline long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

struct MediaPublishFigures {
    TavixNetResult result;
    long idleKiB = 0; // resident before the publish (the reset peak)
    long growthKiB = 0; // the publish's peak above it
};

// Publishes a text post first, so that what a first transfer sets up once is in
// the baseline, then a post with the medium at `path`. `network` is "mastodon"
// (the medium is sent as a video), "facebook" (as a photo) or "telegram"
// (`path` may name several files, one a line: an album, each by its content).
inline MediaPublishFigures PublishOneMedium(const std::string& network, const std::string& accountId,
                                            const std::string& server, std::string credentials, const std::string& path)
{
    using namespace TavixSocial;
    std::unique_ptr<ISocialConnector> connector;
    if (network == "mastodon")
        connector = std::make_unique<MastodonConnector>();
    else if (network == "telegram")
        connector = std::make_unique<TelegramConnector>();
    else
        connector = std::make_unique<FacebookConnector>();
    Account account;
    account.id = accountId;
    account.network = connector->Network();
    account.server = server;
    PostResult posted;
    AdaptedPost post;
    post.network = account.network;
    post.draft.visibility.clear();
    post.draft.text = "warm-up";
    connector->PublishPost(account, credentials, post, posted);

    post.draft.text = "with a medium";
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t end = std::min(path.find('\n', start), path.size());
        MediaAttachment media;
        media.path = path.substr(start, end - start);
        media.mime = network == "mastodon" ? "video/mp4" : network == "facebook" ? "image/jpeg" : "";
        post.draft.media.push_back(media);
        start = end + 1;
    }
    // Lets the peak start again from the present size.
    {
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    // The start is the reset peak itself: the kernel's resident count lags
    // behind by what each thread has not yet folded in, so a VmRSS read
    // here can stand above a later peak.
    MediaPublishFigures figures;
    figures.idleKiB = StatusKiB("VmHWM");
    figures.result = connector->PublishPost(account, credentials, post, posted);
    figures.growthKiB = StatusKiB("VmHWM") - figures.idleKiB;
    return figures;
}

} // namespace tavix_fake

// Publishes one post with one medium through a connector and reports how far
// the publish raised the process's peak memory above what it held before.
// Used by the media memory tests, which run the fake network in their own
// process so that only the connector's memory is measured here.
//
//   social_upload_probe <mastodon|facebook> <account id> <server> <credentials> <media path>
//
// Prints one line: "<result code> <peak growth in KiB> <message>".
#include "TavixSocial/FacebookConnector.h"
#include "TavixSocial/MastodonConnector.h"

#include "TavixNet.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

// A field of /proc/self/status in KiB; -1 when missing.
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Lets the peak start again from the present size.
void ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <mastodon|facebook> <account id> <server> <credentials> <media path>\n", argv[0]);
        return 2;
    }
    TavixNetConfig config = TavixNetConfig::Default();
    config.timeoutMs = 120000;
    config.connectTimeoutMs = 10000;
    if (!TavixNet_Initialize(config))
        return 3;
    using namespace TavixSocial;
    const std::string network = argv[1];
    std::unique_ptr<ISocialConnector> connector;
    if (network == "mastodon")
        connector = std::make_unique<MastodonConnector>();
    else
        connector = std::make_unique<FacebookConnector>();
    Account account;
    account.id = argv[2];
    account.network = connector->Network();
    account.server = argv[3];
    std::string credentials = argv[4];
    PostResult result;

    // A text post first, so that what the first transfer sets up once is in
    // the baseline.
    AdaptedPost post;
    post.network = account.network;
    post.draft.text = "warm-up";
    post.draft.visibility.clear();
    connector->PublishPost(account, credentials, post, result);

    post.draft.text = "with a medium";
    MediaAttachment media;
    media.path = argv[5];
    media.mime = network == "mastodon" ? "video/mp4" : "image/jpeg";
    post.draft.media.push_back(media);
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    const TavixNetResult published = connector->PublishPost(account, credentials, post, result);
    const long peak = StatusKiB("VmHWM");
    std::printf("%d %ld %s\n", static_cast<int>(published.code), peak - before, published.message.c_str());
    TavixNet_Shutdown();
    return 0;
}

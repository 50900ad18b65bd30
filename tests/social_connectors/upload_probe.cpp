// Publishes one post with one medium through a connector and reports how far
// the publish raised the process's peak memory above what it held before.
// Used by the media memory tests, which run the fake network in their own
// process so that only the connector's memory is measured here.
//
//   social_upload_probe <mastodon|facebook|telegram> <account id> <server> <credentials> <media path>
//
// Prints one line: "<result code> <peak growth in KiB> <message>".
#include "tavix_social_fakes/MediaPublishProbe.h"

#include "TavixNet.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: %s <mastodon|facebook|telegram> <account id> <server> <credentials> <media path>\n",
                     argv[0]);
        return 2;
    }
    TavixNetConfig config = TavixNetConfig::Default();
    config.timeoutMs = 120000;
    config.connectTimeoutMs = 10000;
    if (!TavixNet_Initialize(config))
        return 3;
    const tavix_fake::MediaPublishFigures figures =
        tavix_fake::PublishOneMedium(argv[1], argv[2], argv[3], argv[4], argv[5]);
    std::printf("%d %ld %s\n", static_cast<int>(figures.result.code), figures.growthKiB,
                figures.result.message.c_str());
    TavixNet_Shutdown();
    return 0;
}

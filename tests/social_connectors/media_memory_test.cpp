// Media over a network's limit are refused before they are read, and media
// under it are streamed from their files: the publish runs in a probe process
// (social_upload_probe) whose peak memory growth is read, while the fake
// network, which keeps every upload, runs here.
#include "TavixSocial/FacebookConnector.h"
#include "TavixSocial/MastodonConnector.h"
#include "TavixSocial/TelegramConnector.h"

#include "social_test_util.h"
#include "tavix_social_fakes/FakeFacebook.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_social_fakes/FakeTelegram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The Graph API version the connector names: the newest one the fake serves.
const std::string kGraph = std::string("/") + tavix_fake::FakeFacebook::kNewestVersion;

using namespace TavixSocial;
using tavix_fake::FakeFacebook;
using tavix_fake::FakeMastodon;

constexpr long kMiB = 1024;

struct ProbeOutcome {
    int code = -1;
    long peakGrowthKiB = -1;
    std::string message;
};

// Runs the probe and reads its one line.
ProbeOutcome RunProbe(const std::string& network, const Account& account, const std::string& credentials,
                      const std::string& mediaPath)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = TAVIX_UPLOAD_PROBE;
    std::vector<std::string> args = {program, network, account.id, account.server, credentials, mediaPath};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while (spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (spawned != 0)
        return {};
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProbeOutcome outcome;
    std::istringstream line(text);
    line >> outcome.code >> outcome.peakGrowthKiB;
    std::getline(line >> std::ws, outcome.message);
    std::printf("%s, %s: peak memory +%ld KiB\n", network.c_str(), mediaPath.c_str(), outcome.peakGrowthKiB);
    return outcome;
}

// A file of `size` bytes whose pages hold nothing on disk.
std::string SparseFile(const tavix_test::TempDir& dir, const std::string& name, off_t size)
{
    const std::string path = dir.File(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
}

class MediaMemory : public social_test::NetTest {
protected:
    void SignInMastodon()
    {
        input.server = mastodon.BaseUrl();
        input.secret = mastodon.IssueToken();
        ASSERT_TRUE(MastodonConnector().Authenticate(input, account, credentials).ok);
    }
    void SignInFacebook()
    {
        input.server = facebook.BaseUrl();
        input.identifier = tavix_fake::FacebookPage().id;
        input.secret = tavix_fake::FacebookPage().token;
        ASSERT_TRUE(FacebookConnector().Authenticate(input, account, credentials).ok);
    }

    void SignInTelegram()
    {
        input = AuthInput();
        input.server = telegram.BaseUrl();
        input.identifier = "@tavixchannel";
        input.secret = telegram.BotToken();
        ASSERT_TRUE(TelegramConnector().Authenticate(input, account, credentials).ok);
    }

    FakeMastodon mastodon;
    FakeFacebook facebook;
    tavix_fake::FakeTelegram telegram;
    tavix_test::TempDir dir;
    AuthInput input;
    Account account;
    std::string credentials;
};

TEST_F(MediaMemory, AFileOverTheLimitIsRefusedUnread)
{
    const std::string huge = SparseFile(dir, "huge.mp4", off_t{300} * 1024 * 1024);
    const struct {
        const char* network;
        SocialNetwork value;
    } cases[] = {{"mastodon", SocialNetwork::Mastodon}, {"facebook", SocialNetwork::Facebook}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.network);
        if (c.value == SocialNetwork::Mastodon)
            SignInMastodon();
        else
            SignInFacebook();
        const std::int64_t limit = CapabilitiesOf(c.value).maxMediaBytes;
        const ProbeOutcome outcome = RunProbe(c.network, account, credentials, huge);
        EXPECT_EQ(outcome.code, static_cast<int>(TavixNetResultCode::InvalidArgument));
        EXPECT_EQ(outcome.message, "media file over " + std::to_string(limit) + " bytes: " + huge);
        EXPECT_GE(outcome.peakGrowthKiB, 0);
        EXPECT_LT(outcome.peakGrowthKiB, 50 * kMiB);
    }
    // Nothing of it went out.
    EXPECT_EQ(mastodon.CallCount("POST", "/api/v2/media"), 0u);
    EXPECT_EQ(mastodon.Statuses().size(), 1u); // the probe's text post
    EXPECT_EQ(facebook.CallCount("POST", kGraph + "/987/photos"), 0u);
}

TEST_F(MediaMemory, AFileUnderTheLimitIsStreamed)
{
    // Facebook's file is just under its limit; Mastodon's is far larger than
    // the growth allowed, which a file held whole would exceed several times.
    const struct {
        const char* network;
        SocialNetwork value;
        std::size_t size;
        long maxGrowthKiB;
    } cases[] = {
        {"facebook", SocialNetwork::Facebook,
         static_cast<std::size_t>(CapabilitiesOf(SocialNetwork::Facebook).maxMediaBytes) - 512, 2 * kMiB},
        {"mastodon", SocialNetwork::Mastodon, 48u * 1024 * 1024, 8 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.network);
        if (c.value == SocialNetwork::Mastodon)
            SignInMastodon();
        else
            SignInFacebook();
        // Facebook takes pictures and films only: the file is named as one.
        const MediaAttachment media = social_test::MediaFile(
            dir, std::string("near.") + c.network + (c.value == SocialNetwork::Facebook ? ".jpg" : ""), c.size);
        const ProbeOutcome outcome = RunProbe(c.network, account, credentials, media.path);
        EXPECT_EQ(outcome.code, 0) << outcome.message;
        EXPECT_GE(outcome.peakGrowthKiB, 0);
        EXPECT_LT(outcome.peakGrowthKiB, c.maxGrowthKiB);
    }
    // Each arrived whole, byte for byte.
    const std::vector<tavix_fake::ApiCall> photos = facebook.Calls("POST", kGraph + "/987/photos");
    ASSERT_EQ(photos.size(), 1u);
    ASSERT_NE(photos[0].Part("source"), nullptr);
    EXPECT_EQ(photos[0].Part("source")->data, *tavix_test::ReadFile(dir.File("near.facebook.jpg")));
    const std::vector<tavix_fake::ApiCall> uploads = mastodon.Calls("POST", "/api/v2/media");
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_NE(uploads[0].Part("file"), nullptr);
    EXPECT_EQ(uploads[0].Part("file")->data.size(), 48u * 1024 * 1024);
    EXPECT_EQ(uploads[0].Part("file")->data, *tavix_test::ReadFile(dir.File("near.mastodon")));
}

// An album of photos near the Bot API's limit is read while it is sent: the
// publish grows by far less than one photo.
TEST_F(MediaMemory, ATelegramAlbumOfPhotosIsStreamed)
{
    SignInTelegram();
    std::string paths;
    for (int i = 0; i < 4; ++i) {
        const std::string path = SparseFile(dir, "photo" + std::to_string(i) + ".jpg", off_t{9} * 1024 * 1024);
        std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary) << "\xFF\xD8\xFF\xE0";
        paths += (paths.empty() ? "" : "\n") + path;
    }
    const ProbeOutcome outcome = RunProbe("telegram", account, credentials, paths);
    EXPECT_EQ(outcome.code, 0) << outcome.message;
    EXPECT_GE(outcome.peakGrowthKiB, 0);
    EXPECT_LT(outcome.peakGrowthKiB, 8 * kMiB);
    const std::vector<tavix_fake::Json> messages = telegram.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()["method"], "sendMediaGroup");
}

} // namespace

// The connectors on slow, failing and hostile peers: a medium that keeps
// moving is posted however long it takes, a post not wholly sent is an
// ordinary failure that is retried, and a reply without end ends the sign-in
// with a clear error while the process stays small. The plain time-out is
// 2 s here; the peers take several times that.
#include "TavixSocial/ConnectorFactory.h"
#include "TavixSocial/Publisher.h"

#include "social_test_util.h"
#include "tavix_social_fakes/MediaPublishProbe.h"

#include "TavixNetOAuth2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>

namespace {

using namespace TavixSocial;
using tavix_test::ReadPace;

constexpr std::int32_t kPlainTimeoutMs = 2000;

// While it lives, requests wait for their replies as long as the program's own
// would, not the short time of these tests.
struct PatientTimeout {
    PatientTimeout()
    {
        TavixNetConfig patient = TavixNet_GetConfig();
        patient.timeoutMs = 30000;
        TavixNet_SetConfig(patient);
    }
    ~PatientTimeout()
    {
        TavixNetConfig plain = TavixNet_GetConfig();
        plain.timeoutMs = kPlainTimeoutMs;
        TavixNet_SetConfig(plain);
    }
    PatientTimeout(const PatientTimeout&) = delete;
    PatientTimeout& operator=(const PatientTimeout&) = delete;
};

class NetworkBounds : public social_test::StoredNetTest {
protected:
    NetworkBounds() : StoredNetTest("network-bounds", kPlainTimeoutMs) { }

    // The request that carries the medium, and its part holding the file.
    std::string UploadPath(SocialNetwork network) const
    {
        return network == SocialNetwork::Mastodon ? "/api/v2/media" : "/bot" + telegram.BotToken() + "/sendPhoto";
    }
    static const char* PartOf(SocialNetwork network) { return network == SocialNetwork::Mastodon ? "file" : "photo"; }

    // The outbox holds this one entry only.
    OutboxEntry Enqueue(const Account& account, std::int64_t at, const MediaAttachment& media)
    {
        for (const OutboxEntry& left : Outbox())
            store.RemoveOutbox(left.id);
        return StoredNetTest::Enqueue(account, at, "with a medium", {media});
    }
};

// A photo to Telegram at 64 KB/s and a medium to Mastodon at 200 KB/s, each
// taking three times the plain time-out: one flush posts each whole.
TEST_F(NetworkBounds, AMediumThatKeepsMovingIsPostedByOneFlush)
{
    struct Case {
        SocialNetwork network;
        std::size_t size;
        std::size_t bytesPerSecond;
        const char* mime;
    };
    const Case cases[] = {
        {SocialNetwork::Telegram, 384 * 1024, 64 * 1000, "image/png"},
        {SocialNetwork::Mastodon, 1200 * 1024, 200 * 1000, "image/png"},
    };
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(ToString(c.network));
        const Account account = SignIn(c.network);
        const MediaAttachment media =
            social_test::MediaFile(dir, "slow-" + ToString(c.network) + ".png", c.size, c.mime);
        Enqueue(account, now, media);
        FakeOf(c.network).SetReadPace({.bytesPerSecond = c.bytesPerSecond});
        const FlushSummary summary = FlushDueOutbox(store, vault, now);
        FakeOf(c.network).SetReadPace({});
        EXPECT_EQ(summary.posted, 1);
        EXPECT_TRUE(Outbox().empty());
        const std::vector<tavix_fake::ApiCall> uploads = FakeOf(c.network).Calls("POST", UploadPath(c.network));
        ASSERT_EQ(uploads.size(), 1u);
        ASSERT_NE(uploads[0].Part(PartOf(c.network)), nullptr);
        EXPECT_EQ(uploads[0].Part(PartOf(c.network))->data, *tavix_test::ReadFile(media.path));
    }
}

// A Telegram photo whose request fails before all of it went out cannot have
// been posted: an ordinary failure, retried. One read whole and left without
// a reply may have been posted, and waits for the user.
TEST_F(NetworkBounds, APostNotWhollySentIsRetried)
{
    struct Case {
        const char* name;
        ReadPace pace;
        bool holdReply;
        bool mayHavePosted;
    };
    const Case cases[] = {
        {"a peer that stops reading",
         {.bytesPerSecond = 256 * 1024, .stopAfterBytes = 512 * 1024, .holdAtStop = true},
         false,
         false},
        {"a peer that drops the connection",
         {.bytesPerSecond = 256 * 1024, .stopAfterBytes = 512 * 1024},
         false,
         false},
        {"a peer that reads it all and holds its reply", {}, true, true},
    };
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const Account account = SignIn(SocialNetwork::Telegram);
    const MediaAttachment media = social_test::MediaFile(dir, "large.png", 4 * 1024 * 1024, "image/png");
    const std::string path = UploadPath(SocialNetwork::Telegram);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enqueue(account, now, media);
        const std::size_t before = telegram.Messages().size();
        telegram.SetReadPace(c.pace);
        if (c.holdReply)
            telegram.HoldAnswer("POST", path);
        const FlushSummary summary = FlushDueOutbox(store, vault, now);
        telegram.SetReadPace({});
        telegram.ReleaseHeldAnswers();
        const std::vector<OutboxEntry> outbox = Outbox();
        ASSERT_EQ(outbox.size(), 1u);
        if (c.mayHavePosted) {
            EXPECT_EQ(outbox[0].state, OutboxState::MayHavePosted);
            continue;
        }
        EXPECT_EQ(telegram.Messages().size(), before);
        EXPECT_EQ(summary.retried, 1);
        EXPECT_EQ(outbox[0].state, OutboxState::Queued);
        EXPECT_EQ(outbox[0].attempts, 1);
        EXPECT_NE(outbox[0].lastError.find("the request was not wholly sent"), std::string::npos)
            << outbox[0].lastError;
        // The retry, on a peer that reads again, posts it. The peer may still be
        // reading the 4 MiB from its socket when the last byte left ours, so the
        // wait for its reply is the program's own, not the short one above.
        const FlushSummary retry = [&] {
            const PatientTimeout patient;
            return FlushDueOutbox(store, vault, now + 3600);
        }();
        EXPECT_EQ(retry.posted, 1) << (Outbox().empty() ? "" : Outbox()[0].lastError);
        EXPECT_EQ(telegram.Messages().size(), before + 1);
    }
}

// Peak resident memory since the last reset, in KiB.
long PeakSinceReset()
{
    return tavix_fake::StatusKiB("VmHWM");
}
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A server that answers a sign-in with a chunked reply without end: the
// sign-in ends with the limit named, the process stays far under 512 MB, and
// the next sign-in works.
TEST_F(NetworkBounds, AReplyWithoutEndEndsTheSignIn)
{
    constexpr long kMostGrowthKiB = 512 * 1024;
    const tavix_test::HttpReply endless = tavix_test::HttpReply::Endless(std::string(16384, ' '));
    for (const SocialNetwork network : {SocialNetwork::Mastodon, SocialNetwork::Telegram, SocialNetwork::Bluesky}) {
        SCOPED_TRACE(ToString(network));
        FakeOf(network).Script("*", "*", endless);
        ResetPeak();
        const long idle = PeakSinceReset();
        Account account;
        std::string credentials;
        // The cap is what ends it, however long a loaded machine takes to
        // receive 4 MiB.
        TavixNetResult r = [&] {
            const PatientTimeout patient;
            return CreateConnector(network)->Authenticate(InputFor(network), account, credentials);
        }();
        const long growth = PeakSinceReset() - idle;
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "the server's reply is larger than 4 MiB");
        EXPECT_GE(idle, 0);
        EXPECT_LT(growth, kMostGrowthKiB);
        FakeOf(network).ClearScript();
        r = CreateConnector(network)->Authenticate(InputFor(network), account, credentials);
        EXPECT_TRUE(r.ok) << r.message;
    }

    // The library's own token exchange.
    tavix_fake::GenericFakeApi tokens;
    tokens.SetDefaultReply(endless);
    TavixNetOAuth2Config config;
    config.tokenEndpoint = tokens.BaseUrl() + "/token";
    config.clientId = "client";
    config.redirectUri = "http://127.0.0.1:1/callback";
    ResetPeak();
    const long idle = PeakSinceReset();
    TavixNetOAuth2Token token;
    const TavixNetResult r = TavixNet_OAuth2ExchangeCode(config, "code", "verifier", token);
    EXPECT_LT(PeakSinceReset() - idle, kMostGrowthKiB);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "the server's reply is larger than 1 MiB");
}

// A slow uplink and a plain time-out of 3 s: each of a post's two media takes
// several times that, and the peer may send no 100 Continue for the media's
// large requests (the backend then waits a second before each body). The
// time-out is also the peer's time to answer a whole request, which on a
// loaded machine may take more than a second.
class SlowUplink : public social_test::StoredNetTest {
protected:
    SlowUplink() : StoredNetTest("slow-uplink", kPlainTimeoutMs) { }
    static constexpr int kPlainTimeoutMs = 3000;
};

// A Mastodon post with two media of 1.5 MB at 200 KB/s: one flush posts it.
TEST_F(SlowUplink, APostWithTwoMediaIsPostedByOneFlush)
{
    struct Case {
        const char* name;
        bool answerContinue;
    };
    const Case cases[] = {
        {"a peer that answers 100 Continue", true},
        {"a peer that sends no 100 Continue", false},
    };
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const Account account = SignIn(SocialNetwork::Mastodon);
    const std::vector<MediaAttachment> media = {
        social_test::MediaFile(dir, "first.png", 1536 * 1024, "image/png"),
        social_test::MediaFile(dir, "second.png", 1536 * 1024, "image/png"),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const OutboxEntry& left : Outbox())
            store.RemoveOutbox(left.id);
        Enqueue(account, now, "two media", media);
        mastodon.ClearCalls();
        mastodon.SetAnswerContinue(c.answerContinue);
        mastodon.SetReadPace({.bytesPerSecond = 200 * 1000});
        const auto start = std::chrono::steady_clock::now();
        const FlushSummary summary = FlushDueOutbox(store, vault, now);
        // The peer's pace made the flush outlast the plain time-out several times.
        EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * kPlainTimeoutMs));
        mastodon.SetReadPace({});
        mastodon.SetAnswerContinue(true);
        EXPECT_EQ(summary.posted, 1);
        const std::vector<OutboxEntry> outbox = Outbox();
        EXPECT_TRUE(outbox.empty()) << (outbox.empty() ? "" : outbox[0].lastError);
        const std::vector<tavix_fake::ApiCall> uploads = mastodon.Calls("POST", "/api/v2/media");
        ASSERT_EQ(uploads.size(), 2u);
        for (std::size_t i = 0; i < uploads.size(); ++i) {
            ASSERT_NE(uploads[i].Part("file"), nullptr);
            EXPECT_EQ(uploads[i].Part("file")->data, *tavix_test::ReadFile(media[i].path));
        }
    }
}

} // namespace

// The connectors under the core's publisher: the outbox's retries of one entry
// are one post to the network, and renewed tokens reach the vault.
#include "TavixSocial/BlueskyConnector.h"
#include "TavixSocial/FacebookConnector.h"
#include "TavixSocial/MastodonConnector.h"
#include "TavixSocial/Publisher.h"

#include "social_test_util.h"
#include "tavix_social_fakes/FakeBluesky.h"
#include "tavix_social_fakes/FakeFacebook.h"
#include "tavix_social_fakes/FakeMastodon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

namespace {

using namespace TavixSocial;
using tavix_fake::FakeBluesky;
using tavix_fake::FakeFacebook;
using tavix_fake::FakeMastodon;
using tavix_fake::HttpReply;
using tavix_fake::Json;

// A fixed point in time handed to FlushDueOutbox as its "now", so that due dates depend on this
// number and not on the wall clock. Later flushes are written as offsets from it, such as T + 300.
constexpr std::int64_t T = 1'800'000'000;

// Fixture with one store, one vault and one account per test. Add must run before anything is
// enqueued or published, because it fills account and files the credentials under account.id.
class PublishFlow : public social_test::NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        // Shared by the tests of the process, so the store names run connectors-flow-1,
        // connectors-flow-2 and so on, and no two tests open a store under the same name.
        static std::atomic<int> serial{0};
        ASSERT_TRUE(store.Open("connectors-flow-" + std::to_string(++serial), dir.File("social.db")).ok);
        vault.directory = dir.File("vault");
    }

    // Signs in for real against the fake, then saves what the publisher needs later. Authenticate
    // has to come first since it fills both account and credentials, and account.id is the key for
    // the vault. A failed ASSERT returns from Add alone, not from the test that called it.
    void Add(ISocialConnector& connector, const AuthInput& input)
    {
        std::string credentials;
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_TRUE(store.UpsertAccount(account).ok);
        ASSERT_TRUE(vault.Store(account.id, credentials));
    }

    // The factory given to FlushDueOutbox and PublishOne. It builds a new connector on every call,
    // so whatever has to last from one call to the next must come out of the store or the vault.
    // Networks not covered here give a null pointer.
    static std::shared_ptr<ISocialConnector> Connectors(SocialNetwork network)
    {
        if (network == SocialNetwork::Mastodon)
            return std::make_shared<MastodonConnector>();
        if (network == SocialNetwork::Bluesky)
            return std::make_shared<BlueskyConnector>();
        if (network == SocialNetwork::Facebook)
            return std::make_shared<FacebookConnector>();
        return nullptr;
    }

    // A Facebook Page account on `fake` with one outbox entry due at `due`.
    void AddPageWithEntry(FakeFacebook& fake, std::int64_t due)
    {
        // Used for the sign-in alone; the flush gets its own connector from Connectors.
        FacebookConnector connector;
        AuthInput input;
        input.server = fake.BaseUrl();
        input.identifier = tavix_fake::FacebookPage{}.id;
        input.secret = tavix_fake::FacebookPage{}.token;
        Add(connector, input);
        OutboxEntry entry;
        // Valid only after Add, which sets account.id.
        entry.accountId = account.id;
        entry.network = SocialNetwork::Facebook;
        entry.draft.text = "Scheduled for later";
        entry.scheduledAt = due;
        ASSERT_TRUE(store.EnqueuePost(entry).ok);
    }

    // Declared before store and vault, so it is destroyed after them and the directory object
    // outlives the store whose file lies in it.
    tavix_test::TempDir dir;
    Store store;
    CredentialVault vault;
    Account account;
};

TEST_F(PublishFlow, RetriesOfOneOutboxEntryPostOnce)
{
    FakeMastodon fake;
    MastodonConnector connector;
    AuthInput input;
    input.server = fake.BaseUrl();
    input.secret = fake.IssueToken();
    Add(connector, input);

    OutboxEntry entry;
    entry.accountId = account.id;
    entry.network = SocialNetwork::Mastodon;
    entry.draft.text = "Scheduled for later";
    entry.scheduledAt = T;
    ASSERT_TRUE(store.EnqueuePost(entry).ok);

    // The server makes the post, but its answer is lost: the entry is retried.
    fake.LoseAnswer("POST", "/api/v1/statuses", FakeMastodon::Error(502, "Bad Gateway"));
    // The 502 looks like a failure to the connector, so the entry counts as retried although the
    // status already exists on the server.
    FlushSummary summary = FlushDueOutbox(store, vault, T, Connectors);
    EXPECT_EQ(summary.retried, 1);
    ASSERT_EQ(fake.Statuses().size(), 1u);

    // The entry is due again 300 s after the failed try, so this flush sends it a second time.
    summary = FlushDueOutbox(store, vault, T + 300, Connectors);
    EXPECT_EQ(summary.posted, 1);
    EXPECT_EQ(fake.Statuses().size(), 1u); // the retry was recognised, not posted again
    const std::vector<tavix_fake::ApiCall> calls = fake.Calls("POST", "/api/v1/statuses");
    ASSERT_EQ(calls.size(), 2u);
    // The key has to belong to the outbox entry and not to the single request. With a new key for
    // the second call the server could not match it to the first, and a second status would
    // appear.
    EXPECT_EQ(calls[0].Header("idempotency-key"), calls[1].Header("idempotency-key"));

    std::vector<HistoryEntry> history;
    ASSERT_TRUE(store.ListHistory(account.id, 10, history).ok);
    // Two tries leave one history row: the try that was put back for a retry wrote none.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].succeeded);
    // The id comes from the answer to the second call, yet names the status that the first call
    // made.
    EXPECT_EQ(history[0].postId, fake.Statuses()[0]["id"]);

    // A post published now is a new post every time.
    PostDraft draft;
    draft.text = "Scheduled for later";
    // The text is the same as the entry's, so the count going from 1 to 2 shows that posts are not
    // told apart by their text.
    EXPECT_TRUE(PublishOne(store, vault, account, draft, Connectors).succeeded);
    EXPECT_EQ(fake.Statuses().size(), 2u);
}

TEST_F(PublishFlow, RenewedBlueskyTokensReachTheVault)
{
    FakeBluesky fake;
    BlueskyConnector connector;
    AuthInput input;
    input.server = fake.BaseUrl();
    input.identifier = tavix_fake::BlueskyAccount{}.handle;
    input.secret = tavix_fake::BlueskyAccount{}.password;
    Add(connector, input);
    std::string before;
    ASSERT_TRUE(vault.Retrieve(account.id, before));

    // From here on the access token in the vault is stale, so the publish has to renew it before
    // the record can be created.
    fake.ExpireAccessTokens();
    PostDraft draft;
    draft.text = "after the renewal";
    const HistoryEntry entry = PublishOne(store, vault, account, draft, Connectors);
    ASSERT_TRUE(entry.succeeded) << entry.error;
    EXPECT_EQ(entry.postId, fake.Records().at(0)["uri"]);
    EXPECT_EQ(fake.RefreshCount(), 1u);

    std::string after;
    ASSERT_TRUE(vault.Retrieve(account.id, after));
    EXPECT_NE(Json::parse(after)["access_jwt"], Json::parse(before)["access_jwt"]);
    // Ties the two halves together: the token now in the vault is the one the successful
    // createRecord call carried, not just a different one.
    EXPECT_EQ(Json::parse(after)["access_jwt"], fake.LastCall("POST", "/xrpc/com.atproto.repo.createRecord").Bearer());
}

TEST_F(PublishFlow, TheOutboxWaitsForTheRateLimitToReset)
{
    FakeFacebook fake;
    // Real time and not T, because the wait asked for by Retry-After is counted from the wall
    // clock; the bounds below rely on that.
    const std::int64_t now = std::time(nullptr);
    AddPageWithEntry(fake, now);
    HttpReply limited = FakeFacebook::Error(429, 4, "OAuthException", "(#4) Application request limit reached");
    limited.headers.emplace_back("Retry-After", "3600");
    // Answers one POST to whatever path; the last flush of this test gets through to the fake's
    // normal handling.
    fake.Script("POST", "*", limited);

    FlushSummary summary = FlushDueOutbox(store, vault, now, Connectors);
    EXPECT_EQ(summary.retried, 1);
    std::vector<OutboxEntry> outbox;
    ASSERT_TRUE(store.ListOutbox(outbox).ok);
    ASSERT_EQ(outbox.size(), 1u);
    // Not after the outbox's own 300 s, but once the network takes requests again.
    EXPECT_GE(outbox[0].scheduledAt, now + 3600);
    // The clock is read again because the refusal arrives a little after now. If that took 2 s,
    // scheduledAt may be now + 3602, which the lower bound allows and an exact comparison would
    // not.
    EXPECT_LE(outbox[0].scheduledAt, std::int64_t{std::time(nullptr)} + 3600);
    EXPECT_NE(outbox[0].lastError.find("(rate limited; try again after "), std::string::npos) << outbox[0].lastError;

    // At now + 300 the entry is not due yet, so the flush neither posts it nor counts another
    // retry.
    summary = FlushDueOutbox(store, vault, now + 300, Connectors);
    EXPECT_EQ(summary.retried + summary.posted, 0);
    // An entry is due at exactly its scheduledAt, not first a second later.
    summary = FlushDueOutbox(store, vault, outbox[0].scheduledAt, Connectors);
    EXPECT_EQ(summary.posted, 1);
    EXPECT_EQ(fake.Posts().size(), 1u);
}

TEST_F(PublishFlow, APostAnsweredWithoutAnIdMayHaveBeenPostedAndIsNotSentAgain)
{
    FakeFacebook fake;
    AddPageWithEntry(fake, T);
    // The fake makes the post but answers 200 without an id, so the connector cannot prove success
    // and must not treat it as a plain failure either.
    fake.LoseAnswer("POST", "*", FakeFacebook::JsonReply(200, Json{{"success", true}}));

    const FlushSummary summary = FlushDueOutbox(store, vault, T, Connectors);
    EXPECT_EQ(summary.posted, 0);
    EXPECT_EQ(summary.mayHavePosted, 1);
    std::vector<OutboxEntry> outbox;
    ASSERT_TRUE(store.ListOutbox(outbox).ok);
    ASSERT_EQ(outbox.size(), 1u);
    // The entry stays in the outbox under its own state instead of being removed or rescheduled,
    // so it remains visible there.
    EXPECT_EQ(outbox[0].state, OutboxState::MayHavePosted);
    std::vector<HistoryEntry> history;
    ASSERT_TRUE(store.ListHistory(account.id, 10, history).ok);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_FALSE(history[0].succeeded);
    // The doubt is also recognisable from the error text alone, and the outbox row and the history
    // row carry the same text.
    EXPECT_TRUE(IsMayHavePostedText(history[0].error)) << history[0].error;
    EXPECT_EQ(outbox[0].lastError, history[0].error);

    // An hour past the due time the entry would be sent if it still counted as waiting; the single
    // post shows that the state keeps it out of the flush.
    FlushDueOutbox(store, vault, T + 3600, Connectors);
    EXPECT_EQ(fake.Posts().size(), 1u);
}

} // namespace

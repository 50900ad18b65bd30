// The whole road of one post: accounts on all seven fake networks signed in
// through the connector factory, their credentials in the vault of a temporary
// data folder, then PublishOne to each. Afterwards the history holds one row
// per account and the vault holds renewed tokens where a network renewed them.
// Three sign-ins use the fixed redirect ports, so this runs in the program that
// holds their lock.
#include "TavixSocial/ConnectorFactory.h"

#include "social_test_util.h"
#include "tavix_social_fakes/FakeBluesky.h"
#include "tavix_social_fakes/FakeFacebook.h"
#include "tavix_social_fakes/FakeLinkedIn.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_social_fakes/FakeReddit.h"
#include "tavix_social_fakes/FakeTelegram.h"
#include "tavix_social_fakes/FakeX.h"
#include "tavix_social_fakes/TestBrowser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using namespace TavixSocial;
using tavix_fake::Json;

// Runs the connectors, store and vault together against one fake per network. Add signs in and
// files the account and its credentials, PublishOne later works from those alone, and the Expect
// methods compare three views of the outcome: what the fakes received, what the history says and
// what the vault holds. The sign-in's credentials are also kept in memory, as the reference for
// telling renewed tokens from untouched ones.
class EndToEnd : public social_test::NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        // The database is opened inside this folder, so the folder is made first.
        std::filesystem::create_directories(data);
        ASSERT_TRUE(store.Open("end-to-end", data + "/social.db").ok);
        vault.directory = data + "/vault";
    }

    // Signs in through the factory's connector and keeps the account as the
    // program does: the account in the store, its credentials in the vault.
    void Add(SocialNetwork network, AuthInput input)
    {
        const std::shared_ptr<ISocialConnector> connector = CreateConnector(network);
        ASSERT_NE(connector, nullptr);
        Account account;
        std::string credentials;
        const TavixNetResult r = connector->Authenticate(input, account, credentials);
        // Joined before the result is checked, because the ASSERT below returns early and would
        // otherwise leave the browser's work running after a failed sign-in.
        browser.Join();
        ASSERT_TRUE(r.ok) << ToString(network) << ": " << r.message;
        ASSERT_EQ(account.network, network);
        ASSERT_TRUE(store.UpsertAccount(account).ok);
        // Stored under the account's id, the key under which the credentials are looked up again
        // after publishing.
        ASSERT_TRUE(vault.Store(account.id, credentials));
        signedIn[network] = credentials;
    }

    // Signs in one account on each of the seven networks.
    void SignInEverywhere()
    {
        // The one variable is reset before each further network, so a secret, client id or
        // callback meant for one service is not passed on to the next.
        AuthInput in;
        in.server = mastodon.BaseUrl();
        in.secret = mastodon.IssueToken();
        Add(SocialNetwork::Mastodon, in);

        in = AuthInput{};
        in.server = bluesky.BaseUrl();
        in.identifier = tavix_fake::BlueskyAccount{}.handle;
        in.secret = tavix_fake::BlueskyAccount{}.password;
        Add(SocialNetwork::Bluesky, in);

        in = AuthInput{};
        in.server = telegram.BaseUrl();
        in.identifier = "@tavixchannel";
        in.secret = telegram.BotToken();
        Add(SocialNetwork::Telegram, in);

        in = AuthInput{};
        in.server = reddit.BaseUrl();
        in.identifier = "cats";
        in.clientId = reddit.ClientId();
        // Reddit, X and LinkedIn sign in through a browser page, and this callback plays the
        // user's part. The other four get no callback and must manage with what is in the input.
        in.onOpenUrl = browser.Callback();
        Add(SocialNetwork::Reddit, in);

        in = AuthInput{};
        in.server = x.BaseUrl();
        in.clientId = x.ClientId();
        in.onOpenUrl = browser.Callback();
        Add(SocialNetwork::X, in);

        in = AuthInput{};
        in.server = linkedin.BaseUrl();
        in.clientId = linkedin.ClientId();
        in.secret = linkedin.ClientSecret();
        in.onOpenUrl = browser.Callback();
        Add(SocialNetwork::LinkedIn, in);

        in = AuthInput{};
        in.server = facebook.BaseUrl();
        in.identifier = tavix_fake::FacebookPage{}.id;
        in.secret = tavix_fake::FacebookPage{}.token;
        Add(SocialNetwork::Facebook, in);
    }

    // Each network has exactly the one post, with the photo where it takes media.
    void ExpectOnePostEach(std::map<SocialNetwork, HistoryEntry>& published, const PostDraft& draft)
    {
        // The size checks here are ASSERTs because the lines after them read element 0. The map is
        // taken by non-const reference because its operator[] may insert.
        ASSERT_EQ(mastodon.Statuses().size(), 1u);
        EXPECT_EQ(published[SocialNetwork::Mastodon].postId, mastodon.Statuses()[0]["id"]);
        EXPECT_EQ(mastodon.Statuses()[0]["media_ids"].size(), 1u);
        ASSERT_EQ(bluesky.Records().size(), 1u);
        EXPECT_EQ(published[SocialNetwork::Bluesky].postId, bluesky.Records()[0]["uri"]);
        EXPECT_EQ(bluesky.Blobs().size(), 1u);
        ASSERT_EQ(telegram.Messages().size(), 1u);
        EXPECT_EQ(telegram.Messages()[0]["method"], "sendPhoto");
        // The fake keeps the Telegram message id as a JSON value, and dump turns it into the text
        // that the post id holds.
        EXPECT_EQ(published[SocialNetwork::Telegram].postId, telegram.Messages()[0]["message_id"].dump());
        ASSERT_EQ(reddit.Posts().size(), 1u);
        EXPECT_EQ(published[SocialNetwork::Reddit].postId, reddit.Posts()[0]["name"]);
        // Reddit gets no media check: the draft's text has to arrive as the title, and that is
        // what is compared.
        EXPECT_EQ(reddit.Posts()[0]["title"], draft.text);
        ASSERT_EQ(x.Posts().size(), 1u);
        EXPECT_EQ(published[SocialNetwork::X].postId, x.Posts()[0]["id"]);
        EXPECT_EQ(x.Posts()[0]["media_ids"].size(), 1u);
        ASSERT_EQ(linkedin.Posts().size(), 1u);
        EXPECT_EQ(published[SocialNetwork::LinkedIn].postId, linkedin.Posts()[0]["id"]);
        ASSERT_EQ(facebook.Posts().size(), 1u);
        EXPECT_EQ(facebook.Posts()[0]["edge"], "photos");
        EXPECT_EQ(published[SocialNetwork::Facebook].postId, facebook.Posts()[0]["post_id"]);
    }

    // The history: one successful row per account, newest first.
    void ExpectHistoryOf(std::map<SocialNetwork, HistoryEntry>& published)
    {
        std::vector<HistoryEntry> history;
        ASSERT_TRUE(store.ListHistory("", 0, history).ok);
        ASSERT_EQ(history.size(), 7u);
        for (const HistoryEntry& row : history) {
            // Rows are matched by network and not by position, which works because each of the
            // seven accounts is on a different one.
            const HistoryEntry& entry = published[row.network];
            EXPECT_TRUE(row.succeeded);
            EXPECT_EQ(row.id, entry.id);
            EXPECT_EQ(row.accountId, entry.accountId);
            EXPECT_EQ(row.postId, entry.postId);
            EXPECT_EQ(row.url, entry.url);
            EXPECT_EQ(row.mediaCount, 1);
            EXPECT_GT(row.createdAt, 0);
        }
        // Strictly falling ids prove both the newest-first order and that no row appears twice.
        for (std::size_t i = 1; i < history.size(); ++i)
            EXPECT_GT(history[i - 1].id, history[i].id);
    }

    // The vault: renewed tokens where a network renewed them, the sign-in's
    // credentials everywhere else.
    void ExpectVaultAfterRenewals(const std::vector<Account>& accounts)
    {
        // Exactly one renewal each: zero would mean that the expiry was never met, and two that a
        // renewed token was thrown away or refused.
        EXPECT_EQ(bluesky.RefreshCount(), 1u);
        EXPECT_EQ(reddit.RefreshCount(), 1u);
        EXPECT_EQ(x.RefreshCount(), 1u);
        EXPECT_EQ(linkedin.RefreshCount(), 1u);
        // The token each service saw on its last publishing request. The vault must hold this very
        // token, or the next post would start from one that is already out of date.
        const std::map<SocialNetwork, std::string> renewedBearer = {
            {SocialNetwork::Bluesky, bluesky.LastCall("POST", "/xrpc/com.atproto.repo.createRecord").Bearer()},
            {SocialNetwork::Reddit, reddit.LastCall("POST", "/api/submit").Bearer()},
            {SocialNetwork::X, x.LastCall("POST", "/2/tweets").Bearer()},
            {SocialNetwork::LinkedIn, linkedin.LastCall("POST", "/rest/posts").Bearer()},
        };
        for (const Account& account : accounts) {
            std::string stored;
            ASSERT_TRUE(vault.Retrieve(account.id, stored)) << account.id;
            const auto renewed = renewedBearer.find(account.network);
            if (renewed == renewedBearer.end()) {
                // Mastodon, Telegram and Facebook had no renewal, so their stored text must equal
                // the sign-in's character for character.
                EXPECT_EQ(stored, signedIn[account.network]) << account.id;
                continue;
            }
            const Json now = Json::parse(stored);
            const Json before = Json::parse(signedIn[account.network]);
            // Bluesky's stored session names its token differently from the other three.
            const char* key = account.network == SocialNetwork::Bluesky ? "access_jwt" : "access_token";
            EXPECT_EQ(now[key], renewed->second) << account.id;
            EXPECT_NE(now[key], before[key]) << account.id;
        }
        EXPECT_TRUE(std::filesystem::exists(data + "/social.db"));
        EXPECT_TRUE(std::filesystem::exists(data + "/vault/creds.dat"));
        EXPECT_TRUE(std::filesystem::exists(data + "/vault/vault.key"));
    }

    // Must stay ahead of the data path, which is built from it, because members are initialized in
    // order of declaration. They are destroyed in reverse, so the store is gone before the
    // temporary folder is.
    tavix_test::TempDir dir;
    const std::string data = dir.File("TavixSocial");
    Store store;
    CredentialVault vault;
    tavix_fake::TestBrowser browser;
    std::map<SocialNetwork, std::string> signedIn;

    tavix_fake::FakeMastodon mastodon;
    tavix_fake::FakeBluesky bluesky;
    tavix_fake::FakeTelegram telegram;
    tavix_fake::FakeReddit reddit;
    tavix_fake::FakeX x;
    tavix_fake::FakeLinkedIn linkedin;
    tavix_fake::FakeFacebook facebook;
};

TEST_F(EndToEnd, OnePostToEveryNetworkFromADataFolder)
{
    SignInEverywhere();
    // A failed ASSERT inside Add leaves only Add, and the remaining sign-ins still run. This check
    // is what stops the test before it publishes with accounts missing.
    ASSERT_FALSE(HasFatalFailure());

    // Four networks' access tokens run out before the post: each renews once.
    bluesky.ExpireAccessTokens();
    // The tokens expire after the vault was filled, so publishing starts with stored tokens that
    // the services no longer accept.
    reddit.ExpireAccessTokens();
    x.ExpireAccessTokens();
    linkedin.ExpireAccessTokens();

    PostDraft draft;
    draft.text = "Fresh bread at nine";
    // The eight-byte PNG signature and 56 filler bytes, 64 in all: enough to look like a PNG at
    // the start, but not an image that could be decoded.
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(56, '\x01');
    draft.media.push_back(MediaAttachment{dir.Write("bread.png", png), "image/png", "A loaf"});

    std::vector<Account> accounts;
    ASSERT_TRUE(store.ListAccounts(accounts).ok);
    ASSERT_EQ(accounts.size(), 7u);
    std::map<SocialNetwork, HistoryEntry> published;
    for (const Account& account : accounts) {
        const HistoryEntry entry = PublishOne(store, vault, account, draft);
        EXPECT_TRUE(entry.succeeded) << ToString(account.network) << ": " << entry.error;
        EXPECT_GT(entry.id, 0);
        EXPECT_EQ(entry.accountId, account.id);
        EXPECT_EQ(entry.mediaCount, 1); // counted before adaptation
        EXPECT_EQ(entry.text, draft.text);
        EXPECT_TRUE(entry.error.empty());
        published[account.network] = entry;
    }
    // The map is keyed by network, so seven entries from seven accounts show that no two shared a
    // network and overwrote each other.
    ASSERT_EQ(published.size(), 7u);

    ExpectOnePostEach(published, draft);
    ExpectHistoryOf(published);
    ExpectVaultAfterRenewals(accounts);
}

TEST_F(EndToEnd, ShortFormsUseTheFactory)
{
    // An account of a network without a connector, and one without credentials.
    Account nowhere;
    nowhere.id = "nowhere-1";
    // A value outside the networks that have a connector. If a network is ever given the number 9,
    // this test needs another one.
    nowhere.network = static_cast<SocialNetwork>(9);
    PostDraft draft;
    draft.text = "x";
    HistoryEntry entry = PublishOne(store, vault, nowhere, draft);
    EXPECT_FALSE(entry.succeeded);
    // This account has no credentials either, so the message also shows that the missing connector
    // is reported first.
    EXPECT_EQ(entry.error, "no connector for this network");

    Account facebookAccount;
    facebookAccount.id = "facebook-987";
    facebookAccount.network = SocialNetwork::Facebook;
    // Has to run before Add below, which stores credentials under this same id and would make the
    // error disappear.
    entry = PublishOne(store, vault, facebookAccount, draft);
    EXPECT_EQ(entry.error, "no stored credentials \xE2\x80\x94 remove and re-add the account");

    // A due outbox entry is published through the factory's connector.
    AuthInput in;
    in.server = facebook.BaseUrl();
    in.identifier = tavix_fake::FacebookPage{}.id;
    in.secret = tavix_fake::FacebookPage{}.token;
    Add(SocialNetwork::Facebook, in);
    OutboxEntry later;
    // Must equal the id that signing in with the fake's default page produces, because the entry
    // finds its account and credentials through it.
    later.accountId = "facebook-987";
    later.network = SocialNetwork::Facebook;
    later.draft.text = "scheduled";
    later.scheduledAt = 1'800'000'000;
    ASSERT_TRUE(store.EnqueuePost(later).ok);
    // The time passed in equals the scheduled one, so an entry is due from that very second on.
    // Passing it as an argument keeps the test independent of the real clock.
    const FlushSummary summary = FlushDueOutbox(store, vault, 1'800'000'000);
    EXPECT_EQ(summary.posted, 1);
    ASSERT_EQ(facebook.Posts().size(), 1u);
    EXPECT_EQ(facebook.Posts()[0]["message"], "scheduled");
}

} // namespace

// Posts whose outcome is unknown are never sent again blindly: a server that
// makes the post and answers after the time-out, or drops the connection after
// making it. Bluesky and Mastodon repeat harmlessly (a record key and an
// idempotency key of the entry); Telegram's entry waits for the user. Also: a
// stop before the post request requeues the entry, and outcomes a locked
// database could not take are recorded once it is free.
#include "TavixSocial/ConnectorFactory.h"
#include "TavixSocial/ConnectorSupport.h"

#include "social_test_util.h"
#include "tavix_social_fakes/FakeTelegram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

namespace {

using namespace TavixSocial;
using tavix_fake::FakeApi;
using tavix_fake::FakeTelegram;
using tavix_fake::HttpReply;
using tavix_fake::Json;
using namespace std::chrono_literals;

// The connectors' time-out in these tests; the held replies come far later.
constexpr std::int32_t kTimeoutMs = 1500;

// Under both faults the network makes the post. They differ in how the connector loses the answer:
// its time-out runs out, or the connection closes under it.
enum class Fault { LateReply, DroppedAfterMaking };

const char* NameOf(Fault fault)
{
    return fault == Fault::LateReply ? "late reply" : "connection dropped after the post was made";
}

// The tests count the network's posts with Made, spoil the answer to the next post request with
// Inject, publish, and count again. PostPath has to name the very request that makes the post,
// because a fault on another path would leave the post's own answer intact and the test would
// prove nothing.
class UnknownOutcome : public social_test::StoredNetTest {
protected:
    UnknownOutcome() : StoredNetTest("unknown-outcome", kTimeoutMs) { }

    // The request that makes a text post.
    std::string PostPath(SocialNetwork network) const
    {
        if (network == SocialNetwork::Mastodon)
            return "/api/v1/statuses";
        if (network == SocialNetwork::Bluesky)
            return "/xrpc/com.atproto.repo.createRecord";
        return "/bot" + telegram.BotToken() + "/sendMessage";
    }

    // Posts the network holds.
    std::size_t Made(SocialNetwork network) const
    {
        // The count comes from the fake's own store, so a post shows up even when the connector
        // never read the answer to it. Posts stay there between the rounds of a test, which is why
        // callers that post more than once compare with an earlier count.
        if (network == SocialNetwork::Mastodon)
            return mastodon.Statuses().size();
        if (network == SocialNetwork::Bluesky)
            return bluesky.Records().size();
        return telegram.Messages().size();
    }

    // The next post request is carried out, and its answer comes too late or never.
    void Inject(SocialNetwork network, Fault fault)
    {
        // The 6 s are four times kTimeoutMs (1500 ms), so the connector has long given up when the
        // answer comes. For the other fault the empty raw reply closes the connection without a
        // byte of an answer.
        if (fault == Fault::LateReply)
            FakeOf(network).Delay("POST", PostPath(network), 6s);
        else
            FakeOf(network).LoseAnswer("POST", PostPath(network), HttpReply::Raw({}, tavix_test::After::Close));
    }
};

TEST_F(UnknownOutcome, TheConnectorsTellWhenARepeatCouldPostTwice)
{
    struct Case {
        SocialNetwork network;
        bool publishKey;
        RetryRisk risk;
        bool confirmed; // the network was asked afterwards and holds the post
    };
    // The key changes the outcome for Mastodon alone: without it a repeat would be a second post,
    // with it the server knows the repeat. Telegram stays at Duplicate either way. Bluesky ends
    // confirmed even without a publish key, so no risk is left.
    const Case cases[] = {
        {SocialNetwork::Telegram, false, RetryRisk::Duplicate, false},
        {SocialNetwork::Telegram, true, RetryRisk::Duplicate, false},
        {SocialNetwork::Mastodon, false, RetryRisk::Duplicate, false},
        {SocialNetwork::Mastodon, true, RetryRisk::Recognised, false},
        {SocialNetwork::Bluesky, false, RetryRisk::None, true},
        {SocialNetwork::Bluesky, true, RetryRisk::None, true},
    };
    for (const Fault fault : {Fault::LateReply, Fault::DroppedAfterMaking}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(ToString(c.network) + (c.publishKey ? " with a publish key, " : ", ") + NameOf(fault));
            const Account account = SignIn(c.network);
            std::string credentials;
            ASSERT_TRUE(vault.Retrieve(account.id, credentials));
            AdaptedPost post = social_test::TextPost(c.network, "Once only");
            // The number of the fault is part of the key, entry-key-0 for the late reply and
            // entry-key-1 for the drop. With one key for both rounds Mastodon could take the
            // second post for a repeat of the first, and the count would not rise.
            if (c.publishKey)
                post.draft.publishKey = "entry-key-" + std::to_string(static_cast<int>(fault));
            const std::size_t before = Made(c.network);
            Inject(c.network, fault);
            PostResult result;
            // The fault sits on the post request alone, so Bluesky's later question for the record
            // is answered normally and turns the lost answer into a success. The other two return
            // a failure whose outcome is unknown.
            const TavixNetResult r = CreateConnector(c.network)->PublishPost(account, credentials, post, result);
            EXPECT_EQ(r.ok, c.confirmed) << r.message;
            EXPECT_EQ(OutcomeUnknown(r), !c.confirmed) << r.message;
            EXPECT_EQ(result.retryRisk, c.risk) << r.message;
            EXPECT_EQ(Made(c.network), before + 1);
            FakeOf(c.network).ClearScript();
        }
    }
}

TEST_F(UnknownOutcome, ARefusalOrAFailureBeforeThePostRequestIsNoRisk)
{
    const Account account = SignIn(SocialNetwork::Telegram);
    std::string credentials;
    ASSERT_TRUE(vault.Retrieve(account.id, credentials));
    PostResult result;
    telegram.Script("POST", PostPath(SocialNetwork::Telegram), FakeTelegram::Error(500, "Internal Server Error"));
    TavixNetResult r =
        CreateConnector(SocialNetwork::Telegram)
            ->PublishPost(account, credentials, social_test::TextPost(SocialNetwork::Telegram, "x"), result);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(result.retryRisk, RetryRisk::None);

    // A medium that cannot be read ends the publish before anything is sent.
    AdaptedPost withMedium = social_test::TextPost(SocialNetwork::Telegram, "x");
    withMedium.draft.media.push_back({dir.File("missing.png"), "image/png", ""});
    r = CreateConnector(SocialNetwork::Telegram)->PublishPost(account, credentials, withMedium, result);
    EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed);
    EXPECT_EQ(result.retryRisk, RetryRisk::None);
    EXPECT_TRUE(telegram.Messages().empty());
}

TEST_F(UnknownOutcome, TheOutboxPostsOnceWhateverTheFault)
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const Fault fault : {Fault::LateReply, Fault::DroppedAfterMaking}) {
        for (const SocialNetwork network : {SocialNetwork::Telegram, SocialNetwork::Mastodon, SocialNetwork::Bluesky}) {
            SCOPED_TRACE(ToString(network) + ", " + NameOf(fault));
            // Telegram's entry stays in the outbox at the end of its round. Left there, it would
            // make two entries in Mastodon's round, where exactly one is expected.
            for (const OutboxEntry& left : Outbox())
                store.RemoveOutbox(left.id);
            const Account account = SignIn(network);
            const std::size_t before = Made(network);
            // History rows are not removed between rounds, so the checks look for one more row
            // than before and read it at index 0: the newest row comes first.
            const std::size_t historyBefore = History().size();
            const OutboxEntry entry = Enqueue(account, now, "Scheduled once");
            Inject(network, fault);

            FlushSummary summary = FlushDueOutbox(store, vault, now);
            FakeOf(network).ClearScript();
            EXPECT_EQ(Made(network), before + 1);
            std::vector<OutboxEntry> outbox = Outbox();
            ASSERT_EQ(outbox.size(), network == SocialNetwork::Bluesky ? 0u : 1u);
            if (network == SocialNetwork::Telegram) {
                // No way to make a repeat harmless: the user decides.
                EXPECT_EQ(summary.mayHavePosted, 1);
                EXPECT_EQ(outbox[0].state, OutboxState::MayHavePosted);
                const std::vector<HistoryEntry> history = History();
                ASSERT_EQ(history.size(), historyBefore + 1);
                EXPECT_TRUE(IsMayHavePostedText(history[0].error)) << history[0].error;
                // With an empty cause the helper gives the bare notice. The stored text must
                // differ from it, which shows that the cause was added.
                EXPECT_NE(history[0].error, MayHavePostedText(network, "")) << "what happened is told";
                EXPECT_EQ(outbox[0].lastError, history[0].error);
                // An hour is far past the 300 s after which a queued entry is tried again, so an
                // entry in MayHavePosted is shown to be skipped, not merely not yet due.
                summary = FlushDueOutbox(store, vault, now + 3600);
                EXPECT_EQ(summary.posted + summary.retried + summary.failed + summary.mayHavePosted, 0);
                EXPECT_EQ(Made(network), before + 1);
                continue;
            }
            if (network == SocialNetwork::Bluesky) {
                // The record under the entry's key is looked up: posted.
                EXPECT_EQ(summary.posted, 1);
                EXPECT_TRUE(outbox.empty());
                EXPECT_EQ(Made(network), before + 1);
                const std::vector<HistoryEntry> history = History();
                ASSERT_EQ(history.size(), historyBefore + 1);
                EXPECT_TRUE(history[0].succeeded) << history[0].error;
                EXPECT_EQ(history[0].postId, bluesky.Records().back()["uri"].get<std::string>());
                continue;
            }
            // A repeat is recognised: an ordinary retry, read as posted.
            EXPECT_EQ(summary.retried, 1);
            EXPECT_EQ(outbox[0].state, OutboxState::Queued);
            EXPECT_EQ(outbox[0].attempts, 1);
            // The first retry is due 300 s after the failed run. The same key goes out again, and
            // the server answers with the post it already has: the summary counts one posted while
            // the network's count stays at before + 1.
            summary = FlushDueOutbox(store, vault, now + 300);
            EXPECT_EQ(summary.posted, 1);
            EXPECT_TRUE(Outbox().empty());
            EXPECT_EQ(Made(network), before + 1);
            const std::vector<HistoryEntry> history = History();
            ASSERT_EQ(history.size(), historyBefore + 1);
            EXPECT_TRUE(history[0].succeeded) << history[0].error;
        }
    }
}

// No attempt ever gets an answer in time, or only refusals follow one that did
// not: the entry never ends as a plain failure, for the network may hold the
// post. Bluesky is asked for the record, which no answer in time tells either.
TEST_F(UnknownOutcome, AnEntryThatEndsAfterAnUnansweredAttemptMayHaveBeenPosted)
{
    struct Case {
        SocialNetwork network;
        bool onlyFirstHeld; // later attempts are refused with HTTP 500
    };
    const Case cases[] = {
        {SocialNetwork::Mastodon, false},
        {SocialNetwork::Bluesky, false},
        {SocialNetwork::Mastodon, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToString(c.network) + (c.onlyFirstHeld ? ", then refusals" : ", every answer late"));
        for (const OutboxEntry& left : Outbox())
            store.RemoveOutbox(left.id);
        const Account account = SignIn(c.network);
        const std::size_t historyBefore = History().size();
        const std::size_t madeBefore = Made(c.network);
        const std::int64_t start = static_cast<std::int64_t>(std::time(nullptr));
        Enqueue(account, start, "Never confirmed");
        FakeApi& fake = FakeOf(c.network);
        // Mastodon is used by two cases; without this the last one would count ten post requests
        // instead of five.
        fake.ClearCalls();
        // The wildcards also hold Bluesky's lookup of the record, which would otherwise confirm
        // the post. A count of 1 holds the first request alone, here the post itself, which is
        // still carried out; -1 holds each one. In the refusal case the following four requests
        // then get the scripted 500.
        fake.Delay("*", "/*", 6s, c.onlyFirstHeld ? 1 : -1);
        if (c.onlyFirstHeld)
            fake.Script("POST", PostPath(c.network),
                        HttpReply::Text(500, "{\"error\":\"try later\"}", "application/json"), -1);

        std::int64_t at = start;
        FlushSummary summary;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            summary = FlushDueOutbox(store, vault, at);
            const std::vector<OutboxEntry> outbox = Outbox();
            ASSERT_EQ(outbox.size(), 1u) << "attempt " << attempt;
            if (attempt < 5) {
                ASSERT_EQ(outbox[0].state, OutboxState::Queued) << "attempt " << attempt;
                // Once set, the mark has to survive later refusals: in the third case attempts 2
                // to 4 get a clear HTTP 500, yet the first attempt did make the post.
                EXPECT_TRUE(outbox[0].outcomeUnknown);
                // Jumping to the entry's own next time makes it due in the following flush,
                // whatever the step between attempts is.
                at = outbox[0].scheduledAt;
            }
        }
        fake.ClearScript();
        EXPECT_EQ(fake.CallCount("POST", PostPath(c.network)), 5u);
        EXPECT_EQ(summary.failed, 0);
        EXPECT_EQ(summary.mayHavePosted, 1);
        const std::vector<OutboxEntry> outbox = Outbox();
        ASSERT_EQ(outbox.size(), 1u);
        EXPECT_EQ(outbox[0].state, OutboxState::MayHavePosted) << "the user decides";
        const std::vector<HistoryEntry> history = History();
        ASSERT_EQ(history.size(), historyBefore + 1);
        EXPECT_FALSE(history[0].succeeded);
        EXPECT_TRUE(IsMayHavePostedText(history[0].error)) << history[0].error;
        EXPECT_NE(history[0].error, MayHavePostedText(c.network, "")) << "what happened is told";
        EXPECT_EQ(outbox[0].lastError, history[0].error);
        EXPECT_EQ(Made(c.network), madeBefore + 1) << "the network holds the post once";
    }
}

TEST_F(UnknownOutcome, PostNowReportsALateReplyAsMayHaveBeenPosted)
{
    for (const SocialNetwork network : {SocialNetwork::Telegram, SocialNetwork::Mastodon, SocialNetwork::Bluesky}) {
        SCOPED_TRACE(ToString(network));
        const Account account = SignIn(network);
        Inject(network, Fault::LateReply);
        PostDraft draft;
        draft.text = "Now, once";
        // Nothing is enqueued here, and Mastodon ends like Telegram, with a failure that says the
        // post may exist. In the outbox the same late reply puts Mastodon's entry back in the
        // queue for a retry.
        const HistoryEntry entry = PublishOne(store, vault, account, draft);
        FakeOf(network).ClearScript();
        if (network == SocialNetwork::Bluesky) {
            // Asked afterwards, the network holds the record: posted.
            EXPECT_TRUE(entry.succeeded) << entry.error;
        } else {
            EXPECT_FALSE(entry.succeeded);
            EXPECT_TRUE(IsMayHavePostedText(entry.error)) << entry.error;
            EXPECT_NE(entry.error, MayHavePostedText(network, "")) << "what happened is told";
        }
        EXPECT_EQ(Made(network), 1u);
    }
}

TEST_F(UnknownOutcome, AStopDuringTheMediaUploadRequeuesTheEntry)
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const Account account = SignIn(SocialNetwork::Mastodon);
    OutboxEntry entry;
    entry.accountId = account.id;
    entry.network = account.network;
    entry.draft.text = "With a picture";
    entry.draft.media.push_back(social_test::MediaFile(dir, "pic.png", 2000, "image/png"));
    entry.scheduledAt = now;
    ASSERT_TRUE(store.EnqueuePost(entry).ok);
    TavixNetConfig patient = tavix_test::QuickConfig();
    // Both the time-out and the held answer last ten minutes (600000 ms), so within the test it is
    // the stop that ends the upload.
    patient.timeoutMs = 10 * 60 * 1000;
    TavixNet_SetConfig(patient);
    mastodon.Delay("POST", "/api/v2/media", 10min);

    std::atomic<bool> cancel{false};
    FlushSummary summary;
    std::thread flush([&] { summary = FlushDueOutbox(store, vault, now, CreateConnector, &cancel); });
    // The stop must hit a running upload. Set earlier, it could end the flush before the connector
    // was reached, and the checks below would pass for the wrong reason.
    const bool uploading =
        mastodon.WaitForCalls("POST", "/api/v2/media", 1, 30s) && mastodon.CallCount("POST", "/api/v2/media") == 1;
    cancel = true;
    // The result of the wait is asserted after the join: a failed ASSERT returns from the test,
    // and destroying a thread that is still joinable ends the process.
    flush.join();
    mastodon.ClearScript();
    ASSERT_TRUE(uploading);
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.mayHavePosted, 0);
    std::vector<OutboxEntry> outbox = Outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].state, OutboxState::Queued) << "nothing was posted";
    EXPECT_EQ(outbox[0].attempts, 0);
    EXPECT_EQ(outbox[0].lastError, "");
    EXPECT_TRUE(History().empty());
    EXPECT_EQ(mastodon.CallCount("POST", "/api/v1/statuses"), 0u);

    // The next run posts it, once.
    summary = FlushDueOutbox(store, vault, now + 15);
    EXPECT_EQ(summary.posted, 1);
    EXPECT_EQ(mastodon.Statuses().size(), 1u);
}

// Holds the database's write lock, as another program in a long write does.
class WriteLock {
public:
    // A failed Open or Begin leaves tx_ at 0 and is not reported in any other way, so users have
    // to ask Held before they rely on the lock.
    explicit WriteLock(const std::string& path)
    {
        static std::atomic<int> serial{0};
        if (store_.Open("unknown-outcome-lock-" + std::to_string(++serial), path).ok)
            tx_ = TavixDb_Begin(store_.connectionName);
    }
    ~WriteLock()
    {
        Release();
        TavixDb_CloseConnection(store_.connectionName);
    }
    bool Held() const { return tx_ != 0; }
    void Release()
    {
        // Nothing was written, so a rollback is enough to let go. Setting tx_ to 0 makes a second
        // call do nothing, which the destructor counts on after a test has released the lock
        // itself.
        if (tx_ != 0)
            TavixDb_Rollback(tx_);
        tx_ = 0;
    }

private:
    Store store_;
    std::uint64_t tx_ = 0;
};

// The flush runs while the answer to its post is held; the lock is taken
// meanwhile, and then the answer goes.
FlushSummary FlushWhileLocked(Store& store, CredentialVault& vault, std::int64_t now, FakeApi& fake,
                              const std::string& postPath, std::unique_ptr<WriteLock>& lock, const std::string& path)
{
    // The hold is set before the flush starts, or the answer could slip out. The lock waits for
    // the request to arrive: what the flush does before posting finds the database free, and what
    // it records afterwards finds it locked.
    fake.HoldAnswer("POST", postPath);
    FlushSummary summary;
    std::thread flush([&] { summary = FlushDueOutbox(store, vault, now); });
    fake.WaitForCalls("POST", postPath, 1, 30s);
    lock = std::make_unique<WriteLock>(path);
    // This has to come within the 1500 ms time-out; later, the flush would see an unknown outcome
    // instead of the answer.
    fake.ReleaseHeldAnswers();
    flush.join();
    return summary;
}

TEST_F(UnknownOutcome, ARefusalWhileTheDatabaseIsLockedKeepsTheServersText)
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const Account account = SignIn(SocialNetwork::Telegram);
    Enqueue(account, now, "Refused");
    telegram.Script("POST", PostPath(SocialNetwork::Telegram),
                    FakeTelegram::Error(500, "Internal Server Error: try later"));

    std::unique_ptr<WriteLock> lock;
    FlushSummary summary =
        FlushWhileLocked(store, vault, now, telegram, PostPath(SocialNetwork::Telegram), lock, dir.File("social.db"));
    ASSERT_TRUE(lock && lock->Held());
    EXPECT_EQ(summary.retried, 1);
    EXPECT_FALSE(summary.problems.empty());
    lock->Release();

    // Once the database is free the refusal is recorded, not "may have been posted".
    summary = FlushDueOutbox(store, vault, now + 15);
    EXPECT_EQ(summary.mayHavePosted, 0);
    const std::vector<OutboxEntry> outbox = Outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].state, OutboxState::Queued);
    EXPECT_EQ(outbox[0].attempts, 1);
    EXPECT_EQ(outbox[0].lastError, "Internal Server Error: try later");
    // The retry time counts from the run that was refused, not from the run that recorded it: now
    // + 300, and not now + 315.
    EXPECT_EQ(outbox[0].scheduledAt, now + 300);
    EXPECT_TRUE(History().empty());
    // The second run wrote down the earlier refusal without sending the entry again, as its retry
    // is not due at now + 15.
    EXPECT_TRUE(telegram.Messages().empty());
}

TEST_F(UnknownOutcome, APostMadeWhileTheDatabaseIsLockedGetsItsHistoryRowLater)
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const Account account = SignIn(SocialNetwork::Telegram);
    Enqueue(account, now, "Made while locked");

    std::unique_ptr<WriteLock> lock;
    FlushSummary summary =
        FlushWhileLocked(store, vault, now, telegram, PostPath(SocialNetwork::Telegram), lock, dir.File("social.db"));
    ASSERT_TRUE(lock && lock->Held());
    EXPECT_EQ(summary.posted, 1);
    EXPECT_EQ(summary.unremoved, 1);
    lock->Release();
    EXPECT_TRUE(History().empty());

    summary = FlushDueOutbox(store, vault, now + 15);
    // This run finishes the bookkeeping of the earlier post. A count of 1 here would mean that the
    // entry was sent twice.
    EXPECT_EQ(summary.posted, 0);
    EXPECT_TRUE(Outbox().empty());
    const std::vector<HistoryEntry> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].succeeded);
    EXPECT_EQ(history[0].text, "Made while locked");
    EXPECT_EQ(history[0].postId, std::to_string(telegram.Messages().at(0)["message_id"].get<std::int64_t>()));
    EXPECT_EQ(telegram.Messages().size(), 1u);
}

} // namespace

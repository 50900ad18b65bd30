// Flushing the outbox: retry schedule, giving up, removed accounts, renewed
// credentials, exceptions, removals that fail, and a second flush of the same
// database.
#include "PublishFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace TavixSocial;
using namespace social_test;

namespace {

// Tests hand the flush its time as an argument, so they can step through a schedule by adding
// seconds to this base instead of waiting.
constexpr std::int64_t T = 1'800'000'000;

// Makes every removal from the outbox fail, as a database refusing writes would.
void RefuseRemovals(const PublishFixture& f)
{
    // RAISE(ABORT) undoes the DELETE and returns the given text as its error, which a test can
    // look for in the flush's problems. The trigger is stored in the database file, so it also
    // binds a second store opened on the same path.
    f.Exec("CREATE TRIGGER refuse_remove BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'removal refused'); END");
}

// Works only after RefuseRemovals: without IF EXISTS, SQLite reports an error when the trigger is
// not there, and the name must match the one created above.
void AllowRemovals(const PublishFixture& f)
{
    f.Exec("DROP TRIGGER refuse_remove");
}

} // namespace

TEST(FlushOutbox, NothingDueChangesNothing)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    // One second after the flush time. Other tests queue at exactly T and flush at T, so together
    // they fix the due test as scheduledAt <= now.
    f.Enqueue("x-me", SocialNetwork::X, T + 1);
    const FlushSummary summary = f.Flush(T);
    EXPECT_EQ(summary.posted + summary.retried + summary.failed + summary.unremoved, 0);
    EXPECT_FALSE(summary.skipped);
    EXPECT_EQ(f.Outbox().size(), 1u);
    EXPECT_EQ(f.script->made, 0);
}

// The plain path through a flush: one due entry, one publish, then a history row in place of the
// outbox entry. The tests with retries, refusals and cancelling each depart from this one.
TEST(FlushOutbox, SuccessRecordsHistoryAndRemovesTheEntry)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    // Steps are the connector's scripted answers, used one per publish in order. The last one goes
    // on answering, which is why tests with a single step can still publish several times.
    f.script->steps = {ConnectorScript::Succeed("1700", "https://x.example/1700")};
    f.Enqueue("x-me", SocialNetwork::X, T);
    const FlushSummary summary = f.Flush(T);
    EXPECT_EQ(summary.posted, 1);
    EXPECT_TRUE(f.Outbox().empty());
    // The post id and link must be the ones the connector answered with, while the text comes from
    // the queued draft; here that is the fixture's default text.
    const auto history = f.History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].succeeded);
    EXPECT_EQ(history[0].postId, "1700");
    EXPECT_EQ(history[0].url, "https://x.example/1700");
    EXPECT_EQ(history[0].text, "scheduled");
}

// The wait after a failure grows by 300 seconds per attempt made so far: attemptsBefore 2 makes
// this the third failure, so the next try is at T + 900. The fifth failure gives up. The row with
// 7 shows that a count already past the limit also ends, which a test for exactly five would miss.
TEST(FlushOutbox, RetryScheduleAndGivingUp)
{
    const struct {
        int attemptsBefore;
        bool givenUp;
        // Read only in rows that are not given up; the 0 in the others is a filler.
        std::int64_t nextAt;
    } table[] = {{0, false, T + 300},  {1, false, T + 600}, {2, false, T + 900},
                 {3, false, T + 1200}, {4, true, 0},        {7, true, 0}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.attemptsBefore);
        // A new fixture for each row, so the outbox, history and script of one row cannot show up
        // in the next.
        PublishFixture f;
        f.Add("x-me", SocialNetwork::X);
        f.script->steps = {ConnectorScript::Fail("HTTP 503")};
        // Due well before now: the new time counts from now.
        f.Enqueue("x-me", SocialNetwork::X, T - 5000, "retry me", row.attemptsBefore);
        const FlushSummary summary = f.Flush(T);
        if (!row.givenUp) {
            EXPECT_EQ(summary.retried, 1);
            const auto outbox = f.Outbox();
            // Guards the index below. ASSERT returns from the whole test body, so a failure here
            // also leaves the remaining rows of the table untested.
            ASSERT_EQ(outbox.size(), 1u);
            EXPECT_EQ(outbox[0].scheduledAt, row.nextAt);
            EXPECT_EQ(outbox[0].attempts, row.attemptsBefore + 1);
            EXPECT_EQ(outbox[0].lastError, "HTTP 503");
            EXPECT_TRUE(f.History().empty()) << "no history row for a retry";
        } else {
            EXPECT_EQ(summary.failed, 1);
            EXPECT_TRUE(f.Outbox().empty());
            const auto history = f.History();
            ASSERT_EQ(history.size(), 1u);
            EXPECT_FALSE(history[0].succeeded);
            // The number includes the attempt just made: 4 before gives "after 5 attempts", 7
            // before gives "after 8 attempts".
            EXPECT_EQ(history[0].error,
                      "HTTP 503 (gave up after " + std::to_string(row.attemptsBefore + 1) + " attempts)");
        }
    }
}

// Walks one entry through the whole schedule, taking each flush time from the store. The attempts
// fall at T, T + 300, T + 900, T + 1800 and T + 3000, so the waits of 300, 600, 900 and 1200
// seconds add up from the time of the flush before.
TEST(FlushOutbox, FiveAttemptsInAllThenGivenUp)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    f.script->steps = {ConnectorScript::Fail("")};
    f.Enqueue("x-me", SocialNetwork::X, T);
    std::int64_t now = T;
    for (int round = 1; round <= 4; ++round) {
        EXPECT_EQ(f.Flush(now).retried, 1);
        const auto outbox = f.Outbox();
        ASSERT_EQ(outbox.size(), 1u);
        EXPECT_EQ(outbox[0].lastError, "") << "an empty failure message is still a failure";
        // This extra flush must not reach the connector either; if it did, the count of five calls
        // at the end would come out higher.
        EXPECT_EQ(f.Flush(outbox[0].scheduledAt - 1).retried, 0) << "not due before its time";
        now = outbox[0].scheduledAt;
    }
    EXPECT_EQ(f.Flush(now).failed, 1);
    EXPECT_EQ(f.script->calls.size(), 5u);
    EXPECT_TRUE(f.Outbox().empty());
    // The leading space is what remains when the connector's message has no text: the note on
    // giving up is appended to the message as it is.
    EXPECT_EQ(f.History().at(0).error, " (gave up after 5 attempts)");
}

// No account is added here, so the flush finds none for the entry. It gives up at once with no
// attempt made before, since waiting would not bring the account back, and no credentials or
// connector are needed for that.
TEST(FlushOutbox, RemovedAccountIsGivenUpWithoutPublishing)
{
    PublishFixture f;
    // Built by hand because the draft needs two media items, which show that the history row is
    // filled from the stored entry.
    OutboxEntry entry;
    entry.accountId = "gone";
    entry.network = SocialNetwork::Bluesky;
    entry.draft = Draft("orphan", {{"/a.png", "", ""}, {"/b.png", "", ""}});
    entry.scheduledAt = T;
    ASSERT_TRUE(f.store.EnqueuePost(entry).ok);
    const FlushSummary summary = f.Flush(T);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_TRUE(f.Outbox().empty());
    EXPECT_TRUE(f.script->calls.empty());
    const auto history = f.History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].accountId, "gone");
    // With no account to ask, the network has to come from the entry itself. When the account
    // exists, its own network is used instead, as the next test shows.
    EXPECT_EQ(history[0].network, SocialNetwork::Bluesky);
    EXPECT_EQ(history[0].text, "orphan");
    // Both items are counted, as nothing adapted this draft to a network.
    EXPECT_EQ(history[0].mediaCount, 2);
    EXPECT_FALSE(history[0].succeeded);
    EXPECT_EQ(history[0].error, "account was removed before the scheduled post");
}

TEST(FlushOutbox, EntriesOfOneAccountInTurnEachWithItsOwnOutcome)
{
    PublishFixture f;
    // Stored as Mastodon, the account is Telegram now: the account's network counts.
    f.Add("acct", SocialNetwork::Telegram);
    // Queued in the opposite order to their times: the flush must go by scheduledAt, T - 20 before
    // T - 10, and not by the order of the rows.
    f.Enqueue("acct", SocialNetwork::Mastodon, T - 10, "second");
    f.Enqueue("acct", SocialNetwork::Mastodon, T - 20, "first");
    // "first" draws the failure and "second" the success. A failure must not stop the account's
    // remaining entries, nor may one entry's result be written to the other.
    f.script->steps = {ConnectorScript::Fail("flood wait"), ConnectorScript::Succeed("m2")};
    const FlushSummary summary = f.Flush(T);
    EXPECT_EQ(summary.retried, 1);
    EXPECT_EQ(summary.posted, 1);
    ASSERT_EQ(f.script->calls.size(), 2u);
    EXPECT_EQ(f.script->calls[0].post.draft.text, "first");
    EXPECT_EQ(f.script->calls[1].post.draft.text, "second");
    EXPECT_EQ(f.script->calls[0].network, SocialNetwork::Telegram);
    const auto outbox = f.Outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].draft.text, "first");
    // The only history row is that of "second", since "first" is waiting for its retry and a retry
    // writes none.
    EXPECT_EQ(f.History().at(0).network, SocialNetwork::Telegram);
}

// The draft holds two pictures but the row says 0: the count is taken after the draft was adapted
// to Reddit, not from what was queued. Nothing in the test creates the two files, and the post
// still succeeds.
TEST(FlushOutbox, HistoryCountsTheAdaptedMedia)
{
    PublishFixture f;
    f.Add("reddit-me", SocialNetwork::Reddit);
    f.script->steps = {ConnectorScript::Succeed("t3")};
    OutboxEntry entry;
    entry.accountId = "reddit-me";
    entry.network = SocialNetwork::Reddit;
    entry.draft = Draft("with pictures", {{"/a.png", "", ""}, {"/b.png", "", ""}});
    entry.scheduledAt = T;
    ASSERT_TRUE(f.store.EnqueuePost(entry).ok);
    EXPECT_EQ(f.Flush(T).posted, 1);
    EXPECT_EQ(f.History().at(0).mediaCount, 0);
}

// Both entries stop before anything is published, so the connector sees no call. Still they get an
// error text and a new time like a failed send, which leaves the user room to put the file or the
// credentials back before the attempts run out.
TEST(FlushOutbox, ValidationAndMissingCredentialsAreRetriedLikeAnyFailure)
{
    PublishFixture f;
    f.Add("bluesky-me", SocialNetwork::Bluesky);
    f.Add("x-nocreds", SocialNetwork::X, "");
    OutboxEntry entry;
    entry.accountId = "bluesky-me";
    entry.network = SocialNetwork::Bluesky;
    // The path lies in the fixture's temporary folder and no file is created there, so the check
    // for a readable file must fail.
    entry.draft = Draft("picture", {{f.temp.File("gone.png"), "image/png", ""}});
    entry.scheduledAt = T;
    ASSERT_TRUE(f.store.EnqueuePost(entry).ok);
    f.Enqueue("x-nocreds", SocialNetwork::X, T, "fine");
    EXPECT_EQ(f.Flush(T).retried, 2);
    const auto outbox = f.Outbox();
    ASSERT_EQ(outbox.size(), 2u);
    // Both entries have the same time, so the listing shows them in the order they were queued:
    // Bluesky first, then X.
    EXPECT_EQ(outbox[0].lastError, "media file not readable: " + f.temp.File("gone.png"));
    EXPECT_EQ(outbox[1].lastError, kNoCredentialsError);
    EXPECT_TRUE(f.script->calls.empty());
}

// A service may stop accepting an old refresh token once it has issued a new one. If the new pair
// were dropped because the publish after it failed, the account could not sign in again, so the
// credentials must be saved whatever the outcome of the post.
TEST(FlushOutbox, RenewedCredentialsSurviveAFailedRetry)
{
    PublishFixture f;
    f.Add("linkedin-me", SocialNetwork::LinkedIn, R"({"access_token":"a1","refresh_token":"r1"})");
    // Renew replaces the credentials and then gives the result of the step inside it, so this
    // single publish both renews them and fails.
    f.script->steps = {
        ConnectorScript::Renew(R"({"access_token":"a2","refresh_token":"r2"})", ConnectorScript::Fail("HTTP 429"))};
    f.Enqueue("linkedin-me", SocialNetwork::LinkedIn, T, "hello", 2);
    EXPECT_EQ(f.Flush(T).retried, 1);
    EXPECT_EQ(f.Credentials("linkedin-me"), R"({"access_token":"a2","refresh_token":"r2"})");
    // The next attempt starts from the renewed credentials.
    f.script->steps = {ConnectorScript::Succeed("urn:li:share:1")};
    // Queued with 2 attempts, the entry has now failed a third time and is due 900 seconds after
    // T; a flush any earlier would find nothing to send.
    EXPECT_EQ(f.Flush(T + 900).posted, 1);
    EXPECT_EQ(f.script->calls.back().credentials, R"({"access_token":"a2","refresh_token":"r2"})");
}

// Two accounts, so that one entry can throw while the other still has to go out. The checks hold
// whichever of the two draws the Throw step: one is retried, one is posted, and the one left in
// the outbox carries the exception's text.
TEST(FlushOutbox, AnExceptionBecomesTheEntrysErrorText)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    f.Add("x-two", SocialNetwork::X);
    f.Enqueue("x-me", SocialNetwork::X, T - 1);
    f.Enqueue("x-two", SocialNetwork::X, T);
    f.script->steps = {ConnectorScript::Throw("bad reply"), ConnectorScript::Succeed("2")};
    const FlushSummary summary = f.Flush(T);
    EXPECT_EQ(summary.retried, 1);
    EXPECT_EQ(summary.posted, 1) << "the flush goes on after an exception";
    EXPECT_EQ(f.Outbox().at(0).lastError, "unexpected error: bad reply");
}

// Once a post is out, failing to delete its row must not lead to a second post. The test follows
// such an entry through a refused removal, a repeated flush, another store on the same file, the
// removal that works at last, and a new entry under the same row id.
TEST(FlushOutbox, PostedEntryThatCannotBeRemovedIsNeverPublishedAgain)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    f.script->steps = {ConnectorScript::Succeed("1")};
    const OutboxEntry entry = f.Enqueue("x-me", SocialNetwork::X, T);
    RefuseRemovals(f);

    FlushSummary summary = f.Flush(T);
    // The same entry counts in both numbers: posted tells what happened on the network, unremoved
    // that its row is still in the outbox.
    EXPECT_EQ(summary.posted, 1);
    EXPECT_EQ(summary.unremoved, 1);
    ASSERT_FALSE(summary.problems.empty());
    EXPECT_NE(summary.problems[0].find("was posted but could not be removed"), std::string::npos)
        << summary.problems[0];
    EXPECT_NE(summary.problems[0].find("removal refused"), std::string::npos);
    EXPECT_EQ(f.Outbox().size(), 1u);
    // The history row waits with the removal: the two are one outcome.
    EXPECT_TRUE(f.History().empty());
    // The outcome is kept in a file beside the database, because the database just refused to take
    // it. This file is what lets a later flush know that the entry was already sent.
    EXPECT_TRUE(Exists(f.path + "-outbox.journal"));
    // Only the owner may read it, as a journal can hold the text of a post.
    EXPECT_EQ(ModeOf(f.path + "-outbox.journal"), 0600u);

    // Still refused: reported again, not published again.
    summary = f.Flush(T + 15);
    // posted counts sends made by this flush, so an outcome carried over from an earlier one does
    // not add to it again.
    EXPECT_EQ(summary.posted, 0);
    EXPECT_EQ(summary.unremoved, 1);
    EXPECT_EQ(f.script->calls.size(), 1u);

    // Another program run (another store on the same file) knows it too.
    Store other;
    // Connections are told apart by name, so a second one needs a name of its own. This store
    // knows nothing of what the first one held in memory and must learn the outcome from the
    // files.
    ASSERT_TRUE(other.Open(UniqueConnectionName("other-run"), f.path).ok);
    // Given the fixture's connectors, so that a publish through this store would be counted in the
    // same script.
    summary = FlushDueOutbox(other, f.vault, T + 30, f.connectors);
    EXPECT_EQ(summary.unremoved, 1);
    EXPECT_EQ(f.script->calls.size(), 1u);

    // Once removals work again the entry goes, without a second publish.
    AllowRemovals(f);
    summary = FlushDueOutbox(other, f.vault, T + 45, f.connectors);
    // Finishing a removal left over from before is no new post: both numbers stay 0 although the
    // row now goes.
    EXPECT_EQ(summary.posted + summary.unremoved, 0);
    EXPECT_TRUE(f.Outbox().empty());
    // With its last outcome taken over by the database the journal is deleted, so that it cannot
    // be applied again to a later entry.
    EXPECT_FALSE(Exists(f.path + "-outbox.journal"));
    EXPECT_EQ(f.script->calls.size(), 1u);
    EXPECT_EQ(f.History().size(), 1u);
    TavixDb_CloseConnection(other.connectionName);

    // A new entry that happens to get the same row id is published as usual.
    const OutboxEntry next = f.Enqueue("x-me", SocialNetwork::X, T + 60, "new one");
    // The outbox is empty, so the row id starts over. An id alone therefore does not say whether
    // an entry was finished: a flush that went by it would drop this new post unsent.
    EXPECT_EQ(next.id, entry.id);
    EXPECT_EQ(f.Flush(T + 60).posted, 1);
    EXPECT_EQ(f.script->calls.size(), 2u);
}

// The counterpart for an entry that failed for good. Its row is still there and still due, so
// without a kept outcome the next flush would make a sixth attempt.
TEST(FlushOutbox, GivenUpEntryThatCannotBeRemovedIsNotTriedASixthTime)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    f.script->steps = {ConnectorScript::Fail("HTTP 500")};
    // Four attempts are already behind it, so the single failure scripted above is the fifth and
    // gives up at once.
    f.Enqueue("x-me", SocialNetwork::X, T, "doomed", 4);
    RefuseRemovals(f);
    FlushSummary summary = f.Flush(T);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.unremoved, 1);
    summary = f.Flush(T + 15);
    // The giving up was already reported by the first flush and is not counted a second time.
    EXPECT_EQ(summary.failed + summary.retried, 0);
    EXPECT_EQ(f.script->calls.size(), 1u);
    // Its history row waits with its removal.
    EXPECT_TRUE(f.History().empty());
    AllowRemovals(f);
    summary = f.Flush(T + 30);
    EXPECT_EQ(summary.failed + summary.retried + summary.unremoved, 0);
    EXPECT_EQ(f.script->calls.size(), 1u);
    EXPECT_TRUE(f.Outbox().empty());
    ASSERT_EQ(f.History().size(), 1u);
    EXPECT_EQ(f.History()[0].error, "HTTP 500 (gave up after 5 attempts)");
}

// Two flushes of one database at the same time could both send the same entry. The lock file
// beside the database keeps the second out, and the flush reports that as skipped instead of
// counting anything.
TEST(FlushOutbox, ASecondFlushOfTheSameDatabaseLeavesTheEntriesAlone)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    f.script->steps = {ConnectorScript::Succeed("1")};
    f.Enqueue("x-me", SocialNetwork::X, T);
    // Another program holds the flush lock of this database.
    const int fd = ::open((f.path + "-outbox.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // A flock belongs to the opened file, not to the process, so this descriptor shuts out the
    // flush's own as another program would. The flush must try the lock without waiting: waiting
    // here would block forever, as the test holds it on the same thread.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    FlushSummary summary = f.Flush(T);
    EXPECT_TRUE(summary.skipped);
    EXPECT_EQ(summary.posted, 0);
    EXPECT_TRUE(f.script->calls.empty());
    EXPECT_EQ(f.Outbox().size(), 1u);
    ::close(fd);
    // Closing the descriptor gave the lock up, so the same flush now goes through. The skipped one
    // changed nothing, and the entry is still due.
    summary = f.Flush(T);
    EXPECT_FALSE(summary.skipped);
    EXPECT_EQ(summary.posted, 1);
}

// Both entries are due when the flush starts, and the second disappears while the first is being
// sent. The flush therefore has to check with the store right before each send; a list read at the
// start would still hold the cancelled entry.
TEST(FlushOutbox, AnEntryCancelledWhileAnotherIsSentIsNeverSent)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    f.Enqueue("x-me", SocialNetwork::X, T - 1, "first");
    const OutboxEntry second = f.Enqueue("x-me", SocialNetwork::X, T, "second");
    // While the first is being sent, the user closes the second's chip.
    f.script->steps = {[&](std::string&, PostResult& result) {
                           // Runs inside the publish of the first entry, so the removal is certain
                           // to fall between the two sends without any threads or timing.
                           EXPECT_TRUE(f.store.RemoveOutbox(second.id).ok);
                           result.postId = "1";
                           return TavixNetResult::Success();
                       },
                       ConnectorScript::Succeed("2")};
    const FlushSummary summary = f.Flush(T);
    EXPECT_EQ(summary.posted, 1);
    // The second scripted step is there in case the entry is sent after all; it would then appear
    // here as a second call.
    ASSERT_EQ(f.script->calls.size(), 1u);
    EXPECT_EQ(f.script->calls[0].post.draft.text, "first");
    const auto history = f.History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "first");
    EXPECT_TRUE(f.Outbox().empty());
}

// The key belongs to the entry, not to the attempt, so a repeated send can be recognised as the
// same post. The flushes follow the schedule: a failure at T leads to T + 300, and the next one,
// 600 seconds later, to T + 900.
TEST(FlushOutbox, EveryRetryCarriesTheEntrysOwnKey)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    f.script->steps = {ConnectorScript::Fail("HTTP 503"), ConnectorScript::Fail("HTTP 503"),
                       ConnectorScript::Succeed("1")};
    const OutboxEntry entry = f.Enqueue("x-me", SocialNetwork::X, T);
    EXPECT_EQ(f.Flush(T).retried, 1);
    EXPECT_EQ(f.Flush(T + 300).retried, 1);
    EXPECT_EQ(f.Flush(T + 900).posted, 1);
    ASSERT_EQ(f.script->calls.size(), 3u);
    for (const auto& call : f.script->calls)
        EXPECT_EQ(call.post.draft.publishKey, entry.draft.publishKey);
    // The outbox is empty: the next post reuses the row id but not the key.
    const OutboxEntry next = f.Enqueue("x-me", SocialNetwork::X, T + 900, "next");
    // The same row id with a different key: a key built from the id would repeat here and make the
    // new post look like the old one.
    EXPECT_EQ(next.id, entry.id);
    EXPECT_EQ(f.Flush(T + 900).posted, 1);
    EXPECT_NE(f.script->calls.back().post.draft.publishKey, entry.draft.publishKey);
    EXPECT_EQ(f.script->calls.back().post.draft.publishKey, next.draft.publishKey);
}

// The claim is made by hand and no outcome follows, which is the state a process leaves when it
// ends in the middle of a send. Whether the post went out cannot be known, so the flush must
// neither send it again nor count it as failed; it stays in the outbox until the user requeues it.
TEST(FlushOutbox, AnEntryLeftInFlightIsNotSentAgainUntilTheUserSaysSo)
{
    PublishFixture f;
    f.Add("masto", SocialNetwork::Mastodon);
    const OutboxEntry entry = f.Enqueue("masto", SocialNetwork::Mastodon, T, "maybe out");
    // A flush claimed it and ended before it knew the outcome.
    bool claimed = false;
    ASSERT_TRUE(f.store.ClaimOutbox(entry, T, claimed).ok);
    // A call that is ok has only run without an error; the flag says whether the entry was
    // actually obtained. Both are checked, since the rest of the test needs an entry that is in
    // flight.
    ASSERT_TRUE(claimed);
    f.script->steps = {ConnectorScript::Succeed("9")};

    FlushSummary summary = f.Flush(T + 15);
    EXPECT_EQ(summary.mayHavePosted, 1);
    EXPECT_EQ(summary.posted + summary.retried + summary.failed, 0);
    EXPECT_TRUE(f.script->calls.empty());
    auto history = f.History();
    // A history row is written although the entry stays in the outbox, so that the user learns of
    // the doubt.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_FALSE(history[0].succeeded);
    EXPECT_EQ(history[0].error,
              "may have been posted: check Mastodon before posting again (sending was cut off before an answer came)");
    EXPECT_EQ(history[0].text, "maybe out");
    ASSERT_EQ(f.Outbox().size(), 1u);
    EXPECT_EQ(f.Outbox()[0].state, OutboxState::MayHavePosted);

    // Later flushes leave it alone and add no further history.
    summary = f.Flush(T + 30);
    // The entry counts only in the flush that finds it in flight. After that its state is
    // MayHavePosted, which is neither due nor in flight, so the history does not grow with each
    // flush.
    EXPECT_EQ(summary.mayHavePosted, 0);
    EXPECT_TRUE(f.script->calls.empty());
    EXPECT_EQ(f.History().size(), 1u);

    // Posting again sends it with the same key.
    bool changed = false;
    // Requeued for T + 40 and flushed at T + 45, so it is due. The flag tells whether an entry was
    // in fact changed, apart from the call having worked.
    ASSERT_TRUE(f.store.RequeueOutbox(entry.id, T + 40, changed).ok);
    ASSERT_TRUE(changed);
    EXPECT_EQ(f.Flush(T + 45).posted, 1);
    ASSERT_EQ(f.script->calls.size(), 1u);
    EXPECT_EQ(f.script->calls[0].post.draft.publishKey, entry.draft.publishKey);
    EXPECT_TRUE(f.Outbox().empty());
}

// A transfer that was cut off may have reached the network before it ended. The entry therefore
// stays Sending and gets no outcome from this flush, and the next flush treats it like one left by
// a process that ended.
TEST(FlushOutbox, ACancelledFlushLeavesTheEntryInFlight)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    f.Enqueue("x-me", SocialNetwork::X, T - 1, "under way");
    f.Enqueue("x-me", SocialNetwork::X, T, "not started");
    std::atomic<bool> cancel{false};
    // The window closes while the first is being sent: its transfer ends cancelled.
    f.script->steps = {[&](std::string&, PostResult&) {
        // Set inside the first publish, so the flush sees the flag when it comes to the second
        // entry and stops before claiming it.
        cancel = true;
        return TavixNetResult::Error(TavixNetResultCode::Cancelled, "Cancelled");
    }};
    FlushSummary summary = FlushDueOutbox(f.store, f.vault, T, f.connectors, &cancel);
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.posted + summary.retried + summary.failed, 0);
    EXPECT_EQ(f.script->calls.size(), 1u);
    auto outbox = f.Outbox();
    ASSERT_EQ(outbox.size(), 2u);
    EXPECT_EQ(outbox[0].state, OutboxState::Sending);
    // A cancelled send is not a failed attempt: it uses up none of the five and writes no error.
    EXPECT_EQ(outbox[0].attempts, 0);
    // Never claimed, so the next flush can send it without any doubt about an earlier post.
    EXPECT_EQ(outbox[1].state, OutboxState::Queued);
    EXPECT_TRUE(f.History().empty());

    // The next run: the first may have been posted, the second goes out.
    f.script->steps = {ConnectorScript::Succeed("2")};
    summary = f.Flush(T + 15);
    EXPECT_EQ(summary.mayHavePosted, 1);
    EXPECT_EQ(summary.posted, 1);
    ASSERT_EQ(f.script->calls.size(), 2u);
    EXPECT_EQ(f.script->calls[1].post.draft.text, "not started");
}

// The row keeps its old time and count because the database refuses the update. The flush must
// still hold to the schedule and count the attempts outside the row; otherwise each flush would
// send again at once and the retries would have no end.
TEST(FlushOutbox, AFailedRescheduleStillCountsAndTheRetriesEnd)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    f.script->steps = {ConnectorScript::Fail("HTTP 503")};
    f.Enqueue("x-me", SocialNetwork::X, T, "stuck");
    // Fires only for updates that set attempts, so claiming the entry and putting it back to
    // Queued still work, and so does deleting it at the end.
    f.Exec("CREATE TRIGGER refuse_reschedule BEFORE UPDATE OF attempts ON outbox BEGIN "
           "SELECT RAISE(ABORT, 'reschedule refused'); END");
    std::int64_t now = T;
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        const FlushSummary summary = f.Flush(now);
        EXPECT_EQ(summary.retried, 1);
        ASSERT_FALSE(summary.problems.empty());
        // The latest problem, as a flush may also report others before it.
        const std::string& problem = summary.problems.back();
        EXPECT_NE(problem.find("could not be rescheduled: "), std::string::npos) << problem;
        EXPECT_NE(problem.find("reschedule refused"), std::string::npos);
        // Not tried again before its time, though the store still has it due.
        EXPECT_EQ(f.Flush(now + 1).retried, 0);
        EXPECT_EQ(f.script->calls.size(), static_cast<std::size_t>(round));
        EXPECT_EQ(f.Outbox().at(0).state, OutboxState::Queued) << "it was not sent, so it is not in flight";
        // Follows the schedule the row should have had: T, T + 300, T + 900, T + 1800, and T +
        // 3000 for the last flush.
        now += 300 * round;
    }
    const FlushSummary last = f.Flush(now);
    EXPECT_EQ(last.failed, 1);
    EXPECT_EQ(f.script->calls.size(), 5u);
    EXPECT_TRUE(f.Outbox().empty());
    EXPECT_EQ(f.History().at(0).error, "HTTP 503 (gave up after 5 attempts)");
    // Long after the last attempt nothing is left to send. Both calls use the same time, so the
    // order in which the sum evaluates them does not matter.
    EXPECT_EQ(f.Flush(now + 10000).retried + f.Flush(now + 10000).failed, 0);
}

namespace {

// Binary mode keeps each byte as it is. A file that cannot be opened gives an empty string, not an
// error, so a caller has to make sure it may read the file first.
std::string ContentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Paths in `folder` whose names begin with `stem`.
std::vector<std::string> NamesBeginning(const std::string& folder, const std::string& stem)
{
    std::vector<std::string> found;
    // Lists folders as well as files, which the case with a folder in the journal's place needs.
    // The order is unspecified, so a caller that uses the first path should check that there is
    // just one.
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix without going through the rest of the name.
        if (item.path().filename().string().rfind(stem, 0) == 0)
            found.push_back(item.path().string());
    }
    return found;
}

} // namespace

// A journal the program cannot read is kept aside under a new name, and the
// user is told where; nothing in it is written over, and no entry gets an
// outcome it did not have: a due entry is dealt with as usual, one left in
// flight may have been posted. The flush runs as an ordinary user (root reads
// every file).
TEST(FlushOutbox, AJournalThatCannotBeReadIsKeptAsideAndTold)
{
    struct Case {
        const char* what;
        std::string content; // of the journal file
        bool folder; // a folder holding `content` as a file
        bool unreadable; // mode 0000
    };
    // A complete journal with one history row. Cut in half it no longer parses, and whole it
    // serves the case where only the file mode stands in the way.
    const std::string journalText =
        R"({"history":[{"account":"eC1tZQ==","network":"x","text":"cG9zdGVk","media":0,"succeeded":true,)"
        R"("post_id":"MTc=","url":"","error":"","created_at":1800000000}],"outcomes":[]})";
    // The garbage text is given its length because it begins with a zero byte, which would
    // otherwise end it at once; the 16 bytes include the literal's own closing zero.
    const std::vector<Case> cases = {
        {"garbage", std::string("\x00\x01 no journal \xff", 16), false, false},
        {"truncated", journalText.substr(0, journalText.size() / 2), false, false},
        {"a folder", "inside", true, false},
        {"unreadable", journalText, false, true},
        {"empty", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PublishFixture f;
        // Entries of an account that is gone: nothing needs the network.
        f.Enqueue("gone", SocialNetwork::X, T, "due");
        // Claimed below and left without an outcome, beside an entry that is merely due: the two
        // must come out differently even though the journal gives no help.
        const OutboxEntry inFlight = f.Enqueue("gone", SocialNetwork::X, T, "in flight");
        bool claimed = false;
        ASSERT_TRUE(f.store.ClaimOutbox(inFlight, T, claimed).ok);
        ASSERT_TRUE(claimed);
        const std::string journal = f.path + "-outbox.journal";
        if (c.folder) {
            ASSERT_EQ(::mkdir(journal.c_str(), 0755), 0);
            std::ofstream(journal + "/kept", std::ios::binary) << c.content;
        } else {
            std::ofstream(journal, std::ios::binary) << c.content;
        }
        if (c.unreadable) {
            ASSERT_EQ(::chmod(journal.c_str(), 0), 0);
        }
        // The flush under the other user has to create its lock file, rename the journal and let
        // SQLite write its own files here, all of which need write access to the folder and not
        // just to the database.
        ASSERT_EQ(::chmod(f.temp.Path().c_str(), 0777), 0);
        ASSERT_EQ(::chmod(f.path.c_str(), 0666), 0);

        // Only a string comes back from the other user's run, so the counts and notices are joined
        // into one text: a first line with the numbers, then one line per notice.
        const std::string told = tavix_test::AsOrdinaryUser([&] {
            Store store;
            // Opened inside the run and under its own name, so that the database is accessed with
            // the ordinary user's rights and not through the fixture's connection.
            if (!store.Open(UniqueConnectionName("ordinary"), f.path).ok)
                return std::string("cannot open the store");
            const FlushSummary summary = FlushDueOutbox(store, f.vault, T, f.connectors);
            std::string text = std::to_string(summary.failed) + " failed, " + std::to_string(summary.mayHavePosted) +
                " may have been posted";
            for (const std::string& notice : summary.notices)
                text += "\n" + notice;
            TavixDb_CloseConnection(store.connectionName);
            return text;
        });

        EXPECT_FALSE(Exists(journal));
        const std::vector<std::string> aside = NamesBeginning(f.temp.Path(), "social.db-outbox.journal.unreadable-");
        EXPECT_EQ(aside.size(), 1u) << told;
        // EXPECT and continue, where ASSERT would end the test: the other cases still run, and
        // aside[0] is not touched when there is no such path.
        if (aside.size() != 1u)
            continue;
        if (c.folder) {
            EXPECT_EQ(ContentOf(aside[0] + "/kept"), c.content);
        } else {
            // Renaming keeps the mode, so the unreadable case still has 0000 here. Without this
            // the content could come back empty for lack of access.
            ASSERT_EQ(::chmod(aside[0].c_str(), 0600), 0);
            EXPECT_EQ(ContentOf(aside[0]), c.content);
        }
        EXPECT_EQ(told.rfind("1 failed, 1 may have been posted\nthe outbox journal could not be read (", 0), 0u)
            << told;
        EXPECT_NE(told.find("it was kept as " + aside[0] + "."), std::string::npos) << told;
        // One line break after the numbers means exactly one notice, and one without breaks of its
        // own.
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        const std::vector<OutboxEntry> outbox = f.Outbox();
        ASSERT_EQ(outbox.size(), 1u);
        EXPECT_EQ(outbox[0].id, inFlight.id);
        EXPECT_EQ(outbox[0].state, OutboxState::MayHavePosted);
        const std::vector<HistoryEntry> history = f.History();
        // One row for each of the two entries. The complete journal text holds a history row too,
        // which must not turn up here, as a journal that could not be read may not be used in
        // part.
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[1].error, kAccountRemovedError);
        EXPECT_EQ(history[0].error, MayHavePostedText(SocialNetwork::X, "sending was cut off before an answer came"));
        // The account of both entries is gone, so no case should come as far as making a
        // connector.
        EXPECT_EQ(f.script->made, 0);
    }
}

// What an earlier version left beside the database is still read: its list of
// finished entries (removed, not published again) and its journal (a history
// row, a reschedule).
TEST(FlushOutbox, FilesAnEarlierVersionLeftAreStillRead)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    const OutboxEntry posted = f.Enqueue("x-me", SocialNetwork::X, T, "posted earlier");
    // Left Queued with its time at T, so by its row alone it is due in the flush below. Only the
    // reschedule in the journal holds it back.
    const OutboxEntry refused = f.Enqueue("x-me", SocialNetwork::X, T, "refused earlier");
    bool claimed = false;
    // Puts the posted entry in flight. If the list of finished entries were not read, the flush
    // would report it as may have been posted instead of removing it.
    ASSERT_TRUE(f.store.ClaimOutbox(posted, T, claimed).ok);
    ASSERT_TRUE(claimed);
    // One line for each finished entry, with row id, scheduled time and encoded account separated
    // by tabs. Time and account go with the id because a row id can be used again by a later
    // entry.
    std::ofstream(f.path + "-outbox.finished", std::ios::binary)
        << posted.id << '\t' << T << '\t' << B64("x-me") << '\n';
    std::ofstream(f.path + "-outbox.journal", std::ios::binary)
        << R"({"history":[{"account":")" << B64("x-me") << R"(","network":"x","text":")" << B64("posted earlier")
        << R"(","media":0,"succeeded":true,"post_id":")" << B64("17") << R"(","url":"","error":"","created_at":)" << T
        << R"(}],"outcomes":[{"id":)" << refused.id << R"(,"scheduled_at":)" << T << R"(,"account":")" << B64("x-me")
        << R"(","attempts":1,"next_at":)" << T + 300 << R"(,"error":")" << B64("HTTP 503") << R"(","unknown":false}]})";

    const FlushSummary summary = f.Flush(T + 10);
    // Both files must be taken in before the due entries are looked up. At T + 10 the refused
    // entry would otherwise be sent, 290 seconds before its journaled time of T + 300.
    EXPECT_EQ(summary.posted + summary.retried + summary.failed + summary.mayHavePosted + summary.unremoved, 0);
    EXPECT_TRUE(summary.notices.empty());
    EXPECT_EQ(f.script->made, 0);
    // Deleted once their content is in the database, so that a later flush does not apply it a
    // second time.
    EXPECT_FALSE(Exists(f.path + "-outbox.finished"));
    EXPECT_FALSE(Exists(f.path + "-outbox.journal"));
    const std::vector<OutboxEntry> outbox = f.Outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].id, refused.id);
    EXPECT_EQ(outbox[0].state, OutboxState::Queued);
    // The count comes from the journal's outcome, as the row itself had no attempts yet.
    EXPECT_EQ(outbox[0].attempts, 1);
    EXPECT_EQ(outbox[0].scheduledAt, T + 300);
    EXPECT_EQ(outbox[0].lastError, "HTTP 503");
    const std::vector<HistoryEntry> history = f.History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].succeeded);
    EXPECT_EQ(history[0].postId, "17");
    EXPECT_EQ(history[0].text, "posted earlier");
}

// An outcome a newer version journaled, of a change this one does not know, may
// stand for a post made: the entry waits for the user, whether it was left
// Sending or put back to Queued, and no flush sends it.
TEST(FlushOutbox, AnOutcomeThisVersionCannotReadIsNeverASend)
{
    const struct {
        const char* what;
        // Pasted into the journal as it stands, so a string brings its own quotes while 7 goes in
        // as a number.
        const char* change; // JSON
        bool released; // the entry was put back to Queued after the outcome was journaled
    } cases[] = {
        {"a named change, left Sending", R"("retract_and_repost")", false},
        {"a named change, put back to Queued", R"("retract_and_repost")", true},
        {"an empty name", R"("")", true},
        {"a number", "7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PublishFixture f;
        f.Add("x-me", SocialNetwork::X);
        const OutboxEntry entry = f.Enqueue("x-me", SocialNetwork::X, T, "once only");
        bool claimed = false;
        ASSERT_TRUE(f.store.ClaimOutbox(entry, T, claimed).ok);
        ASSERT_TRUE(claimed);
        if (c.released) {
            // Back in Queued the entry looks like any other that is due, so only the journaled
            // outcome can keep the flush from sending it.
            ASSERT_TRUE(f.store.ReleaseOutbox(entry.id).ok);
        }
        std::ofstream(f.path + "-outbox.journal", std::ios::binary)
            << R"({"history":[],"outcomes":[{"id":)" << entry.id << R"(,"scheduled_at":)" << T << R"(,"account":")"
            << B64("x-me") << R"(","change":)" << c.change << R"(,"attempts":0,"next_at":)" << T << R"(,"error":")"
            << B64("") << R"(","unknown":false,"key":"k"}]})";

        // Ten seconds, a day and a week later. The first flush deals with the journal and the
        // later ones show that the entry does not become due again by the passing of time.
        for (const std::int64_t at : {T + 10, T + 86400, T + 7 * 86400}) {
            const FlushSummary summary = f.Flush(at);
            // front() is evaluated only when the check fails, and then the list is not empty.
            EXPECT_TRUE(summary.problems.empty()) << summary.problems.front();
        }
        EXPECT_EQ(f.script->made, 0) << "sent again";
        // The outcome is not left in the file to be met again: what it means for the user now
        // stands in the entry's state and error text.
        EXPECT_FALSE(Exists(f.path + "-outbox.journal"));
        const std::vector<OutboxEntry> outbox = f.Outbox();
        ASSERT_EQ(outbox.size(), 1u);
        EXPECT_EQ(outbox[0].state, OutboxState::MayHavePosted);
        EXPECT_TRUE(IsMayHavePostedText(outbox[0].lastError)) << outbox[0].lastError;
        // The text has to give the reason, so that the user can tell this from a send that was cut
        // off.
        EXPECT_NE(outbox[0].lastError.find("newer version"), std::string::npos) << outbox[0].lastError;
    }
}

// Undo of a removal while a flush sends the entry: it comes back whole in one
// step, under its old id, as may have been posted; the flush's outcome still
// reaches it, and no later flush sends it again.
TEST(FlushOutbox, AnEntryBroughtBackDuringItsFlushIsNeverSentAgain)
{
    PublishFixture f;
    f.Add("x-me", SocialNetwork::X);
    const OutboxEntry entry = f.Enqueue("x-me", SocialNetwork::X, T, "in flight");
    // One promise tells the test that the publish has begun, the other lets it end. The removal
    // and the undo thus fall inside the send on each run, with no sleeping.
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    f.script->steps = {[&](std::string&, PostResult& result) {
                           // A promise can be set only once, so a second call of this step would
                           // throw. The second scripted step takes any further publish, which then
                           // shows in the call count.
                           inside.set_value();
                           released.wait();
                           result.postId = "17";
                           return TavixNetResult::Success();
                       },
                       ConnectorScript::Succeed("18")};
    std::thread flush([&] { f.Flush(T); });
    // From here until release is set the flush stands still inside the publish, with the entry
    // claimed.
    inside.get_future().wait();

    std::vector<OutboxEntry> listed = f.Outbox();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, OutboxState::Sending);
    const TavixDbResult removed = f.store.RemoveOutbox(entry.id);
    // A copy, because RestoreOutbox writes the id and the state it gave the entry back into its
    // argument, and both are checked below.
    OutboxEntry back = listed[0];
    const TavixDbResult restored = f.store.RestoreOutbox(back);
    // Only after the undo, so that the success arrives at the restored row and not at the one
    // removed.
    release.set_value();
    flush.join();
    ASSERT_TRUE(removed.ok) << removed.message;
    ASSERT_TRUE(restored.ok) << restored.message;
    // The flush still knows the entry by its old id; under a new one the outcome would find no
    // row, and the restored entry would stay behind.
    EXPECT_EQ(back.id, entry.id);
    EXPECT_EQ(back.state, OutboxState::MayHavePosted);

    for (const std::int64_t at : {T + 300, T + 86400, T + 7 * 86400})
        f.Flush(at);
    EXPECT_EQ(f.script->CallCount(), 1u) << "published again";
    // The success removed the restored row although its state was no longer Sending, so the user
    // is not left with a doubt that has been settled.
    EXPECT_TRUE(f.Outbox().empty()) << "the flush's outcome reached the entry";
    const std::vector<HistoryEntry> history = f.History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].succeeded);
}

// An entry brought back keeps where it stood: a queued one goes at its time,
// one that may have been posted waits for the user, one taken away while it
// was being sent is told as may have been posted.
TEST(FlushOutbox, AnEntryBroughtBackKeepsWhereItStood)
{
    const struct {
        OutboxState state;
        OutboxState back;
        // How many publishes a flush one day later makes: one for the entry that is queued again,
        // none for the two that wait for the user.
        std::size_t sends;
    } cases[] = {
        {OutboxState::Queued, OutboxState::Queued, 1},
        {OutboxState::MayHavePosted, OutboxState::MayHavePosted, 0},
        {OutboxState::Sending, OutboxState::MayHavePosted, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        PublishFixture f;
        f.Add("x-me", SocialNetwork::X);
        f.script->steps = {ConnectorScript::Succeed("17")};
        OutboxEntry entry = f.Enqueue("x-me", SocialNetwork::X, T, "back", 2);
        // Changed in the copy only, not in the database. RestoreOutbox writes the row from this
        // copy, so it stands for what the user interface held when the entry was removed.
        entry.state = c.state;
        entry.lastError = "earlier";
        entry.outcomeUnknown = true;
        ASSERT_TRUE(f.store.RemoveOutbox(entry.id).ok);
        ASSERT_TRUE(f.store.RestoreOutbox(entry).ok);
        const std::vector<OutboxEntry> outbox = f.Outbox();
        ASSERT_EQ(outbox.size(), 1u);
        EXPECT_EQ(outbox[0].state, c.back);
        EXPECT_EQ(outbox[0].attempts, 2);
        // The mark and the two attempts must survive the round trip; starting again from zero
        // would give the entry a new set of retries.
        EXPECT_TRUE(outbox[0].outcomeUnknown);
        EXPECT_EQ(outbox[0].draft.publishKey, entry.draft.publishKey);
        // Only the entry that was being sent gets a new text, as its doubt arises with the
        // removal. The other two have no new event to tell of and keep the error they had.
        if (c.state == OutboxState::Sending)
            EXPECT_TRUE(IsMayHavePostedText(outbox[0].lastError)) << outbox[0].lastError;
        else
            EXPECT_EQ(outbox[0].lastError, "earlier");
        f.Flush(T + 86400);
        EXPECT_EQ(f.script->CallCount(), c.sends);
    }
}

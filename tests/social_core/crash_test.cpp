// A scheduled post goes out at most once: a flush killed while the network
// holds its reply, then the next flush, against the fake Mastodon server with
// the program's own connector.
#include "StoreTestSupport.h"

#include "TavixNet.h"
#include "TavixSocial/ConnectorFactory.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_test/TestValues.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

// Runs the outbox flush in a separate program, so that it can be killed or outlive a locked
// database as a real process would, while the fake server and the next flush run in the test. The
// test holds the server's answer, waits until the request has arrived, then kills the child or
// takes the write lock at that moment. A second flush in the test plays the restarted program.
// What counts in the end is the number of requests and statuses on the server and the rows in
// outbox and history. This variable is the environment that is copied for the child.
extern char** environ;

using namespace TavixSocial;

namespace {

// An upper bound for slow machines. The waits end as soon as their event comes, so a passing test
// does not take this long.
constexpr auto kGenerous = std::chrono::seconds(60);

// Runs social_flush_child; killed with SIGKILL by Kill() or at the end.
class FlushChild {
public:
    FlushChild(const std::string& database, const std::string& vault, std::int64_t now)
    {
        std::vector<std::string> args = {SOCIAL_FLUSH_CHILD, database, vault, std::to_string(now)};
        // Holds pointers into the strings of `args`, so it is filled only after that list is
        // complete. Both must live until the spawn call returns.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        // Any old ASAN_OPTIONS entry is left out before the new one is added, since with two
        // entries of one name it would be unclear which one counts.
        for (char** e = environ; *e; ++e) {
            if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
                env.emplace_back(*e);
        }
        // Turns off the leak check at the child's exit; the other variables pass through
        // unchanged.
        env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The first argument is used as the path of the program, without a search in PATH. The
        // call returns 0 on success.
        spawned_ = posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0;
    }
    ~FlushChild() { Kill(); }
    bool Spawned() const { return spawned_; }
    bool Running()
    {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    // Waits for the child to end by itself (its pidfd becomes readable when it
    // does); false when it has not by then.
    bool WaitForExit(std::chrono::seconds limit)
    {
        // No child is left to wait for, which counts as ended.
        if (pid_ <= 0)
            return true;
        // Made through the raw system call, so it does not need a wrapper in the C library. The
        // descriptor lets the wait have a time limit, which a blocking waitpid does not offer.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (fd < 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        pollfd exited{fd, POLLIN, 0};
        int ready = 0;
        do {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The time left is worked out anew after each interrupting signal, so interruptions do
            // not lengthen the wait. It is clamped at 0 because poll takes a negative timeout as
            // waiting for ever.
            ready = ::poll(&exited, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        } while (ready < 0 && errno == EINTR);
        ::close(fd);
        int status = 0;
        // Collects the ended child and forgets its pid, so a later Kill() does not signal another
        // process that was given the same number. After a timeout the pid is kept and the
        // destructor still kills the child.
        if (ready > 0 && ::waitpid(pid_, &status, 0) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }
    void Kill()
    {
        // Makes a second call do nothing, so a test may kill the child itself and leave the
        // destructor to run afterwards.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        // Waits until the process is really gone. Its file locks are released by then, so the
        // flush that follows does not run beside it.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool spawned_ = false;
};

bool FileExists(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0;
}

// Waits until `folder` holds `name` (made or renamed into place), watching the
// folder; false when it does not by then.
bool WaitForFile(const std::string& folder, const std::string& name, std::chrono::seconds limit)
{
    // Nonblocking, so that the loop that empties the event queue ends when nothing is left instead
    // of waiting for the next event.
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return false;
    const bool watched = ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Looked up only after the watch is set. A file made earlier is found here and one made later
    // raises an event, so none slips through between the two.
    bool found = FileExists(folder + "/" + name);
    while (watched && !found && std::chrono::steady_clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd events{fd, POLLIN, 0};
        // An event only wakes the loop, and its content is not read. Other files in the folder,
        // such as those of the database, raise events too, so the name is looked up again after
        // each one.
        if (::poll(&events, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) > 0) {
            char buffer[4096];
            // Empties the queue, or the next poll would return at once for events already handled.
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        }
        found = FileExists(folder + "/" + name);
    }
    ::close(fd);
    return found;
}

std::string FileText(const std::string& path)
{
    // A file that cannot be opened gives an empty string, which is why the caller checks that the
    // text it kept is not empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(OutboxAtMostOnce, AFlushKilledWhileTheNetworkHoldsTheReplyPostsOnce)
{
    tavix_test::EnsureLoopbackNoProxy();
    ASSERT_TRUE(TavixNet_Initialize(tavix_test::QuickConfig()).ok);
    tavix_fake::FakeMastodon mastodon;
    social_test::StoreFixture f;
    CredentialVault vault;
    vault.directory = f.temp.File("vault");

    AuthInput input;
    input.server = mastodon.BaseUrl();
    input.secret = mastodon.IssueToken();
    Account account;
    std::string credentials;
    const TavixNetResult signedIn = CreateConnector(SocialNetwork::Mastodon)->Authenticate(input, account, credentials);
    ASSERT_TRUE(signedIn.ok) << signedIn.message;
    // Credentials and account are stored on disk because the child shares no memory with the test;
    // it gets only the paths and the time.
    ASSERT_TRUE(vault.Store(account.id, credentials));
    ASSERT_TRUE(f.store.UpsertAccount(account).ok);

    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    OutboxEntry entry;
    entry.accountId = account.id;
    entry.network = SocialNetwork::Mastodon;
    entry.draft.text = "Exactly once, please";
    // Five seconds in the past, so the entry is due for a flush that runs at `now`.
    entry.scheduledAt = now - 5;
    ASSERT_TRUE(f.store.EnqueuePost(entry).ok);

    // The server makes the status, then holds its answer far longer than the test.
    mastodon.Delay("POST", "/api/v1/statuses", std::chrono::minutes(10));
    {
        FlushChild child(f.path, vault.directory, now);
        ASSERT_TRUE(child.Spawned());
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        // Ends at the first request, when the child dies early or at the deadline. The check that
        // follows tells success from the other two.
        while (mastodon.CallCount("POST", "/api/v1/statuses") == 0 && child.Running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // If this fails the test returns from the block, and the child's destructor still kills
        // the process.
        ASSERT_EQ(mastodon.CallCount("POST", "/api/v1/statuses"), 1u);
        child.Kill();
    }
    // Takes away the delay, or the request that is sent later in this test would be held as well.
    mastodon.ClearScript();
    // The status exists on the server although the child never got the answer. This is the case in
    // which a plain retry would post twice.
    ASSERT_EQ(mastodon.Statuses().size(), 1u);

    // The next run does not post it again; it says it may have been posted.
    FlushSummary summary = FlushDueOutbox(f.store, vault, now + 15);
    EXPECT_EQ(summary.mayHavePosted, 1);
    // The entry is counted only as possibly posted. It is neither a success nor a failure, and no
    // retry is planned for it.
    EXPECT_EQ(summary.posted + summary.retried + summary.failed, 0);
    EXPECT_EQ(mastodon.CallCount("POST", "/api/v1/statuses"), 1u);
    EXPECT_EQ(mastodon.Statuses().size(), 1u);
    std::vector<OutboxEntry> outbox;
    ASSERT_TRUE(f.store.ListOutbox(outbox).ok);
    // The entry stays in the outbox, so that the user can still decide to send it again.
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].state, OutboxState::MayHavePosted);
    std::vector<HistoryEntry> history;
    ASSERT_TRUE(f.store.ListHistory("", 0, history).ok);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].error,
              "may have been posted: check Mastodon before posting again (sending was cut off before an answer came)");

    // The user posts it again: the same key, so the server drops the duplicate.
    bool changed = false;
    // Requeued for `now + 20` and flushed at that same time, so it is due at once.
    ASSERT_TRUE(f.store.RequeueOutbox(entry.id, now + 20, changed).ok);
    summary = FlushDueOutbox(f.store, vault, now + 20);
    EXPECT_EQ(summary.posted, 1);
    const auto calls = mastodon.Calls("POST", "/api/v1/statuses");
    ASSERT_EQ(calls.size(), 2u);
    // Checked first, because two missing headers would also compare as equal.
    EXPECT_FALSE(calls[0].Header("Idempotency-Key").empty());
    EXPECT_EQ(calls[1].Header("Idempotency-Key"), calls[0].Header("Idempotency-Key"));
    // The second request was answered with success, but the server recognised the key and made no
    // second status.
    EXPECT_EQ(mastodon.Statuses().size(), 1u);
    ASSERT_TRUE(f.store.ListOutbox(outbox).ok);
    EXPECT_TRUE(outbox.empty());
    TavixNet_Shutdown();
}

// A Mastodon account signed in on the fake, kept as the program keeps it, and
// one post of it due now.
void SignInAndEnqueueDue(social_test::StoreFixture& f, CredentialVault& vault, tavix_fake::FakeMastodon& mastodon,
                         const std::string& text, std::int64_t now)
{
    // The checks that stop on failure only leave this function, not the test that called it.
    // Callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
    AuthInput input;
    input.server = mastodon.BaseUrl();
    input.secret = mastodon.IssueToken();
    Account account;
    std::string credentials;
    const TavixNetResult signedIn = CreateConnector(SocialNetwork::Mastodon)->Authenticate(input, account, credentials);
    ASSERT_TRUE(signedIn.ok) << signedIn.message;
    ASSERT_TRUE(vault.Store(account.id, credentials));
    ASSERT_TRUE(f.store.UpsertAccount(account).ok);
    OutboxEntry entry;
    entry.accountId = account.id;
    entry.network = SocialNetwork::Mastodon;
    entry.draft.text = text;
    entry.scheduledAt = now - 5;
    ASSERT_TRUE(f.store.EnqueuePost(entry).ok);
}

// The outcome of a post request reaches the database although another program
// holds its write lock while the answer comes and until the flushing program
// has ended: the next start stores what the ended one could not.
TEST(OutboxAtMostOnce, OutcomesMetWhileTheDatabaseWasLockedSurviveARestart)
{
    tavix_test::EnsureLoopbackNoProxy();
    ASSERT_TRUE(TavixNet_Initialize(tavix_test::QuickConfig()).ok);
    tavix_fake::FakeMastodon mastodon;
    struct Case {
        const char* what;
        bool refused; // HTTP 500, else posted
    };
    for (const Case& c : {Case{"posted", false}, Case{"refused with HTTP 500", true}}) {
        SCOPED_TRACE(c.what);
        social_test::StoreFixture f;
        CredentialVault vault;
        vault.directory = f.temp.File("vault");
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        const std::string text = std::string("Outcome kept: ") + c.what;
        ASSERT_NO_FATAL_FAILURE(SignInAndEnqueueDue(f, vault, mastodon, text, now));

        // One server is used for all cases, so requests and statuses are compared with the counts
        // taken before each case.
        const std::size_t callsBefore = mastodon.CallCount("POST", "/api/v1/statuses");
        const std::size_t statusesBefore = mastodon.Statuses().size();
        if (c.refused)
            mastodon.Script("POST", "/api/v1/statuses",
                            tavix_fake::FakeMastodon::JsonReply(500, {{"error", "Internal failure, try later"}}));
        // The server takes the request but keeps its answer back until it is released, which gives
        // the test time to lock the database.
        mastodon.HoldAnswer("POST", "/api/v1/statuses");
        {
            FlushChild child(f.path, vault.directory, now);
            ASSERT_TRUE(child.Spawned());
            // The lock must not come before the request has arrived. Taken earlier, it could stop
            // the flush from working on the entry at all, and nothing would be sent.
            ASSERT_TRUE(mastodon.WaitForCalls("POST", "/api/v1/statuses", callsBefore + 1, kGenerous));
            // Another connection takes the write lock before the answer goes.
            Store other;
            ASSERT_TRUE(other.Open(social_test::UniqueConnectionName("locker"), f.path).ok);
            TavixDbResult began;
            // Returns 0 when no transaction could be started; without the lock the case would
            // prove nothing.
            const std::uint64_t tx = TavixDb_Begin(other.connectionName, &began);
            ASSERT_NE(tx, 0u) << began.message;
            mastodon.ReleaseHeldAnswers();
            // The lock is still held here, so the child cannot store the outcome in the database
            // at any time before it ends.
            const bool ended = child.WaitForExit(std::chrono::seconds(120));
            // Released before the result is checked, so the lock is gone even when the check stops
            // the test.
            TavixDb_Rollback(tx);
            TavixDb_CloseConnection(other.connectionName);
            ASSERT_TRUE(ended) << "the flushing program did not end";
        }
        mastodon.ClearScript();

        // The program starts again: nothing of the ended one is in its memory.
        const FlushSummary summary = FlushDueOutbox(f.store, vault, now + 15);
        EXPECT_EQ(summary.mayHavePosted, 0);
        // The outcome found from the ended run is stored but not counted as one of this run, which
        // sent nothing itself.
        EXPECT_EQ(summary.posted + summary.failed, 0);
        std::vector<OutboxEntry> outbox;
        ASSERT_TRUE(f.store.ListOutbox(outbox).ok);
        std::vector<HistoryEntry> history;
        ASSERT_TRUE(f.store.ListHistory("", 0, history).ok);
        // Still one request: the refused entry is not sent again by this flush either.
        EXPECT_EQ(mastodon.CallCount("POST", "/api/v1/statuses"), callsBefore + 1);
        // A refusal with HTTP 500 is worth another try, so the entry goes back to the queue with
        // one attempt and the server's message. History stays empty, as nothing is final yet.
        if (c.refused) {
            ASSERT_EQ(outbox.size(), 1u);
            EXPECT_EQ(outbox[0].state, OutboxState::Queued);
            EXPECT_EQ(outbox[0].attempts, 1);
            EXPECT_EQ(outbox[0].lastError, "Internal failure, try later");
            EXPECT_TRUE(history.empty());
            EXPECT_EQ(mastodon.Statuses().size(), statusesBefore);
        } else {
            EXPECT_TRUE(outbox.empty());
            ASSERT_EQ(history.size(), 1u);
            EXPECT_TRUE(history[0].succeeded) << history[0].error;
            EXPECT_EQ(history[0].text, text);
            ASSERT_EQ(mastodon.Statuses().size(), statusesBefore + 1);
            // The id can only come from the server's answer, so this shows that the answer itself
            // was kept and not just the fact of a success.
            EXPECT_EQ(history[0].postId, mastodon.Statuses().back()["id"].get<std::string>());
        }
    }
    TavixNet_Shutdown();
}

// The outcome of an attempt and the change of its entry are one: a flush whose
// database is locked when the answer comes keeps both in its journal and is
// killed the moment the journal is there; the next run stores both, and a
// replay killed after it stored them (the journal left as it was) stores
// nothing twice.
TEST(OutboxAtMostOnce, AKillBetweenTheTwoWritesOfAnOutcomeLeavesOneOutcome)
{
    tavix_test::EnsureLoopbackNoProxy();
    ASSERT_TRUE(TavixNet_Initialize(tavix_test::QuickConfig()).ok);
    tavix_fake::FakeMastodon mastodon;
    struct Case {
        const char* what;
        bool refused; // HTTP 422, given up at once; else posted
        bool replayedTwice;
    };
    // Each of the two outcomes is tried with one replay and with the same journal replayed twice.
    for (const Case& c : {Case{"posted, killed once journaled", false, false},
                          Case{"refused for good, killed once journaled", true, false},
                          Case{"posted, the replay killed after it stored", false, true},
                          Case{"refused for good, the replay killed after it stored", true, true}}) {
        SCOPED_TRACE(c.what);
        social_test::StoreFixture f;
        CredentialVault vault;
        vault.directory = f.temp.File("vault");
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        const std::string text = std::string("One outcome: ") + c.what;
        ASSERT_NO_FATAL_FAILURE(SignInAndEnqueueDue(f, vault, mastodon, text, now));

        const std::size_t callsBefore = mastodon.CallCount("POST", "/api/v1/statuses");
        const std::size_t statusesBefore = mastodon.Statuses().size();
        // Unlike HTTP 500 in the test above, a 422 is final: the entry leaves the outbox and a
        // failed row goes into the history.
        if (c.refused)
            mastodon.Script("POST", "/api/v1/statuses",
                            tavix_fake::FakeMastodon::JsonReply(422, {{"error", "Validation failed: not this"}}));
        mastodon.HoldAnswer("POST", "/api/v1/statuses");
        // The journal lies beside the database and takes its name: "social.db" gives
        // "social.db-outbox.journal", the name waited for below.
        const std::string journal = f.path + "-outbox.journal";
        std::string journaled;
        {
            FlushChild child(f.path, vault.directory, now);
            ASSERT_TRUE(child.Spawned());
            ASSERT_TRUE(mastodon.WaitForCalls("POST", "/api/v1/statuses", callsBefore + 1, kGenerous));
            Store other;
            ASSERT_TRUE(other.Open(social_test::UniqueConnectionName("locker"), f.path).ok);
            TavixDbResult began;
            const std::uint64_t tx = TavixDb_Begin(other.connectionName, &began);
            ASSERT_NE(tx, 0u) << began.message;
            mastodon.ReleaseHeldAnswers();
            const bool written = WaitForFile(f.temp.Path(), "social.db-outbox.journal", std::chrono::seconds(120));
            // Killed while the lock is still held. With the lock released first, the child could
            // store the outcome itself and the journal would not be what is tested.
            child.Kill();
            TavixDb_Rollback(tx);
            TavixDb_CloseConnection(other.connectionName);
            ASSERT_TRUE(written) << "the flushing program wrote no journal";
            // Kept because the next flush removes the file, and the cases with a second replay
            // need it back as it was.
            journaled = FileText(journal);
        }
        mastodon.ClearScript();

        FlushSummary summary = FlushDueOutbox(f.store, vault, now + 15);
        if (c.replayedTwice) {
            // As if the replay was killed after it stored the journal's outcome.
            ASSERT_FALSE(journaled.empty());
            // The temporary stream is closed at the end of this statement, so the text is on file
            // before the comparison reads it.
            std::ofstream(journal, std::ios::binary | std::ios::trunc) << journaled;
            ASSERT_EQ(FileText(journal), journaled);
            // The outcome is already in the database, so this run has to notice that and add no
            // second history row.
            summary = FlushDueOutbox(f.store, vault, now + 30);
        }
        EXPECT_EQ(summary.mayHavePosted, 0);
        // Whether replayed once or twice, an outcome of the ended run is not counted as work of
        // this one.
        EXPECT_EQ(summary.posted + summary.failed + summary.retried, 0);
        // A journal that stayed behind would be replayed at every later start.
        EXPECT_FALSE(FileExists(journal));
        EXPECT_EQ(mastodon.CallCount("POST", "/api/v1/statuses"), callsBefore + 1);
        std::vector<OutboxEntry> outbox;
        ASSERT_TRUE(f.store.ListOutbox(outbox).ok);
        // The state is read only when there is an entry, as the message must not index an empty
        // list.
        EXPECT_TRUE(outbox.empty()) << "state " << (outbox.empty() ? -1 : static_cast<int>(outbox[0].state));
        std::vector<HistoryEntry> history;
        ASSERT_TRUE(f.store.ListHistory("", 0, history).ok);
        EXPECT_EQ(history.size(), 1u);
        // Skips the checks that read the first row but goes on with the next case, so that the
        // network is still shut down at the end.
        if (history.size() != 1u)
            continue;
        EXPECT_EQ(history[0].text, text);
        if (c.refused) {
            EXPECT_FALSE(history[0].succeeded);
            // Only part of the text is looked for, so other words around the server's message do
            // not matter.
            EXPECT_NE(history[0].error.find("Validation failed: not this"), std::string::npos) << history[0].error;
            EXPECT_EQ(mastodon.Statuses().size(), statusesBefore);
        } else {
            EXPECT_TRUE(history[0].succeeded) << history[0].error;
            ASSERT_EQ(mastodon.Statuses().size(), statusesBefore + 1);
            EXPECT_EQ(history[0].postId, mastodon.Statuses().back()["id"].get<std::string>());
        }
    }
    TavixNet_Shutdown();
}

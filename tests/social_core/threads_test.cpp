// Threads of one program sharing the vault and the outbox; also run under
// ThreadSanitizer.
#include "PublishFixture.h"
#include "TavixSocial/CredentialVault.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using TavixSocial::CredentialVault;

// Nothing is stored beforehand, so the threads also race to create the key. 16 threads storing 6
// values each must leave 96 entries; a save built on a stale read of the file would drop another
// thread's entry.
TEST(CredentialVaultThreads, SixteenThreadsStoringDifferentAccountsLoseNone)
{
    tavix_test::TempDir temp;
    CredentialVault vault;
    vault.directory = temp.File("vault");
    constexpr int kThreads = 16;
    constexpr int kEach = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the thread runs; the vault and the counter
        // are shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
                if (!vault.Store(id, "value of " + id))
                    ++failures;
                // A reader between writers sees every earlier value of its own.
                std::string out;
                if (!vault.Retrieve(id, out) || out != "value of " + id)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Read again once all writers are done: a value seen inside its own thread could still be lost
    // to a later save by another.
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
            std::string out;
            EXPECT_TRUE(vault.Retrieve(id, out)) << id;
            EXPECT_EQ(out, "value of " + id);
        }
    }
}

TEST(CredentialVaultThreads, SignInAndPublishingWorkerKeepEachOthersUpdates)
{
    social_test::PublishFixture f;
    const TavixSocial::Account account = f.Add("x-worker", TavixSocial::SocialNetwork::X, "renewal 0");
    // Every publish renews the worker account's token.
    std::atomic<int> renewals{0};
    // This one step answers all 12 publishes. The text put in credentials is a renewed token that
    // PublishOne has to store, and its rising number shows which renewal was kept last.
    f.script->steps = {[&](std::string& credentials, TavixSocial::PostResult& result) {
        credentials = "renewal " + std::to_string(++renewals);
        result.postId = "p";
        return TavixNetResult::Success();
    }};
    constexpr int kRounds = 12;
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i)
            TavixSocial::PublishOne(f.store, f.vault, account, social_test::Draft("hi"), f.connectors);
    });
    std::thread signIns([&] {
        for (int i = 0; i < kRounds; ++i)
            f.vault.Store("mastodon-new-" + std::to_string(i), "token " + std::to_string(i));
    });
    worker.join();
    signIns.join();
    // Twelve renewals end at "renewal 12"; a lower number would mean that a sign-in's save put
    // back an older copy.
    EXPECT_EQ(f.Credentials("x-worker"), "renewal " + std::to_string(kRounds));
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(f.Credentials("mastodon-new-" + std::to_string(i)), "token " + std::to_string(i));
}

TEST(FlushThreads, TwoFlushesAtOnceNeverPublishAnEntryTwice)
{
    social_test::PublishFixture f;
    f.Add("x-me", TavixSocial::SocialNetwork::X);
    constexpr int kEntries = 8;
    for (int i = 0; i < kEntries; ++i)
        f.Enqueue("x-me", TavixSocial::SocialNetwork::X, 100 + i, "post " + std::to_string(i));
    f.script->steps = {social_test::ConnectorScript::Succeed("id")};
    // Sized before the threads start, so the references stay valid and each thread writes its own
    // element without a lock.
    std::vector<TavixSocial::FlushSummary> summaries(4);
    std::vector<std::thread> threads;
    for (auto& summary : summaries)
        threads.emplace_back([&f, &summary] { summary = f.Flush(1000); });
    for (std::thread& thread : threads)
        thread.join();
    int posted = 0;
    for (const auto& summary : summaries)
        posted += summary.posted;
    // The four flushes must post 8 between them. The connector's calls are counted too, since a
    // second call for one entry need not show in the summaries.
    EXPECT_EQ(posted, kEntries);
    EXPECT_EQ(f.script->CallCount(), static_cast<std::size_t>(kEntries));
    EXPECT_TRUE(f.Outbox().empty());
}

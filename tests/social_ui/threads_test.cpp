// The controller's threads without a window (also under ThreadSanitizer): the
// UI queue, a flush worker reporting through it, and workers that end before
// the controller does.
#include "TavixSocialApp.h"
#include "TavixSocial/ConnectorFactory.h"

#include "SocialTestData.h"

#include "TavixNet.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_test/TempDir.h"
#include "tavix_test/TestValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace TavixSocial;
using tavix_fake::FakeMastodon;

class ControllerThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        tavix_test::EnsureLoopbackNoProxy();
        ASSERT_TRUE(TavixNet_Initialize(tavix_test::QuickConfig()).ok);
        app = std::make_unique<TavixSocialApp>();
        ASSERT_TRUE(app->Initialize(dir.File("data")));
    }

    Account AddMastodon()
    {
        AuthInput input;
        input.server = mastodon.BaseUrl();
        input.secret = mastodon.IssueToken();
        Account account;
        std::string credentials;
        auto connector = CreateConnector(SocialNetwork::Mastodon);
        EXPECT_TRUE(connector->Authenticate(input, account, credentials).ok);
        EXPECT_TRUE(app->vault.Store(account.id, credentials));
        EXPECT_TRUE(app->store.UpsertAccount(account).ok);
        app->store.ListAccounts(app->accounts);
        return account;
    }

    std::size_t Queued()
    {
        std::lock_guard<std::mutex> lock(app->uiQueueMutex);
        return app->uiQueue.size();
    }

    // Drains the queue until `done` holds (the UI thread's timer does this).
    template <typename F> bool DrainUntil(F done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            app->DrainUiQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    tavix_test::TempDir dir;
    FakeMastodon mastodon;
    std::unique_ptr<TavixSocialApp> app;
};

TEST_F(ControllerThreads, QueuedFunctionsRunInOrderAndOneThatThrowsStopsNothing)
{
    std::vector<int> ran;
    std::atomic<int> started{0};
    auto producer = [&](int base) {
        ++started;
        while (started.load() < 2)
            std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            if (i == 100)
                app->RunOnUiThread([] { throw std::runtime_error("a broken result"); });
            app->RunOnUiThread([&ran, base, i] { ran.push_back(base + i); });
        }
    };
    std::thread a(producer, 0);
    std::thread b(producer, 1000);
    a.join();
    b.join();
    app->DrainUiQueue();
    ASSERT_EQ(ran.size(), 400u);
    int lastA = -1;
    int lastB = 999;
    for (const int v : ran) {
        int& last = v < 1000 ? lastA : lastB;
        EXPECT_EQ(v, last + 1);
        last = v;
    }

    // A function queued by a queued function waits for the next drain.
    ran.clear();
    app->RunOnUiThread([&] {
        ran.push_back(1);
        app->RunOnUiThread([&] { ran.push_back(3); });
    });
    app->RunOnUiThread([&] { ran.push_back(2); });
    app->DrainUiQueue();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    app->DrainUiQueue();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(ControllerThreads, AFlushPublishesDueEntriesAndReportsThroughTheQueue)
{
    const Account account = AddMastodon();
    OutboxEntry entry = social_ui::DueEntry(account, "due");
    ASSERT_TRUE(app->store.EnqueuePost(entry).ok);

    app->FlushOutbox();
    EXPECT_TRUE(app->flushing);
    app->FlushOutbox(); // one flush at a time
    ASSERT_TRUE(DrainUntil([&] { return !app->flushing; }));
    EXPECT_EQ(mastodon.Statuses().size(), 1u);
    std::vector<OutboxEntry> left;
    app->store.ListOutbox(left);
    EXPECT_TRUE(left.empty());
}

TEST_F(ControllerThreads, DestroyingTheControllerDeclinesABrowserWaitAndJoinsTheSignIn)
{
    WizardInput input;
    input.network = 0;
    input.server = mastodon.BaseUrl();
    app->HandleWizardSubmit(input);
    // The consent page is queued for the UI thread: the sign-in waits for its redirect.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Queued() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Queued(), 1u);
    const auto before = std::chrono::steady_clock::now();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(mastodon.CallCount("POST", "/oauth/token"), 0u);
}

TEST_F(ControllerThreads, DestroyingTheControllerWaitsForAFlushInFlight)
{
    const Account account = AddMastodon();
    OutboxEntry entry = social_ui::DueEntry(account, "slow");
    ASSERT_TRUE(app->store.EnqueuePost(entry).ok);
    mastodon.Delay("POST", "/api/v1/statuses", std::chrono::milliseconds(400));
    app->FlushOutbox();
    ASSERT_TRUE(mastodon.WaitForCalls(2, std::chrono::seconds(10)));
    app.reset(); // joins the flush; its report is dropped unrun
    EXPECT_EQ(mastodon.Statuses().size(), 1u);

    // After StopWorkers no worker starts.
    app = std::make_unique<TavixSocialApp>();
    ASSERT_TRUE(app->Initialize(dir.File("data")));
    app->StopWorkers();
    app->FlushOutbox();
    EXPECT_FALSE(app->flushing);
}

} // namespace

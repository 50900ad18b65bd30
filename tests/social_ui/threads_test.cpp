// The controller's threads without a window (also under ThreadSanitizer): a
// flush task reporting back at once, and tasks that end before the controller
// does.
#include "TavixSocialApp.h"
#include "TavixSocial/ConnectorFactory.h"

#include "SocialTestData.h"

#include "TavixCanvas/Application.h"
#include "TavixCanvas/Testing.h"
#include "TavixNet.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_test/TempDir.h"
#include "tavix_test/TestValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace TavixSocial;
using tavix_fake::FakeMastodon;

// Drives a TavixSocialApp without a window against a fake Mastodon server, with the test thread
// acting as the UI thread. The tests start background work, an outbox flush or a browser sign-in,
// then either pump the loop until the work has reported or destroy the controller while it is
// still going. SetUp brings up the network library before the controller. AddMastodon puts one
// account in the vault and the store, which the flush tests need before they queue a post.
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
        // The vault entry is keyed by account.id, so Authenticate has to fill the account first.
        EXPECT_TRUE(app->vault.Store(account.id, credentials));
        EXPECT_TRUE(app->store.UpsertAccount(account).ok);
        // The account went straight into the store, so the controller's own list is reloaded to
        // match it.
        app->store.ListAccounts(app->accounts);
        return account;
    }

    // Runs the UI thread's loop until `done` holds.
    template <typename F> bool PumpUntil(F done)
    {
        return TavixCanvas::Testing::WaitUntil(done, std::chrono::seconds(20));
    }

    // The application object outlives the controller.
    TavixCanvas::TavixCanvasWindowsApplication application;
    tavix_test::TempDir dir;
    FakeMastodon mastodon;
    // Declared last and so destroyed first, while the server its threads may still call and its
    // data directory exist.
    std::unique_ptr<TavixSocialApp> app;
};

TEST_F(ControllerThreads, AFlushPublishesDueEntriesAndReportsThroughTheQueue)
{
    const Account account = AddMastodon();
    OutboxEntry entry = social_ui::DueEntry(account, "due");
    ASSERT_TRUE(app->store.EnqueuePost(entry).ok);

    app->FlushOutbox();
    // Nothing pumps the loop before PumpUntil, so even a flush that has already finished cannot
    // have cleared the flag yet.
    EXPECT_TRUE(app->flushing);
    app->FlushOutbox(); // one flush at a time
    ASSERT_TRUE(PumpUntil([&] { return !app->flushing; }));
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
    std::vector<std::string> opened;
    // Records the address in place of opening a browser, so nobody ever answers the sign-in.
    app->openUrl = [&](const std::string& url) { opened.push_back(url); };
    app->HandleWizardSubmit(input);
    // The consent page is shown: the sign-in waits for its redirect.
    ASSERT_TRUE(PumpUntil([&] { return opened.size() == 1u; }));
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
    // The reply is held back for 400 ms so that the reset below lands while the flush is still
    // waiting for it.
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
    // With no worker there would be no report to clear the flag, so it must stay unset.
    EXPECT_FALSE(app->flushing);
}

} // namespace

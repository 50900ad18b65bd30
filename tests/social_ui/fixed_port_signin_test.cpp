// Sign-ins whose connectors listen on a fixed loopback port (X on 17996): the
// program holds the fixed-port lock while it runs.
#include "SocialUiFixture.h"

#include "tavix_social_fakes/FakeX.h"
#include "tavix_social_fakes/TestBrowser.h"

namespace {

using namespace social_ui;
using tavix_fake::FakeX;

TavixSocial::WizardInput XInput(const FakeX& fake)
{
    TavixSocial::WizardInput input;
    input.network = 4;
    input.server = fake.BaseUrl();
    input.clientId = fake.ClientId();
    return input;
}

class XSignIn : public SocialUi {
protected:
    // Starts the program and signs in to `x` through a browser that consents;
    // the message boxes shown then.
    std::vector<TT::MessageBoxInfo> SignIn(const FakeX& x)
    {
        app->openUrl = [this](const std::string& url) { browser.Open(url); };
        Start();
        app->HandleWizardSubmit(XInput(x));
        const auto boxes = WaitForMessageBoxes();
        browser.Join();
        return boxes;
    }

    tavix_fake::TestBrowser browser;
};

TEST_F(XSignIn, TheClientIdReachesTheConnector)
{
    FakeX x;
    const auto boxes = SignIn(x);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Account added");
    EXPECT_EQ(boxes[0].message, "Connected @owl42.");
    ASSERT_EQ(browser.OpenedUrls().size(), 1u);
    EXPECT_EQ(tavix_fake::UrlQueryValue(browser.OpenedUrls()[0], "client_id"), TavixNet_UrlEncode(x.ClientId()));
    ASSERT_EQ(app->accounts.size(), 1u);
    EXPECT_EQ(app->accounts[0].network, TavixSocial::SocialNetwork::X);
    EXPECT_EQ(Find<T::TavixCanvasBadge>("cvTarget0Count")->GetText(), "0 / 280");
}

TEST_F(XSignIn, ClosingTheWindowDuringASignInFreesItsPort)
{
    FakeX x;
    std::vector<std::string> opened;
    app->openUrl = [&opened](const std::string& url) { opened.push_back(url); };
    Start();
    app->HandleWizardSubmit(XInput(x));
    ASSERT_TRUE(TT::WaitUntil([&] { return !opened.empty(); }, std::chrono::seconds(20)));
    window->Close();
    const auto before = std::chrono::steady_clock::now();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    window.reset();
    TT::ProcessEvents();

    // The port is free again: a new sign-in gets through.
    app = std::make_unique<TavixSocialApp>();
    ASSERT_TRUE(app->Initialize(dir.File("data")));
    const auto boxes = SignIn(x);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Account added");
}

} // namespace

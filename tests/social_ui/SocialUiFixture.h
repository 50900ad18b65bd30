// The TavixSocial program in a real window on the tests' virtual display, with
// a temporary data folder and fake network APIs on 127.0.0.1.
#pragma once

#include "TavixSocialApp.h"
#include "TavixSocial/ConnectorFactory.h"

#include "TavixCanvas/Testing.h"
#include "TavixNet.h"
#include "tavix_social_fakes/FakeBluesky.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_social_fakes/FakeTelegram.h"
#include "tavix_test/TempDir.h"
#include "tavix_test/TestValues.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

namespace social_ui {

namespace T = TavixCanvas;
namespace TT = TavixCanvas::Testing;
using TavixSocial::Account;
using TavixSocial::TavixSocialApp;
using Rect = TavixCanvas::CSSLayout::Rect2D<int>;

class SocialUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        tavix_test_ui::App();
        tavix_test::EnsureLoopbackNoProxy();
        ASSERT_TRUE(TavixNet_Initialize(tavix_test::QuickConfig()).ok);
        app = std::make_unique<TavixSocialApp>();
        ASSERT_TRUE(app->Initialize(dir.File("data")));
    }

    void TearDown() override
    {
        CloseMessageBoxes();
        if (window)
            window->Close();
        TT::ProcessEvents();
        app.reset();
        window.reset();
        TT::ProcessEvents();
    }

    // Builds and shows the main window at the screen's corner.
    void Start()
    {
        window = app->CreateMainWindow();
        ASSERT_TRUE(window);
        window->Show();
        ASSERT_TRUE(TT::WaitForLayout(*window));
        // The start-up flush has reported back.
        ASSERT_TRUE(TT::WaitUntil([&] { return !app->flushing; }, std::chrono::seconds(20)));
    }

    // Signs an account in with its connector and stores it as the program does.
    Account AddAccount(TavixSocial::SocialNetwork network, const TavixSocial::AuthInput& input)
    {
        auto connector = TavixSocial::CreateConnector(network);
        Account account;
        std::string credentials;
        const TavixNetResult r = connector->Authenticate(input, account, credentials);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_TRUE(app->vault.Store(account.id, credentials));
        EXPECT_TRUE(app->store.UpsertAccount(account).ok);
        app->store.ListAccounts(app->accounts);
        return account;
    }

    Account AddMastodon()
    {
        TavixSocial::AuthInput input;
        input.server = mastodon.BaseUrl();
        input.secret = mastodon.IssueToken();
        return AddAccount(TavixSocial::SocialNetwork::Mastodon, input);
    }

    Account AddBluesky()
    {
        TavixSocial::AuthInput input;
        input.server = bluesky.BaseUrl();
        input.identifier = tavix_fake::BlueskyAccount{}.handle;
        input.secret = tavix_fake::BlueskyAccount{}.password;
        return AddAccount(TavixSocial::SocialNetwork::Bluesky, input);
    }

    Account AddTelegram()
    {
        TavixSocial::AuthInput input;
        input.server = telegram.BaseUrl();
        input.identifier = "@tavixchannel";
        input.secret = telegram.BotToken();
        return AddAccount(TavixSocial::SocialNetwork::Telegram, input);
    }

    template <typename E> std::shared_ptr<E> Find(const std::string& id) const { return TT::Find<E>(*window, id); }

    // Types into the post text as the keyboard does.
    void TypePost(const std::string& text)
    {
        auto area = Find<T::TavixCanvasTextArea>("cvText");
        ASSERT_TRUE(area);
        ASSERT_TRUE(TT::TypeText(*area, text));
        TT::ProcessEvents();
    }

    // Clicks an element of the main window with the mouse.
    void ClickOn(const std::string& id)
    {
        auto element = TT::FindElement(*window, id);
        ASSERT_TRUE(element) << id;
        ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*element)) << id;
    }

    // Waits for the message boxes to number `count`; returns what they show.
    std::vector<TT::MessageBoxInfo> WaitForMessageBoxes(std::size_t count = 1)
    {
        TT::WaitUntil([&] { return TT::OpenMessageBoxes().size() >= count; }, std::chrono::seconds(20));
        return TT::OpenMessageBoxes();
    }

    void CloseMessageBoxes()
    {
        while (!TT::OpenMessageBoxes().empty())
            TT::AnswerMessageBox(0, T::DialogResult::OK);
        TT::ProcessEvents();
    }

    // The modal dialog shown now with this title (the last one), or null.
    static std::shared_ptr<T::TavixCanvasModalDialog> OpenDialog(const std::string& title)
    {
        std::shared_ptr<T::TavixCanvasModalDialog> found;
        for (const auto& dialog : TT::OpenModalDialogs()) {
            if (dialog->GetConfig().title == title)
                found = dialog;
        }
        return found;
    }

    std::shared_ptr<T::TavixCanvasModalDialog> WaitForDialog(const std::string& title)
    {
        std::shared_ptr<T::TavixCanvasModalDialog> dialog;
        TT::WaitUntil([&] { return (dialog = OpenDialog(title)) != nullptr; });
        if (dialog && dialog->GetDialogWindow())
            TT::WaitForLayout(*dialog->GetDialogWindow());
        return dialog;
    }

    // Texts of the labels "cvHist0", "cvHist1", ...
    std::vector<std::string> HistoryLines() const
    {
        std::vector<std::string> lines;
        for (const auto& child : app->view.historyBox->GetChildElements())
            lines.push_back(std::static_pointer_cast<T::TavixCanvasLabel>(child)->GetText());
        return lines;
    }

    // Texts of the chips in the scheduled row (empty when it shows the note).
    std::vector<std::string> ScheduledChips() const
    {
        std::vector<std::string> chips;
        for (const auto& child : app->view.scheduledRow->GetChildElements()) {
            if (auto chip = std::dynamic_pointer_cast<T::TavixCanvasChip>(child))
                chips.push_back(chip->GetText());
        }
        return chips;
    }

    std::string Screenshot(const std::string& name) const { return tavix_test_ui::ScreenshotDir() + "/" + name; }

    // True when the PNG shows more than one colour (a picture taken before the
    // window was painted is blank).
    static bool HasContent(const std::string& png)
    {
        GdkPixbuf* p = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
        if (!p)
            return false;
        const int n = gdk_pixbuf_get_n_channels(p);
        const int stride = gdk_pixbuf_get_rowstride(p);
        const guchar* px = gdk_pixbuf_get_pixels(p);
        bool varied = false;
        for (int y = 0; y < gdk_pixbuf_get_height(p) && !varied; ++y) {
            for (int x = 0; x < gdk_pixbuf_get_width(p) && !varied; ++x)
                varied = std::memcmp(px + y * stride + x * n, px, 3) != 0;
        }
        g_object_unref(p);
        return varied;
    }

    // Saves the window's picture once it is laid out and painted.
    ::testing::AssertionResult SavePicture(T::TavixCanvasWindowBase& target, const std::string& name) const
    {
        const std::string png = Screenshot(name);
        for (int attempt = 0; attempt < 5; ++attempt) {
            TT::WaitForLayout(target);
            TT::WaitUntil([] { return false; }, std::chrono::milliseconds(100)); // one more frame painted
            if (TT::SaveScreenshot(target, png) && HasContent(png))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no picture of " << name;
    }

    // The same for the message box at `index`.
    ::testing::AssertionResult SaveMessageBoxPicture(std::size_t index, const std::string& name) const
    {
        const std::string png = Screenshot(name);
        for (int attempt = 0; attempt < 5; ++attempt) {
            TT::WaitUntil([] { return false; }, std::chrono::milliseconds(100));
            if (TT::SaveMessageBoxScreenshot(index, png) && HasContent(png))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no picture of " << name;
    }

    tavix_test::TempDir dir;
    tavix_fake::FakeMastodon mastodon;
    tavix_fake::FakeBluesky bluesky;
    tavix_fake::FakeTelegram telegram;
    std::unique_ptr<TavixSocialApp> app;
    std::shared_ptr<T::TavixCanvasWindowBase> window;
};

} // namespace social_ui

// The add-account wizard and the sign-in it starts: relabelling per network,
// Connect and Cancel, a browser sign-in against a fake network, the failure
// messages, and closing the window while a sign-in runs.
#include "SocialUiFixture.h"

#include "TavixDb.h"
#include "tavix_social_fakes/TestBrowser.h"

#include <sys/stat.h>

namespace {

using namespace social_ui;
using TavixSocial::kForms;
using TavixSocial::WizardInput;

// Fixture for the account dialog, which can be opened in two ways: OpenWizard goes through the
// app, so Connect starts a real sign-in, while ShowRecording puts the dialog up alone and collects
// what it would hand over.
class Wizard : public SocialUi {
protected:
    // The click goes through the program's own button, so the dialog is wired to the app's
    // sign-in.
    std::shared_ptr<T::TavixCanvasModalDialog> OpenWizard()
    {
        ClickOn("cvAddAccount");
        return WaitForDialog("Add social account");
    }

    template <typename E>
    std::shared_ptr<E> InDialog(const std::shared_ptr<T::TavixCanvasModalDialog>& dialog, const std::string& id)
    {
        // A missing element and one of another type both give null.
        return std::dynamic_pointer_cast<E>(TT::FindElement(*dialog, id));
    }

    // Label texts of the four field rows.
    std::vector<std::string> Labels(const std::shared_ptr<T::TavixCanvasModalDialog>& dialog)
    {
        std::vector<std::string> out;
        // The order of this list is the order the expected vectors use: server, identifier,
        // secret, client id. Rows that are hidden are read too, so the result has four texts for
        // each network.
        for (const char* id : {"swServerLabel", "swIdentifierLabel", "swSecretLabel", "swClientIdLabel"})
            out.push_back(InDialog<T::TavixCanvasLabel>(dialog, id)->GetText());
        return out;
    }

    void Type(const std::shared_ptr<T::TavixCanvasModalDialog>& dialog, const std::string& id, const std::string& text)
    {
        auto input = InDialog<T::TavixCanvasTextInput>(dialog, id);
        // A failed ASSERT ends this helper and not the test, so the id is printed to show which
        // field was missing.
        ASSERT_TRUE(input) << id;
        ASSERT_TRUE(TT::TypeText(*input, text));
    }

    void Press(const std::shared_ptr<T::TavixCanvasModalDialog>& dialog, const std::string& id)
    {
        auto button = InDialog<T::TavixCanvasButton>(dialog, id);
        ASSERT_TRUE(button) << id;
        ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*button));
        // Made for clicks that close the dialog. A sign-in that fails leaves it open, so a test of
        // that case must click the button itself.
        ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
        TT::ProcessEvents();
    }

    // Shows the wizard directly and records what it submits.
    std::shared_ptr<T::TavixCanvasModalDialog> ShowRecording(std::vector<WizardInput>& submitted)
    {
        // The wizard object ends with this function while its dialog stays open, so nothing in the
        // dialog may refer back to it.
        TavixSocial::AccountWizard wizard;
        // The callback writes to the caller's vector by reference, which must therefore live
        // longer than the dialog. No sign-in follows, so Connect closes the dialog at once.
        wizard.Show(window.get(), [&submitted](const WizardInput& input) { submitted.push_back(input); });
        return WaitForDialog("Add social account");
    }
};

TEST_F(Wizard, OpensOnMastodonWithItsLayoutAndTexts)
{
    Start();
    auto dialog = OpenWizard();
    ASSERT_TRUE(dialog);
    auto dialogWindow = dialog->GetDialogWindow();
    EXPECT_EQ(dialogWindow->GetTitle(), "Add social account");
    EXPECT_EQ(dialogWindow->GetWidth(), 500);
    EXPECT_EQ(dialogWindow->GetHeight(), 430);
    auto network = InDialog<T::TavixCanvasDropdown>(dialog, "swNetwork");
    ASSERT_TRUE(network);
    // Every network's form, in the networks' order, Mastodon first.
    std::vector<std::string> names;
    // The enum's value is the index into kForms. The table and the enum must keep the same order,
    // or a network would get another one's name and fields.
    for (const TavixSocial::SocialNetwork each : TavixSocial::kAllNetworks)
        names.push_back(kForms[static_cast<std::size_t>(each)].name);
    EXPECT_EQ(network->GetItems(), names);
    EXPECT_EQ(network->GetItems().front(), "Mastodon / Fediverse");
    EXPECT_EQ(network->GetSelectedIndex(), 0);
    EXPECT_EQ(InDialog<T::TavixCanvasLabel>(dialog, "swNetworkLabel")->GetText(), "Network");
    EXPECT_EQ(InDialog<T::TavixCanvasLabel>(dialog, "swHint")->GetText(), kForms[0].hint);
    // Rows that a network has no use for still carry a label, "(not used)"; that they are hidden
    // is checked further down.
    EXPECT_EQ(Labels(dialog), (std::vector<std::string>{"Instance", "(not used)", "Access token", "(not used)"}));
    EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swServer")->GetPlaceholder(), "mastodon.social");
    // What an empty field does is told by the hint, not by the placeholder.
    EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swSecret")->GetPlaceholder(), "optional");
    // Entered as a password, so the token is not readable on the screen.
    EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swSecret")->GetInputType(), T::TextInputType::Password);

    // Geometry: the form in the 16 px padding, rows of 30, labels of 120.
    const Rect form = TT::WidgetRect(*InDialog<T::TavixCanvasContainer>(dialog, "swForm"));
    EXPECT_EQ(form.x, 16);
    EXPECT_EQ(form.y, 16);
    // The window's 500 less 16 on both sides leaves 468, the width the rows share.
    EXPECT_EQ(form.width, 468);
    EXPECT_EQ(TT::WidgetRect(*InDialog<T::TavixCanvasContainer>(dialog, "swNetworkRow")), (Rect{0, 0, 468, 30}));
    // Positions count from the form's top: the network row ends at 30, and a gap of 8 puts the
    // hint at 38. It is 78 high and, with the next gap, the server row starts at 124.
    EXPECT_EQ(TT::WidgetRect(*InDialog<T::TavixCanvasLabel>(dialog, "swHint")), (Rect{0, 38, 460, 78}));
    EXPECT_EQ(TT::WidgetRect(*InDialog<T::TavixCanvasContainer>(dialog, "swServerRow")), (Rect{0, 124, 468, 30}));
    // The rows Mastodon does not use are not shown: the token row follows the server row.
    EXPECT_FALSE(InDialog<T::TavixCanvasContainer>(dialog, "swIdentifierRow")->IsVisible());
    EXPECT_FALSE(InDialog<T::TavixCanvasContainer>(dialog, "swClientIdRow")->IsVisible());
    // 124 + 30 + 8 = 162: the hidden identifier row takes neither height nor gap. If it did, the
    // token row would start at 200.
    EXPECT_EQ(TT::WidgetRect(*InDialog<T::TavixCanvasContainer>(dialog, "swSecretRow")), (Rect{0, 162, 468, 30}));
    EXPECT_EQ(TT::WidgetRect(*InDialog<T::TavixCanvasLabel>(dialog, "swServerLabel")).width, 120);
    // The input grows over the rest of its row.
    EXPECT_EQ(TT::WidgetRect(*InDialog<T::TavixCanvasTextInput>(dialog, "swServer")).x, 128);
    // The label's 120 and a gap of 8 put the input at 128, which leaves it 340 of the 468.
    EXPECT_EQ(TT::WidgetRect(*InDialog<T::TavixCanvasTextInput>(dialog, "swServer")).width, 468 - 128);
    const Rect buttons = TT::WidgetRect(*InDialog<T::TavixCanvasContainer>(dialog, "swButtons"));
    // The buttons stand on the bottom padding, at 414, however many rows the chosen network shows.
    EXPECT_EQ(buttons.y + buttons.height, 430 - 16);
    const Rect connect = TT::WidgetRect(*InDialog<T::TavixCanvasButton>(dialog, "swConnect"));
    const Rect cancel = TT::WidgetRect(*InDialog<T::TavixCanvasButton>(dialog, "swCancel"));
    EXPECT_EQ(connect.width, 100);
    EXPECT_EQ(cancel.width, 80);
    // Cancel ends at the right edge: 468 less 80 is 388. Connect, 100 wide with a gap of 10,
    // starts at 278.
    EXPECT_EQ(cancel.x + cancel.width, 468);
    EXPECT_EQ(connect.x + 100 + 10, cancel.x);
    EXPECT_TRUE(SavePicture(*dialogWindow, "social_wizard_mastodon.png"));
    Press(dialog, "swCancel");
}

TEST_F(Wizard, ChoosingANetworkRelabelsTheFieldsAndKeepsTypedText)
{
    Start();
    auto dialog = OpenWizard();
    ASSERT_TRUE(dialog);
    // Typed while Mastodon is chosen. The texts have to survive each change of network, even in a
    // row that is hidden for a while.
    Type(dialog, "swServer", "typed server");
    Type(dialog, "swIdentifier", "typed id");
    Type(dialog, "swSecret", "typed secret");
    auto network = InDialog<T::TavixCanvasDropdown>(dialog, "swNetwork");
    for (int i = 0; i < static_cast<int>(kForms.size()); ++i) {
        SCOPED_TRACE(kForms[i].name);
        ASSERT_TRUE(TT::Select(*network, i));
        TT::ProcessEvents();
        // The dropdown's position is the number a submission carries, so a form must stand at the
        // index of its own network.
        EXPECT_EQ(kForms[i].network, i);
        EXPECT_EQ(InDialog<T::TavixCanvasLabel>(dialog, "swHint")->GetText(), kForms[i].hint);
        EXPECT_EQ(Labels(dialog),
                  (std::vector<std::string>{kForms[i].serverLabel, kForms[i].identifierLabel, kForms[i].secretLabel,
                                            kForms[i].clientIdLabel}));
        EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swServer")->GetPlaceholder(), kForms[i].serverPlaceholder);
        EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swIdentifier")->GetPlaceholder(),
                  kForms[i].identifierPlaceholder);
        EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swSecret")->GetPlaceholder(), kForms[i].secretPlaceholder);
        EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swClientId")->GetPlaceholder(),
                  kForms[i].clientIdPlaceholder);
        // The relabelling must not turn the secret into a plain text field.
        EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swSecret")->GetInputType(), T::TextInputType::Password);
        EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swServer")->GetText(), "typed server");
        EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swIdentifier")->GetText(), "typed id");
        EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swSecret")->GetText(), "typed secret");
    }
    // Reddit is the opposite case to Mastodon: it needs identifier and client id but no secret, so
    // the secret row is the one that is hidden.
    ASSERT_TRUE(TT::Select(*network, 3));
    EXPECT_EQ(Labels(dialog), (std::vector<std::string>{"Server", "Subreddit", "(not used)", "Client ID"}));
    for (const char* id : {"swServerRow", "swIdentifierRow", "swSecretRow", "swClientIdRow"})
        EXPECT_EQ(InDialog<T::TavixCanvasContainer>(dialog, id)->IsVisible(), std::string(id) != "swSecretRow") << id;
    // The user has to enter this redirect address when registering an app, so the hint must spell
    // it out.
    EXPECT_NE(InDialog<T::TavixCanvasLabel>(dialog, "swHint")->GetText().find("http://127.0.0.1:17995/callback"),
              std::string::npos);
    EXPECT_TRUE(SavePicture(*dialog->GetDialogWindow(), "social_wizard_reddit.png"));

    // Cancel submits nothing and starts no sign-in.
    Press(dialog, "swCancel");
    // The condition is never true, so this lets events run for the full 250 ms. A sign-in started
    // by mistake would have time to show a box or call the server.
    TT::WaitUntil([] { return false; }, std::chrono::milliseconds(250));
    EXPECT_TRUE(TT::OpenMessageBoxes().empty());
    EXPECT_EQ(mastodon.CallCount(), 0u);
}

TEST_F(Wizard, ConnectHandsOverTheChosenNetworkAndTheTextsAsTyped)
{
    Start();
    // One list for all the dialogs of this test, so the expected size goes up by one with each
    // Connect.
    std::vector<WizardInput> submitted;
    auto dialog = ShowRecording(submitted);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(TT::Select(*InDialog<T::TavixCanvasDropdown>(dialog, "swNetwork"), 4));
    // The blanks are part of the test: the dialog hands the text over as typed, and any trimming
    // is left to the receiver.
    Type(dialog, "swClientId", " client-42 ");
    Press(dialog, "swConnect");
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].network, 4);
    // Fields left empty arrive as "" and not as the placeholder shown in them.
    EXPECT_EQ(submitted[0].server, "");
    EXPECT_EQ(submitted[0].identifier, "");
    EXPECT_EQ(submitted[0].secret, "");
    EXPECT_EQ(submitted[0].clientId, " client-42 ");

    // All empty, Telegram chosen.
    dialog = ShowRecording(submitted);
    ASSERT_TRUE(TT::Select(*InDialog<T::TavixCanvasDropdown>(dialog, "swNetwork"), 2));
    Press(dialog, "swConnect");
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[1].network, 2);

    // No selection at all counts as Mastodon.
    dialog = ShowRecording(submitted);
    // The dropdown reports -1 here. Passed on as it is, that would be no valid index into the
    // networks, so it must arrive as 0.
    InDialog<T::TavixCanvasDropdown>(dialog, "swNetwork")->SetSelectedIndex(-1, false);
    Press(dialog, "swConnect");
    ASSERT_EQ(submitted.size(), 3u);
    EXPECT_EQ(submitted[2].network, 0);

    // Cancel and the window manager's close submit nothing.
    dialog = ShowRecording(submitted);
    Press(dialog, "swCancel");
    dialog = ShowRecording(submitted);
    // The title bar's close takes another path than the Cancel button, so both are tried. The size
    // stays 3 after both.
    tavix_test_ui::RequestCloseAsWindowManager(*dialog->GetDialogWindow());
    ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
    EXPECT_EQ(submitted.size(), 3u);
}

TEST_F(Wizard, ABrowserSignInAddsTheAccount)
{
    // Plays the user's browser: it follows the link the program opens. The callback below refers
    // to it, so it is joined before its results are read.
    tavix_fake::TestBrowser browser;
    bool offUiThread = false;
    app->openUrl = [&](const std::string& url) {
        // Once true, the flag stays true, so a single call from another thread is enough to fail
        // the check at the end.
        offUiThread = offUiThread || !tavix_test_ui::App().IsUIThread();
        browser.Open(url);
    };
    Start();
    auto dialog = OpenWizard();
    ASSERT_TRUE(dialog);
    // Real input: a click into the field, then the keyboard.
    auto server = InDialog<T::TavixCanvasTextInput>(dialog, "swServer");
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*server));
    tavix_test_ui::TypeWithKeyboard(mastodon.BaseUrl());
    ASSERT_TRUE(TT::WaitUntil([&] { return server->GetText() == mastodon.BaseUrl(); })) << server->GetText();
    // No token was typed, so the sign-in goes through the browser. The dialog closes when it has
    // succeeded, which Press waits for.
    Press(dialog, "swConnect");
    const auto boxes = WaitForMessageBoxes();
    browser.Join();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Account added");
    EXPECT_EQ(boxes[0].message, "Connected @alice@127.0.0.1.");
    ASSERT_EQ(browser.OpenedUrls().size(), 1u);
    // A prefix test: the query behind the question mark is not compared. It shows that the link
    // leads to the server that was typed.
    EXPECT_EQ(browser.OpenedUrls()[0].rfind(mastodon.BaseUrl() + "/oauth/authorize?", 0), 0u);
    EXPECT_FALSE(offUiThread);

    ASSERT_EQ(app->accounts.size(), 1u);
    EXPECT_EQ(app->accounts[0].handle, "@alice@127.0.0.1");
    auto check = Find<T::TavixCanvasCheckbox>("cvTarget0Check");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->GetLabel(), "@alice@127.0.0.1");
    EXPECT_FALSE(Find<T::TavixCanvasLabel>("cvNoAccounts"));
    std::string credentials;
    EXPECT_TRUE(app->vault.Retrieve(app->accounts[0].id, credentials));
    // The stored credentials contain the token that the fake server gave out, so the account can
    // post later without a new sign-in.
    EXPECT_NE(credentials.find(mastodon.IssuedTokens().at(0)), std::string::npos);
    // Closed here, or the next wait would be satisfied by this box and not by the second
    // sign-in's.
    CloseMessageBoxes();

    // The same account again: still one row, the message again.
    TavixSocial::WizardInput again;
    again.network = 0;
    again.server = mastodon.BaseUrl();
    // With a token the sign-in needs no browser. It is a new token for the same person, so the
    // account has to be recognised by who it is and not by its credentials.
    again.secret = mastodon.IssueToken();
    // Calls the app directly, without a dialog; the outcome comes as a message box.
    app->HandleWizardSubmit(again);
    const auto second = WaitForMessageBoxes();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].title, "Account added");
    // The second sign-in updates the account it found: the list has one entry and the window no
    // second row.
    EXPECT_EQ(app->accounts.size(), 1u);
    EXPECT_TRUE(Find<T::TavixCanvasCheckbox>("cvTarget0Check"));
    EXPECT_FALSE(Find<T::TavixCanvasCheckbox>("cvTarget1Check"));
}

TEST_F(Wizard, FailuresAreShownAndNothingIsAdded)
{
    Start();
    TavixSocial::WizardInput input;
    input.network = 0;
    input.server = mastodon.BaseUrl();
    input.secret = "not-a-token";
    // No dialog is open here, so the failure comes in a box. With the dialog open it is shown
    // inside, as the next test checks.
    app->HandleWizardSubmit(input);
    auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Sign-in failed");
    EXPECT_EQ(boxes[0].kind, T::AlertKind::Error);
    EXPECT_FALSE(boxes[0].message.empty());
    // The message must not repeat the token that was typed, since messages end up in screenshots
    // and logs.
    EXPECT_EQ(boxes[0].message.find("not-a-token"), std::string::npos);
    CloseMessageBoxes();

    // The vault cannot be written: the account stays out of the store.
    const std::string vaultDir = app->vault.directory;
    // A regular file stands where the vault's parent directory should be, so nothing can be
    // created below it. This fails whatever rights the test runs with.
    app->vault.directory = dir.Write("vault-is-a-file", "x") + "/vault";
    // A valid token, so that the sign-in itself succeeds and the vault is the one thing that
    // fails.
    input.secret = mastodon.IssueToken();
    app->HandleWizardSubmit(input);
    boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Sign-in failed");
    EXPECT_EQ(boxes[0].message, "Could not save the account's credentials.");
    CloseMessageBoxes();
    // Put back, so that the next case gets past the vault and reaches the store.
    app->vault.directory = vaultDir;

    // The store refuses the account: no "Account added".
    const TavixDbResult made = TavixDb_Exec(
        "tavixsocial",
        "CREATE TRIGGER refuse_accounts BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // The trigger stays for the rest of the test. If it were not in place, the next sign-in would
    // succeed and the checks would say nothing about a refusing store.
    ASSERT_TRUE(made.ok) << made.message;
    app->HandleWizardSubmit(input);
    boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Sign-in failed");
    EXPECT_EQ(boxes[0].message, "Could not save the account.");
    CloseMessageBoxes();
    std::vector<Account> stored;
    // The store and the app's own list are both asked: an account present in one of them alone
    // would come or go with the next start.
    app->store.ListAccounts(stored);
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(app->accounts.empty());
    ASSERT_TRUE(Find<T::TavixCanvasLabel>("cvNoAccounts"));
    // Nor do its credentials stay in the vault.
    TavixSocial::Account refused;
    std::string refusedCredentials;
    // The id of the refused account is needed to ask the vault, but the app has kept none. The
    // same sign-in is therefore done once more through the connector, which fills in `refused` and
    // its id.
    ASSERT_TRUE(TavixSocial::CreateConnector(TavixSocial::SocialNetwork::Mastodon)
                    ->Authenticate({mastodon.BaseUrl(), "", input.secret, "", {}}, refused, refusedCredentials)
                    .ok);
    std::string left;
    // The credentials are saved before the account row, so a refused row has to take them out
    // again.
    EXPECT_FALSE(app->vault.Retrieve(refused.id, left));

    // A network that needs the app's client id says so in its own words.
    TavixSocial::WizardInput reddit;
    // The client id is left empty on purpose; the sign-in has to stop at that, before any browser
    // is opened.
    reddit.network = 3;
    app->HandleWizardSubmit(reddit);
    boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Sign-in failed");
    EXPECT_EQ(boxes[0].message,
              "Reddit sign-in needs your app's client id (register an 'installed app' with "
              "redirect http://127.0.0.1:17995/callback)");
    CloseMessageBoxes();

    // A value outside the networks starts nothing.
    input.network = static_cast<int>(TavixSocial::kNetworkCount);
    app->HandleWizardSubmit(input);
    // Waits the full 250 ms, so that a box that came late would be seen.
    TT::WaitUntil([] { return false; }, std::chrono::milliseconds(250));
    EXPECT_TRUE(TT::OpenMessageBoxes().empty());
}

TEST_F(Wizard, AFailedSignInKeepsTheDialogWithTheInputAndTheServerNamed)
{
    Start();
    auto dialog = OpenWizard();
    ASSERT_TRUE(dialog);
    // A server that is not there: nothing listens on the port of one that stopped.
    tavix_fake::FakeMastodon gone;
    // The address is taken while the server runs. After the stop the port is a real one with
    // nobody behind it, so the connection is refused.
    const std::string goneUrl = gone.BaseUrl();
    gone.StopServing();
    Type(dialog, "swServer", goneUrl);
    Type(dialog, "swSecret", "typed-token");
    auto connect = InDialog<T::TavixCanvasButton>(dialog, "swConnect");
    // Not the Press helper, which waits for the dialog to close.
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*connect));
    auto error = InDialog<T::TavixCanvasLabel>(dialog, "swError");
    ASSERT_TRUE(error);
    // The label is there from the start but hidden, so its visibility is awaited and not its
    // existence.
    ASSERT_TRUE(TT::WaitUntil([&] { return error->IsVisible(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(dialog->IsOpen());
    EXPECT_TRUE(TT::OpenMessageBoxes().empty());
    // The address is named because a typing mistake in it is what the user can correct; the token
    // typed beside it must not appear.
    EXPECT_NE(error->GetText().find(goneUrl), std::string::npos) << error->GetText();
    EXPECT_EQ(error->GetText().find("typed-token"), std::string::npos);
    EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swServer")->GetText(), goneUrl);
    EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "swSecret")->GetText(), "typed-token");
    // The button has to be usable again and carry its normal text, or the user could not try a
    // second time.
    EXPECT_FALSE(connect->IsDisabled());
    EXPECT_EQ(connect->GetText(), "Connect");
    EXPECT_TRUE(SavePicture(*dialog->GetDialogWindow(), "social_wizard_sign_in_failed.png"));

    // Corrected in place, Enter in the field connects: the dialog closes.
    auto server = InDialog<T::TavixCanvasTextInput>(dialog, "swServer");
    server->SetText(mastodon.BaseUrl());
    InDialog<T::TavixCanvasTextInput>(dialog, "swSecret")->SetText(mastodon.IssueToken());
    // The click puts the keyboard into the server field, so that the Return below is pressed in a
    // text field of this dialog.
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*server));
    tavix_test_ui::PressKeyNamed("Return");
    // The dialog stays until the server has answered, hence the longer limit.
    ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }, std::chrono::seconds(20)));
    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Account added");
    EXPECT_EQ(app->accounts.size(), 1u);
}

TEST_F(Wizard, EscapeCancelsAndEnterConfirmsTheProgramsDialogs)
{
    Start();
    // The account dialog: Escape submits nothing.
    std::vector<WizardInput> submitted;
    auto dialog = ShowRecording(submitted);
    ASSERT_TRUE(dialog);
    // Brings the keyboard into the dialog, so that Escape reaches it and not the main window.
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*InDialog<T::TavixCanvasTextInput>(dialog, "swServer")));
    tavix_test_ui::PressKeyNamed("Escape");
    ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
    EXPECT_TRUE(submitted.empty());
    // Enter outside a text field confirms too.
    dialog = ShowRecording(submitted);
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*InDialog<T::TavixCanvasTextInput>(dialog, "swServer")));
    tavix_test_ui::TypeWithKeyboard("typed");
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].server, "typed");

    // The post-later dialog: Escape schedules nothing, Enter schedules.
    AddMastodon();
    // This account is added to a running window, which does not know of it until it is refreshed.
    app->Refresh();
    TypePost("Later, by keyboard");
    ClickOn("cvPostLater");
    auto later = WaitForDialog("Post later");
    ASSERT_TRUE(later);
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*InDialog<T::TavixCanvasTextInput>(later, "plTime")));
    tavix_test_ui::PressKeyNamed("Escape");
    ASSERT_TRUE(TT::WaitUntil([&] { return !later->IsOpen(); }));
    std::vector<TavixSocial::OutboxEntry> outbox;
    app->store.ListOutbox(outbox);
    EXPECT_TRUE(outbox.empty());
    // The post is not typed again: Escape has left the draft in the composer.
    ClickOn("cvPostLater");
    later = WaitForDialog("Post later");
    ASSERT_TRUE(later);
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*InDialog<T::TavixCanvasTextInput>(later, "plTime")));
    // The preset is taken unchanged. It is the next full hour after the present time, so it is
    // accepted whatever the hour the test runs at.
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(TT::WaitUntil([&] { return !later->IsOpen(); }));
    app->store.ListOutbox(outbox);
    // The same list was empty after Escape, so this one entry comes from the Return.
    EXPECT_EQ(outbox.size(), 1u);
}

TEST_F(Wizard, ClosingTheWindowDuringABrowserSignInEndsItPromptly)
{
    // Declared in the test and referred to by the app's callback, so it outlives app.reset()
    // below.
    std::vector<std::string> opened; // a browser the user never answers
    app->openUrl = [&opened](const std::string& url) { opened.push_back(url); };
    Start();
    TavixSocial::WizardInput input;
    input.network = 0;
    input.server = mastodon.BaseUrl();
    app->HandleWizardSubmit(input);
    // Once the link has been handed out, the sign-in is waiting for an answer that will not come.
    // Closing earlier would test another moment.
    ASSERT_TRUE(TT::WaitUntil([&] { return !opened.empty(); }, std::chrono::seconds(20)));

    tavix_test_ui::RequestCloseAsWindowManager(*window);
    ASSERT_TRUE(TT::WaitUntil([&] { return !window->IsOpen(); }));
    // The clock starts after the window has closed, so it measures how long the app's end takes:
    // it has to break off the wait, not sit through it.
    const auto before = std::chrono::steady_clock::now();
    app.reset(); // the sign-in waits for its redirect: it is declined and joined
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    window.reset();
    // Runs what the worker may still have queued for the window's thread. With the app gone, it
    // must not touch it or show a box.
    TT::ProcessEvents();
    // The server was never asked for a token, since no code came back from the browser.
    EXPECT_EQ(mastodon.CallCount("POST", "/oauth/token"), 0u);
    EXPECT_TRUE(TT::OpenMessageBoxes().empty());
}

TEST_F(Wizard, ClosingTheWindowDuringASlowSignInWaitsForIt)
{
    Start();
    // Holds the answer back for 800 ms, so that the request is still open when the window closes.
    mastodon.Delay("GET", "/api/v1/accounts/verify_credentials", std::chrono::milliseconds(800));
    TavixSocial::WizardInput input;
    input.network = 0;
    input.server = mastodon.BaseUrl();
    // With a token there is no browser and no redirect to decline, so the end has to wait for the
    // server's answer.
    input.secret = mastodon.IssueToken();
    app->HandleWizardSubmit(input);
    // Makes sure that the request has reached the server; otherwise the window might close before
    // the sign-in had begun its work.
    ASSERT_TRUE(mastodon.WaitForCalls(1, std::chrono::seconds(10)));
    window->Close();
    app.reset(); // joins the worker; its result is dropped unrun
    window.reset();
    TT::ProcessEvents();
    EXPECT_TRUE(TT::OpenMessageBoxes().empty());
    std::vector<Account> stored;
    // The app's store went with the app, so a new one is opened on the same connection name to
    // look at the same data.
    TavixSocial::Store store;
    store.connectionName = "tavixsocial";
    store.ListAccounts(stored);
    // The token was valid, so the sign-in itself could succeed. The account still must not be
    // stored, because the window it was meant for is gone.
    EXPECT_TRUE(stored.empty());
}

} // namespace

// Publishing now: the run over the checked accounts, its summaries, the busy
// state, and the history lines it leaves.
#include "SocialUiFixture.h"

namespace {

using namespace social_ui;
using tavix_fake::FakeMastodon;
using tavix_fake::Json;

// Presses Post in a real window against fake networks and compares what the user is told with what
// was stored and what the servers received. A click only starts the run; it ends in a summary
// message box, so tests wait for the box before they read the history or the composer. RunHistory
// and Line rebuild the expected summary from the stored entries, which ties box and history to
// each other. This works because account rows, stored entries and summary lines all follow one
// order. Scripted, held or delayed answers decide how each run ends.
class Publish : public SocialUi {
protected:
    // Three accounts; rows: bluesky, mastodon, telegram.
    void StartWithThreeAccounts()
    {
        AddBluesky();
        AddMastodon();
        AddTelegram();
        Start();
        ASSERT_EQ(app->view.targets.size(), 3u);
    }

    // The history of the last run, oldest first.
    std::vector<TavixSocial::HistoryEntry> RunHistory(std::size_t count)
    {
        std::vector<TavixSocial::HistoryEntry> entries;
        app->store.ListHistory("", static_cast<int>(count), entries);
        // The store lists the newest first. Turned round, entry i belongs to account row i,
        // because the run takes the accounts in row order.
        std::reverse(entries.begin(), entries.end());
        return entries;
    }

    // Builds a summary line, which has one space after the mark; the history lines in the window
    // have two. An outcome marked "?" is not covered, so the test for it spells that line out.
    std::string Line(std::size_t row, const TavixSocial::HistoryEntry& entry)
    {
        const std::string& handle = app->accounts[row].handle;
        if (!entry.succeeded)
            return "✗ " + handle + " — " + entry.error;
        return entry.url.empty() ? "✓ " + handle : "✓ " + handle + " — " + entry.url;
    }
};

TEST_F(Publish, EveryAccountSucceedsThePostedSummaryListsThemAndTheComposerEmpties)
{
    StartWithThreeAccounts();
    TypePost("Hello from TavixSocial");
    // The 8 bytes of the PNG signature and 200 filler bytes: the file starts like a PNG but holds
    // no picture. The length is passed so that the string takes exactly those bytes.
    app->view.AddMedia(dir.Write("photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'x')));
    // The run is still going while the button's state is read.
    mastodon.HoldAnswer("POST", "/api/v1/statuses");

    ClickOn("cvPost");
    EXPECT_TRUE(app->posting);
    EXPECT_TRUE(app->view.postButton->IsDisabled());
    EXPECT_EQ(app->view.postButton->GetText(), "Posting…");
    app->HandlePost(); // a second press while the run goes on does nothing
    // Must come before the wait below: as long as Mastodon's answer is held, the run cannot end
    // and no box appears.
    mastodon.ReleaseHeldAnswers();

    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    const auto history = RunHistory(3);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(boxes[0].title, "Posted");
    EXPECT_EQ(boxes[0].kind, T::AlertKind::Info);
    // One line for each account in row order, joined by line breaks with none after the last.
    EXPECT_EQ(boxes[0].message, Line(0, history[0]) + "\n" + Line(1, history[1]) + "\n" + Line(2, history[2]));
    for (const auto& entry : history) {
        EXPECT_TRUE(entry.succeeded) << entry.error;
        EXPECT_FALSE(entry.url.empty());
    }
    EXPECT_TRUE(SaveMessageBoxPicture(0, "social_summary_posted.png"));

    EXPECT_FALSE(app->posting);
    EXPECT_FALSE(app->view.postButton->IsDisabled());
    EXPECT_EQ(app->view.postButton->GetText(), "Post");
    EXPECT_EQ(app->view.textArea->GetText(), "");
    EXPECT_TRUE(app->view.mediaPaths.empty());
    EXPECT_EQ(app->view.mediaRow->GetChildCount(), 0u);
    EXPECT_EQ(Find<T::TavixCanvasBadge>("cvTarget0Count")->GetText(), "0 / 300");

    // One post on each network also shows that the second HandlePost call above started no run of
    // its own.
    EXPECT_EQ(mastodon.Statuses().size(), 1u);
    EXPECT_EQ(bluesky.Records().size(), 1u);
    EXPECT_EQ(telegram.Messages().size(), 1u);
    // Newest first.
    EXPECT_EQ(HistoryLines(),
              (std::vector<std::string>{
                  "✓  @tavixchannel — “Hello from TavixSocial”  " + history[2].url,
                  "✓  @alice@127.0.0.1 — “Hello from TavixSocial”  " + history[1].url,
                  "✓  alice.test — “Hello from TavixSocial”  " + history[0].url,
              }));
}

TEST_F(Publish, OneOfThreeFailsTheErrorSummaryNamesItAndTheDraftStays)
{
    StartWithThreeAccounts();
    // Only the middle account is refused, so the test sees both that the earlier success is kept
    // and that the run goes on to the account after it.
    mastodon.Script("POST", "/api/v1/statuses", FakeMastodon::Error(422, "Validation failed: Text is too silly"));
    TypePost("Second try");
    const std::string photo = dir.Write("photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'y'));
    app->view.AddMedia(photo);

    ClickOn("cvPost");
    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    const auto history = RunHistory(3);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_TRUE(history[0].succeeded);
    EXPECT_FALSE(history[1].succeeded);
    EXPECT_TRUE(history[2].succeeded);
    // Searched for rather than compared whole, as the stored error may put more around the
    // server's words.
    EXPECT_NE(history[1].error.find("Validation failed: Text is too silly"), std::string::npos) << history[1].error;
    EXPECT_EQ(boxes[0].title, "Posting finished with errors");
    EXPECT_EQ(boxes[0].kind, T::AlertKind::Error);
    EXPECT_EQ(boxes[0].message, Line(0, history[0]) + "\n" + Line(1, history[1]) + "\n" + Line(2, history[2]));
    EXPECT_EQ(boxes[0].message.rfind("✓ alice.test — ", 0), 0u);
    EXPECT_TRUE(SaveMessageBoxPicture(0, "social_summary_errors.png"));

    // Text and image stay, the busy state is gone.
    EXPECT_EQ(app->view.textArea->GetText(), "Second try");
    EXPECT_EQ(app->view.mediaPaths, (std::vector<std::string>{photo}));
    ASSERT_TRUE(Find<T::TavixCanvasChip>("cvMedia0"));
    EXPECT_FALSE(app->posting);
    EXPECT_EQ(app->view.postButton->GetText(), "Post");
    const auto lines = HistoryLines();
    ASSERT_EQ(lines.size(), 3u);
    // The window lists the newest first and the history here the oldest first; the middle one of
    // three has index 1 in both.
    EXPECT_EQ(lines[1], "✗  @alice@127.0.0.1 — " + history[1].error);
}

TEST_F(Publish, ARefusedUploadIsToldWithItsFileAndTheAnswer)
{
    AddTelegram();
    Start();
    // A post with an image goes to sendPhoto and one with text alone to sendMessage, so the
    // refusal has to be scripted for the photo path.
    telegram.Script("POST", "/bot" + telegram.BotToken() + "/sendPhoto",
                    tavix_fake::FakeTelegram::Error(400, "Bad Request: PHOTO_INVALID_DIMENSIONS"));
    TypePost("A picture");
    app->view.AddMedia(dir.Write("photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'z')));

    ClickOn("cvPost");
    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Posting finished with errors");
    // The file by its name, not its folder, and the network's own words.
    EXPECT_EQ(boxes[0].message,
              "✗ " + app->accounts[0].handle +
                  " — uploading “photo.png”: Bad Request: PHOTO_INVALID_DIMENSIONS (HTTP 400)");
    EXPECT_TRUE(SaveMessageBoxPicture(0, "social_summary_upload_refused.png"));
}

TEST_F(Publish, ALateReplyIsToldAsMayHaveBeenPostedNotAsAFailure)
{
    StartWithThreeAccounts();
    TavixNetConfig quick = tavix_test::QuickConfig();
    // The client gives up after 1.5 s while the answer comes after 6 s, so the time-out is certain
    // to strike first; the other two fakes answer without delay.
    quick.timeoutMs = 1500;
    TavixNet_SetConfig(quick);
    // Telegram sends the message and answers long after the time-out.
    telegram.Delay("POST", "/bot" + telegram.BotToken() + "/sendMessage", std::chrono::seconds(6));
    TypePost("Late for Telegram");
    ClickOn("cvPost");
    const auto boxes = WaitForMessageBoxes();
    // Put back before the first ASSERT, since a failed one leaves the test and the short time-out
    // would stay set.
    TavixNet_SetConfig(tavix_test::QuickConfig());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Posting finished: some may have been posted");
    // A warning and not an error: an unclear outcome is told apart from a refusal, where the user
    // could post again without fear of a double.
    EXPECT_EQ(boxes[0].kind, T::AlertKind::Warning);
    const auto history = RunHistory(3);
    ASSERT_EQ(history.size(), 3u);
    // The reason follows in parentheses: what the connector met.
    EXPECT_EQ(boxes[0].message.rfind(Line(0, history[0]) + "\n" + Line(1, history[1]) + "\n? " +
                                         app->accounts[2].handle +
                                         " — may have been posted: check Telegram before posting again (",
                                     0),
              0u)
        << boxes[0].message;
    // The fake took the message although the program got no answer, which is just why the summary
    // must not call it a failure.
    EXPECT_EQ(telegram.Messages().size(), 1u);
    // The draft stays, and nothing was sent twice.
    EXPECT_EQ(app->view.textArea->GetText(), "Late for Telegram");
    EXPECT_TRUE(SaveMessageBoxPicture(0, "social_summary_may_have_posted.png"));
}

TEST_F(Publish, ASuccessWithoutAUrlEndsAfterTheHandle)
{
    AddMastodon();
    Start();
    // The reply is a success with an id but a null link, which must be taken as "no link" and not
    // as a broken answer.
    mastodon.Script("POST", "/api/v1/statuses", FakeMastodon::JsonReply(200, Json{{"id", "77"}, {"url", nullptr}}));
    TypePost("   "); // blanks count as text
    ClickOn("cvPost");
    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Posted");
    EXPECT_EQ(boxes[0].message, "✓ @alice@127.0.0.1");
    // Without a link the line stops at the closing quote, with no trailing blanks, and the three
    // typed blanks are shown as they are.
    EXPECT_EQ(HistoryLines(), (std::vector<std::string>{"✓  @alice@127.0.0.1 — “   ”"}));
}

TEST_F(Publish, NoFlushStartsWhileARunIsInProgress)
{
    AddMastodon();
    Start();
    // Holding the answer keeps the run in progress for certain while the flush is tried.
    mastodon.HoldAnswer("POST", "/api/v1/statuses");
    TypePost("Slow network");
    ClickOn("cvPost");
    ASSERT_TRUE(app->posting);
    app->FlushOutbox();
    // Read straight after the call: the flush has to be turned down at once, not started and
    // stopped later.
    EXPECT_FALSE(app->flushing);
    mastodon.ReleaseHeldAnswers();
    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Posted");
    EXPECT_FALSE(app->posting);
    EXPECT_FALSE(app->view.postButton->IsDisabled());
    // The run that was going on is not disturbed by the refused flush and still posts exactly
    // once.
    EXPECT_EQ(mastodon.Statuses().size(), 1u);
}

TEST_F(Publish, ClosingTheWindowDuringARunStopsIt)
{
    AddMastodon();
    Start();
    // The server makes the status and holds the answer longer than any time-out.
    mastodon.Delay("POST", "/api/v1/statuses", std::chrono::minutes(10));
    TypePost("Going out as we close");
    ClickOn("cvPost");
    ASSERT_TRUE(app->posting);
    // Waits until the request has reached the server; closed earlier, the run might be cancelled
    // before anything was sent, and the outcome would not be in doubt.
    ASSERT_TRUE(
        TT::WaitUntil([&] { return mastodon.CallCount("POST", "/api/v1/statuses") == 1; }, std::chrono::seconds(10)));
    tavix_test_ui::RequestCloseAsWindowManager(*window);
    ASSERT_TRUE(TT::WaitUntil([&] { return !window->IsOpen(); }));
    app.reset(); // the run is cancelled and joined; its summary is dropped unrun
    window.reset();
    TT::ProcessEvents();
    // The events were processed just before, so a summary still waiting in the queue would have
    // shown by now.
    EXPECT_TRUE(TT::OpenMessageBoxes().empty());
    EXPECT_EQ(mastodon.Statuses().size(), 1u);
    std::vector<TavixSocial::HistoryEntry> recorded;
    TavixSocial::Store store;
    // The app is gone, so this store takes up the program's database connection by its name
    // instead of opening the file.
    store.connectionName = "tavixsocial";
    store.ListHistory("", 0, recorded);
    // Cancelling does not lose the attempt: it is in the history as not succeeded, with the text
    // that warns of a possible post.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_FALSE(recorded[0].succeeded);
    EXPECT_EQ(recorded[0].error.rfind("may have been posted: check Mastodon before posting again (", 0), 0u)
        << recorded[0].error;
}

// A refusal whose text is 2 MB: the history keeps its beginning, says how
// long it was, and shows it wrapped, every line readable, the next row below it.
TEST_F(Publish, AServicesLongTextIsShownAsAWrappedExcerpt)
{
    AddTelegram();
    Start();
    ASSERT_EQ(app->view.targets.size(), 1u);
    TypePost("refused at length");
    // Starts with 12 bytes and grows by 22 each time, so the loop ends after 90,909 rounds at
    // 2,000,010 bytes.
    std::string description = "Bad Request:";
    while (description.size() < 2000000)
        description += " the chat refuses this";
    telegram.Script("POST", "/bot" + telegram.BotToken() + "/sendMessage",
                    tavix_fake::FakeTelegram::Error(400, description));
    ClickOn("cvPost");
    WaitForMessageBoxes();
    CloseMessageBoxes();
    ASSERT_TRUE(TT::WaitUntil([&] { return app->view.historyBox->GetChildCount() == 1u; }));
    // The long line is put back together with a second one, because only a row below it can show
    // whether the heights are taken into account.
    app->view.SetHistoryLines({Find<T::TavixCanvasLabel>("cvHist0")->GetText(), "the next row"});
    TT::WaitForLayout(*window);
    // Looked up after the lines were set and laid out, so that the sizes measured are those of the
    // new rows.
    auto first = Find<T::TavixCanvasLabel>("cvHist0");
    auto second = Find<T::TavixCanvasLabel>("cvHist1");
    ASSERT_TRUE(first && second);
    const std::string shown = first->GetText();
    EXPECT_EQ(shown.rfind("✗  " + app->accounts[0].handle + " — Bad Request: the chat refuses this", 0), 0u) << shown;
    EXPECT_NE(shown.find(" bytes in all)"), std::string::npos) << shown.substr(0, 200);
    // A bound on the bytes, mark, handle and closing note included, against the 2,000,010 that
    // were sent.
    EXPECT_LE(shown.size(), 700u);
    const Rect firstRect = TT::WidgetRect(*first);
    const Rect secondRect = TT::WidgetRect(*second);
    // A row of one line is 20 high, as the second row shows, so more than 40 means at least three
    // such heights.
    EXPECT_GT(firstRect.height, 40) << "wrapped onto several lines";
    EXPECT_GE(secondRect.y, firstRect.y + firstRect.height) << "the rows do not overlap";
    EXPECT_EQ(secondRect.height, 20);
    EXPECT_TRUE(SavePicture(*window, "social_history_long_text.png"));
}

TEST_F(Publish, HistoryLinesCutTextsOnWholeCharactersAndShowAtMostSix)
{
    const Account account = AddMastodon();
    // Writes straight to the store, so no network is needed to get each kind of entry. The ASSERT
    // inside needs a lambda that returns nothing, and a failure there leaves only the lambda.
    auto add = [&](const std::string& text, bool ok, const std::string& url, const std::string& error,
                   const std::string& accountId) {
        TavixSocial::HistoryEntry entry;
        entry.accountId = accountId;
        entry.text = text;
        entry.succeeded = ok;
        entry.url = url;
        entry.error = error;
        ASSERT_TRUE(app->store.AddHistory(entry).ok);
    };
    // The limit is 60 bytes: this text fits and is shown whole, while the same text with one more
    // "x" is cut and gets the ellipsis.
    const std::string sixty(60, 'a');
    // The two bytes of "é" are the 60th and 61st, so a cut at 60 would split it; the cut moves
    // back to 59.
    const std::string twoByteAt60 = std::string(59, 'b') + "é" + "tail";
    std::string sixtyTwoByte;
    // Sixty characters of two bytes make 120 bytes. The expected line keeps 30 of them, which
    // shows that bytes are counted and not characters.
    for (int i = 0; i < 60; ++i)
        sixtyTwoByte += "ü";
    // Seven entries are added and six are shown, so this first one must drop out.
    add("oldest, not shown", true, "", "", account.id);
    add(sixty, true, "https://example.test/1", "", account.id);
    add(sixty + "x", true, "", "", account.id);
    add(twoByteAt60, true, "", "", account.id);
    add(sixtyTwoByte, true, "", "", account.id);
    // A failed entry shows its error in place of the text, so none of the 200 letters appear.
    add(std::string(200, 'z'), false, "", "rate limited", account.id);
    // No account has this id, so the id stands where the handle would be. The line break in the
    // text is kept as it is.
    add("Line one\nline two", true, "", "", "mastodon-gone-account");
    Start();
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += "ü";
    EXPECT_EQ(HistoryLines(),
              (std::vector<std::string>{
                  "✓  mastodon-gone-account — “Line one\nline two”",
                  "✗  @alice@127.0.0.1 — rate limited",
                  "✓  @alice@127.0.0.1 — “" + thirty + "…”",
                  "✓  @alice@127.0.0.1 — “" + std::string(59, 'b') + "…”",
                  "✓  @alice@127.0.0.1 — “" + sixty + "…”",
                  "✓  @alice@127.0.0.1 — “" + sixty + "”  https://example.test/1",
              }));
    app->view.SetHistoryLines({"one", "two", "three"});
    TT::WaitForLayout(*window);
    ASSERT_EQ(app->view.historyBox->GetChildCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto label = Find<T::TavixCanvasLabel>("cvHist" + std::to_string(i));
        ASSERT_TRUE(label);
        // Rows are 20 high and start 24 apart, at 0, 24 and 48, which leaves a gap of 4 between
        // them.
        EXPECT_EQ(TT::WidgetRect(*label), (Rect{0, static_cast<int>(i) * 24, 940, 20}));
    }
    // An empty list must take away the three rows from before, not leave them standing.
    app->view.SetHistoryLines({});
    EXPECT_EQ(app->view.historyBox->GetChildCount(), 0u);
}

} // namespace

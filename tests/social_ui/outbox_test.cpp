// The program around the outbox and the draft: a closed window keeps the unsent
// draft and stops a slow publish at once, an entry left in flight shows as
// "may have been posted" until the user decides, and refreshes and runs keep
// what the user changed meanwhile.
#include "SocialTestData.h"
#include "SocialUiFixture.h"

#include "TavixDb.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace social_ui;
using TavixSocial::OutboxState;

// Runs the program's app object and window over a temporary data folder, against fake social
// servers in the same test process. CloseProgram and StartAgain together act as a restart: the app
// and window are destroyed and new ones built on the same folder, so whatever a later assertion
// sees has come from disk. Outbox reads the store through the live app, so it has to be called
// before the app is reset or after it is started again. The fakes keep their call counts across
// such a restart, which lets a test prove that nothing was sent twice.
class OutboxUi : public SocialUi {
protected:
    // Closes the window as the window manager does and lets the program go, as
    // at the end of main.
    void CloseProgram()
    {
        // The ASSERT macros below return without a value, so this helper has to stay void. A
        // failed one ends the helper, not the test that called it.
        CloseMessageBoxes();
        tavix_test_ui::RequestCloseAsWindowManager(*window);
        ASSERT_TRUE(TT::WaitUntil([&] { return !window->IsOpen(); }));
        // Waiting with a limit first turns a stuck worker into a failed assertion after 60 s,
        // before the app is destroyed.
        ASSERT_TRUE(app->StopWorkers(std::chrono::seconds(60)));
        app.reset();
        window.reset();
        TT::ProcessEvents();
    }

    // The program started again on the same data folder.
    void StartAgain(bool waitForFlush = true)
    {
        // An app that still exists is destroyed by this assignment, so the old one is gone before
        // Initialize opens the folder for the new one.
        app = std::make_unique<TavixSocialApp>();
        ASSERT_TRUE(app->Initialize(dir.File("data")));
        // With false the window is only shown and laid out, so the test gets control back while a
        // due entry is still being sent or its report is still on the way.
        if (waitForFlush) {
            Start();
            return;
        }
        window = app->CreateMainWindow();
        ASSERT_TRUE(window);
        window->Show();
        ASSERT_TRUE(TT::WaitForLayout(*window));
    }

    std::vector<TavixSocial::OutboxEntry> Outbox()
    {
        std::vector<TavixSocial::OutboxEntry> entries;
        app->store.ListOutbox(entries);
        return entries;
    }

    // A box that does not exist counts as unchecked too, so a test expecting false should first
    // make sure that the row is there.
    bool Checked(const std::string& id) const
    {
        auto box = Find<T::TavixCanvasCheckbox>(id);
        return box && box->GetCheckedState() == T::CheckedState::Checked;
    }
};

TEST_F(OutboxUi, TheUnsentDraftComesBackAfterARestart)
{
    AddMastodon();
    Start();
    TypePost("Half written\nsecond line");
    const std::string photo = dir.Write("photo.png", "png");
    // The escape ends at the dot, which is no hex digit. A lone 0xE9 before a dot is not a valid
    // UTF-8 sequence, so this path tests that file names come back byte for byte.
    const std::string odd = dir.Write("caf\xE9.png", "png"); // a file name that is not UTF-8
    app->view.AddMedia(photo);
    app->view.AddMedia(odd);
    CloseProgram();
    const std::string draftFile = dir.File("data/draft.json");
    ASSERT_TRUE(std::filesystem::exists(draftFile));
    struct stat st { };
    ASSERT_EQ(::stat(draftFile.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner and
    // nothing for others, as the draft is private text.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    StartAgain();
    EXPECT_EQ(app->view.textArea->GetText(), "Half written\nsecond line");
    EXPECT_EQ(app->view.mediaPaths, (std::vector<std::string>{photo, odd}));
    EXPECT_EQ(app->view.mediaRow->GetChildCount(), 2u);
    // The count belongs to the restored text: 12 characters, one line break and 11 characters make
    // 24.
    EXPECT_EQ(Find<T::TavixCanvasBadge>("cvTarget0Count")->GetText(), "24 / 500");

    // Posted, the draft is gone, also from the data folder.
    app->view.ClearAfterPost();
    TypePost("Now it goes");
    ClickOn("cvPost");
    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Posted");
    // Checked before and after closing: posting itself has to remove the file, and closing with an
    // empty composer must not write a new one.
    EXPECT_FALSE(std::filesystem::exists(draftFile));
    CloseProgram();
    EXPECT_FALSE(std::filesystem::exists(draftFile));
    StartAgain();
    EXPECT_EQ(app->view.textArea->GetText(), "");
    EXPECT_TRUE(app->view.mediaPaths.empty());
}

TEST_F(OutboxUi, AScheduledDraftIsNotKept)
{
    AddMastodon();
    Start();
    TypePost("For later");
    // An hour ahead keeps the entry from falling due in either run of the program, so the outbox
    // holds exactly this one.
    app->ScheduleDraft(app->view.CollectDraft(), app->view.SelectedAccountIds(), std::time(nullptr) + 3600);
    EXPECT_EQ(Outbox().size(), 1u);
    CloseProgram();
    EXPECT_FALSE(std::filesystem::exists(dir.File("data/draft.json")));
    StartAgain();
    EXPECT_EQ(app->view.textArea->GetText(), "");
}

TEST_F(OutboxUi, ClosingDuringASlowPublishStopsItAndTheEntryMayHaveBeenPosted)
{
    // Transfers that would wait for ever: only cancelling ends them.
    TavixNetConfig patient = tavix_test::QuickConfig();
    // 1,800,000 ms is longer than the 20 minutes the server holds its answer, so neither the
    // time-out nor the reply can end the transfer within the limits used below.
    patient.timeoutMs = 30 * 60 * 1000;
    TavixNet_SetConfig(patient);
    const Account account = AddMastodon();
    TavixSocial::OutboxEntry entry = DueEntry(account, "Slow one");
    // Queued through the store of the first app, which never shows a window here; the app made by
    // StartAgain finds the entry due and sends it.
    ASSERT_TRUE(app->store.EnqueuePost(entry).ok);
    mastodon.Delay("POST", "/api/v1/statuses", std::chrono::minutes(20));
    StartAgain(false);
    ASSERT_TRUE(
        TT::WaitUntil([&] { return mastodon.CallCount("POST", "/api/v1/statuses") == 1; }, std::chrono::seconds(60)));

    // The steps of CloseProgram are written out here because the outbox must be read after the
    // workers have stopped but before the app is gone.
    tavix_test_ui::RequestCloseAsWindowManager(*window);
    ASSERT_TRUE(TT::WaitUntil([&] { return !window->IsOpen(); }));
    const auto closed = std::chrono::steady_clock::now();
    // Far within the held reply: the transfer was aborted.
    EXPECT_TRUE(app->StopWorkers(std::chrono::minutes(2)));
    std::printf(
        "workers ended %lld ms after the window closed\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count()));
    auto outbox = Outbox();
    ASSERT_EQ(outbox.size(), 1u);
    // No answer came, so the entry may neither be removed as sent nor go back to waiting, which
    // would send it again at the next start.
    EXPECT_EQ(outbox[0].state, OutboxState::Sending);
    app.reset();
    window.reset();
    TT::ProcessEvents();
    // The delay and the long time-out have to go before the restart, or the later "Post again"
    // would hang on the same held answer.
    mastodon.ClearScript();
    TavixNet_SetConfig(tavix_test::QuickConfig());

    // The next start: not sent again, shown as may have been posted.
    StartAgain();
    // Still the one call from before the restart: the flush at start passes over an entry that is
    // in flight.
    EXPECT_EQ(mastodon.CallCount("POST", "/api/v1/statuses"), 1u);
    const std::string warning =
        "may have been posted: check Mastodon before posting again (sending was cut off before an answer came)";
    const auto chips = ScheduledChips();
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_NE(chips[0].find(" · " + warning), std::string::npos) << chips[0];
    ASSERT_FALSE(HistoryLines().empty());
    EXPECT_EQ(HistoryLines()[0], "✗  @alice@127.0.0.1 — " + warning);
    EXPECT_TRUE(SavePicture(*window, "social_may_have_posted.png"));

    // The user posts it again: the same key, so the server keeps one status.
    auto again = Find<T::TavixCanvasButton>("cvSchedAgain0");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetText(), "Post again");
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*again));
    // The store and the chips are separate views of the entry, so the wait ends only when it has
    // left both.
    ASSERT_TRUE(TT::WaitUntil([&] { return Outbox().empty() && ScheduledChips().empty(); }, std::chrono::seconds(30)));
    const auto calls = mastodon.Calls("POST", "/api/v1/statuses");
    ASSERT_EQ(calls.size(), 2u);
    // The key stays with the entry across the restart and the new attempt. That is how two calls
    // can leave a single status on the server.
    EXPECT_EQ(calls[1].Header("Idempotency-Key"), calls[0].Header("Idempotency-Key"));
    EXPECT_EQ(mastodon.Statuses().size(), 1u);
}

TEST_F(OutboxUi, DismissingAnEntryThatMayHaveBeenPostedRemovesIt)
{
    const Account account = AddMastodon();
    TavixSocial::OutboxEntry entry = DueEntry(account, "Maybe out");
    ASSERT_TRUE(app->store.EnqueuePost(entry).ok);
    bool claimed = false;
    // Claiming by hand without sending leaves the entry as a cut-off process would. The flag is
    // checked besides the result, since a call that worked need not have won the entry.
    ASSERT_TRUE(app->store.ClaimOutbox(entry, entry.scheduledAt, claimed).ok && claimed);
    Start();
    ASSERT_EQ(ScheduledChips().size(), 1u);
    auto chip = Find<T::TavixCanvasChip>("cvSched0");
    ASSERT_TRUE(chip);
    ASSERT_TRUE(TT::Click(*chip));
    TT::ProcessEvents();
    EXPECT_TRUE(Outbox().empty());
    EXPECT_FALSE(Find<T::TavixCanvasButton>("cvSchedAgain0"));
    // Dismissing only deletes the entry; neither the start nor the click may send a request.
    EXPECT_EQ(mastodon.CallCount("POST", "/api/v1/statuses"), 0u);
}

TEST_F(OutboxUi, ABackgroundSignInKeepsWhatTheUserUnchecked)
{
    AddBluesky();
    AddMastodon();
    Start();
    ClickOn("cvTarget0Check"); // Bluesky off
    TT::ProcessEvents();
    ASSERT_FALSE(Checked("cvTarget0Check"));

    TavixSocial::WizardInput input;
    input.network = 2;
    input.server = telegram.BaseUrl();
    input.identifier = "@tavixchannel";
    input.secret = telegram.BotToken();
    app->HandleWizardSubmit(input);
    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].title, "Account added");
    // The row count comes first because Checked also answers false for a row that is missing.
    ASSERT_EQ(app->view.targets.size(), 3u);
    EXPECT_FALSE(Checked("cvTarget0Check")) << "Bluesky stays unchecked";
    EXPECT_TRUE(Checked("cvTarget1Check"));
    EXPECT_TRUE(Checked("cvTarget2Check")) << "the new account comes checked";
    EXPECT_EQ(app->view.SelectedAccountIds(), (std::vector<std::string>{app->accounts[1].id, app->accounts[2].id}));
}

TEST_F(OutboxUi, ADraftChangedDuringTheRunSurvivesIt)
{
    AddMastodon();
    Start();
    TypePost("What goes out");
    // The run works on the draft as it is at this call; the server must later hold this text and
    // not the one typed after it.
    app->HandlePost();
    ASSERT_TRUE(app->posting);
    // The run reports back through the UI queue, so this lands during it.
    app->view.textArea->SetText("Typed while posting", true);
    const std::string photo = dir.Write("next.png", "png");
    app->view.AddMedia(photo);
    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Posted");
    ASSERT_EQ(mastodon.Statuses().size(), 1u);
    EXPECT_EQ(mastodon.Statuses()[0]["text"], "What goes out");
    // A run that ends as "Posted" normally empties the composer, but here the text and image are
    // newer than what was sent and must stay.
    EXPECT_EQ(app->view.textArea->GetText(), "Typed while posting");
    EXPECT_EQ(app->view.mediaPaths, (std::vector<std::string>{photo}));
}

TEST_F(OutboxUi, AFailedRollbackIsReportedAndItsEntriesStayInView)
{
    AddMastodon();
    AddTelegram();
    Start();
    // The first insert sees a count of 0 and passes, the second sees 1 and is refused. SQLite's
    // ABORT undoes only the failing statement, so the first entry remains and has to be deleted,
    // which the second trigger refuses.
    for (const char* sql :
         {"CREATE TRIGGER refuse_second BEFORE INSERT ON outbox WHEN (SELECT COUNT(*) FROM outbox) >= 1 "
          "BEGIN SELECT RAISE(ABORT, 'outbox is full'); END",
          "CREATE TRIGGER refuse_remove BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'removal refused'); END"}) {
        const TavixDbResult made = TavixDb_Exec("tavixsocial", sql);
        ASSERT_TRUE(made.ok) << made.message;
    }
    TypePost("Keep me");
    app->ScheduleDraft(app->view.CollectDraft(), app->view.SelectedAccountIds(), std::time(nullptr) + 3600);
    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Post later");
    EXPECT_EQ(boxes[0].message.rfind("The post could not be scheduled: ", 0), 0u) << boxes[0].message;
    EXPECT_NE(boxes[0].message.find("outbox is full"), std::string::npos);
    EXPECT_NE(boxes[0].message.find("\nOne entry could not be taken back and stays scheduled (@alice@127.0.0.1): "),
              std::string::npos)
        << boxes[0].message;
    EXPECT_NE(boxes[0].message.find("removal refused"), std::string::npos);
    EXPECT_TRUE(SaveMessageBoxPicture(0, "social_rollback_failed.png"));
    // The entry that could not be taken back is really still scheduled, so the store and the chips
    // must both show it, while the text stays for another try.
    ASSERT_EQ(Outbox().size(), 1u);
    const auto chips = ScheduledChips();
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0].rfind("@alice@127.0.0.1 · ", 0), 0u);
    EXPECT_EQ(app->view.textArea->GetText(), "Keep me");
}

// What a flush reports reaches the window in a message: a journal it cannot
// read (kept aside), a database another program holds locked while an entry
// is due.
TEST_F(OutboxUi, WhatAFlushReportsShowsInTheWindow)
{
    struct Case {
        const char* what;
        bool damagedJournal;
        bool lockedWhileDue;
        std::vector<std::string> shown;
        const char* picture;
    };
    const std::string journal = dir.File("data/social.db-outbox.journal");
    // Both cases use one data folder. The first runs on the app the fixture made; CloseProgram
    // then leaves none, so the second has to make its own.
    for (const Case& c : {Case{"a journal it cannot read",
                               true,
                               false,
                               {"the outbox journal could not be read (it is not a whole outbox journal",
                                "it was kept as " + journal + ".unreadable-"},
                               "social_flush_journal_kept_aside.png"},
                          Case{"a locked database",
                               false,
                               true,
                               {"outbox entry 1 could not be claimed: ", "locked"},
                               "social_flush_database_locked.png"}}) {
        SCOPED_TRACE(c.what);
        if (!app) {
            app = std::make_unique<TavixSocialApp>();
            ASSERT_TRUE(app->Initialize(dir.File("data")));
        }
        // The JSON breaks off inside an object. The temporary stream is closed at the end of the
        // statement, so the file is complete on disk before the program starts again.
        if (c.damagedJournal)
            std::ofstream(journal, std::ios::binary) << "{\"history\":[{\"account\":";
        TavixSocial::Store other;
        std::uint64_t tx = 0;
        if (c.lockedWhileDue) {
            // The account and the entry are written before the second connection begins its
            // transaction, because afterwards the app's own writes would meet the lock. No earlier
            // case queued anything, so this is the "outbox entry 1" of the message.
            TavixSocial::OutboxEntry due = DueEntry(AddMastodon(), "Due while locked");
            ASSERT_TRUE(app->store.EnqueuePost(due).ok);
            ASSERT_TRUE(other.Open("outbox-ui-locker", dir.File("data/social.db")).ok);
            tx = TavixDb_Begin(other.connectionName);
            ASSERT_NE(tx, 0u);
        }
        StartAgain(false);
        // The transaction stays open until the report has been shown; rolled back sooner, the
        // claim could succeed and the entry would be posted.
        const auto boxes = WaitForMessageBoxes();
        if (tx != 0)
            TavixDb_Rollback(tx);
        TavixDb_CloseConnection("outbox-ui-locker");
        // Not an ASSERT: after a wrong count the program must still be closed below, so that the
        // next case starts clean.
        EXPECT_EQ(boxes.size(), 1u);
        for (const TT::MessageBoxInfo& box : boxes) {
            EXPECT_EQ(box.title, "Scheduled posts: problems");
            EXPECT_EQ(box.kind, T::AlertKind::Warning);
            for (const std::string& part : c.shown)
                EXPECT_NE(box.message.find(part), std::string::npos) << box.message;
        }
        if (!boxes.empty()) {
            EXPECT_TRUE(SaveMessageBoxPicture(0, c.picture));
        }
        CloseProgram();
    }
}

} // namespace

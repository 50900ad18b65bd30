// The compose screen: its elements, the draft, the counters and warnings, and
// the media chips through the file dialog.
#include "SocialUiFixture.h"

#include <unistd.h>

#include <ctime>

namespace {

using namespace social_ui;

// One row of the layout table below. The position is measured from the compose view's own corner,
// not from the window, and an empty text is still compared, so it demands a label that shows
// nothing.
struct Expected {
    const char* id;
    int x, y, width, height;
    const char* text; // nullptr: no text to compare
};

// Pins the window's fixed layout with nothing in the store. A widget that is moved, resized or
// reworded on purpose needs its new numbers or text here too.
TEST_F(SocialUi, MainWindowHoldsTheTitleAndTheComposeViewAtTheirPlaces)
{
    Start();
    EXPECT_EQ(window->GetTitle(), "TavixSocial");
    EXPECT_EQ(window->GetWidth(), 990);
    EXPECT_EQ(window->GetHeight(), 700);
    auto title = Find<T::TavixCanvasLabel>("tsTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->GetText(), "TavixSocial");
    EXPECT_EQ(TT::WidgetRect(*title), (Rect{16, 8, 400, 28}));

    auto root = Find<T::TavixCanvasContainer>("composeView");
    ASSERT_TRUE(root);
    // The same object, not just an equal one: the view's own pointer and the element found by id
    // have to agree.
    EXPECT_EQ(root, app->view.root);
    // Down to 20 px above the window's bottom, room for wrapped scheduled chips.
    EXPECT_EQ(TT::WidgetRect(*root), (Rect{0, 40, 980, 640}));

    // The rows fit the root checked above. The history list starts at 510 and is 130 high, so it
    // ends at 640, the root's full height, and the targets end at 640 + 330 = 970 of 980 pixels
    // across.
    const Expected children[] = {
        {"cvPrompt", 12, 4, 300, 22, "What's happening?"},
        {"cvText", 12, 28, 600, 240, nullptr},
        {"cvWarnings", 12, 274, 600, 56, ""},
        {"cvAddMedia", 12, 336, 120, 28, "Add image…"},
        {"cvMediaRow", 140, 336, 640, 28, nullptr},
        {"cvTargetsLabel", 640, 4, 200, 22, "Post to"},
        {"cvTargets", 640, 28, 330, 240, nullptr},
        {"cvAddAccount", 640, 274, 150, 28, "Add account…"},
        {"cvPost", 12, 380, 140, 34, "Post"},
        {"cvPostLater", 160, 380, 140, 34, "Post later…"},
        {"cvScheduledLabel", 12, 424, 200, 22, "Scheduled"},
        {"cvScheduled", 12, 448, 950, 30, nullptr},
        {"cvHistoryLabel", 12, 486, 200, 22, "History"},
        {"cvHistory", 12, 510, 950, 130, nullptr},
    };
    // The notification of a removal, hidden until there is one.
    auto bar = Find<T::TavixCanvasContainer>("cvUndoBar");
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->IsVisible());
    // Taken once as the origin. Subtracting it from an element's bounds gives view coordinates,
    // even when the element sits inside a nested container.
    const auto rootBounds = root->GetBounds();
    for (const Expected& e : children) {
        // Names the row in each failure message; without it a wrong rectangle would not tell which
        // element it belongs to.
        SCOPED_TRACE(e.id);
        auto element = TT::FindElement(*window, e.id);
        // Ends the test at the first missing id, since the lines after it read through the
        // pointer.
        ASSERT_TRUE(element);
        // Where it is in the compose view, whichever band of it holds it.
        const auto b = element->GetBounds();
        EXPECT_EQ((Rect{static_cast<int>(b.x - rootBounds.x), static_cast<int>(b.y - rootBounds.y),
                        static_cast<int>(b.width), static_cast<int>(b.height)}),
                  (Rect{e.x, e.y, e.width, e.height}));
        // Containers, lists and the text area carry nullptr and are checked for position alone.
        if (!e.text)
            continue;
        // Tried as a label first, then as a button. A row with text whose element is neither
        // fails, so a changed widget type cannot skip the comparison.
        if (auto label = std::dynamic_pointer_cast<T::TavixCanvasLabel>(element))
            EXPECT_EQ(label->GetText(), e.text);
        else if (auto button = std::dynamic_pointer_cast<T::TavixCanvasButton>(element))
            EXPECT_EQ(button->GetText(), e.text);
        else
            ADD_FAILURE() << "no text element";
    }
    // An empty store: the notes of both lists, no history line.
    auto note = Find<T::TavixCanvasLabel>("cvNoAccounts");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->GetText(), "No accounts yet — use “Add account…” to connect one.");
    EXPECT_EQ(TT::WidgetRect(*note).width, 320);
    EXPECT_EQ(TT::WidgetRect(*note).height, 40);
    auto nothing = Find<T::TavixCanvasLabel>("cvNoScheduled");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->GetText(), "Nothing queued.");
    EXPECT_TRUE(HistoryLines().empty());
    EXPECT_TRUE(app->view.SelectedAccountIds().empty());
}

// Checks the refusals in turn: text is missing at first, then text is there but no account is
// checked. Each one has to end in a single message box, with nothing sent.
TEST_F(SocialUi, AnEmptyDraftOrNoAccountIsRefusedWithAMessage)
{
    AddMastodon();
    Start();
    ClickOn("cvPost");
    auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Nothing to post");
    EXPECT_EQ(boxes[0].message, "Write something first.");
    // Closed before the next click, so that the next wait finds only the box that click opens.
    CloseMessageBoxes();

    ClickOn("cvPostLater");
    boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Nothing to schedule");
    EXPECT_EQ(boxes[0].message, "Write something first.");
    CloseMessageBoxes();

    // Real input: a click into the text, then the keyboard.
    ClickOn("cvText");
    tavix_test_ui::TypeWithKeyboard("Hello");
    // Keyboard input goes through the event loop, so the text is waited for instead of read at
    // once.
    ASSERT_TRUE(TT::WaitUntil([&] { return app->view.textArea->GetText() == "Hello"; }));
    // Five code points of the 500 that Mastodon's row allows.
    EXPECT_EQ(Find<T::TavixCanvasBadge>("cvTarget0Count")->GetText(), "5 / 500");
    // The row starts out checked, so one click leaves no account selected while the text stays in
    // place.
    ClickOn("cvTarget0Check");
    TT::ProcessEvents();
    EXPECT_TRUE(app->view.SelectedAccountIds().empty());
    ClickOn("cvPost");
    boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Select at least one account.");
    CloseMessageBoxes();
    EXPECT_FALSE(app->posting);
    // Asks the fake server itself: a message box alone would not prove that no status was posted.
    EXPECT_EQ(mastodon.CallCount("POST", "/api/v1/statuses"), 0u);
}

// Follows a draft from typing to collecting and clearing. Leading spaces and the line break have
// to survive, as the view does not trim the text.
TEST_F(SocialUi, TheDraftComesBackAsTyped)
{
    Start();
    TypePost("  \nword");
    app->view.AddMedia(dir.File("a.png"));
    app->view.AddMedia(dir.File("b.jpg"));
    const TavixSocial::PostDraft draft = app->view.CollectDraft();
    EXPECT_EQ(draft.text, "  \nword");
    EXPECT_EQ(draft.visibility, "public");
    ASSERT_EQ(draft.media.size(), 2u);
    EXPECT_EQ(draft.media[0].path, dir.File("a.png"));
    EXPECT_EQ(draft.media[1].path, dir.File("b.jpg"));
    // The collected draft carries only paths; type and description are still blank at this point.
    EXPECT_TRUE(draft.media[0].mime.empty() && draft.media[0].alt.empty());

    // Busy blocks Post alone and changes its caption, while Post later can still be used. Clearing
    // it restores both the button and its caption.
    app->view.SetBusy(true);
    EXPECT_TRUE(app->view.postButton->IsDisabled());
    EXPECT_EQ(app->view.postButton->GetText(), "Posting…");
    EXPECT_FALSE(Find<T::TavixCanvasButton>("cvPostLater")->IsDisabled());
    app->view.SetBusy(false);
    EXPECT_FALSE(app->view.postButton->IsDisabled());
    EXPECT_EQ(app->view.postButton->GetText(), "Post");

    // Text, paths and chips go together. A path left behind without its chip would go out with the
    // next post unseen.
    app->view.ClearAfterPost();
    EXPECT_EQ(app->view.textArea->GetText(), "");
    EXPECT_TRUE(app->view.mediaPaths.empty());
    EXPECT_EQ(app->view.mediaRow->GetChildCount(), 0u);
}

// Walks one draft across the limits of two networks. The counts build on each other, so a change
// to one typed length shifts the expected numbers after it.
TEST_F(SocialUi, BadgesCountAgainstEachNetworksLimitAndWarnForCheckedRows)
{
    AddMastodon();
    AddTelegram();
    Start();
    // Rows follow the store's order: mastodon, then telegram.
    auto mastodonBadge = Find<T::TavixCanvasBadge>("cvTarget0Count");
    auto telegramBadge = Find<T::TavixCanvasBadge>("cvTarget1Count");
    ASSERT_TRUE(mastodonBadge && telegramBadge);
    ASSERT_TRUE(Find<T::TavixCanvasContainer>("cvTarget0Row"));
    auto check = Find<T::TavixCanvasCheckbox>("cvTarget0Check");
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->IsChecked());
    // With one account per handle the row shows the bare handle; a server port is added only when
    // two accounts share it, as the last test checks.
    EXPECT_EQ(check->GetLabel(), app->accounts[0].handle);
    EXPECT_EQ(TT::WidgetRect(*Find<T::TavixCanvasContainer>("cvTarget0Row")).width, 330);
    EXPECT_EQ(mastodonBadge->GetText(), "0 / 500");
    EXPECT_EQ(telegramBadge->GetText(), "0 / 4096");
    EXPECT_EQ(app->view.warningsLabel->GetText(), "");

    // Code points, not bytes: é as two bytes and an emoji of four count 1 each.
    TypePost("é😀");
    EXPECT_EQ(mastodonBadge->GetText(), "2 / 500");

    app->view.ClearAfterPost();
    TypePost(std::string(500, 'a'));
    EXPECT_EQ(mastodonBadge->GetText(), "500 / 500");
    // The limit itself is allowed: 500 of 500 is no error, 501 is.
    EXPECT_EQ(mastodonBadge->GetVariant(), T::BadgeVariant::Default);
    // TypePost adds to what is already there, so this makes 500 + 1 = 501. The draft was cleared
    // earlier to start the count from nothing.
    TypePost("b");
    EXPECT_EQ(mastodonBadge->GetText(), "501 / 500");
    EXPECT_EQ(mastodonBadge->GetVariant(), T::BadgeVariant::Error);
    EXPECT_EQ(app->view.warningsLabel->GetText(), "mastodon: text shortened to 500 characters");

    // Media switch Telegram to its caption limit; two warnings, one per line.
    app->view.AddMedia(dir.File("photo.png"));
    // 501 is within the caption limit of 1024, so Telegram does not warn yet. Mastodon's limit
    // stays at 500 with or without media.
    EXPECT_EQ(telegramBadge->GetText(), "501 / 1024");
    EXPECT_EQ(mastodonBadge->GetText(), "501 / 500");
    TypePost(std::string(600, 'c'));
    // 501 + 600 = 1101 characters, over the caption limit of 1024 but well under the 4096 for
    // plain text.
    EXPECT_EQ(telegramBadge->GetVariant(), T::BadgeVariant::Error);
    EXPECT_EQ(app->view.warningsLabel->GetText(),
              "mastodon: text shortened to 500 characters\ntelegram: text shortened to 1024 characters");

    // Unchecking a row keeps its badge counting but drops its warnings and id.
    ClickOn("cvTarget0Check");
    TT::ProcessEvents();
    EXPECT_FALSE(check->IsChecked());
    EXPECT_EQ(mastodonBadge->GetText(), "1101 / 500");
    EXPECT_EQ(app->view.warningsLabel->GetText(), "telegram: text shortened to 1024 characters");
    EXPECT_EQ(app->view.SelectedAccountIds(), (std::vector<std::string>{app->accounts[1].id}));
    ASSERT_TRUE(TT::Click(*check)); // a second mouse click this soon would be a double click
    TT::ProcessEvents();
    EXPECT_EQ(app->view.SelectedAccountIds(), (std::vector<std::string>{app->accounts[0].id, app->accounts[1].id}));

    // Closing the last chip goes back to the text limit.
    auto chip = Find<T::TavixCanvasChip>("cvMedia0");
    ASSERT_TRUE(chip);
    ASSERT_TRUE(TT::Click(*chip));
    TT::ProcessEvents();
    // Same 1101 characters, now measured against 4096, so the error colour goes although the text
    // did not change.
    EXPECT_EQ(telegramBadge->GetText(), "1101 / 4096");
    EXPECT_EQ(telegramBadge->GetVariant(), T::BadgeVariant::Default);
}

// The file's content decides, not its name: a text file called .mp4 is flagged for X, and a film
// called .txt is not.
TEST_F(SocialUi, AFileACheckedNetworkDoesNotTakeIsFlaggedByWhatItHolds)
{
    AddTelegram();
    Account x;
    x.network = TavixSocial::SocialNetwork::X;
    x.id = "x-owl42";
    x.handle = "@owl42";
    x.displayName = "owl42";
    ASSERT_TRUE(app->store.UpsertAccount(x).ok);
    // The account went straight into the store, so the app's own list is read again before the
    // window starts.
    app->store.ListAccounts(app->accounts);
    Start();
    ASSERT_EQ(app->view.targets.size(), 2u);
    // The row is looked up instead of assumed, because the store decides the order of the
    // accounts.
    const std::size_t xRow = app->view.targets[0].account.network == TavixSocial::SocialNetwork::X ? 0 : 1;

    // Text named as a film: X refuses it, Telegram sends it as a document.
    TypePost("notes");
    app->view.AddMedia(dir.Write("notes.mp4", "plain words, not a film\n"));
    // Only the start of the warning. The rest describes what the file was found to be, and the
    // test does not depend on that wording.
    const std::string flagged =
        "x: X takes JPEG, PNG, GIF and WebP pictures and MP4, MOV and WebM videos; notes.mp4 is ";
    // The file's type is not known at once, so the warning is waited for. Finding the prefix at
    // position 0 means the label starts with it, which also rules out another warning ahead of it.
    ASSERT_TRUE(TT::WaitUntil([&] { return app->view.warningsLabel->GetText().rfind(flagged, 0) == 0; }))
        << app->view.warningsLabel->GetText();
    EXPECT_EQ(app->view.warningsLabel->GetText().find("telegram"), std::string::npos);

    // Not checked, not flagged; the file gone, the line gone.
    ClickOn("cvTarget" + std::to_string(xRow) + "Check");
    TT::ProcessEvents();
    EXPECT_EQ(app->view.warningsLabel->GetText(), "");
    ASSERT_TRUE(TT::Click(*Find<T::TavixCanvasCheckbox>("cvTarget" + std::to_string(xRow) + "Check")));
    TT::ProcessEvents();
    // No wait here: the type is already known from the first look, so checking the row again
    // brings the warning back at once.
    EXPECT_EQ(app->view.warningsLabel->GetText().rfind(flagged, 0), 0u);
    auto chip = Find<T::TavixCanvasChip>("cvMedia0");
    ASSERT_TRUE(chip);
    ASSERT_TRUE(TT::Click(*chip));
    TT::ProcessEvents();
    EXPECT_EQ(app->view.warningsLabel->GetText(), "");

    // A film X takes, whatever its name, is not flagged.
    const std::string film = std::string("\0\0\0\x20"
                                         "ftypisom\0\0\x02\0isomiso2avc1mp41",
                                         32) +
        std::string("\0\0\0\x08"
                    "free",
                    8) +
        std::string("\0\0\x02\x08"
                    "mdat",
                    8) +
        std::string(512, '\x33');
    // An MP4 under a .txt name: a 32-byte ftyp box, an empty free box and an mdat box of 8 + 512 =
    // 520 bytes. The literals are given explicit lengths because they contain zero bytes, which
    // would otherwise end the strings early.
    app->view.AddMedia(dir.Write("clip.txt", film));
    // The label is also empty while the type is still unknown. Without this wait the next check
    // would pass before the film had been looked at.
    ASSERT_TRUE(TT::WaitUntil([&] { return app->view.mediaTypes.count(dir.File("clip.txt")) == 1; }));
    EXPECT_EQ(app->view.warningsLabel->GetText(), "");
}

// What the Bot API refuses is told while the post is written, not at its
// time: an album mixing a document with a picture, a photo over 10 MiB.
TEST_F(SocialUi, WhatTelegramRefusesIsFlaggedBeforeThePostsTime)
{
    AddTelegram();
    Start();
    ASSERT_EQ(app->view.targets.size(), 1u);
    TypePost("album");
    // The eight-byte PNG signature, enough for the file to count as a picture without any image
    // data behind it.
    const std::string png = "\x89PNG\r\n\x1a\n";
    app->view.AddMedia(dir.Write("notes.txt", "plain words\n"));
    app->view.AddMedia(dir.Write("pic.png", png + std::string(64, 'p')));
    // Compared as a prefix, like the warning for X above.
    const std::string mixed = "telegram: Telegram puts files other than pictures and videos only in an album";
    ASSERT_TRUE(TT::WaitUntil([&] { return app->view.warningsLabel->GetText().rfind(mixed, 0) == 0; }))
        << app->view.warningsLabel->GetText();

    // The document gone, the line gone; a photo too large for the Bot API.
    ASSERT_TRUE(TT::Click(*Find<T::TavixCanvasChip>("cvMedia0")));
    TT::ProcessEvents();
    EXPECT_EQ(app->view.warningsLabel->GetText(), "");
    // Chips are renumbered after a removal, so cvMedia0 was notes.txt a moment ago and is pic.png
    // now. Closing it leaves the draft without media.
    ASSERT_TRUE(TT::Click(*Find<T::TavixCanvasChip>("cvMedia0")));
    const std::string large = dir.Write("large.png", png);
    // Extends the file to 10 × 1024 × 1024 + 1 = 10485761 bytes, one over the limit, without
    // writing them out. The signature stays at the front, so it still counts as a photo.
    ASSERT_EQ(::truncate(large.c_str(), 10 * 1024 * 1024 + 1), 0);
    app->view.AddMedia(large);
    const std::string tooLarge = "telegram: Telegram takes a photo of at most 10 MB; large.png has 10485761 bytes";
    ASSERT_TRUE(TT::WaitUntil([&] { return app->view.warningsLabel->GetText() == tooLarge; }))
        << app->view.warningsLabel->GetText();
}

// Adds files through the real dialog, one of them twice, then closes chips from the end and from
// the middle. Paths and chips must stay in step throughout.
TEST_F(SocialUi, MediaChipsComeFromTheFileDialogAndCloseByPath)
{
    Start();
    const std::string first = dir.Write("first.png", "png");
    const std::string second = dir.Write("second.jpg", "jpg");
    const std::string third = dir.Write("third.webp", "webp");

    // Clicks the button and answers the dialog with a path. An ASSERT in here leaves only the
    // lambda, not the test, so the callers check the resulting list themselves.
    auto choose = [&](const std::string& path) {
        const std::size_t before = app->view.mediaPaths.size();
        ClickOn("cvAddMedia");
        // Retried until the dialog is there to be answered, as it need not be open right after the
        // click.
        ASSERT_TRUE(TT::WaitUntil([&] { return TT::AnswerFileDialog(path); }));
        TT::ProcessEvents();
        // A cancelled dialog adds nothing, so there is no new entry to wait for.
        if (!path.empty()) {
            ASSERT_TRUE(TT::WaitUntil([&] { return app->view.mediaPaths.size() == before + 1; }));
        }
    };
    choose(""); // cancelled: nothing changes
    EXPECT_TRUE(app->view.mediaPaths.empty());
    for (const std::string& path : {first, second, third, first})
        choose(path);
    ASSERT_EQ(app->view.mediaPaths, (std::vector<std::string>{first, second, third, first}));
    ASSERT_EQ(app->view.mediaRow->GetChildCount(), 4u);
    // Lists the chips as id=text in row order, so one comparison covers numbering, names and
    // order. The cast is unchecked: the row must hold nothing but chips.
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& child : app->view.mediaRow->GetChildElements()) {
            auto chip = std::static_pointer_cast<T::TavixCanvasChip>(child);
            EXPECT_TRUE(chip->IsClosable());
            out.push_back(chip->GetId() + "=" + chip->GetText());
        }
        return out;
    };
    EXPECT_EQ(names(),
              (std::vector<std::string>{"cvMedia0=first.png", "cvMedia1=second.jpg", "cvMedia2=third.webp",
                                        "cvMedia3=first.png"}));

    // Closing the last chip removes that one, not the first of its name.
    auto last = Find<T::TavixCanvasChip>("cvMedia3");
    ASSERT_TRUE(last);
    ASSERT_TRUE(TT::Click(*last));
    TT::ProcessEvents();
    // Had the first matching path been removed instead, second, third, first would be left.
    EXPECT_EQ(app->view.mediaPaths, (std::vector<std::string>{first, second, third}));
    EXPECT_EQ(names(), (std::vector<std::string>{"cvMedia0=first.png", "cvMedia1=second.jpg", "cvMedia2=third.webp"}));

    // The middle one.
    auto middle = Find<T::TavixCanvasChip>("cvMedia1");
    ASSERT_TRUE(middle);
    ASSERT_TRUE(TT::Click(*middle));
    TT::ProcessEvents();
    EXPECT_EQ(app->view.mediaPaths, (std::vector<std::string>{first, third}));
    // third.webp moved up from cvMedia2 to cvMedia1: ids follow the current position, so a chip
    // has to be looked up again after each removal.
    EXPECT_EQ(names(), (std::vector<std::string>{"cvMedia0=first.png", "cvMedia1=third.webp"}));
}

// Goes past ten so that an index of two digits is covered, and shows that the view sets no limit
// of ten files.
TEST_F(SocialUi, ElevenFilesGiveElevenChips)
{
    Start();
    for (int i = 0; i < 11; ++i)
        app->view.AddMedia(dir.File("img" + std::to_string(i) + ".png"));
    // An empty path is ignored, so the count stays at eleven.
    app->view.AddMedia("");
    EXPECT_EQ(app->view.mediaPaths.size(), 11u);
    ASSERT_TRUE(Find<T::TavixCanvasChip>("cvMedia10"));
    EXPECT_EQ(Find<T::TavixCanvasChip>("cvMedia10")->GetText(), "img10.png");
    // The name is what follows the last slash: nothing when the path ends in one, the whole string
    // when there is none.
    EXPECT_EQ(TavixSocial::MediaFileName("/a/b/"), "");
    EXPECT_EQ(TavixSocial::MediaFileName("plain.png"), "plain.png");
}

TEST_F(SocialUi, PictureOfTheEmptyWindow)
{
    Start();
    EXPECT_TRUE(SavePicture(*window, "social_empty_window.png"));
}

// Fills every part of the window for the saved picture: three accounts, a sent and a failed post,
// a queued one, and a draft too long for Bluesky alone. The store is filled before Start so that
// the window opens with it.
TEST_F(SocialUi, PictureOfADraftOverBlueskysLimitWithMediaChips)
{
    const Account blue = AddBluesky();
    const Account masto = AddMastodon();
    AddTelegram();
    TavixSocial::HistoryEntry posted;
    posted.accountId = masto.id;
    posted.text = "Yesterday's post made it";
    posted.succeeded = true;
    posted.url = "https://example.test/@alice/1";
    ASSERT_TRUE(app->store.AddHistory(posted).ok);
    TavixSocial::HistoryEntry failed;
    failed.accountId = blue.id;
    failed.text = "lost";
    failed.error = "rate limited";
    ASSERT_TRUE(app->store.AddHistory(failed).ok);
    TavixSocial::OutboxEntry queued;
    queued.accountId = masto.id;
    queued.network = masto.network;
    queued.draft.text = "later";
    // 400 days ahead, so the entry cannot come due while the test runs and is still listed as
    // queued.
    queued.scheduledAt = static_cast<std::int64_t>(std::time(nullptr)) + 86400 * 400;
    ASSERT_TRUE(app->store.EnqueuePost(queued).ok);
    Start();

    std::string text = "A long thought that does not fit everywhere. ";
    // Starts at 45 characters and adds 48 at a time: five rounds give 285, the sixth 333. That is
    // over Bluesky's 300 but under Mastodon's 500 and Telegram's caption limit of 1024.
    while (text.size() < 320)
        text += "More words to go past three hundred characters. ";
    TypePost(text);
    app->view.AddMedia(dir.File("beach.png"));
    app->view.AddMedia(dir.File("sunset.jpg"));
    auto blueBadge = Find<T::TavixCanvasBadge>("cvTarget0Count");
    ASSERT_TRUE(blueBadge);
    EXPECT_EQ(blueBadge->GetVariant(), T::BadgeVariant::Error);
    // The byte size equals the character count only because the text is plain ASCII.
    EXPECT_EQ(blueBadge->GetText(), std::to_string(text.size()) + " / 300");
    EXPECT_EQ(Find<T::TavixCanvasBadge>("cvTarget1Count")->GetVariant(), T::BadgeVariant::Default);
    EXPECT_EQ(app->view.warningsLabel->GetText(), "bluesky: text shortened to 300 characters");
    EXPECT_EQ(ScheduledChips().size(), 1u);
    EXPECT_EQ(HistoryLines().size(), 2u);
    EXPECT_TRUE(SavePicture(*window, "social_draft_over_limit.png"));
}

} // namespace

namespace {

// Two accounts with the same handle must be told apart by their server, both in the target rows
// and in the history, while a handle without a double keeps its short form.
TEST_F(SocialUi, OneHandleOnTwoServersShowsWhatTellsThemApart)
{
    // A second fake server with a port of its own. The port is the part that differs between the
    // two labels.
    tavix_fake::FakeMastodon second;
    const Account first = AddMastodon();
    TavixSocial::AuthInput input;
    input.server = second.BaseUrl();
    input.secret = second.IssueToken();
    const Account other = AddAccount(TavixSocial::SocialNetwork::Mastodon, input);
    // Guards the setup: with different handles, or one shared id, the label checks below would
    // prove nothing.
    ASSERT_EQ(first.handle, other.handle);
    ASSERT_NE(first.id, other.id);
    AddTelegram();
    Start();
    ASSERT_EQ(app->view.targets.size(), 3u);
    std::vector<std::string> labels;
    for (const auto& row : app->view.targets)
        labels.push_back(row.checkbox->GetLabel());
    const auto port = [](const tavix_fake::FakeApi& fake) { return std::to_string(fake.Port()); };
    // Searched for anywhere in the list, so the test does not depend on the order of the rows.
    EXPECT_NE(std::find(labels.begin(), labels.end(), first.handle + ":" + port(mastodon)), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), other.handle + ":" + port(second)), labels.end());
    // A handle no other account has stays as it is.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "@tavixchannel"), labels.end());

    // The history tells them apart too.
    TavixSocial::HistoryEntry entry;
    entry.accountId = other.id;
    entry.text = "On the second server";
    entry.succeeded = true;
    ASSERT_TRUE(app->store.AddHistory(entry).ok);
    // The entry was added after Start, so the list has to be told to read the store again.
    app->RefreshHistory();
    // Stops before the first line is read from an empty list.
    ASSERT_FALSE(HistoryLines().empty());
    EXPECT_EQ(HistoryLines()[0], "✓  " + other.handle + ":" + port(second) + " — “On the second server”");
    EXPECT_TRUE(SavePicture(*window, "social_same_handle_two_servers.png"));
}

} // namespace

// The chips by keyboard, as a screen reader follows the focus: after a chip
// goes, the keyboard is on the next chip, else the one before, else Undo; a
// removed scheduled post comes back whole with Undo (its button, or Ctrl+Z),
// and Undo takes back the last removal, a post's or a picture's; pictures
// wrap with their names; four scheduled posts wrap onto further lines with
// their times and texts whole; OK in a post's result box gives the keyboard
// back to the text.
// Screenshots: <build>/screenshots/social_chips_*.png.
#include "SocialTestData.h"
#include "SocialUiFixture.h"

#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/Programs.h"

#include <gtk/gtk.h>

#include <ctime>
#include <set>

namespace {

using namespace social_ui;

class Chips : public SocialUi {
protected:
    // What a screen reader finds focused in the main window.
    std::string Focused() const
    {
        AtkObject* focused = tavix_test_ui::RefFocusedAccessible(gtk_widget_get_accessible(window->GetGtkWindow()));
        std::string text = tavix_test_ui::DescribeAccessible(focused);
        if (focused)
            g_object_unref(focused);
        return text;
    }

    // Waits until the reader's focus is `expected`; false (with what it was) when it does not come.
    ::testing::AssertionResult FocusBecomes(const std::string& expected) const
    {
        if (TT::WaitUntil([&] { return Focused() == expected; }, std::chrono::seconds(10)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "focused: " << Focused() << ", not " << expected;
    }

    // The main window has the keyboard as the window manager gives it.
    void GiveKeyboard()
    {
        ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow("TavixSocial")));
        ASSERT_TRUE(TT::WaitUntil([&] { return gtk_window_is_active(GTK_WINDOW(window->GetGtkWindow())); }));
    }

    std::vector<TavixSocial::OutboxEntry> Outbox()
    {
        std::vector<TavixSocial::OutboxEntry> entries;
        app->store.ListOutbox(entries);
        return entries;
    }

    // `count` posts scheduled for tomorrow, one minute apart, on the accounts
    // in turn; the second has a picture and a retry behind it.
    void Schedule(const std::vector<Account>& accounts, int count)
    {
        const std::int64_t tomorrow = static_cast<std::int64_t>(std::time(nullptr)) / 60 * 60 + 86400;
        for (int i = 0; i < count; ++i) {
            TavixSocial::OutboxEntry entry;
            entry.accountId = accounts[static_cast<std::size_t>(i) % accounts.size()].id;
            entry.network = accounts[static_cast<std::size_t>(i) % accounts.size()].network;
            entry.draft.text = "Scheduled post number " + std::to_string(i + 1);
            entry.draft.visibility = "public";
            entry.scheduledAt = tomorrow + 60 * i;
            if (i == 1) {
                TavixSocial::MediaAttachment media;
                media.path = dir.Write("second.png", "png");
                entry.draft.media.push_back(media);
            }
            ASSERT_TRUE(app->store.EnqueuePost(entry).ok);
            if (i == 1) {
                ASSERT_TRUE(app->store.RescheduleOutbox(entry.id, entry.scheduledAt, 2, "busy").ok);
            }
        }
        app->RefreshScheduled();
    }

    std::string RemoveName(const std::string& chipId)
    {
        auto chip = Find<T::TavixCanvasChip>(chipId);
        return chip ? "push button 'Remove " + chip->GetText() + "'" : "no chip " + chipId;
    }
};

bool SameEntry(const TavixSocial::OutboxEntry& a, const TavixSocial::OutboxEntry& b)
{
    if (a.draft.media.size() != b.draft.media.size())
        return false;
    for (std::size_t i = 0; i < a.draft.media.size(); ++i) {
        if (a.draft.media[i].path != b.draft.media[i].path)
            return false;
    }
    return a.accountId == b.accountId && a.network == b.network && a.draft.text == b.draft.text &&
        a.draft.visibility == b.draft.visibility && a.draft.publishKey == b.draft.publishKey &&
        a.scheduledAt == b.scheduledAt && a.attempts == b.attempts && a.lastError == b.lastError &&
        a.state == b.state && a.outcomeUnknown == b.outcomeUnknown;
}

TEST_F(Chips, ARemovedScheduledPostComesBackWholeByKeyboard)
{
    const Account masto = AddMastodon();
    const Account tele = AddTelegram();
    Start();
    Schedule({masto, tele}, 3);
    GiveKeyboard();
    const auto before = Outbox();
    ASSERT_EQ(before.size(), 3u);
    for (const bool darkVariant : {false, true}) {
        SCOPED_TRACE(darkVariant ? "dark" : "light");
        std::unique_ptr<tavix_test_ui::DarkTheme> dark;
        if (darkVariant)
            dark = std::make_unique<tavix_test_ui::DarkTheme>();
        // Space on the middle chip's "×": the post leaves the store, the
        // keyboard goes on to the next chip, the notification offers it back.
        auto middle = Find<T::TavixCanvasChip>("cvSched1");
        ASSERT_TRUE(middle);
        middle->Focus();
        ASSERT_TRUE(FocusBecomes(RemoveName("cvSched1")));
        const std::string next = RemoveName("cvSched2");
        const std::string gone = middle->GetText();
        tavix_test_ui::PressKeyNamed("space");
        ASSERT_TRUE(TT::WaitUntil([&] { return Outbox().size() == 2; }));
        EXPECT_TRUE(FocusBecomes(next));
        auto bar = Find<T::TavixCanvasContainer>("cvUndoBar");
        ASSERT_TRUE(bar);
        ASSERT_TRUE(TT::WaitUntil([&] { return bar->IsVisible() && TT::WidgetRect(*bar).width > 0; }));
        // It says what went: the chip's text without its retries.
        EXPECT_EQ(Find<T::TavixCanvasLabel>("cvUndoText")->GetText(),
                  "Removed: " + gone.substr(0, gone.find(" · retry")));
        EXPECT_TRUE(SavePicture(*window, darkVariant ? "social_chips_undo_dark.png" : "social_chips_undo.png"));
        const auto low = tavix_test_ui::LowContrastTexts(
            window->GetGtkWindow(), Screenshot(darkVariant ? "social_chips_undo_dark.png" : "social_chips_undo.png"));
        EXPECT_TRUE(low.empty()) << tavix_test_ui::JoinLines(low);

        if (!darkVariant) {
            // Ctrl+Z brings it back, the keyboard on its chip.
            tavix_test_ui::PressKeyCombo("Control_L+z");
        } else {
            // Back to the Undo button with Shift+Tab, and Space.
            for (int i = 0; i < 30 && Focused() != "push button 'Undo'"; ++i) {
                tavix_test_ui::PressKeyCombo("Shift_L+Tab");
                TT::WaitUntil([&] { return Focused() != next; }, std::chrono::milliseconds(500));
            }
            ASSERT_EQ(Focused(), "push button 'Undo'");
            tavix_test_ui::PressKeyNamed("space");
        }
        ASSERT_TRUE(TT::WaitUntil([&] { return Outbox().size() == 3; }));
        const auto after = Outbox();
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_TRUE(SameEntry(after[i], before[i])) << i;
        EXPECT_TRUE(FocusBecomes(RemoveName("cvSched1")));
        EXPECT_TRUE(TT::WaitUntil([&] { return !bar->IsVisible(); }));
    }
}

// A post taken away while a flush is sending it, and brought back with
// Ctrl+Z: whether it went out is unknown, so it comes back as may have been
// posted, whole and at once, never queued to be sent again.
TEST_F(Chips, APostTakenAwayWhileItIsSentComesBackAsMayHaveBeenPosted)
{
    const Account tele = AddTelegram();
    Start();
    Schedule({tele}, 2);
    GiveKeyboard();
    std::vector<TavixSocial::OutboxEntry> before = Outbox();
    ASSERT_EQ(before.size(), 2u);
    // A flush has it (as it marks what it sends).
    bool claimed = false;
    ASSERT_TRUE(app->store.ClaimOutbox(before[0], before[0].scheduledAt, claimed).ok);
    ASSERT_TRUE(claimed);
    app->RefreshScheduled();
    TT::ProcessEvents();

    auto chip = Find<T::TavixCanvasChip>("cvSched0");
    ASSERT_TRUE(chip);
    chip->Focus();
    ASSERT_TRUE(FocusBecomes(RemoveName("cvSched0")));
    tavix_test_ui::PressKeyNamed("space");
    ASSERT_TRUE(TT::WaitUntil([&] { return Outbox().size() == 1; }));
    // The keyboard is on the next chip: Ctrl+Z is the program's Undo.
    ASSERT_TRUE(FocusBecomes(RemoveName("cvSched0")));
    tavix_test_ui::PressKeyCombo("Control_L+z");
    ASSERT_TRUE(TT::WaitUntil([&] { return Outbox().size() == 2; }));
    const TavixSocial::OutboxEntry back = Outbox()[0];
    EXPECT_EQ(back.state, TavixSocial::OutboxState::MayHavePosted);
    EXPECT_EQ(back.id, before[0].id);
    EXPECT_EQ(back.draft.publishKey, before[0].draft.publishKey);
    EXPECT_TRUE(TavixSocial::IsMayHavePostedText(back.lastError)) << back.lastError;
}

// Undo takes back the user's last removal, whichever it was: a picture
// removed after a scheduled post comes back first, and the post stays out
// until its own turn; both orders, by Ctrl+Z and by the bar's button.
TEST_F(Chips, UndoTakesBackTheLastRemovalWhateverItWas)
{
    const Account masto = AddMastodon();
    Start();
    GiveKeyboard();
    Schedule({masto}, 2);
    std::vector<std::string> pictures;
    for (const char* name : {"first.png", "second.png", "third.png"}) {
        pictures.push_back(dir.Write(name, "png"));
        app->view.AddMedia(pictures.back());
    }
    TT::ProcessEvents();
    const auto before = Outbox();
    ASSERT_EQ(before.size(), 2u);
    auto bar = Find<T::TavixCanvasContainer>("cvUndoBar");
    ASSERT_TRUE(bar);
    const auto removeByKeys = [&](const std::string& chipId) {
        auto chip = Find<T::TavixCanvasChip>(chipId);
        ASSERT_TRUE(chip) << chipId;
        chip->Focus();
        ASSERT_TRUE(FocusBecomes(RemoveName(chipId)));
        tavix_test_ui::PressKeyNamed("space");
    };
    const auto undoBy = [&](bool key) {
        if (key) {
            tavix_test_ui::PressKeyCombo("Control_L+z");
            return;
        }
        Find<T::TavixCanvasButton>("cvUndo")->Focus();
        ASSERT_TRUE(FocusBecomes("push button 'Undo'"));
        tavix_test_ui::PressKeyNamed("space");
    };
    const auto barText = [&] { return Find<T::TavixCanvasLabel>("cvUndoText")->GetText(); };
    for (const bool pictureLast : {true, false}) {
        SCOPED_TRACE(pictureLast ? "the picture removed last" : "the post removed last");
        const auto removePicture = [&] {
            removeByKeys("cvMedia1");
            ASSERT_TRUE(TT::WaitUntil([&] { return app->view.mediaPaths.size() == 2; }));
            EXPECT_EQ(barText(), "Removed picture: second.png");
        };
        const auto removePost = [&] {
            removeByKeys("cvSched0");
            ASSERT_TRUE(TT::WaitUntil([&] { return Outbox().size() == 1; }));
            EXPECT_EQ(barText().rfind("Removed: ", 0), 0u) << barText();
        };
        const auto pictureBack = [&] {
            ASSERT_TRUE(TT::WaitUntil([&] { return app->view.mediaPaths == pictures; }));
            EXPECT_TRUE(FocusBecomes(RemoveName("cvMedia1")));
        };
        const auto postBack = [&] {
            ASSERT_TRUE(TT::WaitUntil([&] { return Outbox().size() == 2; }));
            EXPECT_TRUE(SameEntry(Outbox()[0], before[0]));
            EXPECT_TRUE(FocusBecomes(RemoveName("cvSched0")));
        };
        if (pictureLast) {
            removePost();
            removePicture();
            undoBy(true);
            pictureBack();
            // The post is still out, and the bar offers it now.
            EXPECT_EQ(Outbox().size(), 1u);
            EXPECT_EQ(barText().rfind("Removed: ", 0), 0u) << barText();
            undoBy(false);
            postBack();
        } else {
            removePicture();
            removePost();
            undoBy(false);
            postBack();
            EXPECT_EQ(app->view.mediaPaths.size(), 2u);
            EXPECT_EQ(barText(), "Removed picture: second.png");
            undoBy(true);
            pictureBack();
            EXPECT_EQ(Outbox().size(), 2u);
        }
        EXPECT_TRUE(TT::WaitUntil([&] { return !bar->IsVisible(); }));
        EXPECT_FALSE(app->CanUndoRemoval());
    }
}

// A short name, three long names alike but for their ends, and one longer
// than the row: the chips wrap, each shows its whole name, and the one that
// cannot shows its end; the Post buttons and the lists move down below them.
TEST_F(Chips, PictureChipsWrapAndEachShowsItsName)
{
    AddMastodon();
    Start();
    const auto postBefore = Find<T::TavixCanvasButton>("cvPost")->GetBounds();
    std::vector<std::string> names = {"a.png"};
    for (int i = 1; i <= 3; ++i)
        names.push_back("holiday-photo-from-the-trip-to-the-sea-" + std::to_string(i) + ".jpg");
    names.push_back(std::string(120, 'x') + "-the-end.png");
    for (const std::string& name : names)
        app->view.AddMedia(dir.Write(name, "png"));
    for (const bool darkVariant : {false, true}) {
        SCOPED_TRACE(darkVariant ? "dark" : "light");
        std::unique_ptr<tavix_test_ui::DarkTheme> dark;
        if (darkVariant)
            dark = std::make_unique<tavix_test_ui::DarkTheme>();
        ASSERT_TRUE(TT::WaitForLayout(*window));
        const Rect row = TT::WidgetRect(*app->view.mediaRow);
        std::set<int> lines;
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto chip = Find<T::TavixCanvasChip>("cvMedia" + std::to_string(i));
            ASSERT_TRUE(chip);
            GtkWidget* label = nullptr;
            GList* parts = gtk_container_get_children(GTK_CONTAINER(chip->GetWidget()));
            for (GList* p = parts; p; p = p->next) {
                if (GTK_IS_LABEL(p->data))
                    label = GTK_WIDGET(p->data);
            }
            g_list_free(parts);
            ASSERT_TRUE(label);
            const Rect r = TT::WidgetRect(*chip);
            EXPECT_LE(r.x + r.width, row.width) << names[i];
            EXPECT_LE(r.y + r.height, row.height) << names[i];
            lines.insert(r.y);
            PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
            if (i + 1 < names.size()) {
                EXPECT_FALSE(pango_layout_is_ellipsized(layout)) << names[i];
                continue;
            }
            // Cut in its middle: the end of the name shows.
            EXPECT_TRUE(pango_layout_is_ellipsized(layout));
            EXPECT_EQ(pango_layout_get_ellipsize(layout), PANGO_ELLIPSIZE_MIDDLE);
            EXPECT_GT(r.width, row.width / 2);
        }
        EXPECT_GE(lines.size(), 3u);
        // What follows the pictures starts below them (window coordinates).
        const auto bottom = [](const T::TavixCanvasUIElement& e) { return e.GetBounds().y + e.GetBounds().height; };
        const auto post = Find<T::TavixCanvasButton>("cvPost");
        EXPECT_GE(post->GetBounds().y, bottom(*app->view.mediaRow));
        EXPECT_GT(post->GetBounds().y, postBefore.y);
        EXPECT_GE(Find<T::TavixCanvasLabel>("cvScheduledLabel")->GetBounds().y, bottom(*post));
        EXPECT_TRUE(SavePicture(*window, darkVariant ? "social_chips_pictures_dark.png" : "social_chips_pictures.png"));
    }
}

// Which chip the keyboard is on after one goes: the next, else the one
// before, else the notice's Undo (Ctrl+Z in the post text is the text's own);
// for the pictures and the scheduled posts.
TEST_F(Chips, AfterAChipGoesTheKeyboardIsWhereTheUserGoesOn)
{
    const Account masto = AddMastodon();
    Start();
    GiveKeyboard();
    struct Case {
        bool scheduled;
        int count;
        int removed;
        int focusedAfter; // -1: the notice's Undo
    };
    const Case cases[] = {
        {false, 3, 1, 1}, {false, 2, 1, 0}, {false, 1, 0, -1}, {true, 3, 0, 0}, {true, 2, 1, 0}, {true, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheduled ? "scheduled" : "media") + " " + std::to_string(c.count) + " remove " +
                     std::to_string(c.removed));
        app->view.ClearAfterPost();
        for (const auto& entry : Outbox())
            app->store.RemoveOutbox(entry.id);
        app->RefreshScheduled();
        const std::string prefix = c.scheduled ? "cvSched" : "cvMedia";
        if (c.scheduled) {
            Schedule({masto}, c.count);
        } else {
            for (int i = 0; i < c.count; ++i)
                app->view.AddMedia(dir.Write("picture" + std::to_string(i) + ".png", "png"));
        }
        TT::ProcessEvents();
        auto chip = Find<T::TavixCanvasChip>(prefix + std::to_string(c.removed));
        ASSERT_TRUE(chip);
        chip->Focus();
        ASSERT_TRUE(FocusBecomes(RemoveName(prefix + std::to_string(c.removed))));
        std::string expected = "push button 'Undo'";
        if (c.focusedAfter >= 0) {
            const int shownAfter = c.focusedAfter < c.removed ? c.focusedAfter : c.focusedAfter + 1;
            expected = RemoveName(prefix + std::to_string(shownAfter));
        }
        tavix_test_ui::PressKeyNamed("space");
        ASSERT_TRUE(TT::WaitUntil([&] {
            return (c.scheduled ? ScheduledChips().size() : app->view.mediaPaths.size()) ==
                static_cast<std::size_t>(c.count - 1);
        }));
        EXPECT_TRUE(FocusBecomes(expected));
        EXPECT_TRUE(c.focusedAfter >= 0 || app->view.undoButton->HasFocus());
    }
}

TEST_F(Chips, FourScheduledPostsWrapWithTheirTimesWhole)
{
    const Account masto = AddMastodon();
    const Account tele = AddTelegram();
    Start();
    Schedule({masto, tele}, 4);
    for (const bool darkVariant : {false, true}) {
        SCOPED_TRACE(darkVariant ? "dark" : "light");
        std::unique_ptr<tavix_test_ui::DarkTheme> dark;
        if (darkVariant)
            dark = std::make_unique<tavix_test_ui::DarkTheme>();
        ASSERT_TRUE(TT::WaitForLayout(*window));
        const Rect row = TT::WidgetRect(*app->view.scheduledRow);
        int lines = 0;
        int lastTop = -1;
        for (int i = 0; i < 4; ++i) {
            auto chip = Find<T::TavixCanvasChip>("cvSched" + std::to_string(i));
            ASSERT_TRUE(chip);
            // The whole text is shown: its label is not cut short.
            GtkWidget* label = nullptr;
            GList* parts = gtk_container_get_children(GTK_CONTAINER(chip->GetWidget()));
            for (GList* p = parts; p; p = p->next) {
                if (GTK_IS_LABEL(p->data))
                    label = GTK_WIDGET(p->data);
            }
            g_list_free(parts);
            ASSERT_TRUE(label);
            EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label)))) << chip->GetText();
            const Rect r = TT::WidgetRect(*chip);
            EXPECT_LE(r.x + r.width, row.width) << chip->GetText();
            EXPECT_LE(r.y + r.height, row.height) << chip->GetText();
            if (r.y != lastTop) {
                ++lines;
                lastTop = r.y;
            }
        }
        EXPECT_GE(lines, 2);
        // The history starts below the chips.
        auto historyLabel = Find<T::TavixCanvasLabel>("cvHistoryLabel");
        EXPECT_GE(TT::WidgetRect(*historyLabel).y, row.y + row.height);
        EXPECT_TRUE(SavePicture(*window, darkVariant ? "social_chips_wrap_dark.png" : "social_chips_wrap.png"));
    }
}

TEST_F(Chips, OkInThePostsResultBoxGivesTheKeyboardBackToThePostText)
{
    AddMastodon();
    Start();
    GiveKeyboard();
    TypePost("Straight out");
    auto post = Find<T::TavixCanvasButton>("cvPost");
    post->Focus();
    ASSERT_TRUE(FocusBecomes("push button 'Post'"));
    tavix_test_ui::PressKeyNamed("space");
    const auto boxes = WaitForMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].title, "Posted");
    ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow("Posted")));
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(TT::WaitUntil([] { return TT::OpenMessageBoxes().empty(); }));
    GiveKeyboard();
    EXPECT_TRUE(FocusBecomes("text 'What's happening?'"));
    EXPECT_TRUE(app->view.textArea->HasFocus());
}

} // namespace

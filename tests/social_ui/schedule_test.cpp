// Posting later: the dialog's preset, the checks of the chosen time, the outbox
// entries and their chips, cancelling a chip, the flush timer, and what a
// reader kept of the closed dialog (and of the picture chooser).
#include "SocialTestData.h"
#include "SocialUiFixture.h"

#include "TavixDb.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace {

using namespace social_ui;

// Epoch seconds of a local date and time.
std::int64_t LocalTime(int year, int month, int day, int hour, int minute)
{
    // Zeroed first, so the seconds are 0 and each time made here falls on a whole minute, as
    // precise as the dialog's time field.
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: 2031, 3 is stored as 131 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // -1 lets mktime find out whether summer time is in force on that date. A fixed 0 would put
    // summer dates an hour off in zones that have it.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

// Fixture for the dialog behind cvPostLater. A test opens it at a fixed time, fills it in by
// helper or by hand, and then compares the stored outbox rows with what the window shows.
class PostLater : public SocialUi {
protected:
    // The clock reads `now` for the dialog; the dialog is opened with a draft.
    std::shared_ptr<T::TavixCanvasModalDialog> OpenDialogAt(std::int64_t now)
    {
        // The clock is set before the click because the preset is worked out from it. The lambda
        // holds its own copy of `now`, so the time stands still for the later check of the chosen
        // time too, and the parameter may go out of scope.
        app->wallClock = [now] { return now; };
        ClickOn("cvPostLater");
        return WaitForDialog("Post later");
    }

    // Null both when no element has the id and when it is of another type, so a mistyped E looks
    // like a missing element.
    template <typename E>
    std::shared_ptr<E> InDialog(const std::shared_ptr<T::TavixCanvasModalDialog>& dialog, const std::string& id)
    {
        return std::dynamic_pointer_cast<E>(TT::FindElement(*dialog, id));
    }

    // Sets date and time in the open dialog and presses Schedule.
    void Confirm(const std::shared_ptr<T::TavixCanvasModalDialog>& dialog, const T::TCDate& date,
                 const std::string& time)
    {
        auto picker = InDialog<T::TavixCanvasDatePicker>(dialog, "plDate");
        auto input = InDialog<T::TavixCanvasTextInput>(dialog, "plTime");
        // A failed ASSERT leaves this helper but not the test that called it. The test goes on to
        // its own checks, which then fail as well.
        ASSERT_TRUE(picker && input);
        ASSERT_TRUE(picker->PickDate(date));
        // The field opens with the preset hour in it. It is emptied so that it holds exactly
        // `time` after the typing.
        input->SetText("");
        ASSERT_TRUE(TT::TypeText(*input, time));
        auto schedule = InDialog<T::TavixCanvasButton>(dialog, "plSchedule");
        ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*schedule));
        // Use this helper for times the dialog accepts: a refused time leaves it open and the wait
        // fails. A refusal by the store still closes it and is told in a message box.
        ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
        // Lets what the closing has queued run, so that the outbox and the composer are read in
        // their final state.
        TT::ProcessEvents();
    }

    // Reads the rows from the store and not from the chips, so that a test can tell what was saved
    // from what is shown.
    std::vector<TavixSocial::OutboxEntry> Outbox()
    {
        std::vector<TavixSocial::OutboxEntry> entries;
        app->store.ListOutbox(entries);
        return entries;
    }
};

TEST_F(PostLater, TheDialogPresetsTheNextFullHourAndLaysOutItsElements)
{
    // Stored before Start, so the window comes up with its row. An account added to a running
    // window needs app->Refresh() to appear.
    AddMastodon();
    Start();
    TypePost("Later please");
    // 14:37 is rounded up to 15:00 on the same day; the preset does not go back to 14:00.
    auto dialog = OpenDialogAt(LocalTime(2031, 3, 5, 14, 37));
    ASSERT_TRUE(dialog);
    auto dialogWindow = dialog->GetDialogWindow();
    ASSERT_TRUE(dialogWindow);
    EXPECT_EQ(dialogWindow->GetTitle(), "Post later");
    EXPECT_EQ(dialogWindow->GetWidth(), 400);
    EXPECT_EQ(dialogWindow->GetHeight(), 220);
    auto date = InDialog<T::TavixCanvasDatePicker>(dialog, "plDate");
    auto time = InDialog<T::TavixCanvasTextInput>(dialog, "plTime");
    auto hint = InDialog<T::TavixCanvasLabel>(dialog, "plHint");
    auto row = InDialog<T::TavixCanvasContainer>(dialog, "plRow");
    auto schedule = InDialog<T::TavixCanvasButton>(dialog, "plSchedule");
    auto cancel = InDialog<T::TavixCanvasButton>(dialog, "plCancel");
    ASSERT_TRUE(date && time && hint && row && schedule && cancel);
    EXPECT_EQ(date->GetSelectedDate(), (T::TCDate{2031, 3, 5}));
    EXPECT_EQ(time->GetText(), "15:00");
    EXPECT_EQ(hint->GetText(), "The post goes out when TavixSocial is running at (or after) this local time.");
    EXPECT_EQ(schedule->GetText(), "Schedule");
    EXPECT_EQ(cancel->GetText(), "Cancel");
    // Inside the 16 px padding: the row spans the width, the buttons sit right.
    EXPECT_EQ(TT::WidgetRect(*row), (Rect{16, 16, 368, 32}));
    EXPECT_EQ(TT::WidgetRect(*date).width, 180);
    EXPECT_EQ(TT::WidgetRect(*date).height, 28);
    // x counts from the row's left edge, not the window's: the date takes 0 to 180, a gap of 8
    // follows, and the time starts at 188.
    EXPECT_EQ(TT::WidgetRect(*time).x, 180 + 8);
    EXPECT_EQ(TT::WidgetRect(*time).width, 90);
    // Top padding 16, row 32 and gap 12 put the hint at y = 60. When a time is refused, the error
    // label takes this place and the hint moves down.
    EXPECT_EQ(TT::WidgetRect(*hint), (Rect{16, 16 + 32 + 12, 360, 40}));
    EXPECT_EQ(TT::WidgetRect(*schedule).width, 110);
    // 368 is the inner width, 400 less 16 on both sides. Cancel is 80 wide and so starts at 288;
    // Schedule, 110 wide with a gap of 10, starts at 168.
    EXPECT_EQ(TT::WidgetRect(*cancel).x + 80, 368);
    EXPECT_EQ(TT::WidgetRect(*schedule).x + 110 + 10, TT::WidgetRect(*cancel).x);
    EXPECT_TRUE(SavePicture(*dialogWindow, "social_post_later.png"));

    // Cancel: nothing stored, the draft stays.
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*cancel));
    // The click is answered through the event loop, so the closing is waited for before the outbox
    // is read.
    ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
    EXPECT_TRUE(Outbox().empty());
    EXPECT_EQ(app->view.textArea->GetText(), "Later please");
    EXPECT_TRUE(TT::OpenMessageBoxes().empty());
}

TEST_F(PostLater, PastMidnightThePresetMovesToTheNextDay)
{
    struct Case {
        std::int64_t now;
        T::TCDate date;
        const char* time;
    };
    // The preset is strictly later than now: 23:00 sharp gives 00:00 of the next day and 0:00
    // gives 01:00. The day carries into month and year, from 28 February 2031 (no leap year) to 1
    // March and from 31 December to 1 January 2032.
    const Case cases[] = {
        {LocalTime(2031, 3, 5, 23, 15), {2031, 3, 6}, "00:00"},
        {LocalTime(2031, 12, 31, 23, 59), {2032, 1, 1}, "00:00"},
        {LocalTime(2031, 2, 28, 23, 0), {2031, 3, 1}, "00:00"},
        {LocalTime(2031, 3, 5, 9, 5), {2031, 3, 5}, "10:00"},
        {LocalTime(2031, 3, 5, 0, 0), {2031, 3, 5}, "01:00"},
    };
    for (const Case& c : cases) {
        T::TCDate date;
        // An hour the call did not write would come out as "-1:00" and match no case.
        int hour = -1;
        ASSERT_TRUE(TavixSocial::NextFullHour(c.now, date, hour));
        // "%02d:00" needs five characters and the end mark for hours 0 to 23, so 8 bytes hold it.
        char text[8];
        std::snprintf(text, sizeof text, "%02d:00", hour);
        EXPECT_EQ(date, c.date) << c.time;
        EXPECT_EQ(std::string(text), c.time);
    }

    T::TCDate unused;
    int unusedHour = 0;
    // The largest 64-bit second has no following hour that fits the type. The call must report
    // this by returning false, and what it leaves in the two outputs is not looked at.
    EXPECT_FALSE(TavixSocial::NextFullHour(std::numeric_limits<std::int64_t>::max(), unused, unusedHour));

    // Through the dialog, and scheduling the preset is accepted.
    AddMastodon();
    Start();
    TypePost("At midnight");
    // The same 23:15 as in the table's first case, now seen in the dialog's fields.
    auto dialog = OpenDialogAt(LocalTime(2031, 3, 5, 23, 15));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(InDialog<T::TavixCanvasDatePicker>(dialog, "plDate")->GetSelectedDate(), (T::TCDate{2031, 3, 6}));
    EXPECT_EQ(InDialog<T::TavixCanvasTextInput>(dialog, "plTime")->GetText(), "00:00");
    // Schedule is pressed with the preset untouched: midnight is 45 minutes ahead of the fixed
    // clock, so it has to count as a future time although "00:00" is smaller than "23:15".
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*InDialog<T::TavixCanvasButton>(dialog, "plSchedule")));
    ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
    TT::ProcessEvents();
    const auto entries = Outbox();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].scheduledAt, LocalTime(2031, 3, 6, 0, 0));
    EXPECT_TRUE(TT::OpenMessageBoxes().empty());
}

// ReadTimeOfDay takes an hour, alone or with a colon and minutes, and allows blanks around it.
// Anything else must be refused as a whole: a prefix that could be read, such as the 9:30 in
// "9:30pm", does not count.
TEST_F(PostLater, TimesAreReadStrictly)
{
    struct Case {
        const char* text;
        bool ok;
        int hour;
        int minute;
    };
    // Minutes are read as a number, so "9:5" is 09:05 and not 09:50. The limits are 23 and 59;
    // "9:" and ":30" fail because a colon needs digits on both sides.
    const Case cases[] = {
        {"9", true, 9, 0},       {"9:5", true, 9, 5},     {" 14:30 ", true, 14, 30}, {"00:00", true, 0, 0},
        {"23:59", true, 23, 59}, {"", false, 0, 0},       {"abc", false, 0, 0},      {"7.30", false, 0, 0},
        {"25:00", false, 0, 0},  {"12:75", false, 0, 0},  {"-1:00", false, 0, 0},    {"9:", false, 0, 0},
        {":30", false, 0, 0},    {"123:00", false, 0, 0}, {"9:30pm", false, 0, 0},   {"9:30:00", false, 0, 0},
    };
    for (const Case& c : cases) {
        // -1 is no valid hour or minute, so a value that was not written shows up in the
        // comparisons below.
        int hour = -1;
        int minute = -1;
        // The text is printed in quotes, so that the empty case and the one with blanks can be
        // told apart in a failure message.
        EXPECT_EQ(TavixSocial::ReadTimeOfDay(c.text, hour, minute), c.ok) << '"' << c.text << '"';
        // After a refusal the outputs mean nothing; the zeros in those table rows are just
        // fillers.
        if (c.ok) {
            EXPECT_EQ(hour, c.hour) << c.text;
            EXPECT_EQ(minute, c.minute) << c.text;
        }
    }
}

TEST_F(PostLater, ARefusedTimeKeepsTheDialogOpenWithTheReasonBesideTheField)
{
    AddMastodon();
    Start();
    TypePost("Not in the past");
    // Kept fixed for the whole test: the cases are passed or future in relation to this minute,
    // not to the day the test runs.
    const std::int64_t now = LocalTime(2031, 3, 5, 14, 37);
    struct Case {
        T::TCDate date;
        const char* time;
        const char* message;
    };
    // 14:37 is the clock's own minute and is refused, so the chosen time must be later than now,
    // not equal. 23:00 on 4 March is refused although its hour is later than 14:37: date and time
    // are compared as one moment.
    const Case cases[] = {
        {{2031, 3, 5}, "14:00", "That time has already passed. Choose a later time."},
        {{2031, 3, 4}, "23:00", "That time has already passed. Choose a later time."},
        {{2031, 3, 5}, "14:37", "That time has already passed. Choose a later time."},
        {{2031, 3, 5}, "", "That date/time could not be understood."},
        {{2031, 3, 5}, "7.30", "That date/time could not be understood."},
        {{2031, 3, 5}, "25:00", "That date/time could not be understood."},
    };
    // One dialog throughout: each refusal leaves it open with what was typed.
    auto dialog = OpenDialogAt(now);
    ASSERT_TRUE(dialog);
    auto picker = InDialog<T::TavixCanvasDatePicker>(dialog, "plDate");
    auto input = InDialog<T::TavixCanvasTextInput>(dialog, "plTime");
    auto schedule = InDialog<T::TavixCanvasButton>(dialog, "plSchedule");
    // These pointers are used through all the cases, which works because a refusal does not
    // rebuild the date, the time or the button.
    ASSERT_TRUE(picker && input && schedule);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        ASSERT_TRUE(picker->PickDate(c.date));
        // The text of the case before is still in the field, since a refusal keeps what was typed.
        input->SetText("");
        ASSERT_TRUE(TT::TypeText(*input, c.time));
        // Cases in a row share a reason: the last one is wiped, so that the wait
        // below ends on this click's answer, not on the one before.
        if (auto shown = InDialog<T::TavixCanvasLabel>(dialog, "plError"))
            shown->SetText("");
        // Pressed by hand and not with Confirm, which waits for the dialog to close.
        ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*schedule));
        std::shared_ptr<T::TavixCanvasLabel> error;
        ASSERT_TRUE(TT::WaitUntil([&] {
            // Looked up again in each round of the wait, because the label may not be there until
            // the first refusal has been answered.
            error = InDialog<T::TavixCanvasLabel>(dialog, "plError");
            return error && error->GetText() == c.message;
        }));
        EXPECT_TRUE(dialog->IsOpen());
        // What was typed stays as it was: "7.30" is neither emptied nor turned into a time, so the
        // user can correct it.
        EXPECT_EQ(input->GetText(), c.time);
        EXPECT_EQ(picker->GetSelectedDate(), c.date);
        EXPECT_TRUE(TT::OpenMessageBoxes().empty());
        // The refusal comes before anything is stored, and the draft in the composer is untouched.
        EXPECT_TRUE(Outbox().empty());
        EXPECT_EQ(app->view.textArea->GetText(), "Not in the past");
    }
    // Right under the date and time, above the hint.
    auto dialogWindow = dialog->GetDialogWindow();
    ASSERT_TRUE(dialogWindow);
    // The error label changes the positions below it, so they are measured after the new layout.
    TT::WaitForLayout(*dialogWindow);
    auto error = InDialog<T::TavixCanvasLabel>(dialog, "plError");
    const Rect errorRect = TT::WidgetRect(*error);
    // 16 + 32 + 12 = 60 is the place the hint has without an error. The hint must therefore have
    // moved down, which the next check shows.
    EXPECT_EQ(errorRect.y, 16 + 32 + 12);
    EXPECT_LT(errorRect.y + errorRect.height, TT::WidgetRect(*InDialog<T::TavixCanvasLabel>(dialog, "plHint")).y);
    EXPECT_TRUE(SavePicture(*dialogWindow, "social_post_later_refused.png"));

    // A good time then goes through.
    ASSERT_TRUE(picker->PickDate({2031, 3, 5}));
    input->SetText("");
    ASSERT_TRUE(TT::TypeText(*input, "16:30"));
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*schedule));
    ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
    TT::ProcessEvents();
    const auto entries = Outbox();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].scheduledAt, LocalTime(2031, 3, 5, 16, 30));
    EXPECT_EQ(app->view.textArea->GetText(), "");
}

namespace {

// Handler for the field's invalid-entry signal. The flag that tells on from off is ignored, so the
// count grows with a change in either direction; IsInvalid tells which state was reached.
void CountInvalid(AtkObject*, const gchar*, gboolean, gpointer count)
{
    ++*static_cast<int*>(count);
}

// The error message a screen reader finds through the field's relation, as
// "role 'name'"; "" without one.
std::string ErrorMessageOf(AtkObject* field)
{
    std::string found;
    // This call hands over a reference, which is released below. The relation and its targets
    // still belong to the set, so the text is copied into `found` before the set is let go.
    AtkRelationSet* relations = atk_object_ref_relation_set(field);
    if (AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_ERROR_MESSAGE)) {
        GPtrArray* targets = atk_relation_get_target(relation);
        // One target is expected. With none or several the result stays "", which matches no
        // expected message.
        if (targets && targets->len == 1)
            found = tavix_test_ui::DescribeAccessible(static_cast<AtkObject*>(g_ptr_array_index(targets, 0)));
    }
    g_object_unref(relations);
    return found;
}

bool IsInvalid(AtkObject* field)
{
    // The state set is a fresh reference that reports the states at this moment, so it is fetched
    // for each question and released here.
    AtkStateSet* states = atk_object_ref_state_set(field);
    const bool invalid = atk_state_set_contains_state(states, ATK_STATE_INVALID_ENTRY);
    g_object_unref(states);
    return invalid;
}

} // namespace

// By keyboard: Return on a refused time leaves the keyboard in the time field,
// which a screen reader hears turn invalid, its error message the reason.
TEST_F(PostLater, ARefusedTimeIsHeardOnTheTimeField)
{
    AddMastodon();
    Start();
    TypePost("Heard");
    auto dialog = OpenDialogAt(LocalTime(2031, 3, 5, 14, 37));
    ASSERT_TRUE(dialog);
    auto input = InDialog<T::TavixCanvasTextInput>(dialog, "plTime");
    ASSERT_TRUE(input);
    // The accessible belongs to the widget and no reference is taken, so it may be used while the
    // dialog is there.
    AtkObject* field = gtk_widget_get_accessible(input->GetWidget());
    int told = 0;
    const gulong handler = g_signal_connect(field, "state-change::invalid-entry", G_CALLBACK(CountInvalid), &told);
    // The preset is a valid time, so the field starts out valid and the first refusal is a real
    // change.
    EXPECT_FALSE(IsInvalid(field));
    const struct {
        const char* time;
        const char* message;
    } cases[] = {
        {"14:00", "That time has already passed. Choose a later time."},
        {"7.30", "That date/time could not be understood."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // In the second case the field has been marked invalid already. Its state alone could not
        // show that the new refusal was told; a grown count does.
        const int before = told;
        input->Focus();
        // TypeWithKeyboard names no field: the keys go to whatever has the keyboard. The focus
        // must have arrived before the first key.
        ASSERT_TRUE(TT::WaitUntil([&] { return input->HasFocus(); }));
        input->SetText("");
        tavix_test_ui::TypeWithKeyboard(c.time);
        // The keys arrive through the event loop. Return waits for the full text, otherwise it
        // could be answered with half a time.
        ASSERT_TRUE(TT::WaitUntil([&] { return input->GetText() == c.time; }));
        tavix_test_ui::PressKeyNamed("Return");
        ASSERT_TRUE(TT::WaitUntil([&] { return told > before; })) << "no state change";
        EXPECT_TRUE(IsInvalid(field));
        // The relation leads to the error label, which is read as its role and name: alert '...'
        // with the same words as on the screen.
        EXPECT_EQ(ErrorMessageOf(field), std::string("alert '") + c.message + "'");
        EXPECT_TRUE(input->HasFocus());
        EXPECT_TRUE(dialog->IsOpen());
    }
    EXPECT_TRUE(SavePicture(*dialog->GetDialogWindow(), "social_post_later_invalid.png"));
    // The handler writes to the local `told`. It is taken off while the field is known to exist,
    // before the Return below closes the dialog.
    g_signal_handler_disconnect(field, handler);
    input->SetText("");
    // The keyboard is still in the time field after the last refusal, so no click or focus call is
    // needed.
    tavix_test_ui::TypeWithKeyboard("16:30");
    ASSERT_TRUE(TT::WaitUntil([&] { return input->GetText() == "16:30"; }));
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
    EXPECT_EQ(Outbox().size(), 1u);
}

TEST_F(PostLater, ScheduledPostsBecomeChipsAndClosingAChipRemovesItsRow)
{
    // The rows follow the order of adding here: Bluesky is row 0, Mastodon row 1 and Telegram row
    // 2.
    const Account blue = AddBluesky();
    const Account masto = AddMastodon();
    const Account tele = AddTelegram();
    Start();
    TypePost("Three at once");
    const std::string photo = dir.Write("later.png", "png");
    app->view.AddMedia(photo);
    // Bluesky's row unchecked: two entries, in row order.
    ClickOn("cvTarget0Check");
    TT::ProcessEvents();
    // 8:50 makes the time typed below, "9:5", lie 15 minutes ahead; it is stored as 09:05.
    auto dialog = OpenDialogAt(LocalTime(2031, 3, 5, 8, 50));
    ASSERT_TRUE(dialog);
    Confirm(dialog, {2031, 3, 5}, "9:5");
    EXPECT_TRUE(TT::OpenMessageBoxes().empty());

    // One post becomes one entry for each checked account. The entries share the time but have a
    // draft of their own, so one can be retried or cancelled without the other.
    auto entries = Outbox();
    ASSERT_EQ(entries.size(), 2u);
    const std::int64_t when = LocalTime(2031, 3, 5, 9, 5);
    EXPECT_EQ(entries[0].accountId, masto.id);
    EXPECT_EQ(entries[1].accountId, tele.id);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.scheduledAt, when);
        EXPECT_EQ(entry.draft.text, "Three at once");
        ASSERT_EQ(entry.draft.media.size(), 1u);
        EXPECT_EQ(entry.draft.media[0].path, photo);
        EXPECT_EQ(entry.attempts, 0);
    }
    // The composer is emptied, the chips show handle, local time and the text.
    EXPECT_EQ(app->view.textArea->GetText(), "");
    EXPECT_TRUE(app->view.mediaPaths.empty());
    // The chips write day and month first and fill up with zeros: 5 March 9:05 is "05.03. 09:05".
    EXPECT_EQ(ScheduledChips(),
              (std::vector<std::string>{"@alice@127.0.0.1 · 05.03. 09:05 · “Three at once”",
                                        "@tavixchannel · 05.03. 09:05 · “Three at once”"}));

    // A retried entry shows its attempts; an entry of an unknown account its id.
    ASSERT_TRUE(app->store.RescheduleOutbox(entries[1].id, when + 60, 2, "busy").ok);
    // No account has the id "x-gone", so there is no handle to show and the chip falls back to the
    // id.
    TavixSocial::OutboxEntry orphan;
    orphan.accountId = "x-gone";
    orphan.network = TavixSocial::SocialNetwork::X;
    orphan.draft.text = "orphan";
    orphan.scheduledAt = when + 120;
    ASSERT_TRUE(app->store.EnqueuePost(orphan).ok);
    // A time the platform cannot convert shows as unknown.
    TavixSocial::OutboxEntry far = orphan;
    // Also puts this entry last in the list, since the chips are ordered by time.
    far.scheduledAt = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(app->store.EnqueuePost(far).ok);
    // The store was changed directly, without the app, so the chips have to be rebuilt by hand.
    app->RefreshScheduled();
    EXPECT_EQ(ScheduledChips(),
              (std::vector<std::string>{"@alice@127.0.0.1 · 05.03. 09:05 · “Three at once”",
                                        "@tavixchannel · 05.03. 09:06 · “Three at once” · retry 2",
                                        "x-gone · 05.03. 09:07 · “orphan”", "x-gone · (time unknown) · “orphan”"}));
    // EnqueuePost has written the new row's id into `far`, although `far` began as a copy of
    // `orphan`. That is why this removes the one row and leaves the orphan's.
    ASSERT_TRUE(app->store.RemoveOutbox(far.id).ok);
    app->RefreshScheduled();

    // Closing the middle chip removes exactly that row; the history stays.
    const std::size_t historyBefore = app->view.historyBox->GetChildCount();
    // The number in cvSched1 is a position, not an entry's id: 0 is 09:05, 1 is Telegram's retry
    // at 09:06, 2 is the orphan at 09:07.
    auto middle = Find<T::TavixCanvasChip>("cvSched1");
    ASSERT_TRUE(middle);
    ASSERT_TRUE(TT::Click(*middle));
    TT::ProcessEvents();
    // The store is read again, because a chip that vanished from the window alone would leave a
    // post that still goes out.
    entries = Outbox();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].accountId, masto.id);
    EXPECT_EQ(entries[1].accountId, "x-gone");
    EXPECT_EQ(ScheduledChips(),
              (std::vector<std::string>{"@alice@127.0.0.1 · 05.03. 09:05 · “Three at once”",
                                        "x-gone · 05.03. 09:07 · “orphan”"}));
    EXPECT_EQ(app->view.historyBox->GetChildCount(), historyBefore);
    (void)blue;

    // Both gone: the note comes back.
    while (auto chip = Find<T::TavixCanvasChip>("cvSched0")) {
        // The chips left are numbered from 0 again after each closing, so clicking the first one
        // again and again reaches them all.
        ASSERT_TRUE(TT::Click(*chip));
        TT::ProcessEvents();
    }
    EXPECT_TRUE(Outbox().empty());
    ASSERT_TRUE(Find<T::TavixCanvasLabel>("cvNoScheduled"));
}

TEST_F(PostLater, WhenTheStoreRefusesAnEntryNothingIsScheduledAndTheDraftStays)
{
    // Two accounts are needed: one insert has to succeed before the next one fails, or there would
    // be nothing to take back.
    AddMastodon();
    AddTelegram();
    Start();
    // The second entry of a run is refused.
    TavixDbResult made =
        TavixDb_Exec("tavixsocial",
                     "CREATE TRIGGER refuse_second BEFORE INSERT ON outbox WHEN (SELECT COUNT(*) FROM outbox) >= 1 "
                     "BEGIN SELECT RAISE(ABORT, 'outbox is full'); END");
    // The trigger counts the rows before an insert: the first entry finds 0 and passes, the second
    // finds 1 and is aborted. Without the trigger the post would simply be scheduled, so the test
    // stops here if it could not be made.
    ASSERT_TRUE(made.ok) << made.message;
    TypePost("Keep me");
    auto dialog = OpenDialogAt(LocalTime(2031, 3, 5, 9, 10));
    ASSERT_TRUE(dialog);
    Confirm(dialog, {2031, 3, 5}, "10:00");
    const auto boxes = WaitForMessageBoxes();
    // One box for the whole run, not one for each account.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Post later");
    EXPECT_NE(boxes[0].message.find("The post could not be scheduled: "), std::string::npos);
    // The database's own reason is passed on behind the program's sentence, so the user learns
    // why.
    EXPECT_NE(boxes[0].message.find("outbox is full"), std::string::npos);
    EXPECT_TRUE(Outbox().empty()); // the first entry went again
    // The composer is emptied after success alone; here the text stays for another try.
    EXPECT_EQ(app->view.textArea->GetText(), "Keep me");
    ASSERT_TRUE(Find<T::TavixCanvasLabel>("cvNoScheduled"));
}

// The user's way through the dialog by keyboard alone, in both theme variants:
// Space opens the calendar on the preset day, Right moves the chosen day,
// Return takes it and closes only the calendar, Escape there closes only the
// calendar; Return outside the calendar schedules at the date shown.
TEST_F(PostLater, TheCalendarIsUsedByKeyboardAndOnlyTheDialogSchedules)
{
    const Account account = AddMastodon();
    Start();
    // Both variants run in one window and on one outbox, so the dark round starts with the entry
    // that the light round stored.
    for (const bool darkVariant : {false, true}) {
        SCOPED_TRACE(darkVariant ? "dark" : "light");
        // The theme is held for one round and goes with this pointer at the end of the loop body.
        std::unique_ptr<tavix_test_ui::DarkTheme> dark;
        if (darkVariant)
            dark = std::make_unique<tavix_test_ui::DarkTheme>();
        // 0 in the light round and 1 in the dark one; the checks below compare with this number
        // and not with a fixed one.
        const std::size_t scheduledBefore = Outbox().size();
        TypePost("By keyboard");
        auto dialog = OpenDialogAt(LocalTime(2031, 3, 5, 14, 37));
        ASSERT_TRUE(dialog);
        auto picker = InDialog<T::TavixCanvasDatePicker>(dialog, "plDate");
        auto time = InDialog<T::TavixCanvasTextInput>(dialog, "plTime");
        ASSERT_TRUE(picker && time);
        GtkWidget* calendar = picker->GetCalendar();
        const auto shownDay = [&] {
            guint year = 0, month = 0, day = 0;
            // GTK counts the months from 0, so March comes back as 2 and gets 1 added to compare
            // with TCDate.
            gtk_calendar_get_date(GTK_CALENDAR(calendar), &year, &month, &day);
            return T::TCDate{static_cast<int>(year), static_cast<int>(month) + 1, static_cast<int>(day)};
        };
        const auto description = [&] {
            // ATK may return null for an object without a description, and a std::string must not
            // be built from null.
            const char* text = atk_object_get_description(gtk_widget_get_accessible(picker->GetWidget()));
            return std::string(text ? text : "");
        };
        // The dialog opens with the keyboard on its first field, the date.
        ASSERT_TRUE(TT::WaitUntil([&] { return picker->HasFocus(); }));
        EXPECT_EQ(picker->GetAccessibleName(), "Date");
        // The chosen day is given in words as the accessible description, so that a screen reader
        // can tell it without opening the calendar.
        EXPECT_EQ(description(), "Wednesday, 5 March 2031");

        tavix_test_ui::PressKeyNamed("space");
        // Mapped is not enough: the arrow key below must reach the calendar, so its focus is
        // waited for too.
        ASSERT_TRUE(TT::WaitUntil([&] { return gtk_widget_get_mapped(calendar) && gtk_widget_has_focus(calendar); }));
        EXPECT_EQ(shownDay(), (T::TCDate{2031, 3, 5}));
        tavix_test_ui::PressKeyNamed("Right");
        ASSERT_TRUE(TT::WaitUntil([&] { return shownDay() == T::TCDate{2031, 3, 6}; }));
        // The arrow changes the picker's date at once, while the calendar is open. Return
        // afterwards closes the calendar on that day.
        EXPECT_EQ(picker->GetSelectedDate(), (T::TCDate{2031, 3, 6}));
        EXPECT_TRUE(
            SavePicture(*dialog->GetDialogWindow(),
                        darkVariant ? "social_post_later_calendar_dark.png" : "social_post_later_calendar.png"));

        // Return picks the day: the calendar closes, the dialog stays.
        tavix_test_ui::PressKeyNamed("Return");
        ASSERT_TRUE(TT::WaitUntil([&] { return !gtk_widget_get_mapped(calendar); }));
        // If the Return were passed on to the dialog as well, it would act in these events, before
        // the checks that nothing was scheduled.
        TT::ProcessEvents();
        EXPECT_TRUE(dialog->IsOpen());
        EXPECT_EQ(Outbox().size(), scheduledBefore);
        EXPECT_EQ(app->view.textArea->GetText(), "By keyboard");
        EXPECT_EQ(picker->GetSelectedDate(), (T::TCDate{2031, 3, 6}));
        EXPECT_EQ(description(), "Thursday, 6 March 2031");
        // The keyboard must be back on the date field, since the next Space is meant to open the
        // calendar again.
        EXPECT_TRUE(picker->HasFocus());

        // Escape in the calendar closes the calendar, not the dialog.
        tavix_test_ui::PressKeyNamed("space");
        ASSERT_TRUE(TT::WaitUntil([&] { return gtk_widget_get_mapped(calendar); }));
        // The calendar opens on the day chosen before, the 6th, and not on the preset 5th.
        EXPECT_EQ(shownDay(), (T::TCDate{2031, 3, 6}));
        tavix_test_ui::PressKeyNamed("Escape");
        ASSERT_TRUE(TT::WaitUntil([&] { return !gtk_widget_get_mapped(calendar); }));
        // Gives an Escape that went on to the dialog the chance to close it before the check.
        TT::ProcessEvents();
        EXPECT_TRUE(dialog->IsOpen());

        // Return in the time field schedules at the date and time shown.
        tavix_test_ui::PressKeyNamed("Tab");
        // Tab goes from the date to the time field, which also shows that Escape gave the keyboard
        // back to the date.
        ASSERT_TRUE(TT::WaitUntil([&] { return time->HasFocus(); }));
        EXPECT_TRUE(SavePicture(*dialog->GetDialogWindow(),
                                darkVariant ? "social_post_later_picked_dark.png" : "social_post_later_picked.png"));
        tavix_test_ui::PressKeyNamed("Return");
        ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
        TT::ProcessEvents();
        const auto entries = Outbox();
        ASSERT_EQ(entries.size(), scheduledBefore + 1);
        // In the dark round both entries have the same time. back() relies on the newer one being
        // listed last.
        EXPECT_EQ(entries.back().accountId, account.id);
        // The day comes from the calendar and the hour from the preset: 14:37 on the 5th gave
        // 15:00, the arrow moved the day to the 6th.
        EXPECT_EQ(entries.back().scheduledAt, LocalTime(2031, 3, 6, 15, 0));
        EXPECT_EQ(entries.back().draft.text, "By keyboard");
        EXPECT_EQ(app->view.textArea->GetText(), "");
        EXPECT_TRUE(TT::OpenMessageBoxes().empty());
    }
}

// Each object below `object`, with a reference (a reader keeps what it read).
void KeepAccessibles(AtkObject* object, std::vector<AtkObject*>& kept, int depth = 0)
{
    // A child may be null, which ends that branch. The depth limit, like the 200 children below,
    // keeps the walk finite in a very deep or very wide tree.
    if (!object || depth > 40)
        return;
    // This reference keeps the object alive after its widget is gone. AskKeptAgain releases it, so
    // each filled list has to be passed there once.
    kept.push_back(static_cast<AtkObject*>(g_object_ref(object)));
    const int n = std::min(atk_object_get_n_accessible_children(object), 200);
    for (int i = 0; i < n; ++i) {
        // The child comes with a reference of its own, released after the walk below it; what
        // stays in `kept` has been referenced separately.
        AtkObject* child = atk_object_ref_accessible_child(object, i);
        KeepAccessibles(child, kept, depth + 1);
        if (child)
            g_object_unref(child);
    }
}

// Asks each kept object what a reader asks, and lets it go; the number of
// them that tell they are gone. Nothing may log a CRITICAL line meanwhile.
int AskKeptAgain(std::vector<AtkObject*>& kept)
{
    // Set up before the first question, so that critical lines caused by any of the questions are
    // caught.
    tavix_test_ui::LoggedCriticals logged;
    int defunct = 0;
    for (AtkObject* object : kept) {
        tavix_test_ui::ReadAsScreenReader(object);
        AtkStateSet* states = atk_object_ref_state_set(object);
        // An object that returns no state set is counted as not defunct.
        defunct += states && atk_state_set_contains_state(states, ATK_STATE_DEFUNCT) ? 1 : 0;
        if (states)
            g_object_unref(states);
        // May be the last reference, after which the pointer is dead. The list is therefore
        // emptied below, so that nobody asks these objects twice.
        g_object_unref(object);
    }
    kept.clear();
    EXPECT_TRUE(logged.Lines().empty()) << tavix_test_ui::JoinLines(logged.Lines());
    return defunct;
}

// A reader read the dialog, its calendar open; the dialog is left with
// Escape. What the reader kept of it, asked again as a reader asks, tells
// that it is gone, and nothing logs a CRITICAL line.
TEST_F(PostLater, ObjectsAReaderKeptOfTheClosedDialogTellTheyAreGone)
{
    AddMastodon();
    Start();
    TypePost("Read and left");
    auto dialog = OpenDialogAt(LocalTime(2031, 3, 5, 14, 37));
    ASSERT_TRUE(dialog);
    auto picker = InDialog<T::TavixCanvasDatePicker>(dialog, "plDate");
    ASSERT_TRUE(picker);
    GtkWidget* calendar = picker->GetCalendar();
    ASSERT_TRUE(TT::WaitUntil([&] { return picker->HasFocus(); }));
    tavix_test_ui::PressKeyNamed("space");
    ASSERT_TRUE(TT::WaitUntil([&] { return gtk_widget_get_mapped(calendar) && gtk_widget_has_focus(calendar); }));
    std::vector<AtkObject*> kept;
    KeepAccessibles(gtk_widget_get_accessible(dialog->GetDialogWindow()->GetGtkWindow()), kept);
    // The calendar's parent is walked separately, so that the calendar's own objects are kept even
    // where they do not hang below the dialog's window. An object met in both walks is listed and
    // referenced twice, and released twice.
    KeepAccessibles(gtk_widget_get_accessible(gtk_widget_get_parent(calendar)), kept);
    // Makes sure that there was something to read; otherwise the test would pass with an empty
    // tree.
    EXPECT_GT(tavix_test_ui::ReadAsScreenReader(kept.front()), 0);
    // The first Escape goes to the calendar and the second to the dialog. The wait between them
    // keeps both from landing in the calendar.
    tavix_test_ui::PressKeyNamed("Escape");
    ASSERT_TRUE(TT::WaitUntil([&] { return !gtk_widget_get_mapped(calendar); }));
    tavix_test_ui::PressKeyNamed("Escape");
    ASSERT_TRUE(TT::WaitUntil([&] { return !dialog->IsOpen(); }));
    // The test's own pointers would keep the dialog and the picker alive. Once they are dropped,
    // what is left is what the reader holds.
    dialog.reset();
    picker.reset();
    TT::ProcessEvents();

    // At least one object has to say that it is gone; the number is not fixed, since it depends on
    // the toolkit's tree.
    EXPECT_GT(AskKeptAgain(kept), 0);
}

// The same for the picture chooser, read and left with Escape.
TEST_F(PostLater, ObjectsAReaderKeptOfTheClosedPictureChooserTellTheyAreGone)
{
    // No account is added: pictures can be chosen without one.
    Start();
    ClickOn("cvAddMedia");
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(TT::WaitUntil([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) {
            // A toplevel may have no title, so null is tested before the comparison. Mapped leaves
            // out a window that exists but is not shown.
            const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
            if (title && std::string(title) == "Attach image" && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
                chooser = GTK_WIDGET(w->data);
        }
        // The list belongs to the caller, the windows in it do not: the list alone is freed.
        g_list_free(all);
        return chooser != nullptr;
    }));
    std::vector<AtkObject*> kept;
    KeepAccessibles(gtk_widget_get_accessible(chooser), kept);
    EXPECT_GT(tavix_test_ui::ReadAsScreenReader(kept.front()), 0);
    // Escape is sent as real input and goes to the active window, so the chooser is brought
    // forward and its activation awaited first.
    ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow("Attach image")));
    ASSERT_TRUE(TT::WaitUntil([&] { return gtk_window_is_active(GTK_WINDOW(chooser)); }));
    tavix_test_ui::PressKeyNamed("Escape");
    // Looked up by title again: the `chooser` pointer may be dead once the window has closed.
    ASSERT_TRUE(TT::WaitUntil([&] { return tavix_test_ui::FindShownWindow("Attach image") == 0; }));
    TT::ProcessEvents();
    EXPECT_TRUE(app->view.mediaPaths.empty());
    EXPECT_GT(AskKeptAgain(kept), 0);
}

TEST_F(PostLater, TheFlushTimerPublishesADueEntry)
{
    const Account account = AddMastodon();
    // Set before Start, so that the timer runs with 200 ms from the beginning and the test does
    // not sit through the usual interval.
    app->outboxFlushIntervalMs = 200;
    Start();
    TavixSocial::OutboxEntry entry = DueEntry(account, "Due now");
    ASSERT_TRUE(app->store.EnqueuePost(entry).ok);
    // The entry went straight into the store, so its chip has to be asked for before it can be
    // counted.
    app->RefreshScheduled();
    ASSERT_EQ(ScheduledChips().size(), 1u);

    // Both conditions are needed: the chip goes and the history line comes as the result of one
    // flush, and the checks below read both sides.
    ASSERT_TRUE(
        TT::WaitUntil([&] { return ScheduledChips().empty() && !HistoryLines().empty(); }, std::chrono::seconds(20)));
    // The timer keeps firing every 200 ms, so a single status also shows that the entry was not
    // sent again by a later tick.
    ASSERT_EQ(mastodon.Statuses().size(), 1u);
    EXPECT_EQ(mastodon.Statuses()[0]["text"], "Due now");
    const auto lines = HistoryLines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix. The link's end is left open because the fake
    // server's address is not fixed.
    EXPECT_EQ(lines[0].rfind("✓  @alice@127.0.0.1 — “Due now”  http://", 0), 0u) << lines[0];
    EXPECT_TRUE(Outbox().empty());
    EXPECT_TRUE(TT::OpenMessageBoxes().empty());
}

} // namespace

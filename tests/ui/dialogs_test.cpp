// Dialogs: exactly one callback per dialog, whichever way it closes.
#include "UiTestUtil.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"

namespace {

using namespace tc_test;

// No standard buttons and no icon, so the dialog shows just what BuildDialog adds. The tests
// compute positions from the width of 400.
T::DialogConfig PostLaterConfig()
{
    T::DialogConfig config;
    config.title = "Post later";
    config.width = 400;
    config.height = 220;
    config.buttons = T::DialogButtons::None;
    config.icon = T::DialogIcon::None;
    return config;
}

// A dialog like the programs build: a column with a button row.
std::shared_ptr<T::TavixCanvasModalDialog> BuildDialog(std::shared_ptr<T::TavixCanvasButton>& ok,
                                                       std::shared_ptr<T::TavixCanvasButton>& cancel)
{
    // Only made here, not shown. The two buttons go out through the reference parameters, so that
    // a test can measure or drop them.
    auto dialog = T::TavixCanvasDialogManager::CreateDialog(PostLaterConfig());
    dialog->SetFlexDirection(2);
    dialog->SetFlexGap(12);
    dialog->SetFlexAlignItems(3);
    dialog->SetPadding(16);
    auto hint = std::make_shared<T::TavixCanvasLabel>("plHint", 0, 0, 360, 40, "Pick a time.");
    dialog->AddChild(hint);
    auto buttons = std::make_shared<T::TavixCanvasContainer>("plButtons", 0, 0, 0, 36);
    buttons->SetFlexGap(10);
    buttons->SetFlexAlignItems(2);
    // The spacer takes the width left over and so pushes the two buttons to the right end of the
    // row.
    buttons->AddStretchSpacer(1);
    ok = std::make_shared<T::TavixCanvasButton>("plSchedule", 0, 0, 110, 28, "Schedule");
    cancel = std::make_shared<T::TavixCanvasButton>("plCancel", 0, 0, 80, 28, "Cancel");
    // The buttons live inside the dialog: they hold it weakly.
    std::weak_ptr<T::TavixCanvasModalDialog> weak = dialog;
    // A strong pointer would close a ring from the dialog to its button, to this callback and back
    // to the dialog, and none of them would be freed. Once the dialog is gone, lock() gives null
    // and a late click does nothing.
    ok->onClick = [weak] {
        if (auto d = weak.lock()) {
            d->CloseDialog(T::DialogResult::OK);
        }
    };
    cancel->onClick = [weak] {
        if (auto d = weak.lock()) {
            d->CloseDialog(T::DialogResult::Cancel);
        }
    };
    buttons->AddChild(ok);
    buttons->AddChild(cancel);
    dialog->AddChild(buttons);
    return dialog;
}

// A shown dialog of that kind, its parent window and the results its callback got.
struct ShownDialog {
    std::shared_ptr<T::TavixCanvasWindowBase> parent = ShowWindow(500, 400);
    std::shared_ptr<T::TavixCanvasButton> ok;
    std::shared_ptr<T::TavixCanvasButton> cancel;
    // Must stay below `ok` and `cancel`: members are initialised in the order of their
    // declaration, and BuildDialog assigns to both.
    std::shared_ptr<T::TavixCanvasModalDialog> dialog = BuildDialog(ok, cancel);
    // The dialog's own window, null until ShowDialog has run; the tests assert it before use.
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    // Every call is appended, so a second callback shows as a second entry instead of overwriting
    // the first.
    std::vector<T::DialogResult> results;

    ShownDialog()
    {
        // The callback holds `this`, so a ShownDialog has to stay where it was made while its
        // dialog can still close.
        T::TavixCanvasDialogManager::ShowDialog(
            dialog, [this](T::DialogResult r) { results.push_back(r); }, parent.get());
        window = dialog->GetDialogWindow();
        if (window) {
            T::Testing::WaitForLayout(*window);
        }
    }
    // Runs when an ASSERT leaves the test early too, so the parent window does not stay behind.
    ~ShownDialog() { Dispose(parent); }
};

// Checks the placing first, then drops the test's own pointers, clicks with the real mouse and
// tries to close a second time.
TEST(UiDialogs, CallsBackOnceWithTheResultGivenToCloseDialog)
{
    ShownDialog s;
    ASSERT_TRUE(s.window);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(s.window->GetGtkWindow())));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(s.window->GetGtkWindow())), GTK_WINDOW(s.parent->GetGtkWindow()));
    EXPECT_EQ(s.window->GetWidth(), 400);
    // The next sum follows from this width: the padding leaves 400 - 32 = 368, and 110 + 10 + 80 =
    // 200 of it is buttons and gap, so Schedule has to start at 168.
    EXPECT_EQ(T::Testing::WidgetRect(*s.ok).width, 110);
    // The buttons sit at the right of the row, inside the dialog's 16 px padding.
    EXPECT_EQ(T::Testing::WidgetRect(*s.ok).x + 110 + 10 + 80, 400 - 2 * 16);
    // The buttons are let go of as well, so that the click below works only if the shown dialog
    // keeps its children alive by itself.
    s.ok.reset();
    s.cancel.reset();
    s.dialog.reset(); // the manager holds a shown dialog
    auto schedule = T::Testing::Find<T::TavixCanvasButton>(*s.window, "plSchedule");
    ASSERT_TRUE(schedule);
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*schedule));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !s.results.empty(); }));
    // A further round of events gives a wrong second callback the chance to arrive before the
    // results are compared.
    T::Testing::ProcessEvents();
    EXPECT_EQ(s.results, (std::vector<T::DialogResult>{T::DialogResult::OK}));
    EXPECT_FALSE(gtk_widget_get_visible(s.window->GetGtkWindow()));
    // `schedule` still keeps the button alive, so its onClick runs again. Whether it finds the
    // dialog gone or closed already, no second result may come.
    schedule->Click(); // a late second close changes nothing
    EXPECT_EQ(s.results.size(), 1u);
}

TEST(UiDialogs, ClosedByTheWindowManagerReportsCancelOnce)
{
    ShownDialog s;
    ASSERT_TRUE(s.window);
    // The request travels through the X server, so the result is waited for rather than read at
    // once.
    tavix_test_ui::RequestCloseAsWindowManager(*s.window);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !s.results.empty(); }));
    EXPECT_EQ(s.results, (std::vector<T::DialogResult>{T::DialogResult::Cancel}));
    // The struct still holds the dialog, so it can be asked to close again. The Cancel already
    // reported has to stand.
    s.dialog->CloseDialog(T::DialogResult::OK); // too late
    EXPECT_EQ(s.results.size(), 1u);
    EXPECT_FALSE(s.dialog->IsOpen());
}

TEST(UiDialogs, StandardButtonsCloseWithTheirResults)
{
    auto parent = ShowWindow(400, 300);
    T::DialogConfig config;
    config.title = "Question";
    config.message = "Go on?";
    config.buttons = T::DialogButtons::YesNo;
    auto dialog = T::TavixCanvasDialogManager::CreateDialog(config);
    dialog->SetFlexDirection(2);
    dialog->SetPadding(12);
    // Starts as None, so that a callback that did not come cannot pass for the No expected.
    T::DialogResult result = T::DialogResult::None;
    T::TavixCanvasDialogManager::ShowDialog(
        dialog, [&](T::DialogResult r) { result = r; }, parent.get());
    ASSERT_TRUE(T::Testing::WaitForLayout(*dialog->GetDialogWindow()));
    // The standard buttons are numbered from 0 in the order shown: for YesNo, 0 is Yes and 1 is
    // No.
    auto no = T::Testing::Find<T::TavixCanvasButton>(*dialog->GetDialogWindow(), "dialog-button1");
    ASSERT_TRUE(no);
    EXPECT_EQ(no->GetText(), "No");
    EXPECT_TRUE(T::Testing::Click(*no));
    // Read straight after the click without a wait: the callback is expected to have run inside
    // it.
    EXPECT_EQ(result, T::DialogResult::No);
    Dispose(parent);
}

// Opens two boxes on top of each other without answering either, then answers them through their
// place in the list of open boxes.
TEST(UiDialogs, MessageBoxesReturnAtOnceAndReportTheAnswer)
{
    auto parent = ShowWindow(400, 300);
    std::vector<T::DialogResult> results;
    T::TavixCanvasDialogManager::ShowInformation(
        "Write something first.", "Nothing to post", [&](T::DialogResult r) { results.push_back(r); }, parent.get());
    T::TavixCanvasDialogManager::ShowError("✓ @a — https://x.example/1", "Posting finished with errors", {},
                                           parent.get());
    EXPECT_TRUE(results.empty()); // nothing waited for an answer
    auto boxes = T::Testing::OpenMessageBoxes();
    // The list is in the order of opening: the information box first, then the error.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Nothing to post");
    EXPECT_EQ(boxes[0].message, "Write something first.");
    EXPECT_EQ(boxes[1].kind, T::AlertKind::Error);
    EXPECT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::OK));
    EXPECT_EQ(results, (std::vector<T::DialogResult>{T::DialogResult::OK}));
    // Answering the first box took it off the list, so index 0 now means the error box.
    EXPECT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::OK)); // no callback given
    EXPECT_TRUE(T::Testing::OpenMessageBoxes().empty());
    // With no box open there is nothing to answer, which is reported as false.
    EXPECT_FALSE(T::Testing::AnswerMessageBox(0, T::DialogResult::OK));
    Dispose(parent);
}

TEST(UiDialogs, ConfirmIsTrueExactlyForYes)
{
    auto parent = ShowWindow(400, 300);
    struct Case {
        T::DialogResult answer;
        bool expected;
    };
    // Cancel is tried beside No because it must count as a refusal too.
    for (const Case& c :
         {Case{T::DialogResult::Yes, true}, Case{T::DialogResult::No, false}, Case{T::DialogResult::Cancel, false}}) {
        // New in each pass and compared as a whole, so a second call fails the check just as a
        // wrong answer does.
        std::vector<bool> answers;
        T::TavixCanvasAlert::Confirm(
            "Delete \"a.txt\"?", "Delete", [&](bool yes) { answers.push_back(yes); }, parent.get());
        ASSERT_EQ(T::Testing::OpenMessageBoxes().size(), 1u);
        EXPECT_EQ(T::Testing::OpenMessageBoxes()[0].kind, T::AlertKind::Question);
        T::Testing::AnswerMessageBox(0, c.answer);
        EXPECT_EQ(answers, (std::vector<bool>{c.expected}));
    }
    T::AlertOptions options;
    options.title = "Open prompt";
    options.message = "Could not start \"x\".";
    options.kind = T::AlertKind::Error;
    options.parent = parent.get();
    // Shown without a callback; it has to be listed among the open boxes all the same. It is
    // answered below so that it does not stay open.
    T::TavixCanvasAlert::Show(options);
    ASSERT_EQ(T::Testing::OpenMessageBoxes().size(), 1u);
    EXPECT_EQ(T::Testing::OpenMessageBoxes()[0].title, "Open prompt");
    T::Testing::AnswerMessageBox(0, T::DialogResult::OK);
    Dispose(parent);
}

// The rows and columns of a screenshot, above `bottom`, whose pixels differ
// clearly from the one at (2, 2) (the dialog's background): the text's ink.
struct InkBox {
    // -1 means no ink was found. `right` and `bottom` are the last column and row with ink, so the
    // free columns to the right number width - 1 - right.
    int left = -1, top = -1, right = -1, bottom = -1;
    int width = 0, height = 0; // of the picture
};
// A picture that cannot be read gives the same -1 sides as one without ink, so callers check `top`
// before they use the rest.
InkBox InkAbove(const std::string& png, int bottom)
{
    InkBox ink;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!picture)
        return ink;
    ink.width = gdk_pixbuf_get_width(picture);
    ink.height = gdk_pixbuf_get_height(picture);
    const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const auto at = [&](int x, int y) { return pixels + y * stride + x * channels; };
    // Stands for the whole background, so the dialog must be plain at this point and of one colour
    // behind its text.
    const guchar* back = at(2, 2);
    // Stops at the buttons or at the end of the picture, whichever comes first, so a large
    // `bottom` does not read past the pixels.
    for (int y = 0; y < std::min(bottom, ink.height); ++y) {
        for (int x = 0; x < ink.width; ++x) {
            const guchar* p = at(x, y);
            // The differences of the three channels are added up. Grey 200 on white gives 3 * 55 =
            // 165 and counts as ink; grey 210 gives 135 and is passed over, as are the faint edges
            // of smoothed letters.
            if (std::abs(p[0] - back[0]) + std::abs(p[1] - back[1]) + std::abs(p[2] - back[2]) < 150)
                continue;
            // Each row starts again from the left, so left and right need the least and greatest
            // over all rows. Rows only go down, so the first with ink is the top and the latest is
            // the bottom.
            ink.left = ink.left < 0 ? x : std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = ink.top < 0 ? y : ink.top;
            ink.bottom = y;
        }
    }
    g_object_unref(picture);
    return ink;
}

// Pixels of room the theme's dialogs keep around their text and buttons.
constexpr int kRoom = 12;

// The message box's text keeps room from its edges and from its buttons
// (the row holding the button of `response`), the buttons from the edges; its
// controls are named.
void ExpectRoomInMessageBox(GtkWidget* box, const std::string& png, int response)
{
    // `response` must be one the box has a button for; the parent of that button is the row with
    // all of them.
    GtkWidget* buttons = gtk_widget_get_parent(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response));
    int buttonsTop = 0, x = 0;
    // buttonsTop is used both as a widget coordinate and as a row of the picture, so `png` has to
    // be a picture of this very box at one pixel per unit.
    ASSERT_TRUE(gtk_widget_translate_coordinates(buttons, box, 0, 0, &x, &buttonsTop));
    const InkBox ink = InkAbove(png, buttonsTop);
    // Ends here when no text was found, since the -1 sides would make the distances below
    // meaningless.
    ASSERT_GE(ink.top, 0) << png;
    EXPECT_GE(ink.left, kRoom) << png;
    // For a picture 300 wide with its last ink in column 287, 300 - 1 - 287 leaves exactly the 12
    // free columns asked for.
    EXPECT_GE(ink.width - 1 - ink.right, kRoom) << png;
    EXPECT_GE(ink.top, kRoom) << png;
    EXPECT_GE(buttonsTop - 1 - ink.bottom, kRoom) << png;
    // The buttons keep the same room from the box's edges.
    GList* children = gtk_container_get_children(GTK_CONTAINER(buttons));
    for (GList* c = children; c; c = c->next) {
        GtkWidget* button = GTK_WIDGET(c->data);
        int left = 0, top = 0;
        ASSERT_TRUE(gtk_widget_translate_coordinates(button, box, 0, 0, &left, &top));
        // `right` and `bottom` lie one past the button's last pixel, so the distances below need
        // no - 1, unlike those of the ink.
        const int right = left + gtk_widget_get_allocated_width(button);
        const int bottom = top + gtk_widget_get_allocated_height(button);
        EXPECT_GE(left, kRoom) << png;
        EXPECT_GE(gtk_widget_get_allocated_width(box) - right, kRoom) << png;
        EXPECT_GE(gtk_widget_get_allocated_height(box) - bottom, kRoom) << png;
    }
    g_list_free(children);
    // An empty text means each control has a name; otherwise the failure prints those without one.
    EXPECT_EQ(tavix_test_ui::JoinLines(tavix_test_ui::UnnamedInteractive(box)), "");
}

// Room around the text of a question box, between the text and the buttons,
// and around the buttons, in both variants of the theme; the layer's own
// dialogs keep room around their buttons too.
TEST(UiDialogs, QuestionBoxesHaveRoomAroundTheirTextAndButtons)
{
    auto parent = ShowWindow(500, 400);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Filled only in the second pass and destroyed at the end of it, so the dark variant
        // covers both the box and the dialog of that pass.
        std::optional<tavix_test_ui::DarkTheme> darkTheme;
        if (dark)
            darkTheme.emplace();
        const std::string variant = dark ? "dark" : "light";

        T::TavixCanvasAlert::Confirm("Move \"report.txt\" to the trash?", "Delete", {}, parent.get());
        ASSERT_EQ(T::Testing::OpenMessageBoxes().size(), 1u);
        const std::string boxPng = tavix_test_ui::ScreenshotDir() + "/ui_question_box_" + variant + ".png";
        ASSERT_TRUE(T::Testing::SaveMessageBoxScreenshot(0, boxPng));
        // Either answer would do to find the row, as Yes and No share it.
        ExpectRoomInMessageBox(T::ShownMessageBoxes()[0].dialog, boxPng, GTK_RESPONSE_YES);
        // Answered before the next dialog opens, so that index 0 means the only open box in the
        // next pass too.
        T::Testing::AnswerMessageBox(0, T::DialogResult::No);

        T::DialogConfig config;
        config.title = "Question";
        config.message = "Post the draft to both accounts now?";
        config.buttons = T::DialogButtons::YesNo;
        config.width = 380;
        config.height = 140;
        auto dialog = T::TavixCanvasDialogManager::CreateDialog(config);
        // No padding is set here, unlike in the dialogs above, so the room measured is what the
        // dialog has by itself.
        dialog->SetFlexDirection(2);
        T::TavixCanvasDialogManager::ShowDialog(dialog, {}, parent.get());
        auto window = dialog->GetDialogWindow();
        ASSERT_TRUE(window && T::Testing::WaitForLayout(*window));
        const std::string dialogPng = tavix_test_ui::ScreenshotDir() + "/ui_question_dialog_" + variant + ".png";
        ASSERT_TRUE(T::Testing::SaveScreenshot(*window, dialogPng));
        auto yes = T::Testing::Find<T::TavixCanvasButton>(*window, "dialog-button0");
        auto no = T::Testing::Find<T::TavixCanvasButton>(*window, "dialog-button1");
        ASSERT_TRUE(yes && no);
        // A button's place relative to the whole window, since the screenshot it is compared with
        // shows the window and not just the dialog's content.
        const auto inWindow = [&](const T::TavixCanvasButton& button) {
            GtkWidget* widget = button.GetWidget();
            GdkRectangle r{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
            gtk_widget_translate_coordinates(widget, window->GetGtkWindow(), 0, 0, &r.x, &r.y);
            return r;
        };
        // Yes is taken to be the leftmost button and No the rightmost, so the left margin is
        // measured at one and the right margin at the other.
        const GdkRectangle first = inWindow(*yes), last = inWindow(*no);
        // Only the part above the Yes button is searched, or the buttons' own labels would count
        // as text.
        const InkBox ink = InkAbove(dialogPng, first.y);
        ASSERT_GE(ink.top, 0) << dialogPng;
        EXPECT_GE(ink.left, kRoom) << dialogPng;
        EXPECT_GE(ink.top, kRoom) << dialogPng;
        EXPECT_GE(ink.width - 1 - ink.right, kRoom) << dialogPng;
        EXPECT_GE(first.y - 1 - ink.bottom, kRoom) << dialogPng;
        EXPECT_GE(first.x, kRoom) << dialogPng;
        EXPECT_GE(ink.width - (last.x + last.width), kRoom) << dialogPng;
        EXPECT_GE(ink.height - (last.y + last.height), kRoom) << dialogPng;
        EXPECT_EQ(tavix_test_ui::JoinLines(tavix_test_ui::UnnamedInteractive(window->GetGtkWindow())), "");
        dialog->CloseDialog(T::DialogResult::No);
    }
    Dispose(parent);
}

// The pixels of a rectangle of a screenshot, row by row; empty when the
// picture cannot be read or does not hold the rectangle.
std::vector<guchar> PixelsIn(const std::string& png, const GdkRectangle& r)
{
    // Stays empty on failure, and two empty results compare equal, so a caller has to check for
    // that before it takes equality as proof.
    std::vector<guchar> out;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!picture)
        return out;
    const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
    if (r.x >= 0 && r.y >= 0 && r.x + r.width <= gdk_pixbuf_get_width(picture) &&
        r.y + r.height <= gdk_pixbuf_get_height(picture)) {
        const guchar* pixels = gdk_pixbuf_get_pixels(picture);
        // Copied row by row because a row of a pixbuf can be longer in memory than its visible
        // pixels; the padding bytes would spoil the comparison.
        for (int y = r.y; y < r.y + r.height; ++y)
            out.insert(out.end(), pixels + y * stride + r.x * channels,
                       pixels + y * stride + (r.x + r.width) * channels);
    }
    g_object_unref(picture);
    return out;
}

// How a focus mark stands out: the median contrast of each pixel of `r` that
// differs between the picture with the mark and without it against what it
// was without (0 when none differs).
double MarkContrast(const std::string& marked, const std::string& unmarked, const GdkRectangle& r)
{
    // Both pictures must load and hold the whole of `r`, or no pixel is compared and the result is
    // 0.
    GdkPixbuf* with = gdk_pixbuf_new_from_file(marked.c_str(), nullptr);
    GdkPixbuf* without = gdk_pixbuf_new_from_file(unmarked.c_str(), nullptr);
    std::vector<double> ratios;
    const auto at = [](GdkPixbuf* p, int x, int y) {
        const guchar* c = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
        // Alpha is set to 255 for both, so only the visible colours are compared.
        return T::Color{c[0], c[1], c[2], 255};
    };
    if (with && without && r.x >= 0 && r.y >= 0 && r.x + r.width <= gdk_pixbuf_get_width(with) &&
        r.y + r.height <= gdk_pixbuf_get_height(with) && r.x + r.width <= gdk_pixbuf_get_width(without) &&
        r.y + r.height <= gdk_pixbuf_get_height(without)) {
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                if (const T::Color a = at(with, x, y), b = at(without, x, y); a != b)
                    ratios.push_back(T::ContrastRatio(a, b));
    }
    for (GdkPixbuf* p : {with, without})
        if (p)
            g_object_unref(p);
    // 0 lies below any contrast ratio, so a mark that is missing fails the caller's limit as a
    // faint one does.
    if (ratios.empty())
        return 0.0;
    // Puts the middle value in its place without sorting the rest. With an even count it is the
    // upper of the two: of 1.2, 3.1, 3.5 and 4.0 index 2 gives 3.5. A few blended edge pixels thus
    // do not decide the result.
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2), ratios.end());
    return ratios[ratios.size() / 2];
}

// The focus mark is drawn: the focused button's pixels differ from the same
// box without the focus shown, the other button's do not; the mark stands
// out at least 3:1 from the button under it.
void ExpectTheMarkOnlyOn(GtkWidget* box, GtkWidget* no, GtkWidget* yes, const std::string& variant)
{
    // Gives a button's rectangle in the box's coordinates, which serve as pixel positions in both
    // screenshots.
    const auto inBox = [box](GtkWidget* button) {
        GdkRectangle r{0, 0, gtk_widget_get_allocated_width(button), gtk_widget_get_allocated_height(button)};
        gtk_widget_translate_coordinates(button, box, 0, 0, &r.x, &r.y);
        return r;
    };
    const std::string marked = tavix_test_ui::ScreenshotDir() + "/ui_question_focus_" + variant + ".png";
    const std::string unmarked = tavix_test_ui::ScreenshotDir() + "/ui_question_nofocus_" + variant + ".png";
    ASSERT_TRUE(T::Testing::SaveScreenshot(box, marked));
    // Only this flag changes between the two screenshots, so a difference between them comes from
    // the mark. It is put back afterwards because the caller goes on to answer the same box with a
    // key.
    const bool shown = gtk_window_get_focus_visible(GTK_WINDOW(box));
    gtk_window_set_focus_visible(GTK_WINDOW(box), FALSE);
    ASSERT_TRUE(T::Testing::SaveScreenshot(box, unmarked));
    gtk_window_set_focus_visible(GTK_WINDOW(box), shown);
    const auto noMarked = PixelsIn(marked, inBox(no)), yesMarked = PixelsIn(marked, inBox(yes));
    // Without this check two unreadable pictures would make the Yes button look unchanged.
    ASSERT_FALSE(noMarked.empty() || yesMarked.empty()) << marked;
    EXPECT_NE(noMarked, PixelsIn(unmarked, inBox(no))) << marked;
    EXPECT_EQ(yesMarked, PixelsIn(unmarked, inBox(yes))) << marked;
    EXPECT_GE(MarkContrast(marked, unmarked, inBox(no)), 3.0) << marked;
}

// A box that reports later on work started by a key (its key long released)
// shows the focus too: its window is used with keys.
void ExpectALaterReportMarked(const std::shared_ptr<T::TavixCanvasWindowBase>& window,
                              const std::shared_ptr<T::TavixCanvasButton>& item, T::CommandSet& commands,
                              std::vector<bool>& ran)
{
    // Expects `commands` to be attached already to `window`, which must be titled "keys", and
    // `ran` to be empty, as any entry in it is taken as the sign that F2 has worked.
    T::Command rename;
    rename.name = "rename";
    rename.label = "Rename";
    rename.accels = {"F2"};
    rename.run = [&ran](const T::CommandContext&) { ran.push_back(true); };
    commands.Add(rename);
    // The window manager gives the keyboard back to the window.
    ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow("keys")));
    // A simulated key press goes to the window that has the keyboard, so F2 is held back until GTK
    // sees this window as the active one.
    ASSERT_TRUE(
        T::Testing::WaitUntil([&window] { return gtk_window_is_active(GTK_WINDOW(window->GetGtkWindow())) != FALSE; }));
    item->Focus();
    T::Testing::ProcessEvents();
    tavix_test_ui::PressKeyNamed("F2");
    // Rename has no question, so an entry here means the work itself was done.
    ASSERT_TRUE(T::Testing::WaitUntil([&ran] { return !ran.empty(); }));
    T::Testing::ProcessEvents();
    // Called from the test and not from the command's run, so no key press is being handled when
    // the box opens.
    T::TavixCanvasDialogManager::ShowError("Could not rename \"report.txt\".", "Rename", {}, window.get());
    ASSERT_EQ(T::Testing::OpenMessageBoxes().size(), 1u);
    GtkWidget* report = T::ShownMessageBoxes()[0].dialog;
    ASSERT_TRUE(T::Testing::WaitUntil([report] { return gtk_widget_get_mapped(report) != FALSE; }));
    // The box is found by its title, which is the second text given to ShowError.
    ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow("Rename")));
    ASSERT_TRUE(T::Testing::WaitUntil([report] { return gtk_window_is_active(GTK_WINDOW(report)) != FALSE; }));
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(report)),
              gtk_dialog_get_widget_for_response(GTK_DIALOG(report), GTK_RESPONSE_OK));
    EXPECT_TRUE(gtk_window_get_focus_visible(GTK_WINDOW(report)));
    // Return has to press the button that shows the mark, OK, and so close the box.
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(T::Testing::WaitUntil([] { return T::Testing::OpenMessageBoxes().empty(); }));
}

// A question opened by a click in a window not used with keys shows no mark.
void ExpectAClickedQuestionUnmarked(const T::Command& remove, std::vector<bool>& ran)
{
    // The rename before left an entry here, which would spoil the check at the end that nothing
    // ran.
    ran.clear();
    // A new window, as the one used before has had key presses and would pass its shown focus on
    // to the question.
    auto clicked = ShowWindow(420, 200, "mouse");
    ASSERT_TRUE(clicked);
    auto trash = std::make_shared<T::TavixCanvasButton>("trash", 0, 0, 120, 28, "Move to Trash");
    clicked->AddChild(trash);
    ASSERT_TRUE(T::Testing::WaitForLayout(*clicked));
    T::CommandSet mouseCommands;
    // The command's run still notes into the caller's vector, the same one passed as `ran`, so the
    // last check covers this set as well.
    mouseCommands.Add(remove);
    mouseCommands.AttachTo(*clicked);
    mouseCommands.Bind(trash, "remove");
    // Makes sure of the starting point: with the focus already shown here, the check on the
    // question would say nothing about the click.
    ASSERT_FALSE(gtk_window_get_focus_visible(GTK_WINDOW(clicked->GetGtkWindow())));
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*trash));
    ASSERT_TRUE(T::Testing::WaitUntil([] { return T::Testing::OpenMessageBoxes().size() == 1; }));
    EXPECT_FALSE(gtk_window_get_focus_visible(GTK_WINDOW(T::ShownMessageBoxes()[0].dialog)));
    T::Testing::AnswerMessageBox(0, T::DialogResult::No);
    EXPECT_TRUE(ran.empty());
    Dispose(clicked);
}

// A question opened by a key (Delete) marks the button that has the focus, the
// safe No, in both variants of the theme, once the box has the keyboard, and
// Return answers what the mark shows; so does a box that reports later on work
// started by a key (GTK carries a window's shown focus over to the boxes over
// it). One opened by a click in a window not used with keys stays unmarked.
TEST(UiDialogs, AQuestionOpenedByAKeyMarksTheFocusedButton)
{
    // The whole course is gone through once for each variant: the question by key, its mark,
    // Return, the later report, and last the question by mouse.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        std::optional<tavix_test_ui::DarkTheme> darkTheme;
        if (dark)
            darkTheme.emplace();
        const std::string variant = dark ? "dark" : "light";
        auto window = ShowWindow(420, 200, "keys");
        ASSERT_TRUE(window);
        auto item = std::make_shared<T::TavixCanvasButton>("item", 0, 0, 120, 28, "report.txt");
        window->AddChild(item);
        ASSERT_TRUE(T::Testing::WaitForLayout(*window));
        std::vector<bool> ran;
        T::CommandSet commands;
        // Kept as a local beside the set, since the same command is added to a second set for the
        // mouse window further down.
        T::Command remove;
        remove.name = "remove";
        remove.label = "Move to Trash";
        remove.accels = {"Delete"};
        remove.run = [&ran](const T::CommandContext&) { ran.push_back(true); };
        remove.question = [](const T::CommandContext&) { return std::string("Move \"report.txt\" to the trash?"); };
        remove.questionTitle = "Delete";
        commands.Add(remove);
        commands.AttachTo(*window);
        item->Focus();
        T::Testing::ProcessEvents();

        tavix_test_ui::PressKeyNamed("Delete");
        ASSERT_TRUE(T::Testing::WaitUntil([] { return T::Testing::OpenMessageBoxes().size() == 1; }));
        GtkWidget* box = T::ShownMessageBoxes()[0].dialog;
        // The X server refuses the keyboard to a window that is not on the screen yet, so the box
        // has to be mapped first.
        ASSERT_TRUE(T::Testing::WaitUntil([box] { return gtk_widget_get_mapped(box) != FALSE; }));
        GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
        GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
        ASSERT_TRUE(no && yes);
        // The desktop's window manager gives a new box the keyboard; the test
        // display has none.
        ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow("Delete")));
        // The change of focus comes back as an event, so it is waited for; the focus checks below
        // mean something only for an active box.
        ASSERT_TRUE(T::Testing::WaitUntil([box] { return gtk_window_is_active(GTK_WINDOW(box)) != FALSE; }));
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(box)), no);
        EXPECT_TRUE(gtk_window_get_focus_visible(GTK_WINDOW(box)));
        // An ASSERT that fails inside a helper leaves only the helper; this macro makes it end the
        // test too.
        ASSERT_NO_FATAL_FAILURE(ExpectTheMarkOnlyOn(box, no, yes, variant));

        // The focus is on No, so Return closes the box without running the command.
        tavix_test_ui::PressKeyNamed("Return");
        ASSERT_TRUE(T::Testing::WaitUntil([] { return T::Testing::OpenMessageBoxes().empty(); }));
        T::Testing::ProcessEvents();
        EXPECT_TRUE(ran.empty()) << "Return answered No";

        ASSERT_NO_FATAL_FAILURE(ExpectALaterReportMarked(window, item, commands, ran));
        // Both passes title their window "keys", and it is looked up by that title, so this one
        // goes before the next is made.
        Dispose(window);

        ASSERT_NO_FATAL_FAILURE(ExpectAClickedQuestionUnmarked(remove, ran));
    }
}

// A program that cannot go on shows its error in a box of the same look and
// waits for the user's answer.
TEST(UiDialogs, AFatalErrorBoxHasRoomAndReturnsWhenAnswered)
{
    // This test shows no window of its own through ShowWindow, so it asks for the application
    // itself.
    tavix_test_ui::App();
    // Passed to the timer by pointer, because a lambda used as a C callback cannot capture. It
    // lives on the stack of the test, which does not return while the timer can still fire.
    struct Seen {
        std::string png = tavix_test_ui::ScreenshotDir() + "/ui_fatal_error_box.png";
        bool answered = false;
    } seen;
    // Looked for from the box's own loop until it is shown, then answered.
    const guint source = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Seen*>(data);
            GtkWidget* box = nullptr;
            GList* tops = gtk_window_list_toplevels();
            // Other windows may be open, so the box is picked by both its type and its title; a
            // window without a title gives null, which is tested before the comparison.
            for (GList* t = tops; t; t = t->next) {
                const gchar* title = gtk_window_get_title(GTK_WINDOW(t->data));
                if (GTK_IS_MESSAGE_DIALOG(t->data) && title && std::string(title) == "Program - Fatal Error")
                    box = GTK_WIDGET(t->data);
            }
            g_list_free(tops);
            // Not there yet or not on the screen: look again 20 ms later, since a screenshot needs
            // the box drawn.
            if (!box || !gtk_widget_get_mapped(box))
                return G_SOURCE_CONTINUE;
            EXPECT_TRUE(T::Testing::SaveScreenshot(box, s->png));
            // The ASSERTs in this helper leave only the helper, so the box is answered below even
            // after a failure; otherwise RunFatalError would go on waiting.
            ExpectRoomInMessageBox(box, s->png, GTK_RESPONSE_OK);
            s->answered = true;
            // Ends the wait in RunFatalError; the timer then removes itself through its return
            // value.
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
            return G_SOURCE_REMOVE;
        },
        &seen);
    // Does not return until the box is closed, which is why the timer has to be set up beforehand.
    T::TavixCanvasDialogManager::RunFatalError("Failed to create main window", "Program - Fatal Error");
    // If the box was not answered, the timer is still there with a pointer to `seen` and must go
    // before the test ends. If it was, the timer has removed itself and its id is no longer valid.
    if (!seen.answered)
        g_source_remove(source);
    EXPECT_TRUE(seen.answered);
    EXPECT_TRUE(T::ShownMessageBoxes().empty());
}

// The dialog is opened twice with the same options and the same callback: cancelled first, then
// answered with a file. One list takes both results, so an extra call would show in its size.
TEST(UiDialogs, FileDialogCallsBackOnceWithTheChosenFile)
{
    auto parent = ShowWindow(400, 300);
    tavix_test::TempDir dir;
    // The content does not matter, as only the path is reported. The extension is in capitals
    // while the filter lists it in small letters.
    const std::string image = dir.Write("photo.PNG", "not really a picture");
    T::FileDialogOptions options;
    options.title = "Attach image";
    options.filters = {{"Images", {"png", "jpg", "jpeg", "gif", "webp"}}};
    options.initialDirectory = dir.Path();
    options.parent = parent.get();
    std::vector<std::pair<T::DialogResult, std::string>> results;
    auto record = [&](T::DialogResult r, const std::string& p) { results.emplace_back(r, p); };

    T::TavixCanvasFileLoader::OpenFileDialog(options, record);
    // Tried again until it succeeds, since the dialog may not be ready at once. The empty path
    // stands for cancelling, which reports Cancel with an empty path.
    ASSERT_TRUE(T::Testing::WaitUntil([] { return T::Testing::AnswerFileDialog(""); }));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results[0], (std::pair<T::DialogResult, std::string>{T::DialogResult::Cancel, ""}));

    T::TavixCanvasFileLoader::OpenFileDialog(options, record);
    bool answered = false;
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return answered = T::Testing::AnswerFileDialog(image); }));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return results.size() == 2; }));
    // Lets a wrong extra callback arrive before the size is checked once more.
    T::Testing::ProcessEvents();
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], (std::pair<T::DialogResult, std::string>{T::DialogResult::OK, image}));
    Dispose(parent);
}

} // namespace

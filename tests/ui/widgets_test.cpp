// Widgets driven through real input and through their GTK signals.
#include "UiTestUtil.h"

#include <gdk/gdkkeysyms.h>

#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/RealInput.h"

namespace {

using namespace tc_test;

// A window with one row holding the given elements.
struct Fixture {
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasContainer> row;

    explicit Fixture(int width = 500, int height = 200)
    {
        window = ShowWindow(width, height);
        row = std::make_shared<T::TavixCanvasContainer>("row", 0, 0, 0, 40);
        row->SetFlexGap(6);
        row->SetFlexAlignItems(2);
        row->SetPadding(4);
        window->AddChild(row);
    }
    // The destructor body runs before the members are released, so the window is disposed of while
    // both pointers still hold their objects.
    ~Fixture() { Dispose(window); }
    void Add(const std::shared_ptr<T::TavixCanvasUIElement>& e)
    {
        row->AddChild(e);
        // An element has its size and place only after layout, so each Add waits for it; a test
        // can then click or measure the element at once.
        T::Testing::WaitForLayout(*window);
    }
};

TEST(UiWidgets, ARealClickCallsTheButtonOnce)
{
    Fixture f;
    auto button = std::make_shared<T::TavixCanvasButton>("go", 0, 0, 90, 28, "Go");
    int clicks = 0;
    button->onClick = [&] { ++clicks; };
    f.Add(button);
    EXPECT_STREQ(gtk_widget_get_name(button->GetWidget()), "go");
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*button));
    T::Testing::WaitUntil([&] { return clicks > 0; });
    // The wait above ends at the first call. Another round of events gives an unwanted second call
    // the chance to arrive before the count is compared.
    T::Testing::ProcessEvents();
    EXPECT_EQ(clicks, 1);

    // While the button is disabled neither a real nor a simulated click may count, so clicks stays
    // at 1, and Click must also report that it did nothing.
    button->SetDisabled(true);
    tavix_test_ui::ClickWithMouse(*button);
    EXPECT_FALSE(T::Testing::Click(*button));
    EXPECT_EQ(clicks, 1);
    button->disabled = false; // the flag as programs set it, then a redraw
    button->RequestRedraw();
    EXPECT_TRUE(T::Testing::Click(*button));
    EXPECT_EQ(clicks, 2);
}

TEST(UiWidgets, TypedTextArrivesInTheInputAndEnterSubmits)
{
    Fixture f;
    auto input = std::make_shared<T::TavixCanvasTextInput>("name", 0, 0, 240, 28);
    input->SetPlaceholder("Your name");
    std::vector<std::string> changes;
    std::string submitted;
    // Each reported text is kept, but only the last one is compared: how many reports the typing
    // causes is not part of the test.
    input->onTextChanged = [&](const std::string& t) { changes.push_back(t); };
    input->onSubmit = [&](const std::string& t) {
        submitted = t;
        return true;
    };
    f.Add(input);
    EXPECT_EQ(input->GetPlaceholder(), "Your name");
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*input));
    // Real key presses go to whatever has the focus, so typing before the input has it would lose
    // the first letters.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return input->HasFocus(); }));
    tavix_test_ui::TypeWithKeyboard("Hello World 42!");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return input->GetText() == "Hello World 42!"; })) << input->GetText();
    EXPECT_EQ(changes.back(), "Hello World 42!");
    tavix_test_ui::PressKeyNamed("Return");
    // The result of this wait is not checked, because the comparison below fails with the actual
    // text if Return submitted nothing.
    T::Testing::WaitUntil([&] { return !submitted.empty(); });
    EXPECT_EQ(submitted, "Hello World 42!");

    input->SetInputType(1);
    // GTK's visibility flag decides only how the characters are drawn. False means masked, while
    // the stored text must read back in full.
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(input->GetWidget())));
    EXPECT_EQ(input->GetText(), "Hello World 42!"); // masked, not changed
}

TEST(UiWidgets, TextAreaReportsEveryChange)
{
    Fixture f(500, 300);
    auto area = std::make_shared<T::TavixCanvasTextArea>("text", 0, 0, 300, 120);
    std::vector<std::string> changes;
    area->onTextChanged = [&](const std::string& t) { changes.push_back(t); };
    f.Add(area);
    // The leading spaces and the line break are there to show that the text comes through
    // untrimmed.
    ASSERT_TRUE(T::Testing::TypeText(*area, "  \nword"));
    EXPECT_EQ(area->GetText(), "  \nword");
    EXPECT_EQ(changes.back(), "  \nword");
    // Typing leaves an unspecified number of reports behind. Emptying the list lets the next check
    // demand exactly one.
    changes.clear();
    area->SetText("", true);
    // Setting an empty text with notification still counts as a change: one report holding an
    // empty string, not an empty list.
    EXPECT_EQ(changes, (std::vector<std::string>{""}));
    area->SetText("quiet", false);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(area->GetText(), "quiet");
}

TEST(UiWidgets, CheckboxReportsOldAndNewState)
{
    Fixture f;
    auto box = T::TavixCanvasCheckbox::CreateCheckbox("check", 0, 0, 200, 24, "@handle", true);
    EXPECT_EQ(box->GetCheckedState(), T::CheckedState::Checked);
    std::vector<std::pair<int, int>> changes;
    box->onStateChanged = [&](T::CheckedState o, T::CheckedState n) {
        // Stored as numbers, old state first, so {1, 0} reads as checked to unchecked.
        changes.emplace_back(static_cast<int>(o), static_cast<int>(n));
    };
    f.Add(box);
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*box));
    T::Testing::WaitUntil([&] { return !changes.empty(); });
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_FALSE(box->IsChecked());
    box->SetChecked(true); // no notification
    EXPECT_EQ(changes.size(), 1u);
    // This click reports {1, 0} again only because SetChecked(true) really restored the state. Had
    // the box stayed unchecked, the pair would be {0, 1}.
    EXPECT_TRUE(T::Testing::Click(*box));
    EXPECT_EQ(changes.back(), (std::pair<int, int>{1, 0}));
}

TEST(UiWidgets, RadioGroupIsExclusiveAndReportsSelections)
{
    Fixture f(600, 200);
    auto solid = T::TavixCanvasRadio::Create("solid", -1, -1, 150, 22, "Solid", true);
    auto checkered = T::TavixCanvasRadio::Create("checkered", -1, -1, 150, 22, "Checkered", false);
    T::TavixCanvasRadioGroup group;
    group.AddRadioButton(solid);
    group.AddRadioButton(checkered);
    std::vector<std::string> selected;
    // Set after the buttons were added, so the list starts empty although "solid" is already
    // selected. A null button would be recorded as an empty string.
    group.SetSelectionCallback([&](std::shared_ptr<T::TavixCanvasRadio> r) { selected.push_back(r ? r->id : ""); });
    f.Add(solid);
    f.Add(checkered);
    EXPECT_TRUE(solid->IsSelected());
    EXPECT_FALSE(checkered->IsSelected());
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*checkered));
    T::Testing::WaitUntil([&] { return !selected.empty(); });
    // One click gives one entry, for the newly selected button; "solid" losing its selection is
    // not reported separately.
    EXPECT_EQ(selected, (std::vector<std::string>{"checkered"}));
    EXPECT_FALSE(solid->IsSelected());
    EXPECT_EQ(group.GetSelectedButton(), checkered);
    group.SelectButton(solid); // as a click does
    EXPECT_EQ(selected, (std::vector<std::string>{"checkered", "solid"}));
    EXPECT_TRUE(solid->IsSelected());
    EXPECT_FALSE(checkered->IsSelected());

    // A copy of the group is the same group.
    T::TavixCanvasRadioGroup copy = group;
    // The callback was set on group, yet a selection made through the copy has to reach it as
    // well.
    copy.SelectButton(checkered);
    EXPECT_EQ(selected.back(), "checkered");
}

TEST(UiWidgets, DropdownSelectsWithAndWithoutNotification)
{
    Fixture f;
    auto dropdown = std::make_shared<T::TavixCanvasDropdown>("net", 0, 0, 180, 28);
    for (const char* item : {"Mastodon", "Bluesky", "Telegram"}) {
        dropdown->AddItem(item);
    }
    std::vector<std::pair<int, std::string>> changes;
    dropdown->onSelectionChanged = [&](int i, const std::string& t) { changes.emplace_back(i, t); };
    f.Add(dropdown);
    dropdown->SetSelectedIndex(0, false);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(dropdown->GetSelectedIndex(), 0);
    // Select stands for the user's choice and does notify, with both index and text. The silent
    // selection of index 0 above must not show up in the list.
    ASSERT_TRUE(T::Testing::Select(*dropdown, 2));
    EXPECT_EQ(changes, (std::vector<std::pair<int, std::string>>{{2, "Telegram"}}));
    // The three items have the indexes 0 to 2, so 7 matches none. The selection becomes -1,
    // meaning nothing selected, rather than staying at 2.
    dropdown->SetSelectedIndex(7, false);
    EXPECT_EQ(dropdown->GetSelectedIndex(), -1);
    // The local style is a copy, so changing its font size has no effect on the dropdown until it
    // is passed back through SetStyle.
    T::DropdownStyle style = dropdown->GetStyle();
    style.fontSize = 9;
    dropdown->SetStyle(style);
    EXPECT_FLOAT_EQ(dropdown->GetStyle().fontSize, 9.0f);
}

TEST(UiWidgets, ChipCloseMarkReportsEachUseOnce)
{
    Fixture f;
    auto chip = std::make_shared<T::TavixCanvasChip>("chip", 0, 0, 0, 0);
    chip->SetText("photo.png");
    int closes = 0;
    chip->SetCloseCallback([&] { ++closes; });
    f.Add(chip);
    // A close callback alone does not make the chip clickable; Click returns false until
    // SetClosable(true), and closes stays at 0.
    EXPECT_FALSE(T::Testing::Click(*chip)); // not closable yet
    chip->SetClosable(true);
    // Becoming closable can change the chip's size, so the layout has to settle before the width
    // is measured.
    T::Testing::WaitForLayout(*f.window);
    EXPECT_GT(T::Testing::WidgetRect(*chip).width, 40); // sized by its text
    EXPECT_TRUE(T::Testing::Click(*chip));
    EXPECT_EQ(closes, 1);
}

// A chip whose close callback rebuilds the row it sits in, removing itself:
// it lives until the callback returns (AddressSanitizer watches).
TEST(UiWidgets, AnElementRemovedByItsOwnCallbackStaysAliveUntilItReturns)
{
    Fixture f;
    std::vector<std::string> items = {"a", "b", "c"};
    // Declared apart from its body because the chips' callbacks call it again; they reach it by
    // reference.
    std::function<void()> rebuild;
    int rebuilt = 0;
    rebuild = [&] {
        ++rebuilt;
        f.row->ClearChildren();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The ids follow the position, not the text. Once "b" is removed, "c" moves from
            // cvSched2 to cvSched1.
            auto chip = std::make_shared<T::TavixCanvasChip>("cvSched" + std::to_string(i), 0, 0, 0, 0);
            chip->SetText(items[i]);
            chip->SetClosable(true);
            T::TavixCanvasChip* raw = chip.get();
            // The text is captured by value, since the entry in items is erased while the callback
            // still needs it. The chip is captured as a raw pointer because a shared one would
            // keep it alive by itself and the test would prove nothing.
            chip->SetCloseCallback([&, raw, value = items[i]] {
                items.erase(std::find(items.begin(), items.end(), value));
                rebuild(); // drops every chip, this one included
                EXPECT_EQ(raw->GetText(), value); // still alive here
            });
            f.row->AddChild(chip);
        }
    };
    rebuild();
    T::Testing::WaitForLayout(*f.window);
    auto middle = T::Testing::Find<T::TavixCanvasChip>(*f.window, "cvSched1");
    ASSERT_TRUE(middle);
    // A weak pointer can tell later whether the chip was destroyed without prolonging its life.
    std::weak_ptr<T::TavixCanvasChip> gone = middle;
    T::TavixCanvasChip* raw = middle.get();
    middle.reset(); // only the row holds the chip now
    ASSERT_TRUE(T::Testing::Click(*raw));
    // One rebuild was the direct call above, the other came from the click.
    EXPECT_EQ(rebuilt, 2);
    T::Testing::WaitForLayout(*f.window);
    // Staying alive during the callback must not turn into a leak: once the callback has returned
    // and events have run, the last reference has to be gone.
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(items, (std::vector<std::string>{"a", "c"}));
    auto second = T::Testing::Find<T::TavixCanvasChip>(*f.window, "cvSched1");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetText(), "c");
}

TEST(UiWidgets, BadgeVariantsAndLabelWrapping)
{
    Fixture f(400, 300);
    auto badge = std::make_shared<T::TavixCanvasBadge>("count", 0, 0, 0, 0, "0 / 280");
    f.Add(badge);
    GtkStyleContext* style = gtk_widget_get_style_context(badge->GetWidget());
    EXPECT_TRUE(gtk_style_context_has_class(style, "variant-0"));
    badge->SetVariant(3);
    // The new class must replace the old one. With both present, the styles of both variants would
    // apply to the badge.
    EXPECT_TRUE(gtk_style_context_has_class(style, "variant-3"));
    EXPECT_FALSE(gtk_style_context_has_class(style, "variant-0"));

    auto column = std::make_shared<T::TavixCanvasContainer>("col", 0, 60, 120, 0);
    column->SetFlexDirection(2);
    auto label =
        std::make_shared<T::TavixCanvasLabel>("wrapped", 0, 0, 0, 0, "several words that cannot fit on one short line");
    column->AddChild(label);
    f.window->AddChild(column);
    T::Testing::WaitForLayout(*f.window);
    // The height before wrapping serves as the measure for one line, so the test does not depend
    // on the font in use.
    const int oneLine = T::Testing::WidgetRect(*label).height;
    label->SetWrap(1);
    T::Testing::WaitForLayout(*f.window);
    // Once wrapped, the label takes the column's width of 120 and must grow to more than the
    // height of two lines.
    EXPECT_EQ(T::Testing::WidgetRect(*label).width, 120);
    EXPECT_GT(T::Testing::WidgetRect(*label).height, 2 * oneLine);
}

TEST(UiWidgets, DatePickerUsesMonthsOneToTwelve)
{
    Fixture f;
    auto picker = std::make_shared<T::TavixCanvasDatePicker>("date", 0, 0, 180, 28);
    std::vector<T::TCDate> changes;
    picker->onDateChanged = [&](const T::TCDate& d) { changes.push_back(d); };
    f.Add(picker);
    EXPECT_TRUE(picker->SetSelectedDate({2024, 12, 31}, false));
    EXPECT_EQ(picker->GetSelectedDate(), (T::TCDate{2024, 12, 31}));
    guint y = 0, m = 0, d = 0;
    // Asks the GTK calendar itself, to show that the silent call moved the visible calendar too
    // and not just the picker's own date.
    gtk_calendar_get_date(GTK_CALENDAR(picker->GetCalendar()), &y, &m, &d);
    EXPECT_EQ(m, 11u); // GTK counts months from 0
    EXPECT_TRUE(changes.empty());
    // A month past the end, a month before the start, and 29 February in a year that is not a leap
    // year. The same day in 2024 is accepted below.
    for (const T::TCDate& bad : {T::TCDate{2024, 13, 1}, T::TCDate{2024, 0, 1}, T::TCDate{2023, 2, 29}}) {
        EXPECT_FALSE(picker->SetSelectedDate(bad));
    }
    EXPECT_TRUE(picker->SetSelectedDate({2024, 2, 29}, false));
    EXPECT_TRUE(picker->PickDate({2025, 1, 15}));
    // Exactly one report, from PickDate. This also shows that the refused dates above and the
    // silent setting of 29 February reported nothing.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (T::TCDate{2025, 1, 15}));
}

// The calendar by keyboard: it opens on the chosen day, the keys move that day
// across months, Return and Escape close the calendar alone (a window's own
// use of them, as a dialog's default button, waits until it is closed), and
// the field tells a screen reader the date.
TEST(UiWidgets, DatePickerCalendarIsUsedByKeyboard)
{
    // Created before the window, so that messages logged while it is being built count too.
    tavix_test_ui::LoggedCriticals logged;
    Fixture f(420, 320);
    std::vector<std::string> windowKeys;
    // Records each Return and Escape that gets as far as the window. The list must stay empty
    // while the calendar handles them and receive an entry once it is closed.
    f.window->InstallEventFilter("default-keys",
                                 [&](const T::TCEvent& e) {
                                     if (e.keyval != GDK_KEY_Return && e.keyval != GDK_KEY_Escape)
                                         return false;
                                     windowKeys.push_back(e.keyval == GDK_KEY_Return ? "Return" : "Escape");
                                     return true;
                                 },
                                 {T::TCEventType::KeyDown});
    auto picker = std::make_shared<T::TavixCanvasDatePicker>("date", 0, 0, 180, 28);
    // The 31st is chosen because the following month has no such day, which puts the step from
    // January into February to the test.
    ASSERT_TRUE(picker->SetSelectedDate({2024, 1, 31}, false));
    std::vector<T::TCDate> changes;
    picker->onDateChanged = [&](const T::TCDate& d) { changes.push_back(d); };
    f.Add(picker);
    GtkWidget* calendar = picker->GetCalendar();
    // Reads the date from the GTK widget, adding 1 to its zero-based month, so it can be compared
    // with the date the picker claims.
    const auto shown = [&] {
        guint y = 0, m = 0, d = 0;
        gtk_calendar_get_date(GTK_CALENDAR(calendar), &y, &m, &d);
        return T::TCDate{static_cast<int>(y), static_cast<int>(m) + 1, static_cast<int>(d)};
    };
    const auto description = [&](GtkWidget* widget) {
        // ATK returns null when no description is set, and a std::string must not be built from
        // null.
        const char* text = atk_object_get_description(gtk_widget_get_accessible(widget));
        return std::string(text ? text : "");
    };
    EXPECT_EQ(description(picker->GetWidget()), "Wednesday, 31 January 2024");

    picker->Focus();
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return picker->HasFocus(); }));
    tavix_test_ui::PressKeyNamed("space");
    // The picker having opened is not enough: the keys below reach the calendar only once it has
    // the focus itself.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return gtk_widget_has_focus(calendar); }));
    EXPECT_EQ(shown(), (T::TCDate{2024, 1, 31}));
    EXPECT_EQ(T::Testing::OpenModalDialogs().size(), 0u);

    struct Step {
        const char* key;
        T::TCDate date;
    };
    // Each step starts from the date the one before reached, so the order matters. From 31
    // January, Right gives 1 February, Down adds seven days for the 8th, and Page_Down keeps the
    // day in March. Up goes back a week to 1 March, and Left lands on 29 February because 2024 is
    // a leap year.
    const Step steps[] = {
        {"Right", {2024, 2, 1}}, {"Down", {2024, 2, 8}}, {"Page_Down", {2024, 3, 8}}, {"Up", {2024, 3, 1}},
        {"Left", {2024, 2, 29}}, {"Home", {2024, 2, 1}}, {"End", {2024, 2, 29}},      {"Page_Up", {2024, 1, 29}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        tavix_test_ui::PressKeyNamed(step.key);
        // Stops the test on failure, since every later date in the table builds on this one.
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return picker->GetSelectedDate() == step.date; }));
        EXPECT_EQ(shown(), step.date);
        EXPECT_EQ(changes.back(), step.date);
    }
    // Each of the eight keys reports one change, with no extra report when the month changes.
    EXPECT_EQ(changes.size(), std::size(steps));
    EXPECT_EQ(description(picker->GetWidget()), "Monday, 29 January 2024");
    EXPECT_EQ(description(calendar), "Monday, 29 January 2024");
    EXPECT_TRUE(T::Testing::SaveScreenshot(*f.window, tavix_test_ui::ScreenshotDir() + "/ui_date_picker_keys.png"));

    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !gtk_widget_get_mapped(calendar); }));
    // The focus has to return to the picker, or the next space would not open the calendar again.
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return picker->HasFocus(); }));
    tavix_test_ui::PressKeyNamed("space");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return gtk_widget_has_focus(calendar); }));
    tavix_test_ui::PressKeyNamed("Escape");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !gtk_widget_get_mapped(calendar); }));
    // Lets any key event still pending reach the window's filter before the list is declared
    // empty.
    T::Testing::ProcessEvents();
    EXPECT_TRUE(windowKeys.empty());
    // Escape closes without undoing: the date stays where the arrow keys left it and does not go
    // back to 31 January.
    EXPECT_EQ(picker->GetSelectedDate(), (T::TCDate{2024, 1, 29}));

    // Closed, the window has its keys back.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return picker->HasFocus(); }));
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !windowKeys.empty(); }));
    EXPECT_EQ(windowKeys, (std::vector<std::string>{"Return"}));
    // Moving from the 31st into a shorter month draws no missing day.
    EXPECT_TRUE(logged.Lines().empty()) << tavix_test_ui::JoinLines(logged.Lines());
}

// The colour of the screenshot's pixel at x, y of the window.
T::Color ShotPixel(GdkPixbuf* shot, int x, int y)
{
    // Rows may be padded, so the step from one row to the next is the rowstride and not width
    // times channels. The channel count allows for pictures with or without alpha; alpha is
    // ignored and returned as 255. x and y must lie inside the picture.
    const guchar* p =
        gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    return T::Color{p[0], p[1], p[2], 255};
}

// A progress bar half done on a pane, light and dark: its fill stands out
// 3:1 from its trough and its trough 3:1 from the pane.
TEST(UiWidgets, AProgressBarsPartsStandOutFromEachOther)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Chosen before the fixture is built, so each pass gets a new window made under its own
        // theme.
        tavix_test_ui::UseDarkTheme(dark);
        Fixture f;
        f.row->SetBackgroundColor({243, 243, 246, 255});
        auto bar = std::make_shared<T::TavixCanvasProgressBar>("bar", 0, 0, 200, 8);
        f.Add(bar);
        bar->SetFraction(0.5);
        T::Testing::WaitForLayout(*f.window);
        T::Testing::ProcessEvents();
        const std::string png =
            tavix_test_ui::ScreenshotDir() + "/ui_progress_bar_" + (dark ? "dark" : "light") + ".png";
        ASSERT_TRUE(T::Testing::SaveScreenshot(*f.window, png));
        GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
        ASSERT_NE(shot, nullptr);
        int x = 0;
        int y = 0;
        GtkWidget* widget = bar->GetWidget();
        // The picture shows the whole window, so the bar's origin is converted to window
        // coordinates. They are used directly as pixels, which requires picture and window to have
        // the same scale.
        gtk_widget_translate_coordinates(widget, f.window->GetGtkWindow(), 0, 0, &x, &y);
        const int width = gtk_widget_get_allocated_width(widget);
        const int middle = y + gtk_widget_get_allocated_height(widget) / 2;
        // Keeps the sample points below well apart from each other and from the middle, where fill
        // and trough meet.
        ASSERT_GT(width, 40);
        // At half progress the left half is filled. For a width of 200 the samples lie 50, 150 and
        // 203 pixels from the bar's left edge: in the fill, in the trough, and just past the right
        // end on the pane.
        const T::Color fill = ShotPixel(shot, x + width / 4, middle);
        const T::Color trough = ShotPixel(shot, x + width * 3 / 4, middle);
        const T::Color pane = ShotPixel(shot, x + width + 3, middle);
        // The three colours are copies, so the picture can be released before they are compared.
        g_object_unref(shot);
        EXPECT_GE(T::ContrastRatio(fill, trough), 3.0)
            << T::CssColor(fill) << " on " << T::CssColor(trough) << " " << png;
        EXPECT_GE(T::ContrastRatio(trough, pane), 3.0)
            << T::CssColor(trough) << " on " << T::CssColor(pane) << " " << png;
    }
    // The last pass left the dark theme on; the tests that follow should find the light one.
    tavix_test_ui::UseDarkTheme(false);
}

} // namespace

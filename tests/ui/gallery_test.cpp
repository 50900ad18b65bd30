// One window with every widget kind of the layer, saved as
// <build>/screenshots/ui_gallery.png for a reviewer to look at.
#include "UiTestUtil.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

using namespace tc_test;

// Shared base for the gallery's rows, so that they differ only in id, height and content. The
// caller adds the children, normally a caption first.
std::shared_ptr<T::TavixCanvasContainer> Row(const std::string& id, float height)
{
    auto row = std::make_shared<T::TavixCanvasContainer>(id, 0, 0, 0, height);
    row->SetFlexDirection(0);
    row->SetFlexGap(8);
    row->SetFlexAlignItems(2);
    row->SetAlignSelf(4);
    return row;
}

// The fixed width of 110 makes the widgets after the caption start at the same x in each row,
// which lines the gallery up in columns.
std::shared_ptr<T::TavixCanvasLabel> Caption(const std::string& id, const std::string& text)
{
    auto label = std::make_shared<T::TavixCanvasLabel>(id, 0, 0, 110, 24, text);
    label->SetFontSize(9);
    label->SetTextColor({110, 110, 118, 255});
    label->SetTextAlignment(2, 1);
    return label;
}

// The pixel at (x, y) of a PNG file.
T::Color PixelAt(const std::string& png, int x, int y)
{
    // The pixbuf returned belongs to this function and needs the unref below. No GError is asked
    // for; a failed load shows only as a null result.
    GdkPixbuf* p = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!p) {
        return {};
    }
    // Rows may be padded, so the step from one row to the next is the rowstride, not width times
    // channels. With 3 channels and a rowstride of 8, pixel (1, 1) starts at byte 8 + 3 = 11.
    // Nothing checks the range: x and y must lie inside the picture.
    const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    // The alpha is set to 255 whatever the file holds, so comparisons depend on red, green and
    // blue alone. The bytes are copied before the unref, as px points into the pixbuf's own
    // memory.
    T::Color c{px[0], px[1], px[2], 255};
    g_object_unref(p);
    return c;
}

// Buttons: plain, styled with an icon, an icon as a mask, toggled, disabled.
std::shared_ptr<T::TavixCanvasContainer> ButtonsRow()
{
    auto buttons = Row("buttons", 32);
    buttons->AddChild(Caption("cap-buttons", "Buttons"));
    buttons->AddChild(std::make_shared<T::TavixCanvasButton>("b-plain", 0, 0, 0, 28, "Plain"));
    auto styled = std::make_shared<T::TavixCanvasButton>("b-styled", 0, 0, 0, 28, "New folder");
    styled->SetFontSize(9);
    styled->SetCornerRadius(4);
    styled->SetColors({255, 255, 255, 255}, {233, 238, 244, 255});
    styled->SetTextColor({40, 40, 44, 255});
    styled->SetBorder(1, {0, 0, 0, 60});
    // The same icon file is used for the masked button below, so the picture shows the two ways of
    // drawing it next to each other.
    styled->SetIcon(tavix_test_ui::TestIconPath());
    styled->SetIconSize(15, 15);
    styled->SetIconSpacing(5);
    buttons->AddChild(styled);
    // This button gets no text, so the tooltip is what puts its purpose into words.
    auto masked = std::make_shared<T::TavixCanvasButton>("b-mask", 0, 0, 30, 28);
    masked->SetIcon(tavix_test_ui::TestIconPath());
    masked->SetIconSize(15, 15);
    masked->SetUseIconAsMask(true);
    masked->SetIconMaskColor({55, 55, 60, 255});
    masked->SetTooltip("Icon drawn as a mask");
    buttons->AddChild(masked);
    // The toggled look comes from colours and a border alone; no toggled state is set on the
    // button. Its second colour is the same as that of the styled button.
    auto toggled = std::make_shared<T::TavixCanvasButton>("b-on", 0, 0, 90, 28, "Preview");
    toggled->SetColors({208, 228, 250, 255}, {233, 238, 244, 255});
    toggled->SetBorder(1, {60, 140, 220, 255});
    toggled->SetCornerRadius(4);
    buttons->AddChild(toggled);
    auto off = std::make_shared<T::TavixCanvasButton>("b-off", 0, 0, 90, 28, "Disabled");
    off->SetDisabled(true);
    buttons->AddChild(off);
    return buttons;
}

// Text inputs: a search field, a password, a short one.
std::shared_ptr<T::TavixCanvasContainer> InputsRow()
{
    auto inputs = Row("inputs", 32);
    inputs->AddChild(Caption("cap-inputs", "Text inputs"));
    auto search = std::make_shared<T::TavixCanvasTextInput>("search", 0, 0, 200, 26);
    search->SetPlaceholder("Search");
    search->SetFontSize(9);
    inputs->AddChild(search);
    auto secret = std::make_shared<T::TavixCanvasTextInput>("secret", 0, 0, 160, 28, "hunter2");
    // The input type is what sets this field apart from the other two, which keep their default.
    secret->SetInputType(1);
    inputs->AddChild(secret);
    inputs->AddChild(std::make_shared<T::TavixCanvasTextInput>("time", 0, 0, 90, 28, "15:00"));
    return inputs;
}

// A text area of two lines.
std::shared_ptr<T::TavixCanvasContainer> TextAreaRow()
{
    // The row is 90 high to hold the area's 84; the other input rows manage with 32.
    auto areaRow = Row("area-row", 90);
    areaRow->AddChild(Caption("cap-area", "Text area"));
    auto area = std::make_shared<T::TavixCanvasTextArea>("area", 0, 0, 400, 84);
    area->SetText("What's happening?\nA second line of the post.", false);
    areaRow->AddChild(area);
    return areaRow;
}

// Check boxes and two radio buttons of the group given.
std::shared_ptr<T::TavixCanvasContainer> ChoicesRow(T::TavixCanvasRadioGroup& group)
{
    auto choices = Row("choices", 32);
    choices->AddChild(Caption("cap-choices", "Choices"));
    choices->AddChild(T::TavixCanvasCheckbox::CreateCheckbox("check-on", 0, 0, 0, 24, "@alice@example.social", true));
    choices->AddChild(T::TavixCanvasCheckbox::CreateCheckbox("check-off", 0, 0, 0, 24, "Off", false));
    auto r1 = T::TavixCanvasRadio::Create("radio-solid", -1, -1, 0, 22, "Preset colour", true);
    auto r2 = T::TavixCanvasRadio::Create("radio-checkered", -1, -1, 0, 22, "Checkered", false);
    // The group belongs to the caller and outlives this function. A local group would be destroyed
    // on return, while its radio buttons are still on show in the window.
    group.AddRadioButton(r1);
    group.AddRadioButton(r2);
    choices->AddChild(r1);
    choices->AddChild(r2);
    return choices;
}

// Drop-down lists and a date picker.
std::shared_ptr<T::TavixCanvasContainer> PickersRow()
{
    auto pickers = Row("pickers", 32);
    pickers->AddChild(Caption("cap-pickers", "Lists and dates"));
    auto dropdown = std::make_shared<T::TavixCanvasDropdown>("network", 0, 0, 200, 28);
    for (const char* item : {"Mastodon / Fediverse", "Bluesky", "Telegram channel"}) {
        dropdown->AddItem(item);
    }
    dropdown->SetSelectedIndex(0, false);
    pickers->AddChild(dropdown);
    auto sort = std::make_shared<T::TavixCanvasDropdown>("sort", 0, 0, 104, 26);
    sort->AddItem("Name");
    sort->AddItem("Size");
    sort->SetSelectedIndex(1, false);
    // This is a copy, so changing the font size has no effect until SetStyle hands it back.
    // Starting from the current style keeps its other fields as they were.
    T::DropdownStyle small = sort->GetStyle();
    small.fontSize = 9;
    sort->SetStyle(small);
    pickers->AddChild(sort);
    auto date = std::make_shared<T::TavixCanvasDatePicker>("date", 0, 0, 180, 28);
    // A fixed day instead of today's keeps the picture the same from run to run.
    date->SetSelectedDate({2026, 3, 5}, false);
    pickers->AddChild(date);
    return pickers;
}

// Chips and badges of every variant.
std::shared_ptr<T::TavixCanvasContainer> ChipsRow()
{
    auto tags = Row("tags", 32);
    tags->AddChild(Caption("cap-tags", "Chips, badges"));
    auto chip = std::make_shared<T::TavixCanvasChip>("chip-closable", 0, 0, 0, 0);
    chip->SetText("holiday-photo.jpg");
    chip->SetClosable(true);
    tags->AddChild(chip);
    auto plain = std::make_shared<T::TavixCanvasChip>("chip-plain", 0, 0, 0, 0);
    plain->SetText("@bob · 05.03. 14:00");
    tags->AddChild(plain);
    // The bound is inclusive, giving five badges, one for each variant from 0 to 4. Ids and texts
    // follow from v: badge0 reads "0 / 280", badge3 "210 / 280" and badge4 "280 / 280".
    for (int v = 0; v <= 4; ++v) {
        auto badge = std::make_shared<T::TavixCanvasBadge>("badge" + std::to_string(v), 0, 0, 0, 0,
                                                           std::to_string(v * 70) + " / 280");
        badge->SetVariant(v);
        tags->AddChild(badge);
    }
    return tags;
}

// A wrapping label and a status line.
std::shared_ptr<T::TavixCanvasContainer> LabelsRow()
{
    auto labels = Row("labels", 64);
    labels->AddChild(Caption("cap-labels", "Labels"));
    // The text is far too long for one line of 260 px, so wrapping is visible in the picture; the
    // height of 56 leaves room for more than one line.
    auto wrapped = std::make_shared<T::TavixCanvasLabel>(
        "wrapped", 0, 0, 260, 56,
        "A wrapping label: the post goes out when TavixSocial is running at (or after) this local time.");
    wrapped->SetWrap(1);
    labels->AddChild(wrapped);
    auto status = std::make_shared<T::TavixCanvasLabel>("status", 0, 0, 0, 24, "3 items · 1 selected");
    status->SetFontSize(9);
    status->SetTextColor({70, 70, 76, 255});
    status->SetBackgroundColor({243, 243, 246, 255});
    status->SetPadding(4, 10, 4, 10);
    status->SetTextAlignment(0, 1);
    // The label is created with width 0 and given a grow factor, so that it takes up the width
    // left over in the row and its background shows as a bar.
    status->SetFlexGrow(1);
    labels->AddChild(status);
    return labels;
}

// Containers: a card with a border and an absolute child, and a round swatch
// (handed back: the test finds its colour in the screenshot).
std::shared_ptr<T::TavixCanvasContainer> ContainersRow(std::shared_ptr<T::TavixCanvasContainer>& swatch)
{
    auto boxes = Row("boxes", 70);
    boxes->AddChild(Caption("cap-boxes", "Containers"));
    auto card = std::make_shared<T::TavixCanvasContainer>("card", 0, 0, 200, 60);
    card->SetBackgroundColor({255, 255, 255, 255});
    card->SetBorder(1, {225, 225, 230, 255});
    card->SetCornerRadius(8);
    card->SetPadding(8);
    card->SetFlexDirection(2);
    card->AddChild(std::make_shared<T::TavixCanvasLabel>("card-title", 0, 0, 0, 20, "Card with a border"));
    // Unlike the title, this child has a position of its own. It ends at 120 + 70 = 190 and 32 +
    // 18 = 50, inside the card's 200 by 60.
    card->AddChild(std::make_shared<T::TavixCanvasLabel>("card-abs", 120, 32, 70, 18, "absolute"));
    boxes->AddChild(card);
    // Filled in through the reference parameter, so the caller shares ownership and can ask for
    // the bounds after layout.
    swatch = std::make_shared<T::TavixCanvasContainer>("swatch", 0, 0, 60, 60);
    swatch->SetBackgroundColor({60, 140, 220, 255});
    // Half of the 60 px side, which turns the square into a circle. The centre stays solid colour,
    // well away from the rounded edge.
    swatch->SetCornerRadius(30);
    boxes->AddChild(swatch);
    return boxes;
}

TEST(UiGallery, EveryWidgetKindInOneWindow)
{
    auto window = ShowWindow(860, 600, "TavixCanvas gallery");
    // Everything below dereferences the window, so the test ends here if there is none.
    ASSERT_TRUE(window);
    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    window->GetRootContainer()->SetPadding(16);
    window->GetRootContainer()->SetFlexGap(10);
    window->SetBackgroundColor({249, 249, 251, 255});

    auto title = std::make_shared<T::TavixCanvasLabel>("title", 0, 0, 0, 28, "TavixCanvas widgets");
    title->SetFontSize(14);
    title->SetBold(true);
    window->AddChild(title);

    window->AddChild(ButtonsRow());
    window->AddChild(InputsRow());
    window->AddChild(TextAreaRow());
    // Declared in the test body so that it lives until the test ends, longer than the call that
    // adds the radio buttons to it.
    T::TavixCanvasRadioGroup group;
    window->AddChild(ChoicesRow(group));
    window->AddChild(PickersRow());
    window->AddChild(ChipsRow());
    window->AddChild(LabelsRow());
    // Empty until ContainersRow assigns it; it must not be used before that call.
    std::shared_ptr<T::TavixCanvasContainer> swatch;
    window->AddChild(ContainersRow(swatch));

    // Bounds and picture mean something only after layout, so this wait comes before both.
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    // The condition never becomes true, so the time limit is what ends this wait.
    T::Testing::WaitUntil([] { return false; }, std::chrono::milliseconds(100)); // one more frame painted
    const std::string png = tavix_test_ui::ScreenshotDir() + "/ui_gallery.png";
    // An ASSERT and not an EXPECT: without a saved file, the pixel check below would have nothing
    // to read.
    ASSERT_TRUE(T::Testing::SaveScreenshot(*window, png));
    // The picture shows the layout: the swatch's colour is at its centre.
    const auto r = swatch->GetBounds();
    // Layout coordinates are used directly as picture coordinates, which needs a screenshot that
    // starts at the window's origin with one pixel per unit. A swatch at (142, 500) measuring 60
    // by 60 would be sampled at (172, 530); fractions are cut off by the casts.
    const T::Color centre = PixelAt(png, static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2));
    // The match is exact, with no tolerance, so this colour and the swatch's background in
    // ContainersRow must be changed together.
    EXPECT_EQ(centre, (T::Color{60, 140, 220, 255}));
    Dispose(window);
}

} // namespace

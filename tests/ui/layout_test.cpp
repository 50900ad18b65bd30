// Widgets sit exactly at the rectangles the layout engine computed, and only
// the engine decides their size.
#include "UiTestUtil.h"

#include <cmath>
#include <functional>

namespace {

using namespace tc_test;
namespace css = TavixCanvas::CSSLayout;

// Rounds the edges and takes the size as their difference, so neighbours that share an edge in the
// engine still share it in pixels. With x 10.4 and width 20.3 the right edge 30.7 becomes 31 and x
// becomes 10, so the width is 21, although 20.3 alone would round to 20.
css::Rect2D<int> Rounded(const css::Rect2D<float>& r)
{
    const int x = static_cast<int>(std::lround(r.x));
    const int y = static_cast<int>(std::lround(r.y));
    return {x, y, static_cast<int>(std::lround(r.x + r.width)) - x, static_cast<int>(std::lround(r.y + r.height)) - y};
}

// Every shown element below `root` has the allocation of its engine rectangle.
void ExpectPlacedAsComputed(const T::TavixCanvasUIElement& root)
{
    for (const auto& c : root.Children()) {
        const auto& e = static_cast<const T::TavixCanvasUIElement&>(*c);
        // A hidden element is skipped together with everything below it, because the recursion
        // comes at the end of the loop body.
        if (!e.IsVisible()) {
            continue;
        }
        const auto want = Rounded(e.ComputedRect());
        // An element without area after rounding must not be shown by GTK. Its children are not
        // looked at, and its allocation is not compared.
        if (want.width <= 0 || want.height <= 0) {
            EXPECT_FALSE(gtk_widget_get_child_visible(e.GetWidget())) << e.id; // nothing to show
            continue;
        }
        // Both rectangles are relative to the parent, so each level can be compared without adding
        // up the offsets of its ancestors.
        const auto got = T::Testing::WidgetRect(e);
        EXPECT_EQ(got.x, want.x) << e.id;
        EXPECT_EQ(got.y, want.y) << e.id;
        EXPECT_EQ(got.width, want.width) << e.id;
        EXPECT_EQ(got.height, want.height) << e.id;
        ExpectPlacedAsComputed(e);
    }
}

// What BuildTree hands back for later steps: `grower` is the label whose text gets longer, and
// `after` is the button behind it that must then move right.
struct Tree {
    std::shared_ptr<T::TavixCanvasContainer> body;
    std::shared_ptr<T::TavixCanvasLabel> grower;
    std::shared_ptr<T::TavixCanvasButton> after;
};

// Nested rows and columns, fixed and flexible sizes, and one absolute element.
Tree BuildTree(T::TavixCanvasWindowBase& window)
{
    Tree t;
    // Direction 2 stacks children from top to bottom, and 0, used for the header and the body,
    // puts them side by side.
    window.GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    // A width or height of 0 in these constructors means that the size is not fixed: the layout or
    // the content decides it. Here just the height of 40 is given.
    auto header = std::make_shared<T::TavixCanvasContainer>("header", 0, 0, 0, 40);
    header->SetFlexDirection(0);
    header->SetFlexGap(6);
    header->SetFlexAlignItems(2);
    header->SetPadding(0, 8, 0, 8);
    header->AddChild(std::make_shared<T::TavixCanvasButton>("h-btn", 0, 0, 90, 28, "Open"));
    // With no fixed width, this label is as wide as its text, which is what lets a later SetText
    // push the button behind it.
    t.grower = std::make_shared<T::TavixCanvasLabel>("h-label", 0, 0, 0, 24, "short");
    header->AddChild(t.grower);
    t.after = std::make_shared<T::TavixCanvasButton>("h-after", 0, 0, 70, 28, "After");
    header->AddChild(t.after);
    // The spacer takes the free width and holds the search field at the right end. `after` stands
    // before it, so a longer label moves the button and the spacer gives up the room.
    header->AddStretchSpacer(1);
    header->AddChild(std::make_shared<T::TavixCanvasTextInput>("h-search", 0, 0, 160, 26));
    window.AddChild(header);

    t.body = std::make_shared<T::TavixCanvasContainer>("body");
    t.body->SetFlexDirection(0);
    // The body takes the height that the header leaves in the window's column, and it follows when
    // the window is resized.
    t.body->SetFlexGrow(1);
    t.body->SetFlexShrink(1);
    auto side = std::make_shared<T::TavixCanvasContainer>("side", 0, 0, 150, 0);
    side->SetFlexDirection(2);
    side->SetFlexGap(4);
    side->SetPadding(6);
    for (int i = 0; i < 3; ++i) {
        side->AddChild(std::make_shared<T::TavixCanvasLabel>("side" + std::to_string(i), 0, 0, 0, 20,
                                                             "Item " + std::to_string(i)));
    }
    t.body->AddChild(side);
    auto content = std::make_shared<T::TavixCanvasContainer>("content");
    content->SetFlexGrow(1);
    content->SetFlexDirection(2);
    content->AddChild(std::make_shared<T::TavixCanvasTextArea>("content-text", 0, 0, 0, 120));
    // The position other than zero takes this button out of the column, so the text area above it
    // has no influence on where it sits.
    content->AddChild(std::make_shared<T::TavixCanvasButton>("content-abs", 200, 140, 110, 28, "Absolute"));
    t.body->AddChild(content);
    window.AddChild(t.body);
    return t;
}

TEST(UiLayout, AllocationsEqualTheEngineRectangles)
{
    auto window = ShowWindow(640, 400);
    ASSERT_TRUE(window);
    Tree t = BuildTree(*window);
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    auto root = window->GetRootContainer();
    ExpectPlacedAsComputed(*root);
    // The engine's own numbers for a few of them.
    auto side = T::Testing::FindElement(*window, "side");
    EXPECT_EQ(T::Testing::WidgetRect(*side).width, 150);
    // The window is 400 high and the header takes 40, so the body and the side column in it get
    // 360.
    EXPECT_EQ(T::Testing::WidgetRect(*side).height, 400 - 40);
    auto abs = T::Testing::FindElement(*window, "content-abs");
    // These are coordinates inside "content", which itself starts to the right of the 150 wide
    // side column and below the header. Measured from the window, the numbers would be larger.
    EXPECT_EQ(T::Testing::WidgetRect(*abs).x, 200);
    EXPECT_EQ(T::Testing::WidgetRect(*abs).y, 140);

    // A new window size: everything follows.
    gtk_window_resize(GTK_WINDOW(window->GetGtkWindow()), 800, 500);
    // GTK applies a resize later, through the event loop. Without this wait the next layout could
    // still be computed for 640 by 400.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return window->GetWidth() == 800 && window->GetHeight() == 500; }));
    T::Testing::WaitForLayout(*window);
    EXPECT_EQ(T::Testing::WidgetRect(*side).height, 500 - 40);
    ExpectPlacedAsComputed(*root);

    // A longer text deep in a row moves its siblings, although the row itself
    // keeps its rectangle.
    const int afterX = T::Testing::WidgetRect(*t.after).x;
    t.grower->SetText("a much longer text than before");
    T::Testing::WaitForLayout(*window);
    EXPECT_GT(T::Testing::WidgetRect(*t.after).x, afterX);
    ExpectPlacedAsComputed(*root);
    Dispose(window);
}

TEST(UiLayout, FixedSizesHoldWhateverTheThemesMinimum)
{
    auto window = ShowWindow(800, 200);
    ASSERT_TRUE(window);
    auto row = std::make_shared<T::TavixCanvasContainer>("row", 0, 0, 0, 40);
    row->SetFlexAlignItems(2);
    // One widget with the size it must end up with, which equals the size given to its
    // constructor.
    struct Case {
        std::shared_ptr<T::TavixCanvasUIElement> element;
        int width;
        int height;
    };
    // Sizes the programs use; the theme's minimum heights are 34 px.
    auto iconButton = std::make_shared<T::TavixCanvasButton>("icon", 0, 0, 30, 28);
    // The icon and its size are set before the button joins the row, so the first layout already
    // measures it with them.
    iconButton->SetIcon(tavix_test_ui::TestIconPath());
    iconButton->SetIconSize(15, 15);
    std::vector<Case> cases = {
        {std::make_shared<T::TavixCanvasButton>("b", 0, 0, 30, 28, "+"), 30, 28},
        {iconButton, 30, 28},
        {std::make_shared<T::TavixCanvasTextInput>("e", 0, 0, 60, 22), 60, 22},
        {std::make_shared<T::TavixCanvasDropdown>("d", 0, 0, 104, 26), 104, 26},
        {std::make_shared<T::TavixCanvasDatePicker>("p", 0, 0, 180, 28), 180, 28},
        {std::make_shared<T::TavixCanvasCheckbox>("c", 0, 0, 120, 24, "check"), 120, 24},
    };
    // The elements join the row before the row joins the window, so a single wait below covers
    // their layout.
    for (auto& c : cases) {
        row->AddChild(c.element);
    }
    window->AddChild(row);
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    for (auto& c : cases) {
        const auto r = T::Testing::WidgetRect(*c.element);
        EXPECT_EQ(r.width, c.width) << c.element->id;
        EXPECT_EQ(r.height, c.height) << c.element->id;
    }
    // A rectangle narrower than the widget can draw itself in: the widget is
    // given its minimum but paints only inside the rectangle, and the layout
    // around it keeps the element's size.
    auto narrow = std::make_shared<T::TavixCanvasCheckbox>("narrow", 0, 0, 20, 18, "a long check box label");
    auto next = std::make_shared<T::TavixCanvasButton>("next", 0, 0, 40, 28, "N");
    row->AddChild(narrow);
    row->AddChild(next);
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    // The next button starts 20 px further on, the width the element asked for, even though the
    // check box's GTK widget is wider than that. The layout goes by the element's rectangle, not
    // by the widget's allocation.
    EXPECT_EQ(T::Testing::WidgetRect(*next).x, T::Testing::WidgetRect(*narrow).x + 20);
    EXPECT_EQ(narrow->ComputedRect().width, 20.0f);
    // GTK is never asked to lay out the mark and the label in less than they
    // need (its box would fail its assertion on the size left for them).
    int minimum = 0;
    gtk_widget_get_preferred_width(narrow->GetWidget(), &minimum, nullptr);
    // Here the allocation differs from the computed rectangle on purpose, so
    // ExpectPlacedAsComputed would not hold for an element like this one.
    EXPECT_GE(T::Testing::WidgetRect(*narrow).width, minimum);
    Dispose(window);
}

TEST(UiLayout, HiddenElementsTakeNoRoomAndShowAgain)
{
    auto window = ShowWindow(400, 200);
    ASSERT_TRUE(window);
    // In a column the second label's y shows directly whether the first one takes up room.
    window->GetLayout().SetFlexDirection(2);
    auto first = std::make_shared<T::TavixCanvasLabel>("first", 0, 0, 0, 30, "first");
    auto second = std::make_shared<T::TavixCanvasLabel>("second", 0, 0, 0, 30, "second");
    window->AddChild(first);
    window->AddChild(second);
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    EXPECT_EQ(T::Testing::WidgetRect(*second).y, 30);
    first->SetVisible(false);
    T::Testing::WaitForLayout(*window);
    // The second label moves up by the full 30 px, as if the first were not there.
    EXPECT_EQ(T::Testing::WidgetRect(*second).y, 0);
    // The widget still exists and stays in the tree; GTK just does not show it. That is why it can
    // come back below without being created again.
    EXPECT_FALSE(gtk_widget_get_child_visible(first->GetWidget()));
    first->SetVisible(true);
    T::Testing::WaitForLayout(*window);
    EXPECT_TRUE(gtk_widget_get_child_visible(first->GetWidget()));
    // Shown again, the first label gets its old place back, ahead of the second and not after it.
    EXPECT_EQ(T::Testing::WidgetRect(*second).y, 30);
    Dispose(window);
}

TEST(UiLayout, ChangingOneLabelPlacesOnlyWhatMoved)
{
    auto window = ShowWindow(600, 400);
    ASSERT_TRUE(window);
    window->GetLayout().SetFlexDirection(2);
    std::shared_ptr<T::TavixCanvasLabel> target;
    // 20 rows and 200 labels make the 220 elements counted below. At 18 px each the rows need 360
    // px, so they fit in the window's 400.
    for (int r = 0; r < 20; ++r) {
        auto row = std::make_shared<T::TavixCanvasContainer>("row" + std::to_string(r), 0, 0, 0, 18);
        for (int c = 0; c < 10; ++c) {
            // The first nine labels of a row are fixed at 50 px; the last has no fixed width and
            // is measured from its text.
            auto label = std::make_shared<T::TavixCanvasLabel>("l" + std::to_string(r) + "-" + std::to_string(c), 0, 0,
                                                               c == 9 ? 0.0f : 50.0f, 18, "x");
            row->AddChild(label);
            // The target is the last label of its row, so nothing stands behind it that a wider
            // text could push.
            if (r == 7 && c == 9) {
                target = label;
            }
        }
        window->AddChild(row);
    }
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    // The count is copied before the change. If it has not grown afterwards, no pass has run, and
    // the "last" numbers below would still describe the first layout.
    const auto before = window->GetLayoutStats().passes;
    target->SetText("wider text");
    T::Testing::WaitForLayout(*window);
    const auto& stats = window->GetLayoutStats();
    EXPECT_GT(stats.passes, before);
    EXPECT_EQ(stats.lastMeasured, 1); // the label measured again, nothing else of 220 elements
    // An upper bound: the row keeps its rectangle and the labels before the target stay where they
    // are, so one element at most is placed anew.
    EXPECT_LE(stats.lastArranged, 1); // the label itself
    EXPECT_LE(stats.lastAllocated, 1);
    // Nine labels of 50 px stand before it, and a longer text does not change where it starts.
    EXPECT_EQ(T::Testing::WidgetRect(*target).x, 450);
    Dispose(window);
}

// A pass repaints what it moved, not the whole window: a label far from the
// one whose text grew is not drawn again, the sibling it pushed is.
TEST(UiLayout, APassRepaintsWhatMovedOnly)
{
    auto window = ShowWindow(600, 300);
    ASSERT_TRUE(window);
    window->GetLayout().SetFlexDirection(2);
    auto top = std::make_shared<T::TavixCanvasContainer>("top", 0, 0, 0, 24);
    auto grower = std::make_shared<T::TavixCanvasLabel>("grower", 0, 0, 0, 24, "short");
    auto pushed = std::make_shared<T::TavixCanvasLabel>("pushed", 0, 0, 80, 24, "pushed");
    top->AddChild(grower);
    top->AddChild(pushed);
    window->AddChild(top);
    // The lower row sits at y 200 and the upper one ends at 24, so repainting the moved label's
    // area does not touch it.
    auto bottom = std::make_shared<T::TavixCanvasContainer>("bottom", 0, 200, 0, 24);
    auto far = std::make_shared<T::TavixCanvasLabel>("far", 0, 0, 120, 24, "far away");
    bottom->AddChild(far);
    window->AddChild(bottom);
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    int pushedDraws = 0;
    int farDraws = 0;
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. It
    // works because nothing is captured; the counter comes in through the signal's user data.
    const auto count = +[](GtkWidget*, cairo_t*, gpointer counter) -> gboolean {
        ++*static_cast<int*>(counter);
        // FALSE lets the signal go on to the widget's own drawing, so counting does not change
        // what is painted.
        return FALSE;
    };
    // Whatever the first show still had to paint is painted first.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return gtk_widget_get_mapped(far->GetWidget()); }));
    T::Testing::ProcessEvents();
    // Connected after the first paint has been worked off, so both counters hold just the draws
    // that follow the text change.
    const gulong pushedHandler = g_signal_connect(pushed->GetWidget(), "draw", G_CALLBACK(count), &pushedDraws);
    const gulong farHandler = g_signal_connect(far->GetWidget(), "draw", G_CALLBACK(count), &farDraws);
    const int pushedX = T::Testing::WidgetRect(*pushed).x;
    grower->SetText("a much longer text than before");
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    EXPECT_GT(T::Testing::WidgetRect(*pushed).x, pushedX);
    // Painting comes after the layout, in a later turn of the event loop, so a finished layout
    // does not mean that the label has been drawn.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return pushedDraws > 0; })) << "the moved label was not painted";
    // One more turn of the event loop gives a late repaint of the far label the chance to be
    // counted before the check for zero.
    T::Testing::ProcessEvents();
    EXPECT_EQ(farDraws, 0);
    // The handlers hold pointers to local counters, so they are taken off before the window goes
    // and this function returns.
    g_signal_handler_disconnect(pushed->GetWidget(), pushedHandler);
    g_signal_handler_disconnect(far->GetWidget(), farHandler);
    Dispose(window);
}

// Content sizes come from the widget after every change of its look or its
// content: a new padding, an icon given to a button and taken away again.
TEST(UiLayout, ContentSizesFollowPaddingAndIconChanges)
{
    auto window = ShowWindow(600, 100);
    ASSERT_TRUE(window);
    auto row = std::make_shared<T::TavixCanvasContainer>("row", 0, 0, 0, 40);
    row->SetFlexAlignItems(0);
    // Neither this label nor the button has a fixed width, so the widths read below are those of
    // their content.
    auto label = std::make_shared<T::TavixCanvasLabel>("label", 0, 0, 0, 24, "some text");
    auto button = std::make_shared<T::TavixCanvasButton>("button", 0, 0, 0, 28, "Go");
    row->AddChild(label);
    row->AddChild(button);
    window->AddChild(row);
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    const int labelWidth = T::Testing::WidgetRect(*label).width;
    const int buttonWidth = T::Testing::WidgetRect(*button).width;
    ASSERT_GT(labelWidth, 0);
    ASSERT_GT(buttonWidth, 12);

    label->SetPadding(0, 20, 0, 20);
    T::Testing::WaitForLayout(*window);
    // The second and fourth values are the horizontal sides: 20 px on each side add 40 to the
    // width.
    EXPECT_EQ(T::Testing::WidgetRect(*label).width, labelWidth + 40);
    label->SetPadding(0);
    T::Testing::WaitForLayout(*window);
    // Back at the exact first width: the measured size must not keep anything of the earlier
    // padding.
    EXPECT_EQ(T::Testing::WidgetRect(*label).width, labelWidth);

    button->SetIcon(tavix_test_ui::TestIconPath());
    button->SetIconSize(15, 15);
    button->SetIconSpacing(5);
    T::Testing::WaitForLayout(*window);
    // The icon adds its width of 15 and the spacing of 5 between it and the text, 20 px in total.
    EXPECT_EQ(T::Testing::WidgetRect(*button).width, buttonWidth + 15 + 5);
    button->SetIcon("");
    T::Testing::WaitForLayout(*window);
    // The icon size and the spacing are still set on the button, but without an icon they must not
    // count towards its width.
    EXPECT_EQ(T::Testing::WidgetRect(*button).width, buttonWidth);
    button->SetText("Go on");
    T::Testing::WaitForLayout(*window);
    // A new text must be measured as well, after the icon has come and gone. Just "wider" is
    // checked, because the exact width depends on the font.
    EXPECT_GT(T::Testing::WidgetRect(*button).width, buttonWidth);
    Dispose(window);
}

} // namespace

// Widgets given a fixed size keep it whatever the font and the text scale;
// text that does not fit is ellipsized.
#include "UiTestUtil.h"

#include <algorithm>
#include <vector>

namespace {

using namespace tc_test;

// The font and text scale of the whole display for one test; the tests'
// own settings come back after it.
class DisplayText {
public:
    // Constructing one changes the display-wide GTK settings at once, so it has to exist before
    // the widgets to be measured. The old values are read first, since the second call overwrites
    // them.
    DisplayText(const char* font, double scale)
    {
        GtkSettings* settings = gtk_settings_get_default();
        // g_object_get hands back a newly allocated copy of the font string, which this object
        // then owns and must free.
        g_object_get(settings, "gtk-font-name", &font_, "gtk-xft-dpi", &dpi_, nullptr);
        // GTK takes this setting in 1024ths of a dot per inch: scale 1.0 gives 96 * 1024 = 98304,
        // and scale 2.0 gives 196608.
        g_object_set(settings, "gtk-font-name", font, "gtk-xft-dpi", static_cast<int>(96 * 1024 * scale), nullptr);
    }
    ~DisplayText()
    {
        // Being in the destructor, this also runs when a failed ASSERT returns from the test
        // early, so later tests do not inherit the font.
        g_object_set(gtk_settings_get_default(), "gtk-font-name", font_, "gtk-xft-dpi", dpi_, nullptr);
        g_free(font_);
    }
    // A copy would restore the settings a second time and free the same string twice.
    DisplayText(const DisplayText&) = delete;
    DisplayText& operator=(const DisplayText&) = delete;

private:
    gchar* font_ = nullptr;
    // For GTK, -1 means the default resolution, so writing it back is valid too.
    int dpi_ = -1;
};

// Depth-first search for the first label at or below the widget; nullptr if there is none.
// Composite widgets such as buttons keep their label as a descendant, so callers need not know how
// deep it sits.
GtkWidget* FindLabel(GtkWidget* widget)
{
    if (GTK_IS_LABEL(widget)) {
        return widget;
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        // The callback is a plain C function pointer, so the lambda may not capture; what it needs
        // travels through the data pointer.
        struct Search {
            GtkWidget** out;
        } search{&found};
        // Unlike gtk_container_foreach, forall also visits internal children, which composite
        // widgets use for their parts.
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                GtkWidget** out = static_cast<Search*>(data)->out;
                // The walk cannot be stopped early, so once a label is found the remaining
                // children are skipped here. Without this check a later child without a label
                // would reset the result to nullptr.
                if (!*out) {
                    *out = FindLabel(child);
                }
            },
            &search);
    }
    return found;
}

// The right edge, in the widget's own coordinates, of everything drawn inside
// it (the drop-down's arrow is its last part).
int RightmostPart(GtkWidget* top, GtkWidget* widget)
{
    int right = 0;
    // A part that is not shown adds nothing itself and leaves the edge at 0, but its children are
    // still walked below.
    if (gtk_widget_get_child_visible(widget) && gtk_widget_get_visible(widget)) {
        int x = 0;
        int y = 0;
        // The part's own origin is converted to the coordinates of top. A part at x 104 that is 20
        // wide therefore ends at 124, however deeply it is nested.
        gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
        right = x + gtk_widget_get_allocated_width(widget);
    }
    if (GTK_IS_CONTAINER(widget)) {
        struct Walk {
            GtkWidget* top;
            int* right;
        } walk{top, &right};
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                auto* w = static_cast<Walk*>(data);
                *w->right = std::max(*w->right, RightmostPart(w->top, child));
            },
            &walk);
    }
    return right;
}

TEST(UiFixedSizes, HoldWithAWideFontOrLargeTextAndTheTextIsEllipsized)
{
    const struct {
        const char* what;
        const char* font;
        double scale;
    } cases[] = {
        {"the tests' font", "Sans 10", 1.0},
        {"a wide font", "DejaVu Sans Mono 15", 1.0},
        {"text scale 2", "Sans 10", 2.0},
    };
    // The settings, window and widgets are built anew for each case. The settings object is
    // declared first, so it is destroyed last, after the local widget pointers.
    for (const auto& c : cases) {
        DisplayText text(c.font, c.scale);
        auto window = ShowWindow(900, 200, "fixed sizes");
        auto row = std::make_shared<T::TavixCanvasContainer>("row", 0, 0, 0, 60);
        row->SetFlexGap(6);
        row->SetFlexAlignItems(2);
        row->SetPadding(4);
        auto dropdown = std::make_shared<T::TavixCanvasDropdown>("view", 0, 0, 130, 26);
        for (const char* item : {"Details", "Extra large icons", "Pictures as large as the screen allows"}) {
            dropdown->AddItem(item);
        }
        // Selects the longest item, so the closed drop-down has far more text than 130 px can
        // show.
        dropdown->SetSelectedIndex(2, false);
        auto tool = std::make_shared<T::TavixCanvasButton>("tool", 0, 0, 30, 28, "Refresh");
        auto button = std::make_shared<T::TavixCanvasButton>("button", 0, 0, 90, 28, "Open in a new window");
        auto search = std::make_shared<T::TavixCanvasTextInput>("search", 0, 0, 200, 26, "a search for many words");
        auto caption = std::make_shared<T::TavixCanvasLabel>("caption", 0, 0, 44, 24, "Video and sound");
        auto check = std::make_shared<T::TavixCanvasCheckbox>("check", 0, 0, 100, 24, "Show hidden files too");
        // Repeats the width and height given to the constructors above; change both together. The
        // widths add up to 594, and with five gaps of 6 and padding of 4 at both ends the row
        // needs 632, so the window's 900 does not force anything to shrink.
        const std::vector<std::pair<std::shared_ptr<T::TavixCanvasUIElement>, std::pair<int, int>>> fixed = {
            {dropdown, {130, 26}}, {tool, {30, 28}},    {button, {90, 28}},
            {search, {200, 26}},   {caption, {44, 24}}, {check, {100, 24}},
        };
        for (const auto& entry : fixed) {
            row->AddChild(entry.first);
        }
        window->AddChild(row);
        ASSERT_TRUE(T::Testing::WaitForLayout(*window)) << c.what;
        T::Testing::WaitUntil([] { return false; }, std::chrono::milliseconds(100)); // one more frame painted

        for (const auto& [element, size] : fixed) {
            const auto r = T::Testing::WidgetRect(*element);
            EXPECT_EQ(r.width, size.first) << c.what << ": " << element->GetId();
            EXPECT_EQ(r.height, size.second) << c.what << ": " << element->GetId();
        }
        // Long text is cut with an ellipsis, not pushed out of the box: the
        // labels say so, and the drop-down's arrow stays inside its 130 px.
        for (const auto& element : {button, tool}) {
            GtkWidget* label = FindLabel(element->GetWidget());
            // Stops here when no label was found, because the next line would pass the null
            // pointer on to GTK.
            ASSERT_NE(label, nullptr);
            // Pango reports true only if text was really cut, not merely because an ellipsize mode
            // is set. The sample texts must therefore stay too long for their boxes in all three
            // cases.
            EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label)))) << c.what;
        }
        // The element type is spelled out because a label and a check box have different pointer
        // types, from which a bare braced list could not deduce one.
        for (const std::shared_ptr<T::TavixCanvasUIElement>& element :
             std::vector<std::shared_ptr<T::TavixCanvasUIElement>>{caption, check}) {
            GtkWidget* label = FindLabel(element->GetWidget());
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label)))) << c.what;
        }
        GtkWidget* combo = dropdown->GetWidget();
        // The combo is passed as its own top, so its left edge is 0 and its own width counts as
        // well as that of its parts.
        EXPECT_LE(RightmostPart(combo, combo), 130) << c.what;

        std::string name = c.what;
        // Makes the case name fit for a file name: "the tests' font" becomes "the-tests-font".
        // Names must stay distinct after this, or one case overwrites another's picture.
        std::replace(name.begin(), name.end(), ' ', '-');
        name.erase(std::remove(name.begin(), name.end(), '\''), name.end());
        EXPECT_TRUE(
            T::Testing::SaveScreenshot(*window, tavix_test_ui::ScreenshotDir() + "/ui_fixed_sizes_" + name + ".png"));
        Dispose(window);
    }
}

} // namespace

// Colour picker: a GtkDrawingArea drawn with cairo, driven by the pointer and
// the keys, with a GtkEntry for the hex value over it.
#include "TavixCanvas/ColorPicker.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// Cairo takes channels from 0 to 1, so 255 becomes 1.0 and 128 about 0.502.
void SetCairoColor(cairo_t* cr, Color c)
{
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // The radius is held to half the shorter side; beyond that the corner arcs would cross. A 20
    // by 10 box asked for 999 gets 5 and becomes a pill.
    r = std::min({r, w / 2.0, h / 2.0});
    // Starts without a current point, so no line runs from an earlier path to the first arc. Cairo
    // itself joins the arcs with the straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2.0, 0.0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0.0, M_PI / 2.0);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2.0, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3.0 * M_PI / 2.0);
    cairo_close_path(cr);
}

// Writes hue in degrees from 0 up to 360, saturation and value from 0 to 1. {60, 140, 220} has
// blue as its maximum and a spread of 160, so h = 60 * ((60 - 140) / 160 + 4) = 210, s = 160 /
// 220, about 0.73, and v is about 0.86. `h` is also an input, since a grey leaves it alone.
void ToHsv(Color c, double& h, double& s, double& v)
{
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double d = max - min;
    v = max;
    // Black has a maximum of 0, which would divide by zero; it counts as unsaturated.
    s = max > 0.0 ? d / max : 0.0;
    if (d <= 0.0) {
        return; // grey: the hue stays as it was
    }
    if (max == r) {
        h = 60.0 * std::fmod((g - b) / d, 6.0);
    } else if (max == g) {
        h = 60.0 * ((b - r) / d + 2.0);
    } else {
        h = 60.0 * ((r - g) / d + 4.0);
    }
    // fmod keeps the sign of its operand, so reds that lean to blue come out negative: {255, 0,
    // 128} gives about -30, which becomes 330.
    if (h < 0.0) {
        h += 360.0;
    }
}

// Squares of 6 units in two greys, to show behind colours that are not opaque. The loops go past
// the far edges, and the clip cuts the surplus: a width of 20 takes columns at 0, 6, 12 and 18,
// the last one cut to 2.
void Checker(cairo_t* cr, double x, double y, double w, double h)
{
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    const double cell = 6.0;
    for (int row = 0; row * cell < h; ++row) {
        for (int col = 0; col * cell < w; ++col) {
            const double shade = (row + col) % 2 == 0 ? 0.8 : 1.0;
            cairo_set_source_rgb(cr, shade, shade, shade);
            cairo_rectangle(cr, x + col * cell, y + row * cell, cell, cell);
            cairo_fill(cr);
        }
    }
    cairo_restore(cr);
}

// Leaves alpha out; used for the accessible description.
std::string HexOf(Color c)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

// The field's text: "#RRGGBB", "#RRGGBBAA" with the alpha bar.
std::string FieldTextOf(Color c, bool alpha)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", c.r, c.g, c.b, c.a);
    // The first seven characters are "#RRGGBB"; the alpha digits are cut off.
    return alpha ? std::string(text) : std::string(text, 7);
}

// Accepts both letter cases; -1 marks a character that is no hexadecimal digit, which
// ParseFieldText tests for.
int HexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0'
        : c >= 'a' && c <= 'f'  ? c - 'a' + 10
        : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                : -1;
}

// "#RRGGBB" ("#RRGGBBAA" when `alpha`), the "#" optional, spaces around
// allowed; false for anything else.
bool ParseFieldText(const std::string& typed, bool alpha, Color& colour)
{
    // Finds the part between the blanks. With nothing but blanks there is no such part, and the
    // substr below would have no valid start.
    std::size_t begin = typed.find_first_not_of(" \t");
    std::size_t end = typed.find_last_not_of(" \t");
    if (begin == std::string::npos) {
        return false;
    }
    std::string hex = typed.substr(begin, end - begin + 1);
    if (!hex.empty() && hex[0] == '#') {
        hex.erase(0, 1);
    }
    // Six or eight digits, so the count is even and hex[i + 1] in the loop stays inside the
    // string.
    if (hex.size() != 6 && !(alpha && hex.size() == 8)) {
        return false;
    }
    // Alpha starts at 255, so six digits mean an opaque colour, also when the alpha bar is shown.
    std::uint8_t bytes[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    // Written only once all digits are valid; a refused text leaves the caller's colour as it was.
    // " 3A7BD5" gives 58, 123, 213 and alpha 255.
    colour = {bytes[0], bytes[1], bytes[2], bytes[3]};
    return true;
}

} // namespace

// Where the parts lie, in the widget's own coordinates. Drawing, hit tests and the hex field's
// placing each ask Arrange for a fresh one, so they agree with each other and nothing has to be
// invalidated on a resize.
struct TavixCanvasColorPicker::Layout {
    CSSLayout::Rect2D<float> square;
    CSSLayout::Rect2D<float> hue;
    CSSLayout::Rect2D<float> alpha; // empty without the alpha bar
    CSSLayout::Rect2D<float> reference;
    CSSLayout::Rect2D<float> current;
    CSSLayout::Rect2D<float> hex;
    // One for each entry of presets_, at the same index.
    std::vector<CSSLayout::Rect2D<float>> swatches;
    // The UI scale times the style's scale, for handles and rings.
    float scale = 1.0f;
};

TavixCanvasColorPicker::TavixCanvasColorPicker(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    presets_ = {{255, 255, 255, 255}, {240, 240, 240, 255}, {200, 200, 204, 255}, {128, 128, 132, 255},
                {64, 64, 68, 255},    {24, 24, 28, 255},    {0, 0, 0, 255},       {60, 140, 220, 255}};
    // Creates area_ and entry_, which the Connect methods below hang their handlers on, so it must
    // come first.
    GtkWidget* overlay = BuildParts();
    ConnectDrawing(overlay);
    ConnectPointer();
    ConnectKeys(overlay);
    ConnectField();
}

// The drawn parts, and the hex field over the place kept for it; their
// accessible names.
GtkWidget* TavixCanvasColorPicker::BuildParts()
{
    GtkWidget* overlay = gtk_overlay_new();
    area_ = gtk_drawing_area_new();
    gtk_widget_set_can_focus(area_, TRUE);
    // A drawing area does not ask for these events by itself. Motion is asked for only while
    // button 1 is down, which is all that dragging needs.
    gtk_widget_add_events(area_,
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK |
                              GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(overlay), area_);
    entry_ = gtk_entry_new();
    // The longest accepted text, "#RRGGBBAA", has nine characters; the rest leaves room for blanks
    // around a pasted value.
    gtk_entry_set_max_length(GTK_ENTRY(entry_), 12);
    // With the CSS below, this lowers the entry's natural minimum, so that it fits into the
    // rectangle that Arrange keeps for it.
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 1);
    SetWidgetCss(entry_, "entry { min-height: 0; min-width: 0; padding-top: 0; padding-bottom: 0; }");
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), entry_);
    gtk_widget_show(area_);
    gtk_widget_show(entry_);
    AttachWidget(overlay);
    // Named by its label (SetLabelledBy) where it has one.
    AtkObject* accessible = gtk_widget_get_accessible(area_);
    atk_object_set_role(accessible, ATK_ROLE_COLOR_CHOOSER);
    atk_object_set_name(accessible, "Colour");
    atk_object_set_name(gtk_widget_get_accessible(entry_), "Hex value");
    // Fills the field and the accessible description with the starting colour; "changed" is not
    // connected yet.
    TellColour();

    return overlay;
}

// The field's place in the overlay, and the drawing.
void TavixCanvasColorPicker::ConnectDrawing(GtkWidget* overlay)
{
    Connect(overlay, "get-child-position",
            G_CALLBACK(+[](GtkOverlay*, GtkWidget*, GdkRectangle* place, gpointer self) -> gboolean {
                // GTK asks for the field's place at each allocation of the overlay, so the field
                // moves with the drawn parts. TRUE says that `place` has been filled in.
                const CSSLayout::Rect2D<float> hex = static_cast<TavixCanvasColorPicker*>(self)->Arrange().hex;
                place->x = static_cast<int>(std::lround(hex.x));
                place->y = static_cast<int>(std::lround(hex.y));
                // Arrange may give the field no width in a narrow picker; the entry still gets at
                // least one pixel.
                place->width = std::max(1, static_cast<int>(std::lround(hex.width)));
                place->height = std::max(1, static_cast<int>(std::lround(hex.height)));
                return TRUE;
            }));
    Connect(area_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                static_cast<TavixCanvasColorPicker*>(self)->Draw(cr);
                return FALSE;
            }));
}

// Presses and drags on the square, the bars and the swatches.
void TavixCanvasColorPicker::ConnectPointer()
{
    Connect(area_, "button-press-event", G_CALLBACK(+[](GtkWidget* area, GdkEventButton* e, gpointer self) -> gboolean {
                // GTK sends a double click as an extra event after the plain presses; only the
                // plain ones count here.
                if (e->button != 1 || e->type != GDK_BUTTON_PRESS) {
                    return FALSE;
                }
                auto* picker = static_cast<TavixCanvasColorPicker*>(self);
                const Layout l = picker->Arrange();
                const auto inside = [&](const CSSLayout::Rect2D<float>& r) {
                    // The near edges belong to a part and the far ones do not, so a point on a
                    // common border hits one part.
                    return e->x >= r.x && e->x < r.x + r.width && e->y >= r.y && e->y < r.y + r.height;
                };
                if (inside(l.square)) {
                    // drag_ says what PointerAt changes until release; focusPart_ moves along, so
                    // the keys go on from the part last clicked.
                    picker->drag_ = Drag::SaturationValue;
                    picker->focusPart_ = ColorPickerPart::SaturationValue;
                } else if (inside(l.hue)) {
                    picker->drag_ = Drag::Hue;
                    picker->focusPart_ = ColorPickerPart::Hue;
                } else if (l.alpha.width > 0.0f && inside(l.alpha)) {
                    picker->drag_ = Drag::Alpha;
                    picker->focusPart_ = ColorPickerPart::Alpha;
                } else {
                    for (std::size_t i = 0; i < l.swatches.size(); ++i) {
                        if (inside(l.swatches[i])) {
                            picker->focusPart_ = ColorPickerPart::Swatch;
                            picker->swatchFocus_ = static_cast<int>(i);
                            gtk_widget_grab_focus(area);
                            // A swatch is a complete choice and starts no drag: the colour is set
                            // silently, then reported once as changing and once as chosen.
                            picker->SetColor(picker->presets_[i], false);
                            picker->ReportChanging();
                            picker->ReportChosen();
                            return TRUE;
                        }
                    }
                    return FALSE;
                }
                gtk_widget_grab_focus(area);
                // The press itself moves the handle, so a click without motion also picks. It
                // needs drag_ to be set already.
                picker->PointerAt(e->x, e->y, false);
                return TRUE;
            }));
    Connect(area_, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                auto* picker = static_cast<TavixCanvasColorPicker*>(self);
                if (picker->drag_ == Drag::None) {
                    return FALSE;
                }
                // The pointer may have left the part by now; drag_ keeps the change on the part
                // where the press fell, and PointerAt clamps the position.
                picker->PointerAt(e->x, e->y, false);
                return TRUE;
            }));
    Connect(area_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                auto* picker = static_cast<TavixCanvasColorPicker*>(self);
                if (e->button != 1 || picker->drag_ == Drag::None) {
                    return FALSE;
                }
                // Must come before drag_ is reset, because PointerAt does nothing for Drag::None.
                // Passing true reports the final colour as chosen.
                picker->PointerAt(e->x, e->y, true);
                picker->drag_ = Drag::None;
                return TRUE;
            }));
}

// The keys on the drawn parts, Tab through the picker and the focus mark.
void TavixCanvasColorPicker::ConnectKeys(GtkWidget* overlay)
{
    Connect(area_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                return static_cast<TavixCanvasColorPicker*>(self)->PartKey(e->keyval, e->state) ? TRUE : FALSE;
            }));
    Connect(area_, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer self) -> gboolean {
                auto* picker = static_cast<TavixCanvasColorPicker*>(self);
                // Key steps report the colour as changing; the release ends the run with a single
                // report as chosen.
                if (picker->keyChanged_) {
                    picker->keyChanged_ = false;
                    picker->ReportChosen();
                }
                return FALSE;
            }));
    // Tab goes through the parts, then the field (the overlay's own order
    // would put the field first); past either end it leaves the picker: the
    // overlay's own handler, which would go round its children, is not run.
    Connect(overlay, "focus", G_CALLBACK(+[](GtkWidget* widget, GtkDirectionType direction, gpointer self) -> gboolean {
                if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) {
                    return FALSE;
                }
                if (static_cast<TavixCanvasColorPicker*>(self)->MoveFocus(direction == GTK_DIR_TAB_FORWARD)) {
                    return TRUE;
                }
                g_signal_stop_emission_by_name(widget, "focus");
                return FALSE;
            }));
    Connect(area_, "focus-in-event", G_CALLBACK(+[](GtkWidget* area, GdkEventFocus*, gpointer) -> gboolean {
                // The ring that Draw puts round the focused part appears and goes with the focus.
                gtk_widget_queue_draw(area);
                return FALSE;
            }));
    Connect(area_, "focus-out-event", G_CALLBACK(+[](GtkWidget* area, GdkEventFocus*, gpointer self) -> gboolean {
                auto* picker = static_cast<TavixCanvasColorPicker*>(self);
                // If the focus leaves while a key is held, its release arrives elsewhere, so the
                // pending choice is reported here instead.
                if (picker->keyChanged_) {
                    picker->keyChanged_ = false;
                    picker->ReportChosen();
                }
                gtk_widget_queue_draw(area);
                return FALSE;
            }));
}

// The hex field: edits, Return and leaving it.
void TavixCanvasColorPicker::ConnectField()
{
    Connect(entry_, "changed", G_CALLBACK(+[](GtkEditable*, gpointer self) {
                static_cast<TavixCanvasColorPicker*>(self)->FieldEdited();
            }));
    Connect(entry_, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer self) {
                // FieldChosen answers false for text that is no colour; the bell tells so, and the
                // text stays.
                if (!static_cast<TavixCanvasColorPicker*>(self)->FieldChosen(false)) {
                    gtk_widget_error_bell(GTK_WIDGET(entry));
                }
            }));
    Connect(entry_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer self) -> gboolean {
                // Leaving the field commits a valid edit just as Return does; there is no bell
                // here.
                static_cast<TavixCanvasColorPicker*>(self)->FieldChosen(true);
                return FALSE;
            }));
}

TavixCanvasColorPicker::~TavixCanvasColorPicker() = default;

// Hue, saturation, value and alpha are the picker's real state, and RGB is worked out from them.
// Setting a grey keeps the former hue, so the square does not jump to red. With `notify` the
// colour is reported as chosen, not as changing.
void TavixCanvasColorPicker::SetColor(Color color, bool notify)
{
    ToHsv(color, hue_, saturation_, value_);
    alpha_ = color.a / 255.0;
    TellColour();
    RequestRedraw();
    if (notify) {
        ReportChosen();
    }
}

Color TavixCanvasColorPicker::Current() const
{
    // With the alpha bar hidden the colour is opaque, though alpha_ keeps its value and counts
    // again once the bar is shown.
    return ColorFromHsv(hue_, saturation_, value_, showAlpha_ ? alpha_ : 1.0);
}

// Brings the field and the accessible description in line with the state; the methods that change
// the colour call it.
void TavixCanvasColorPicker::TellColour()
{
    const Color c = Current();
    // A valid edit in progress is left alone, or "3a7bd5" would turn into "#3A7BD5" under the
    // caret. Without the focus, or with no such edit pending, the field is rewritten, which also
    // replaces a refused text.
    if (!gtk_widget_has_focus(entry_) || !fieldChanged_) {
        const std::string field = FieldTextOf(c, showAlpha_);
        gchar* shown = gtk_editable_get_chars(GTK_EDITABLE(entry_), 0, -1);
        const bool same = shown && field == shown;
        g_free(shown);
        // Setting an equal text would still move the caret and emit "changed", so it is left out.
        if (!same) {
            // gtk_entry_set_text emits "changed"; the counter makes FieldEdited ignore what the
            // picker writes itself.
            ++quietField_;
            gtk_entry_set_text(GTK_ENTRY(entry_), field.c_str());
            --quietField_;
        }
        gtk_style_context_remove_class(gtk_widget_get_style_context(entry_), "error");
        TellFieldRefused(false);
    }
    const std::string text = HexOf(c);
    // The description is replaced only when it differs, so assistive programs are not told the
    // same colour again on each redraw or drag step.
    if (text == toldColour_) {
        return;
    }
    toldColour_ = text;
    atk_object_set_description(gtk_widget_get_accessible(area_), text.c_str());
}

// For steps on the way: drags, key steps and typing. ReportChosen follows when such a change is
// finished.
void TavixCanvasColorPicker::ReportChanging()
{
    // Taken before Notify and captured by value, so the callback gets the colour this report is
    // about.
    const Color colour = GetColor();
    Notify([this, colour] {
        if (onColorChanging) {
            auto callback = onColorChanging;
            callback(colour);
        }
    });
}

void TavixCanvasColorPicker::ReportChosen()
{
    // Captured by value, as in ReportChanging.
    const Color colour = GetColor();
    Notify([this, colour] {
        if (onColorChosen) {
            auto callback = onColorChosen;
            callback(colour);
        }
    });
}

// Moves one stop in the order square, hue, alpha, swatches, field; alpha and swatches are stops
// only while they exist. True means that the focus stayed in the picker, false that it should go
// on to another widget. The drawn parts share the one focus of area_, and focusPart_ tells which
// of them has it.
bool TavixCanvasColorPicker::MoveFocus(bool forward)
{
    std::vector<ColorPickerPart> parts = {ColorPickerPart::SaturationValue, ColorPickerPart::Hue};
    if (showAlpha_) {
        parts.push_back(ColorPickerPart::Alpha);
    }
    if (!presets_.empty()) {
        parts.push_back(ColorPickerPart::Swatch);
    }
    const auto enterParts = [&](ColorPickerPart part) {
        focusPart_ = part;
        gtk_widget_grab_focus(area_);
        gtk_widget_queue_draw(area_);
        return true;
    };
    // The field is the last stop: forward leaves the picker, backward returns to the last drawn
    // part.
    if (gtk_widget_has_focus(entry_)) {
        return forward ? false : enterParts(parts.back());
    }
    // The focus comes from outside: forward enters at the square, backward at the field.
    if (!gtk_widget_has_focus(area_)) {
        if (forward) {
            return enterParts(parts.front());
        }
        gtk_widget_grab_focus(entry_);
        return true;
    }
    // A part that is no longer in the list, as the swatches after the presets were emptied, counts
    // as the first. With square, hue and swatches, Tab on the swatches gives 2 + 1 = 3, the size
    // of the list, and goes to the field; Shift+Tab on the square gives -1 and leaves.
    const auto at = std::find(parts.begin(), parts.end(), focusPart_);
    const std::ptrdiff_t next = (at == parts.end() ? 0 : at - parts.begin()) + (forward ? 1 : -1);
    if (next < 0) {
        return false; // on to the widget before the picker
    }
    if (next >= static_cast<std::ptrdiff_t>(parts.size())) {
        gtk_widget_grab_focus(entry_);
        return true;
    }
    focusPart_ = parts[static_cast<std::size_t>(next)];
    gtk_widget_queue_draw(area_);
    return true;
}

// Returns true for a key that was used, which stops GTK from handling it further.
bool TavixCanvasColorPicker::PartKey(unsigned keyval, unsigned state)
{
    // Combinations with Control or Alt are left to the window's shortcuts.
    if ((state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) {
        return false;
    }
    // Shift makes an arrow step ten times as large.
    const bool large = (state & GDK_SHIFT_MASK) != 0;
    int across = 0; // -1 left, +1 right
    int down = 0; // -1 up, +1 down
    switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: across = -1; break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: across = 1; break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: down = -1; break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: down = 1; break;
    case GDK_KEY_Page_Up:
    // The page keys carry their ten steps in `down` itself; the std::abs(down) > 1 tests below
    // keep Shift from multiplying them again.
    case GDK_KEY_KP_Page_Up: down = -10; break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: down = 10; break;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        // On the other parts Space and Return are passed on, so Return can still reach a default
        // button, for example.
        if (focusPart_ != ColorPickerPart::Swatch || presets_.empty()) {
            return false;
        }
        // swatchFocus_ is kept within the presets by SetPresets and by the arrow keys, so the
        // index holds while the list is not empty.
        SetColor(presets_[static_cast<std::size_t>(swatchFocus_)], false);
        ReportChanging();
        ReportChosen();
        return true;
    default: return false;
    }
    const double steps = large ? 10.0 : 1.0;
    switch (focusPart_) {
    case ColorPickerPart::SaturationValue:
        // One step is a hundredth of the range: Right goes from 0.50 to 0.51, Shift+Right to 0.60.
        // At either end the clamp holds the value.
        saturation_ = std::clamp(saturation_ + across * steps / 100.0, 0.0, 1.0);
        // Down on the screen is darker, hence the minus. Page Up has down = -10 and a factor of 1,
        // which adds 0.10, as much as Shift+Up with -1 and 10.
        value_ = std::clamp(value_ - down * (std::abs(down) > 1 ? 1.0 : steps) / 100.0, 0.0, 1.0);
        break;
    case ColorPickerPart::Hue: {
        // Right and Up go round the hues forward.
        const double move = (across - down) * (std::abs(down) > 1 ? 1.0 : steps);
        // A step is one degree, and the hue wraps instead of stopping. 355 with Shift+Right
        // becomes 365 + 360 = 725, and fmod gives 5; the added 360 keeps 0 minus 1 from turning
        // negative and gives 359.
        hue_ = std::fmod(hue_ + move + 360.0, 360.0);
        break;
    }
    case ColorPickerPart::Alpha:
        alpha_ = std::clamp(alpha_ + (across - down) * (std::abs(down) > 1 ? 1.0 : steps) / 100.0, 0.0, 1.0);
        break;
    case ColorPickerPart::Swatch: {
        const int last = static_cast<int>(presets_.size()) - 1;
        // The arrows and page keys move the mark by one swatch and stop at the ends. The colour
        // does not change until Space or Return, so this case returns before the reports below.
        swatchFocus_ = std::clamp(swatchFocus_ + across + (down > 0 ? 1 : down < 0 ? -1 : 0), 0, std::max(0, last));
        gtk_widget_queue_draw(area_);
        return true;
    }
    }
    TellColour();
    RequestRedraw();
    // Makes the next key release, or the loss of focus, report the colour as chosen.
    keyChanged_ = true;
    ReportChanging();
    return true;
}

// Runs on each edit of the hex field. A text that is not yet a colour only marks the field; the
// picker keeps the last valid colour.
void TavixCanvasColorPicker::FieldEdited()
{
    // The text was written by TellColour, not typed.
    if (quietField_ > 0) {
        return;
    }
    gchar* typed = gtk_editable_get_chars(GTK_EDITABLE(entry_), 0, -1);
    Color colour;
    const bool valid = typed && ParseFieldText(typed, showAlpha_, colour);
    g_free(typed);
    GtkStyleContext* style = gtk_widget_get_style_context(entry_);
    if (!valid) {
        gtk_style_context_add_class(style, "error");
        TellFieldRefused(true);
        return;
    }
    gtk_style_context_remove_class(style, "error");
    TellFieldRefused(false);
    // The preview follows; the text stays as typed until it is chosen.
    fieldChanged_ = true;
    // A typed grey keeps the current hue, as in SetColor.
    ToHsv(colour, hue_, saturation_, value_);
    alpha_ = colour.a / 255.0;
    // fieldChanged_ is set by now, so the text under the caret stays and the description alone is
    // renewed.
    TellColour();
    RequestRedraw();
    ReportChanging();
}

// Commits the field on Return or on leaving it. The answer is whether the text was a valid colour.
bool TavixCanvasColorPicker::FieldChosen(bool leaving)
{
    gchar* typed = gtk_editable_get_chars(GTK_EDITABLE(entry_), 0, -1);
    Color colour;
    const bool valid = typed && ParseFieldText(typed, showAlpha_, colour);
    g_free(typed);
    if (!valid) {
        return false; // marked with its reason, left for the user to mend (also on leaving)
    }
    // Remembered and cleared before TellColour, which would otherwise take the edit as still going
    // on and not rewrite the text. "3a7bd5" then becomes "#3A7BD5" even while the field has the
    // focus.
    const bool changed = fieldChanged_;
    fieldChanged_ = false;
    TellColour(); // the field shows the colour in its own form (or again the last valid one)
    // Leaving a field in which nothing was typed reports nothing.
    if (changed) {
        ReportChosen();
    }
    return valid;
}

// Tells onFieldRefused when the field turns from accepted to refused or back, not on each
// keystroke. An empty reason means that the text is accepted again.
void TavixCanvasColorPicker::TellFieldRefused(bool refused)
{
    if (refused == fieldRefused_) {
        return;
    }
    // Recorded even without a callback, so the state stays right for one that is set later.
    fieldRefused_ = refused;
    if (onFieldRefused) {
        const std::string reason = !refused ? std::string()
            : showAlpha_ ? std::string("Not a colour: type # and eight hexadecimal digits, as #3A7BD5FF")
                         : std::string("Not a colour: type # and six hexadecimal digits, as #3A7BD5");
        auto callback = onFieldRefused;
        Notify([&] { callback(reason); });
    }
}

void TavixCanvasColorPicker::ThemeChanged()
{
    TavixCanvasUIElement::ThemeChanged();
    // Draw derives the themed colours anew each time, so a redraw is enough to take over the new
    // theme.
    RequestRedraw();
}

Color TavixCanvasColorPicker::GetColor() const
{
    return Current();
}

void TavixCanvasColorPicker::SetStyle(const ColorPickerStyle& style)
{
    style_ = style;
    RequestRedraw();
}

void TavixCanvasColorPicker::SetUIScale(float scale)
{
    // Zero or a negative scale would collapse the layout, so it counts as 1.
    uiScale_ = scale > 0.0f ? scale : 1.0f;
    RequestRedraw();
}

void TavixCanvasColorPicker::SetShowAlpha(bool show)
{
    showAlpha_ = show;
    // The focus mark must not stay on a bar that is gone; it moves to the neighbour that remains.
    if (!show && focusPart_ == ColorPickerPart::Alpha) {
        focusPart_ = ColorPickerPart::Hue;
    }
    // The field changes between six and eight digits, and the colour between opaque and alpha_.
    TellColour();
    RequestRedraw();
    gtk_widget_queue_resize(GetWidget()); // the field's place moves
}

void TavixCanvasColorPicker::SetPresets(const std::vector<Color>& presets)
{
    presets_ = presets;
    // A shorter list may end before the marked swatch. The inner max keeps the upper bound at 0
    // for an empty list, where size - 1 is -1 and std::clamp would get its bounds reversed.
    swatchFocus_ = std::clamp(swatchFocus_, 0, std::max(0, static_cast<int>(presets_.size()) - 1));
    RequestRedraw();
}

// Works out the parts from the current size, style and scales. Lengths from the style are
// multiplied by the scale, while the allocated size is taken as it is.
TavixCanvasColorPicker::Layout TavixCanvasColorPicker::Arrange() const
{
    Layout l;
    const float s = uiScale_ * style_.scale;
    l.scale = s;
    GtkWidget* w = GetWidget();
    const float width = static_cast<float>(gtk_widget_get_allocated_width(w));
    const float height = static_cast<float>(gtk_widget_get_allocated_height(w));
    const float pad = style_.padding * s;
    const float gap = style_.spacing * s;
    // A widget narrower than its padding gives 0 here, not a negative width.
    const float inner = std::max(0.0f, width - 2.0f * pad);
    float bottom = height - pad;
    // From the bottom up: swatches, the preview row, the bars; the square takes the rest.
    const float swatch = style_.swatchSize * s;
    if (!presets_.empty()) {
        // Spreads the swatches so that the last one ends at the right padding. With an inner width
        // of 200, swatches of 20 and 8 presets, the step is 180 / 7, about 25.7, and the last
        // starts 180 in. A single preset has no step, which avoids dividing by zero.
        const float step = presets_.size() > 1 ? (inner - swatch) / static_cast<float>(presets_.size() - 1) : 0.0f;
        for (std::size_t i = 0; i < presets_.size(); ++i) {
            l.swatches.push_back({pad + step * static_cast<float>(i), bottom - swatch, swatch, swatch});
        }
        // `bottom` is the lower edge of what is still free; each row takes its height and one gap
        // from it.
        bottom -= swatch + gap;
    }
    const float row = std::max(style_.previewHeight, style_.rowHeight) * s;
    const float preview = style_.previewWidth * s;
    l.reference = {pad, bottom - row, preview, row};
    // Touches the reference without a gap, so the two colours can be compared side by side;
    // DrawColors draws one frame round both.
    l.current = {pad + preview, bottom - row, preview, row};
    // What the two previews and a gap leave of the row, down to zero.
    l.hex = {pad + 2.0f * preview + gap, bottom - row, std::max(0.0f, inner - 2.0f * preview - gap), row};
    bottom -= row + gap;
    const float bar = style_.sliderHeight * s;
    if (showAlpha_) {
        l.alpha = {pad, bottom - bar, inner, bar};
        bottom -= bar + gap;
    }
    l.hue = {pad, bottom - bar, inner, bar};
    bottom -= bar + gap;
    // In a low widget the fixed rows may use up all the height; the square then gets none, and
    // DrawSquare draws nothing.
    l.square = {pad, pad, inner, std::max(0.0f, bottom - pad)};
    return l;
}

// The index matters for swatches only; one out of range gives an empty rectangle, as does the
// alpha bar while it is hidden.
CSSLayout::Rect2D<float> TavixCanvasColorPicker::GetPartRect(ColorPickerPart part, int index) const
{
    const Layout l = Arrange();
    switch (part) {
    case ColorPickerPart::SaturationValue: return l.square;
    case ColorPickerPart::Hue: return l.hue;
    case ColorPickerPart::Alpha: return l.alpha;
    case ColorPickerPart::Swatch:
        return index >= 0 && index < static_cast<int>(l.swatches.size()) ? l.swatches[static_cast<std::size_t>(index)]
                                                                         : CSSLayout::Rect2D<float>{};
    }
    return {};
}

// Turns a pointer position into the value of the part being dragged. `finished` chooses between
// the two reports.
void TavixCanvasColorPicker::PointerAt(double x, double y, bool finished)
{
    const Layout l = Arrange();
    const auto fraction = [](double at, float start, float length) {
        // The position along a part from 0 to 1: x = 60 on a part that starts at 10 and is 200
        // wide gives 0.25. Positions outside are held to the ends, and a part without length gives
        // 0 instead of dividing by it.
        return length > 0.0f ? std::clamp((at - start) / length, 0.0, 1.0) : 0.0;
    };
    switch (drag_) {
    case Drag::SaturationValue:
        saturation_ = fraction(x, l.square.x, l.square.width);
        // The top edge is full brightness, so the fraction is reversed. Saturation and value are
        // stored as such, so a drag down to black does not lose the hue or saturation.
        value_ = 1.0 - fraction(y, l.square.y, l.square.height);
        break;
    // Stops short of 360, which is the same red as 0; the handle thus stays at the right end of
    // the bar.
    case Drag::Hue: hue_ = std::min(359.999, 360.0 * fraction(x, l.hue.x, l.hue.width)); break;
    case Drag::Alpha: alpha_ = fraction(x, l.alpha.x, l.alpha.width); break;
    case Drag::None: return;
    }
    TellColour();
    RequestRedraw();
    if (finished) {
        ReportChosen();
    } else {
        ReportChanging();
    }
}

void TavixCanvasColorPicker::Draw(void* cairo) const
{
    auto* cr = static_cast<cairo_t*>(cairo);
    GtkWidget* w = GetWidget();
    const double width = gtk_widget_get_allocated_width(w);
    const double height = gtk_widget_get_allocated_height(w);
    const Layout l = Arrange();
    const double radius = style_.cornerRadius * l.scale;
    // The style's colours as the theme has them now.
    themed_ = style_;
    themed_.background = ThemedColor(style_.background, ColorRole::Surface);
    themed_.surface = ThemedColor(style_.surface, ColorRole::Surface);
    themed_.inputBackground = ThemedColor(style_.inputBackground, ColorRole::Surface);
    themed_.border = ThemedColor(style_.border, ColorRole::Line);
    themed_.inputBorder = ThemedColor(style_.inputBorder, ColorRole::Line);
    // The inks are fitted to the background that was themed above, not to the style's own one.
    themed_.text = InkWithContrast(ThemedColor(style_.text, ColorRole::Ink), themed_.background);
    themed_.mutedText = InkWithContrast(ThemedColor(style_.mutedText, ColorRole::Ink), themed_.background);
    themed_.accent = InkWithContrast(style_.accent, themed_.background, 3.0);

    SetCairoColor(cr, themed_.background);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    DrawSquare(cr, l, radius);
    // The bar takes a fraction, so 210 degrees puts the handle at about 0.58.
    DrawBar(cr, l.hue, hue_ / 360.0, true, l.scale, radius);
    if (showAlpha_) {
        DrawBar(cr, l.alpha, alpha_, false, l.scale, radius);
    }
    DrawColors(cr, l, radius);
    DrawPresets(cr, l, radius);
    // GTK gives the focus a visible mark once the keyboard is used, so a picker worked by pointer
    // may have the focus without a ring.
    if (!gtk_widget_has_visible_focus(area_)) {
        return;
    }
    // The part the keys act on.
    CSSLayout::Rect2D<float> part = GetPartRect(focusPart_, swatchFocus_);
    // There is nothing to ring if the marked part is empty, as with swatches after the presets
    // were cleared.
    if (part.width <= 0.0f || part.height <= 0.0f) {
        return;
    }
    // The ring lies outside the part by this much on each side, and its corners are widened by the
    // same amount to run parallel.
    const double ring = 3.0 * l.scale;
    RoundedRect(cr, part.x - ring + 0.5, part.y - ring + 0.5, part.width + 2.0 * ring - 1.0,
                part.height + 2.0 * ring - 1.0, radius + ring);
    SetCairoColor(cr, themed_.accent);
    cairo_set_line_width(cr, 2.0);
    cairo_stroke(cr);
}

// Saturation (left to right) and value (top to bottom) at the current hue,
// with the handle at the current colour.
void TavixCanvasColorPicker::DrawSquare(void* cairo, const Layout& l, double radius) const
{
    auto* cr = static_cast<cairo_t*>(cairo);
    if (l.square.width <= 0 || l.square.height <= 0) {
        return;
    }
    cairo_save(cr);
    RoundedRect(cr, l.square.x, l.square.y, l.square.width, l.square.height, radius);
    cairo_clip(cr);
    // The hue at full strength, the colour of the top right corner.
    const Color pure = ColorFromHsv(hue_, 1.0, 1.0, 1.0);
    cairo_pattern_t* across = cairo_pattern_create_linear(l.square.x, 0, l.square.x + l.square.width, 0);
    cairo_pattern_add_color_stop_rgb(across, 0, 1, 1, 1);
    cairo_pattern_add_color_stop_rgb(across, 1, pure.r / 255.0, pure.g / 255.0, pure.b / 255.0);
    cairo_set_source(cr, across);
    // Two layers make the square: white to the pure hue across, then clear to black downwards. At
    // the middle of a red square the first gives (1, 0.5, 0.5) and half black leaves (0.5, 0.25,
    // 0.25), which is the colour with saturation and value 0.5.
    cairo_paint(cr);
    cairo_pattern_destroy(across);
    cairo_pattern_t* down = cairo_pattern_create_linear(0, l.square.y, 0, l.square.y + l.square.height);
    cairo_pattern_add_color_stop_rgba(down, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(down, 1, 0, 0, 0, 1);
    cairo_set_source(cr, down);
    cairo_paint(cr);
    cairo_pattern_destroy(down);
    // Ends the clip, so the frame and the handle are drawn whole, also where the handle hangs over
    // an edge.
    cairo_restore(cr);
    SetCairoColor(cr, themed_.border);
    cairo_set_line_width(cr, 1.0);
    // The half pixel puts a line of width 1 on whole pixels at an unscaled size, instead of
    // blurring it over two.
    RoundedRect(cr, l.square.x + 0.5, l.square.y + 0.5, l.square.width - 1, l.square.height - 1, radius);
    cairo_stroke(cr);
    const double hx = l.square.x + saturation_ * l.square.width;
    const double hy = l.square.y + (1.0 - value_) * l.square.height;
    cairo_arc(cr, hx, hy, 6.0 * l.scale, 0, 2 * M_PI);
    // The same circle is stroked twice, 3 wide and then 1.5 wide on top, so the border colour
    // stays visible on both sides of the fill colour and the handle stands out on light and dark.
    // stroke_preserve keeps the path for the second stroke.
    SetCairoColor(cr, style_.handleBorder);
    cairo_set_line_width(cr, 3.0);
    cairo_stroke_preserve(cr);
    SetCairoColor(cr, style_.handleFill);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

// The hue bar (all hues) or the alpha bar (the colour from clear to opaque
// over a checker), with the handle at `at` (0..1).
void TavixCanvasColorPicker::DrawBar(void* cairo, const CSSLayout::Rect2D<float>& r, double at, bool hue, double scale,
                                     double radius) const
{
    auto* cr = static_cast<cairo_t*>(cairo);
    if (r.width <= 0 || r.height <= 0) {
        return;
    }
    cairo_save(cr);
    RoundedRect(cr, r.x, r.y, r.width, r.height, radius);
    cairo_clip(cr);
    cairo_pattern_t* p = cairo_pattern_create_linear(r.x, 0, r.x + r.width, 0);
    if (hue) {
        // Seven stops 60 degrees apart, both ends included. Between two neighbours a single RGB
        // channel changes, and linearly, so the gradient shows the true hues in between.
        for (int i = 0; i <= 6; ++i) {
            const Color c = ColorFromHsv(60.0 * i, 1.0, 1.0, 1.0);
            cairo_pattern_add_color_stop_rgb(p, i / 6.0, c.r / 255.0, c.g / 255.0, c.b / 255.0);
        }
    } else {
        Checker(cr, r.x, r.y, r.width, r.height);
        const Color c = ColorFromHsv(hue_, saturation_, value_, 1.0);
        // Both stops have the same RGB and differ in alpha alone, so the bar fades the colour
        // itself and does not pass through black.
        cairo_pattern_add_color_stop_rgba(p, 0, c.r / 255.0, c.g / 255.0, c.b / 255.0, 0);
        cairo_pattern_add_color_stop_rgba(p, 1, c.r / 255.0, c.g / 255.0, c.b / 255.0, 1);
    }
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    cairo_restore(cr);
    SetCairoColor(cr, themed_.border);
    cairo_set_line_width(cr, 1.0);
    RoundedRect(cr, r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1, radius);
    cairo_stroke(cr);
    // At 0 and 1 the handle is centred on the bar's end and hangs over by half its width; the clip
    // is already gone, so it is not cut.
    const double x = r.x + at * r.width;
    const double half = 3.0 * scale;
    RoundedRect(cr, x - half, r.y - 1, 2 * half, r.height + 2, 2.0);
    SetCairoColor(cr, style_.handleFill);
    cairo_fill_preserve(cr);
    SetCairoColor(cr, style_.handleBorder);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
}

// Reference and current colour, and the hex value.
void TavixCanvasColorPicker::DrawColors(void* cairo, const Layout& l, double radius) const
{
    auto* cr = static_cast<cairo_t*>(cairo);
    const auto swatch = [&](const CSSLayout::Rect2D<float>& r, Color c) {
        // Painted under the colour, so a translucent one is seen as such; an opaque one covers it
        // fully.
        Checker(cr, r.x, r.y, r.width, r.height);
        SetCairoColor(cr, c);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_fill(cr);
    };
    swatch(l.reference, referenceColor);
    swatch(l.current, Current());
    SetCairoColor(cr, themed_.border);
    cairo_set_line_width(cr, 1.0);
    // One frame round both colours: they have the same width and lie next to each other, hence
    // twice the width.
    cairo_rectangle(cr, l.reference.x + 0.5, l.reference.y + 0.5, l.reference.width * 2 - 1, l.reference.height - 1);
    cairo_stroke(cr);
}

// Presets; the one equal to the current colour is ringed.
void TavixCanvasColorPicker::DrawPresets(void* cairo, const Layout& l, double radius) const
{
    auto* cr = static_cast<cairo_t*>(cairo);
    const Color now = Current();
    for (std::size_t i = 0; i < l.swatches.size(); ++i) {
        const auto& r = l.swatches[i];
        RoundedRect(cr, r.x, r.y, r.width, r.height, radius);
        // Indexing presets_ by swatch is valid because `l` was arranged from the same list in this
        // draw.
        SetCairoColor(cr, presets_[i]);
        cairo_fill_preserve(cr);
        const Color p = presets_[i];
        // Alpha is not compared, so a preset keeps its ring while the alpha bar is moved. Two
        // equal presets are both ringed.
        const bool same = p.r == now.r && p.g == now.g && p.b == now.b;
        SetCairoColor(cr, same ? themed_.accent : themed_.border);
        cairo_set_line_width(cr, same ? 2.0 : 1.0);
        cairo_stroke(cr);
    }
}

} // namespace TavixCanvas

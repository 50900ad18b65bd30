// Colour picker: a GtkDrawingArea drawn with cairo and driven by the pointer.
#include "TavixCanvas/ColorPicker.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

void SetSource(cairo_t* cr, Color c)
{
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    r = std::min({r, w / 2.0, h / 2.0});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2.0, 0.0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0.0, M_PI / 2.0);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2.0, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3.0 * M_PI / 2.0);
    cairo_close_path(cr);
}

void ToHsv(Color c, double& h, double& s, double& v)
{
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double d = max - min;
    v = max;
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
    if (h < 0.0) {
        h += 360.0;
    }
}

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

std::string HexOf(Color c)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

// What a screen reader finds: a colour chooser whose value is the colour, as
// the number 0xRRGGBB and the text "#RRGGBB"; it can set the colour too.
constexpr const char* kPickerKey = "tc-colour-picker";

TavixCanvasColorPicker* PickerOf(gpointer accessible)
{
    GtkWidget* area = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
    return area ? static_cast<TavixCanvasColorPicker*>(g_object_get_data(G_OBJECT(area), kPickerKey)) : nullptr;
}

double NumberOf(Color c)
{
    return static_cast<double>((c.r << 16) | (c.g << 8) | c.b);
}

void tc_colour_value_get_value_and_text(AtkValue* value, gdouble* number, gchar** text)
{
    TavixCanvasColorPicker* picker = PickerOf(value);
    const Color c = picker ? picker->GetColor() : Color{0, 0, 0, 255};
    if (number) {
        *number = NumberOf(c);
    }
    if (text) {
        *text = picker ? g_strdup(HexOf(c).c_str()) : nullptr;
    }
}

AtkRange* tc_colour_value_get_range(AtkValue*)
{
    return atk_range_new(0.0, static_cast<double>(0xFFFFFF), nullptr);
}

gdouble tc_colour_value_get_increment(AtkValue*)
{
    return 1.0;
}

void tc_colour_value_set_value(AtkValue* value, gdouble number)
{
    TavixCanvasColorPicker* picker = PickerOf(value);
    if (!picker || !(number >= 0.0) || number > static_cast<double>(0xFFFFFF)) {
        return;
    }
    const auto rgb = static_cast<unsigned>(number);
    const Color now = picker->GetColor();
    picker->SetColor({static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>((rgb >> 8) & 0xFF),
                      static_cast<std::uint8_t>(rgb & 0xFF), now.a},
                     true);
}

void tc_colour_value_init(AtkValueIface* iface)
{
    iface->get_value_and_text = tc_colour_value_get_value_and_text;
    iface->get_range = tc_colour_value_get_range;
    iface->get_increment = tc_colour_value_get_increment;
    iface->set_value = tc_colour_value_set_value;
}

struct TcColourAccessible {
    GtkWidgetAccessible parent;
};
struct TcColourAccessibleClass {
    GtkWidgetAccessibleClass parent;
};
GType tc_colour_accessible_get_type();
G_DEFINE_TYPE_WITH_CODE(TcColourAccessible, tc_colour_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, tc_colour_value_init))
void tc_colour_accessible_init(TcColourAccessible*)
{ }
void tc_colour_accessible_initialize(AtkObject* object, gpointer data)
{
    ATK_OBJECT_CLASS(tc_colour_accessible_parent_class)->initialize(object, data);
    object->role = ATK_ROLE_COLOR_CHOOSER;
}
void tc_colour_accessible_class_init(TcColourAccessibleClass* klass)
{
    ATK_OBJECT_CLASS(klass)->initialize = tc_colour_accessible_initialize;
}

struct TcColourArea {
    GtkDrawingArea parent;
};
struct TcColourAreaClass {
    GtkDrawingAreaClass parent;
};
GType tc_colour_area_get_type();
G_DEFINE_TYPE(TcColourArea, tc_colour_area, GTK_TYPE_DRAWING_AREA)
void tc_colour_area_init(TcColourArea*)
{ }
void tc_colour_area_class_init(TcColourAreaClass* klass)
{
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), tc_colour_accessible_get_type());
}

} // namespace

struct TavixCanvasColorPicker::Layout {
    CSSLayout::Rect2D<float> square;
    CSSLayout::Rect2D<float> hue;
    CSSLayout::Rect2D<float> alpha; // empty without the alpha bar
    CSSLayout::Rect2D<float> reference;
    CSSLayout::Rect2D<float> current;
    CSSLayout::Rect2D<float> hex;
    std::vector<CSSLayout::Rect2D<float>> swatches;
    float scale = 1.0f;
};

TavixCanvasColorPicker::TavixCanvasColorPicker(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    presets_ = {{255, 255, 255, 255}, {240, 240, 240, 255}, {200, 200, 204, 255}, {128, 128, 132, 255},
                {64, 64, 68, 255},    {24, 24, 28, 255},    {0, 0, 0, 255},       {60, 140, 220, 255}};
    GtkWidget* area = GTK_WIDGET(g_object_new(tc_colour_area_get_type(), nullptr));
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    AttachWidget(area);
    // Named by its label (SetLabelledBy) where it has one.
    g_object_set_data(G_OBJECT(area), kPickerKey, this);
    atk_object_set_name(gtk_widget_get_accessible(area), "Colour");
    Connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                static_cast<TavixCanvasColorPicker*>(self)->Draw(cr);
                return FALSE;
            }));
    Connect(area, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                if (e->button != 1 || e->type != GDK_BUTTON_PRESS) {
                    return FALSE;
                }
                auto* picker = static_cast<TavixCanvasColorPicker*>(self);
                const Layout l = picker->Arrange();
                const auto inside = [&](const CSSLayout::Rect2D<float>& r) {
                    return e->x >= r.x && e->x < r.x + r.width && e->y >= r.y && e->y < r.y + r.height;
                };
                if (inside(l.square)) {
                    picker->drag_ = Drag::SaturationValue;
                } else if (inside(l.hue)) {
                    picker->drag_ = Drag::Hue;
                } else if (l.alpha.width > 0.0f && inside(l.alpha)) {
                    picker->drag_ = Drag::Alpha;
                } else {
                    for (std::size_t i = 0; i < l.swatches.size(); ++i) {
                        if (inside(l.swatches[i])) {
                            picker->SetColor(picker->presets_[i], false);
                            const Color chosen = picker->GetColor();
                            picker->Notify([picker, chosen] {
                                if (picker->onColorChanging) {
                                    auto changing = picker->onColorChanging;
                                    changing(chosen);
                                }
                                if (picker->onColorChosen) {
                                    auto callback = picker->onColorChosen;
                                    callback(chosen);
                                }
                            });
                            return TRUE;
                        }
                    }
                    return FALSE;
                }
                picker->PointerAt(e->x, e->y, false);
                return TRUE;
            }));
    Connect(area, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                auto* picker = static_cast<TavixCanvasColorPicker*>(self);
                if (picker->drag_ == Drag::None) {
                    return FALSE;
                }
                picker->PointerAt(e->x, e->y, false);
                return TRUE;
            }));
    Connect(area, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                auto* picker = static_cast<TavixCanvasColorPicker*>(self);
                if (e->button != 1 || picker->drag_ == Drag::None) {
                    return FALSE;
                }
                picker->PointerAt(e->x, e->y, true);
                picker->drag_ = Drag::None;
                return TRUE;
            }));
}

TavixCanvasColorPicker::~TavixCanvasColorPicker()
{
    if (GtkWidget* area = GetWidget()) {
        g_object_set_data(G_OBJECT(area), kPickerKey, nullptr);
    }
}

void TavixCanvasColorPicker::SetColor(Color color, bool notify)
{
    ToHsv(color, hue_, saturation_, value_);
    alpha_ = color.a / 255.0;
    TellColour();
    RequestRedraw();
    if (notify) {
        const Color chosen = GetColor();
        Notify([this, chosen] {
            if (onColorChosen) {
                auto callback = onColorChosen;
                callback(chosen);
            }
        });
    }
}

Color TavixCanvasColorPicker::Current() const
{
    return ColorFromHsv(hue_, saturation_, value_, showAlpha_ ? alpha_ : 1.0);
}

void TavixCanvasColorPicker::TellColour() const
{
    const Color c = Current();
    std::string text = HexOf(c);
    if (text == toldColour_) {
        return;
    }
    toldColour_ = text;
    AtkObject* accessible = gtk_widget_get_accessible(GetWidget());
    g_object_notify(G_OBJECT(accessible), "accessible-value");
    g_signal_emit_by_name(accessible, "value-changed", NumberOf(c), text.c_str());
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
    uiScale_ = scale > 0.0f ? scale : 1.0f;
    RequestRedraw();
}

void TavixCanvasColorPicker::SetShowAlpha(bool show)
{
    showAlpha_ = show;
    RequestRedraw();
}

void TavixCanvasColorPicker::SetPresets(const std::vector<Color>& presets)
{
    presets_ = presets;
    RequestRedraw();
}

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
    const float inner = std::max(0.0f, width - 2.0f * pad);
    float bottom = height - pad;
    // From the bottom up: swatches, the preview row, the bars; the square takes the rest.
    const float swatch = style_.swatchSize * s;
    if (!presets_.empty()) {
        const float step = presets_.size() > 1 ? (inner - swatch) / static_cast<float>(presets_.size() - 1) : 0.0f;
        for (std::size_t i = 0; i < presets_.size(); ++i) {
            l.swatches.push_back({pad + step * static_cast<float>(i), bottom - swatch, swatch, swatch});
        }
        bottom -= swatch + gap;
    }
    const float row = std::max(style_.previewHeight, style_.rowHeight) * s;
    const float preview = style_.previewWidth * s;
    l.reference = {pad, bottom - row, preview, row};
    l.current = {pad + preview, bottom - row, preview, row};
    l.hex = {pad + 2.0f * preview + gap, bottom - row, std::max(0.0f, inner - 2.0f * preview - gap), row};
    bottom -= row + gap;
    const float bar = style_.sliderHeight * s;
    if (showAlpha_) {
        l.alpha = {pad, bottom - bar, inner, bar};
        bottom -= bar + gap;
    }
    l.hue = {pad, bottom - bar, inner, bar};
    bottom -= bar + gap;
    l.square = {pad, pad, inner, std::max(0.0f, bottom - pad)};
    return l;
}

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

void TavixCanvasColorPicker::PointerAt(double x, double y, bool finished)
{
    const Layout l = Arrange();
    const auto fraction = [](double at, float start, float length) {
        return length > 0.0f ? std::clamp((at - start) / length, 0.0, 1.0) : 0.0;
    };
    switch (drag_) {
    case Drag::SaturationValue:
        saturation_ = fraction(x, l.square.x, l.square.width);
        value_ = 1.0 - fraction(y, l.square.y, l.square.height);
        break;
    case Drag::Hue: hue_ = std::min(359.999, 360.0 * fraction(x, l.hue.x, l.hue.width)); break;
    case Drag::Alpha: alpha_ = fraction(x, l.alpha.x, l.alpha.width); break;
    case Drag::None: return;
    }
    RequestRedraw();
    const Color color = GetColor();
    Notify([this, color, finished] {
        auto callback = finished ? onColorChosen : onColorChanging;
        if (callback) {
            callback(color);
        }
    });
}

void TavixCanvasColorPicker::Draw(void* cairo) const
{
    auto* cr = static_cast<cairo_t*>(cairo);
    GtkWidget* w = GetWidget();
    TellColour();
    const double width = gtk_widget_get_allocated_width(w);
    const double height = gtk_widget_get_allocated_height(w);
    const Layout l = Arrange();
    const double radius = style_.cornerRadius * l.scale;

    SetSource(cr, style_.background);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    DrawSquare(cr, l, radius);
    DrawBar(cr, l.hue, hue_ / 360.0, true, l.scale, radius);
    if (showAlpha_) {
        DrawBar(cr, l.alpha, alpha_, false, l.scale, radius);
    }
    DrawColors(cr, l, radius);
    DrawPresets(cr, l, radius);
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
    const Color pure = ColorFromHsv(hue_, 1.0, 1.0, 1.0);
    cairo_pattern_t* across = cairo_pattern_create_linear(l.square.x, 0, l.square.x + l.square.width, 0);
    cairo_pattern_add_color_stop_rgb(across, 0, 1, 1, 1);
    cairo_pattern_add_color_stop_rgb(across, 1, pure.r / 255.0, pure.g / 255.0, pure.b / 255.0);
    cairo_set_source(cr, across);
    cairo_paint(cr);
    cairo_pattern_destroy(across);
    cairo_pattern_t* down = cairo_pattern_create_linear(0, l.square.y, 0, l.square.y + l.square.height);
    cairo_pattern_add_color_stop_rgba(down, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(down, 1, 0, 0, 0, 1);
    cairo_set_source(cr, down);
    cairo_paint(cr);
    cairo_pattern_destroy(down);
    cairo_restore(cr);
    SetSource(cr, style_.border);
    cairo_set_line_width(cr, 1.0);
    RoundedRect(cr, l.square.x + 0.5, l.square.y + 0.5, l.square.width - 1, l.square.height - 1, radius);
    cairo_stroke(cr);
    const double hx = l.square.x + saturation_ * l.square.width;
    const double hy = l.square.y + (1.0 - value_) * l.square.height;
    cairo_arc(cr, hx, hy, 6.0 * l.scale, 0, 2 * M_PI);
    SetSource(cr, style_.handleBorder);
    cairo_set_line_width(cr, 3.0);
    cairo_stroke_preserve(cr);
    SetSource(cr, style_.handleFill);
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
        for (int i = 0; i <= 6; ++i) {
            const Color c = ColorFromHsv(60.0 * i, 1.0, 1.0, 1.0);
            cairo_pattern_add_color_stop_rgb(p, i / 6.0, c.r / 255.0, c.g / 255.0, c.b / 255.0);
        }
    } else {
        Checker(cr, r.x, r.y, r.width, r.height);
        const Color c = ColorFromHsv(hue_, saturation_, value_, 1.0);
        cairo_pattern_add_color_stop_rgba(p, 0, c.r / 255.0, c.g / 255.0, c.b / 255.0, 0);
        cairo_pattern_add_color_stop_rgba(p, 1, c.r / 255.0, c.g / 255.0, c.b / 255.0, 1);
    }
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    cairo_restore(cr);
    SetSource(cr, style_.border);
    cairo_set_line_width(cr, 1.0);
    RoundedRect(cr, r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1, radius);
    cairo_stroke(cr);
    const double x = r.x + at * r.width;
    const double half = 3.0 * scale;
    RoundedRect(cr, x - half, r.y - 1, 2 * half, r.height + 2, 2.0);
    SetSource(cr, style_.handleFill);
    cairo_fill_preserve(cr);
    SetSource(cr, style_.handleBorder);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
}

// Reference and current colour, and the hex value.
void TavixCanvasColorPicker::DrawColors(void* cairo, const Layout& l, double radius) const
{
    auto* cr = static_cast<cairo_t*>(cairo);
    const auto swatch = [&](const CSSLayout::Rect2D<float>& r, Color c) {
        Checker(cr, r.x, r.y, r.width, r.height);
        SetSource(cr, c);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_fill(cr);
    };
    swatch(l.reference, referenceColor);
    swatch(l.current, Current());
    SetSource(cr, style_.border);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, l.reference.x + 0.5, l.reference.y + 0.5, l.reference.width * 2 - 1, l.reference.height - 1);
    cairo_stroke(cr);
    if (l.hex.width <= 0) {
        return;
    }
    RoundedRect(cr, l.hex.x + 0.5, l.hex.y + 0.5, l.hex.width - 1, l.hex.height - 1, radius);
    SetSource(cr, style_.inputBackground);
    cairo_fill_preserve(cr);
    SetSource(cr, style_.inputBorder);
    cairo_stroke(cr);
    const Color c = Current();
    char text[16];
    if (showAlpha_) {
        std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", c.r, c.g, c.b, c.a);
    } else {
        std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    }
    cairo_select_font_face(cr, style_.fontFamily.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, style_.fontSize * l.scale);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    SetSource(cr, style_.text);
    cairo_move_to(cr, l.hex.x + 8.0 * l.scale, l.hex.y + l.hex.height / 2.0 - extents.y_bearing - extents.height / 2.0);
    cairo_show_text(cr, text);
}

// Presets; the one equal to the current colour is ringed.
void TavixCanvasColorPicker::DrawPresets(void* cairo, const Layout& l, double radius) const
{
    auto* cr = static_cast<cairo_t*>(cairo);
    const Color now = Current();
    for (std::size_t i = 0; i < l.swatches.size(); ++i) {
        const auto& r = l.swatches[i];
        RoundedRect(cr, r.x, r.y, r.width, r.height, radius);
        SetSource(cr, presets_[i]);
        cairo_fill_preserve(cr);
        const Color p = presets_[i];
        const bool same = p.r == now.r && p.g == now.g && p.b == now.b;
        SetSource(cr, same ? style_.accent : style_.border);
        cairo_set_line_width(cr, same ? 2.0 : 1.0);
        cairo_stroke(cr);
    }
}

} // namespace TavixCanvas

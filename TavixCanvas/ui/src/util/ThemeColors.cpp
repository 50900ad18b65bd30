// Colours that follow the theme: the theme's own colours read from its style
// sheet, fixed colours carried over to a dark theme, and contrast ratios.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

namespace {

// Saturation and lightness are fractions from 0 to 1. A grey has no hue, so its h and s stay 0.
struct Hsl {
    double h = 0.0; // degrees
    double s = 0.0;
    double l = 0.0;
};

// Pure red, r = 1 and g = b = 0, gives l = 0.5, d = 1, s = 1 / (1 - 0) = 1 and h = 0. Alpha is not
// carried, so callers hand it to FromHsl themselves.
Hsl ToHsl(Color c)
{
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    Hsl out;
    out.l = (hi + lo) / 2.0;
    const double d = hi - lo;
    // Greys leave here: d divides the hue below, and for black and white the divisor of s would be
    // 0 as well.
    if (d <= 0.0) {
        return out;
    }
    out.s = d / (1.0 - std::fabs(2.0 * out.l - 1.0));
    if (hi == r) {
        // Adding 6 before the remainder keeps the hue positive when blue exceeds green: (g - b) /
        // d = -0.5 becomes 5.5, so 330 degrees and not -30.
        out.h = 60.0 * std::fmod((g - b) / d + 6.0, 6.0);
    } else if (hi == g) {
        out.h = 60.0 * ((b - r) / d + 2.0);
    } else {
        out.h = 60.0 * ((r - g) / d + 4.0);
    }
    return out;
}

// Goes through HSV so that ColorFromHsv does the one conversion to bytes. With l = 0.75 and s = 1,
// value is 0.75 + 0.25 = 1 and saturation is 2 * (1 - 0.75) = 0.5, a light tint of the hue.
Color FromHsl(const Hsl& hsl, std::uint8_t alpha)
{
    const double l = std::clamp(hsl.l, 0.0, 1.0);
    const double s = std::clamp(hsl.s, 0.0, 1.0);
    const double value = l + s * std::min(l, 1.0 - l);
    // Black has value 0, which must not become the divisor.
    const double saturation = value <= 0.0 ? 0.0 : 2.0 * (1.0 - l / value);
    return ColorFromHsv(hsl.h, saturation, value, alpha / 255.0);
}

Color FromRgba(const GdkRGBA& rgba)
{
    // Clamped before the cast, since a value outside 0 to 255 does not fit the byte; 0.5 gives
    // 127.5 and rounds to 128.
    const auto byte = [](double f) { return static_cast<std::uint8_t>(std::lround(std::clamp(f, 0.0, 1.0) * 255.0)); };
    return {byte(rgba.red), byte(rgba.green), byte(rgba.blue), byte(rgba.alpha)};
}

// The defaults are a light look, used while there is no screen and for a background that the theme
// leaves mostly transparent.
struct Palette {
    bool dark = false;
    Color window{246, 245, 244, 255};
    Color view{255, 255, 255, 255};
    Color text{46, 52, 54, 255};
};

// The two serials start apart, so the first CurrentPalette call with a screen reads the theme.
// Later a theme change only raises themeSerial, and the reading waits until a colour is next asked
// for.
unsigned themeSerial = 1;
unsigned paletteSerial = 0;
Palette palette;

void ThemeMoved()
{
    ++themeSerial;
}

// Colours of a node of the theme: `nodes` from the window down, each a widget
// type and its object name with the style class after a dot.
void ReadNode(GdkScreen* screen, std::initializer_list<std::pair<GType, const char*>> nodes, Color* background,
              Color* text)
{
    GtkWidgetPath* path = gtk_widget_path_new();
    for (const auto& [type, name] : nodes) {
        const std::string node = name;
        const std::size_t dot = node.find('.');
        const int at = gtk_widget_path_append_type(path, type);
        gtk_widget_path_iter_set_object_name(path, at, node.substr(0, dot).c_str());
        if (dot != std::string::npos) {
            gtk_widget_path_iter_add_class(path, at, node.substr(dot + 1).c_str());
        }
    }
    GtkStyleContext* context = gtk_style_context_new();
    gtk_style_context_set_screen(context, screen);
    gtk_style_context_set_path(context, path);
    GdkRGBA* rgba = nullptr;
    gtk_style_context_get(context, GTK_STATE_FLAG_NORMAL, "background-color", &rgba, nullptr);
    // A background at most half opaque shows mainly what lies behind it, so the caller's value is
    // kept.
    if (rgba && rgba->alpha > 0.5) {
        *background = FromRgba(*rgba);
    }
    if (rgba) {
        gdk_rgba_free(rgba);
    }
    if (text) {
        GdkRGBA fg;
        gtk_style_context_get_color(context, GTK_STATE_FLAG_NORMAL, &fg);
        *text = FromRgba(fg);
    }
    g_object_unref(context);
    gtk_widget_path_unref(path);
}

const Palette& CurrentPalette()
{
    static bool watching = false;
    GdkScreen* screen = gdk_screen_get_default();
    // Without a screen the palette is returned as it stands. Neither `watching` nor paletteSerial
    // is touched, so a later call with a screen still connects the signals and reads the theme.
    if (!screen) {
        return palette;
    }
    if (!watching) {
        watching = true;
        GtkSettings* settings = gtk_settings_get_for_screen(screen);
        for (const char* signal : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
            g_signal_connect(settings, signal, G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { ThemeMoved(); }),
                             nullptr);
        }
    }
    if (paletteSerial != themeSerial) {
        paletteSerial = themeSerial;
        Palette read;
        ReadNode(screen, {{GTK_TYPE_WINDOW, "window.background"}}, &read.window, &read.text);
        // The view is looked up inside the window, because style rules can depend on a node's
        // ancestors.
        ReadNode(screen, {{GTK_TYPE_WINDOW, "window.background"}, {GTK_TYPE_TREE_VIEW, "treeview.view"}}, &read.view,
                 nullptr);
        // Dark is judged by the colours themselves, text brighter than its window, so it also
        // holds for a dark theme whose name does not say so.
        read.dark = RelativeLuminance(read.text) > RelativeLuminance(read.window);
        palette = read;
    }
    return palette;
}

} // namespace

// A caller can keep this number and compare it later to learn whether its colours are out of date.
// CurrentPalette runs first because it connects the signals that raise the number.
unsigned ThemeSerial()
{
    CurrentPalette();
    return themeSerial;
}

bool IsDarkTheme()
{
    return CurrentPalette().dark;
}

Color ThemeWindowBackground()
{
    return CurrentPalette().window;
}

Color ThemeViewBackground()
{
    return CurrentPalette().view;
}

Color ThemeText()
{
    return CurrentPalette().text;
}

// Colours are taken as made for a light theme and come back unchanged under one. Under a dark
// theme only hue and alpha are sure to survive; roles other than Surface and Ink are turned over
// whatever their lightness.
Color ThemedColor(Color color, ColorRole role)
{
    const Palette& p = CurrentPalette();
    if (!p.dark) {
        return color;
    }
    Hsl hsl = ToHsl(color);
    const bool light = hsl.l >= 0.5;
    if ((role == ColorRole::Surface && !light) || (role == ColorRole::Ink && light)) {
        return color; // already made for a dark surface
    }
    // Lightness turned over between the theme's darkest surface and its text.
    const double lo = ToHsl(p.view).l;
    const double hi = ToHsl(p.text).l;
    // With lo = 0.2 and hi = 0.9, white (1.0) lands on 0.2, black (0.0) on 0.9, and a lightness of
    // 0.75 on 0.2 + 0.25 * 0.7 = 0.375.
    hsl.l = lo + (1.0 - hsl.l) * (hi - lo);
    if (role == ColorRole::Surface) {
        // Surfaces also lose two fifths of their saturation, so large dark areas look calmer than
        // the light originals.
        hsl.s *= 0.6;
    }
    return FromHsl(hsl, color.a);
}

// Bytes are sRGB and must be made linear before they are weighted. The weights add up to 1, so
// black gives 0 and white gives 1; alpha is ignored.
double RelativeLuminance(Color c)
{
    const auto linear = [](std::uint8_t byte) {
        const double v = byte / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// The order of the arguments does not matter. The result runs from 1 for equal luminance to 1.05 /
// 0.05 = 21 for black against white.
double ContrastRatio(Color a, Color b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color InkWithContrast(Color ink, Color surface, double minimum)
{
    if (ContrastRatio(ink, surface) >= minimum) {
        return ink;
    }
    // Towards white or black, whichever stands out more from the surface.
    const bool lighter = ContrastRatio(Colors::White, surface) > ContrastRatio(Colors::Black, surface);
    Hsl hsl = ToHsl(ink);
    // Fifty steps of 0.02 span the whole lightness range, so the end is reached from any start.
    // Hue and saturation are kept on the way, and the first step that suffices wins, which keeps
    // the ink near the wanted one.
    for (int step = 0; step < 50; ++step) {
        hsl.l = std::clamp(hsl.l + (lighter ? 0.02 : -0.02), 0.0, 1.0);
        const Color moved = FromHsl(hsl, ink.a);
        if (ContrastRatio(moved, surface) >= minimum) {
            return moved;
        }
    }
    // No step was enough: the far end is the best there is, though it may still miss a very high
    // minimum.
    return lighter ? Color{255, 255, 255, ink.a} : Color{0, 0, 0, ink.a};
}

// The colour's own alpha and the opacity multiply: an opaque 200 at opacity 0.5 over 100 gives
// 150. `under` is taken as opaque, its alpha is not read, and the result is opaque.
Color ColorOver(Color color, double opacity, Color under)
{
    const double a = std::clamp(opacity * color.a / 255.0, 0.0, 1.0);
    const auto mix = [a](std::uint8_t top, std::uint8_t bottom) {
        return static_cast<std::uint8_t>(std::lround(top * a + bottom * (1.0 - a)));
    };
    return {mix(color.r, under.r), mix(color.g, under.g), mix(color.b, under.b), 255};
}

// Finds one surface on which all the inks reach the minimum, and writes the adjusted inks back
// through the pointers, which must not be null. With no inks the surface is returned untouched.
Color SurfaceForLabels(Color surface, std::initializer_list<Color*> inks, double minimum)
{
    if (inks.size() == 0) {
        return surface;
    }
    // The inks are overwritten on each try, so every try starts again from these copies; otherwise
    // the shifts would add up.
    std::vector<Color> wanted;
    for (const Color* ink : inks) {
        wanted.push_back(*ink);
    }
    // Away from the side the inks went to: darker under light inks. At black
    // or white every ink reaches up to 21:1, so the steps end there at most.
    Hsl moved = ToHsl(surface);
    double step = 0.0;
    for (int i = 0; i <= 50; ++i) {
        // The first try takes the surface itself, so one that already works comes back exactly,
        // without rounding through HSL.
        const Color tried = step == 0.0 ? surface : FromHsl(moved, surface.a);
        bool reached = true;
        std::size_t n = 0;
        for (Color* ink : inks) {
            *ink = InkWithContrast(wanted[n++], tried, minimum);
            reached = reached && ContrastRatio(*ink, tried) >= minimum;
        }
        if (reached) {
            return tried;
        }
        if (step == 0.0) {
            // The direction is chosen once, after the first failed try, from the first ink as
            // adjusted there. A light ink makes the surface darker, and the other inks follow the
            // same way.
            step = RelativeLuminance(**inks.begin()) > RelativeLuminance(tried) ? -0.02 : 0.02;
        }
        moved.l = std::clamp(moved.l + step, 0.0, 1.0);
    }
    // The step is set by now, since the first pass failed. The inks are fitted once more to this
    // end colour, which is returned whether or not they all reach the minimum.
    const Color end = step < 0.0 ? Color{0, 0, 0, surface.a} : Color{255, 255, 255, surface.a};
    std::size_t n = 0;
    for (Color* ink : inks) {
        *ink = InkWithContrast(wanted[n++], end, minimum);
    }
    return end;
}

} // namespace TavixCanvas

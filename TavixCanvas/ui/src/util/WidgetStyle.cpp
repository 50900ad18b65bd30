/*
 * Puts CSS on the whole screen or on a single widget, and holds two conversions the widgets share:
 * text to valid UTF-8 and HSV to a byte colour. The sheet for the composite widgets goes on the
 * screen once, through AddScreenCss. A widget's own CSS has a higher priority than the screen's,
 * so it wins where both set a property.
 */
#include "TavixCanvas/WidgetStyle.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "util/WidgetCss.h"

namespace TavixCanvas {

namespace {

// The inner GTK parts of the tabs, tree view and breadcrumb.
constexpr const char* kCss = R"css(
.tc-tabs > header { padding: 0; border: none; }
.tc-tabs > header > tabs > tab { padding: 2px 6px; min-height: 0; min-width: 0; }
.tc-tabs .tc-tab-close { padding: 0; min-height: 16px; min-width: 16px; margin: 0; }
.tc-tree, .tc-tree-scroll { border: none; }
.tc-breadcrumb button { padding: 0 4px; min-height: 0; min-width: 0; margin: 0; border: none;
                        background: none; box-shadow: none; }
.tc-breadcrumb button:hover { background-color: rgba(0, 0, 0, 0.07); }
.tc-breadcrumb .tc-crumb-separator { padding: 0 1px; }
)css";

} // namespace

// False means there was no screen yet and nothing was added.
bool AddScreenCss(const char* css)
{
    if (gdk_screen_get_default() == nullptr) {
        return false;
    }
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 10);
    // The screen holds its own reference to the provider.
    g_object_unref(provider);
    return true;
}

void ui_internal::EnsureWidgetCss()
{
    // Stays false when there was no screen, so the next call tries again.
    static bool installed = false;
    if (!installed) {
        installed = AddScreenCss(kCss);
    }
}

void SetWidgetCss(GtkWidget* widget, const std::string& css)
{
    if (!widget) {
        return;
    }
    // Each widget keeps one provider, found again under this key. Loading into it replaces the
    // earlier CSS, where a new provider per call would pile up old rules.
    auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget), "tc-browse-css"));
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 60);
        // The widget's data takes over the reference made above and drops it when the widget is
        // finalized.
        g_object_set_data_full(G_OBJECT(widget), "tc-browse-css", provider, g_object_unref);
    }
    gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr);
}

std::string ValidUtf8(const std::string& text)
{
    if (g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
        return text;
    }
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

Color ColorFromHsv(double hue, double saturation, double value, double alpha)
{
    // The second remainder brings negative hues into range: -30 becomes 330, and 390 becomes 30.
    const double h = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0);
    const double c = value * saturation;
    const double x = c * (1.0 - std::fabs(std::fmod(h / 60.0, 2.0) - 1.0));
    const double m = value - c;
    double r = 0.0, g = 0.0, b = 0.0;
    // Each case is a sector of 60 degrees. Hue 120 falls in case 2 with x = 0, so only green gets
    // c; m then lifts all three channels to the wanted value.
    switch (static_cast<int>(h / 60.0)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    const auto byte = [](double f) { return static_cast<std::uint8_t>(std::lround(std::clamp(f, 0.0, 1.0) * 255.0)); };
    return {byte(r + m), byte(g + m), byte(b + m), byte(alpha)};
}

} // namespace TavixCanvas

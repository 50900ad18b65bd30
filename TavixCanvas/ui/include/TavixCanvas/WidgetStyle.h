// For widgets built on the desktop layer (here and in libraries above it):
// writers of CSS values, style rules for one widget or for the whole screen,
// text for GTK, and colours.
#pragma once

#include <initializer_list>
#include <string>

#include "TavixCanvas/Color.h"
#include "TavixCanvas/UIExport.h"

typedef struct _GtkWidget GtkWidget;

namespace TavixCanvas {

TAVIXCANVAS_UI_API std::string CssNumber(float value);
TAVIXCANVAS_UI_API std::string CssPx(float value);
TAVIXCANVAS_UI_API std::string CssColor(Color color);

// Adds `css` for the whole screen, above the layer's theme; false (and nothing
// added) without a display. Each caller adds its sheet once.
TAVIXCANVAS_UI_API bool AddScreenCss(const char* css);
// Replaces the rules this function gave `widget` before with `css` (rules for
// the widget's own node and its internal nodes, e.g. "label { ... }").
TAVIXCANVAS_UI_API void SetWidgetCss(GtkWidget* widget, const std::string& css);
// The text as valid UTF-8 for GTK: bytes that are not UTF-8 (a file name in
// another encoding) become replacement characters.
TAVIXCANVAS_UI_API std::string ValidUtf8(const std::string& text);
// A colour from hue (degrees), saturation and value (0..1) and alpha (0..1).
TAVIXCANVAS_UI_API Color ColorFromHsv(double hue, double saturation, double value, double alpha = 1.0);

// ----- colours that follow the theme
// Under a light theme every colour stays as given. Under a dark theme (its text
// lighter than its windows) a light surface turns dark and dark ink (text,
// icons) light, their lightness turned over between the theme's view
// background and its text; a line turns over whatever it is. A dark surface
// and light ink were made for a dark look and stay.
enum class ColorRole { Surface, Ink, Line };
TAVIXCANVAS_UI_API Color ThemedColor(Color color, ColorRole role);
TAVIXCANVAS_UI_API bool IsDarkTheme();
// The theme's window background, view (list, text field) background and text.
TAVIXCANVAS_UI_API Color ThemeWindowBackground();
TAVIXCANVAS_UI_API Color ThemeViewBackground();
TAVIXCANVAS_UI_API Color ThemeText();
// Moves on each change of the theme; widgets that made CSS or drawings from
// themed colours make them again when it moved.
TAVIXCANVAS_UI_API unsigned ThemeSerial();
// WCAG 2 relative luminance and contrast ratio (1..21) of opaque colours.
TAVIXCANVAS_UI_API double RelativeLuminance(Color color);
TAVIXCANVAS_UI_API double ContrastRatio(Color a, Color b);
// `ink`, made lighter or darker until it has `minimum` contrast on `surface`.
TAVIXCANVAS_UI_API Color InkWithContrast(Color ink, Color surface, double minimum = 4.5);
// The opaque colour `color` (with its alpha) shows drawn at `opacity` over `under`.
TAVIXCANVAS_UI_API Color ColorOver(Color color, double opacity, Color under);
// Labels drawn on `surface`: each ink made lighter or darker until it has
// `minimum` contrast on it; where even black or white falls short (a surface
// of middle lightness), the surface turns darker or lighter until every ink
// has it. Returns the surface to draw under the labels.
TAVIXCANVAS_UI_API Color SurfaceForLabels(Color surface, std::initializer_list<Color*> inks, double minimum = 4.5);

} // namespace TavixCanvas

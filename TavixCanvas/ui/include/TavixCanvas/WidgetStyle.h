// For widgets built on the desktop layer (here and in libraries above it):
// writers of CSS values, style rules for one widget or for the whole screen,
// text for GTK, and colours.
#pragma once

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

} // namespace TavixCanvas

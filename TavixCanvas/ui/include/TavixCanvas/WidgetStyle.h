// Shared inside the file-browsing widgets: their look (one screen-wide style
// sheet for their inner GTK parts, per-widget rules for one instance's
// settings), text for GTK, and colours.
#pragma once

#include <string>

#include "TavixCanvas/Color.h"

typedef struct _GtkWidget GtkWidget;

namespace TavixCanvas::ui_internal {

// Installs the style sheet once (needs a display).
void EnsureFileBrowsingCss();
// Replaces the rules this function gave `widget` before with `css` (rules for
// the widget's own node and its internal nodes, e.g. "label { ... }").
void SetWidgetCss(GtkWidget* widget, const std::string& css);
// The text as valid UTF-8 for GTK: bytes that are not UTF-8 (a file name in
// another encoding) become replacement characters.
std::string ValidUtf8(const std::string& text);
// A colour from hue (degrees), saturation and value (0..1) and alpha (0..1).
Color ColorFromHsv(double hue, double saturation, double value, double alpha = 1.0);

}  // namespace TavixCanvas::ui_internal

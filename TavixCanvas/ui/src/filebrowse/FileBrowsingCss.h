// Look of the file-browsing widgets: one screen-wide style sheet for their
// inner GTK parts, and per-widget rules for settings of one instance.
#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace TavixCanvas::ui_internal {

// Installs the style sheet once (needs a display).
void EnsureFileBrowsingCss();
// Replaces the rules this function gave `widget` before with `css` (rules for
// the widget's own node and its internal nodes, e.g. "label { ... }").
void SetWidgetCss(GtkWidget* widget, const std::string& css);

}  // namespace TavixCanvas::ui_internal

// The screen-wide style sheet of the layer's own composite widgets.
#pragma once

namespace TavixCanvas::ui_internal {

// Installs the sheet once (needs a display).
void EnsureWidgetCss();

} // namespace TavixCanvas::ui_internal

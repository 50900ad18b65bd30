// The screen-wide style sheet of the file list and the media viewer.
#pragma once

namespace TavixCanvas::ui_internal {

// Installs the sheet once (needs a display).
void EnsureFileBrowsingCss();

} // namespace TavixCanvas::ui_internal

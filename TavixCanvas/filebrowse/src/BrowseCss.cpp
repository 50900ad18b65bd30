/*
 * Adds one fixed sheet of style rules to the screen.
 */
#include "BrowseCss.h"

#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas::ui_internal {

namespace {

constexpr const char* kCss = R"css(
.tc-filer-scroll, .tc-filer-scroll > viewport { border: none; }
.tc-filer-view { border: none; }
.tc-viewer-bar { padding: 2px 6px; }
.tc-viewer-bar button { padding: 0 6px; min-height: 0; min-width: 0; }
.tc-viewer-message { font-size: 11pt; }
)css";

} // namespace

void EnsureFileBrowsingCss()
{
    static bool installed = false;
    if (!installed) {
        // A failed install leaves the flag false, so the next call tries again; after a success
        // later calls do nothing.
        installed = AddScreenCss(kCss);
    }
}

} // namespace TavixCanvas::ui_internal

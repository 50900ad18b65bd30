// User code called by the layer runs guarded: an exception is reported and goes
// no further (never through the C frames of GTK and GLib).
#pragma once

#include <exception>

#include "TavixCanvas/UIElement.h"

namespace TavixCanvas::ui_internal {

template <typename F> void RunGuarded(F&& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        TavixCanvasUIElement::ReportCallbackError(e.what());
    } catch (...) {
        TavixCanvasUIElement::ReportCallbackError(nullptr);
    }
}

} // namespace TavixCanvas::ui_internal

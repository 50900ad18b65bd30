// GDK events to the layer's TCEvent.
#pragma once

#include <gtk/gtk.h>

#include "TavixCanvas/UIElement.h"

namespace TavixCanvas::ui_internal {

std::int32_t KeyCodeOf(guint keyval);
TCEvent KeyEventOf(const GdkEventKey& key);

} // namespace TavixCanvas::ui_internal

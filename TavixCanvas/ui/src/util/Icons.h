// Icon images for widgets.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "TavixCanvas/Color.h"

namespace TavixCanvas::ui_internal {

// The image file at `path` scaled to width x height (a new reference), or null
// when it cannot be read. With `mask`, every pixel takes the mask colour and
// keeps its own opacity, so the icon shows its shape in one colour.
GdkPixbuf* LoadIcon(const std::string& path, int width, int height, const Color* mask);

} // namespace TavixCanvas::ui_internal

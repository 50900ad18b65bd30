// The only place that calls the layout engine's passes.
#pragma once

#include "TavixCanvas/CSSLayout.h"

namespace TavixCanvas::ui_internal {

// Lays the tree of `root` out at exactly width x height (the window's content).
void RunLayoutPass(CSSLayout::Element& root, float width, float height);
// The own content of `element` (its text, icon) changed size.
void MarkContentChanged(CSSLayout::Element& element);

} // namespace TavixCanvas::ui_internal

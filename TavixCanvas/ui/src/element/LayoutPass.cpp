// The only place that calls the layout engine's passes.
#include "element/LayoutPass.h"

namespace TavixCanvas::ui_internal {

namespace css = CSSLayout;

void RunLayoutPass(css::Element& root, float width, float height)
{
    root.LayoutAt(width, height);
}

void MarkContentChanged(css::Element& element)
{
    element.InvalidateLayout();
}

} // namespace TavixCanvas::ui_internal

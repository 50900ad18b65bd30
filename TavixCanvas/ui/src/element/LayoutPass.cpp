// The only place that calls the layout engine's passes.
#include "element/LayoutPass.h"

namespace TavixCanvas::ui_internal {

namespace css = CSSLayout;

void RunLayoutPass(css::Element& root, float width, float height) {
    const css::LayoutContext ctx;
    css::MeasureConstraints c;
    c.width = {css::SizeMode::Exact, width};
    c.height = {css::SizeMode::Exact, height};
    root.Measure(c, ctx);
    root.Arrange(css::Rect2D<float>{0.0f, 0.0f, width, height}, ctx);
}

void MarkContentChanged(css::Element& element) {
    element.InvalidateLayout();
}

}  // namespace TavixCanvas::ui_internal

// ProgressBar: a GtkProgressBar.
#include <gtk/gtk.h>

#include <algorithm>

#include "TavixCanvas/ProgressBar.h"
#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

TavixCanvasProgressBar::TavixCanvasProgressBar(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    AttachWidget(gtk_progress_bar_new());
}

namespace {

// `color` moved towards white (or black) in small steps until it has
// `minimum` contrast on `surface`.
Color ProgressMoved(Color color, Color surface, bool lighter, double minimum)
{
    const Color end = lighter ? Color{255, 255, 255, 255} : Color{0, 0, 0, 255};
    Color moved = color;
    for (int step = 1; step <= 40 && ContrastRatio(moved, surface) < minimum; ++step) {
        moved = ColorOver(end, step / 40.0, color);
    }
    return moved;
}

} // namespace

std::string TavixCanvasProgressBar::ExtraCss() const
{
    const Color surface = SurfaceBehind();
    const bool dark = RelativeLuminance(surface) < 0.18;
    // The trough: the surface moved just far enough to stand out 3:1; the
    // fill: the accent blue, moved on the same way until 3:1 on the trough.
    const Color trough = ProgressMoved(surface, surface, dark, 3.0);
    const Color fill = ProgressMoved(Color{53, 132, 228, 255}, trough, dark, 3.0);
    return "progressbar trough { background-color: " + CssColor(trough) +
        "; background-image: none; border-color: " + CssColor(trough) +
        "; } progressbar progress { background-color: " + CssColor(fill) +
        "; background-image: none; border-color: " + CssColor(fill) + "; }";
}

void TavixCanvasProgressBar::SetFraction(double fraction)
{
    // Colours chosen again once the bar is on another surface (placed in a pane).
    if (const Color surface = SurfaceBehind(); surface != surface_) {
        surface_ = surface;
        ApplyLook();
    }
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == fraction_) {
        return;
    }
    fraction_ = fraction;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(GetWidget()), fraction);
}

} // namespace TavixCanvas

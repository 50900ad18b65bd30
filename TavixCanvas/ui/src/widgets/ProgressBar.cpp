// ProgressBar: a GtkProgressBar.
#include <gtk/gtk.h>

#include <algorithm>

#include "TavixCanvas/ProgressBar.h"

namespace TavixCanvas {

TavixCanvasProgressBar::TavixCanvasProgressBar(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    AttachWidget(gtk_progress_bar_new());
}

void TavixCanvasProgressBar::SetFraction(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == fraction_) {
        return;
    }
    fraction_ = fraction;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(GetWidget()), fraction);
}

} // namespace TavixCanvas

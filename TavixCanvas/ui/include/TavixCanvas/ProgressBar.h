// A bar that shows how far some work has come.
#pragma once

#include <string>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

// A horizontal progress bar in the theme's colours (GtkProgressBar).
class TAVIXCANVAS_UI_API TavixCanvasProgressBar : public TavixCanvasUIElement {
public:
    TavixCanvasProgressBar(const std::string& id, float x, float y, float width, float height);
    // The part done, from 0 to 1 (clamped).
    void SetFraction(double fraction);
    double GetFraction() const { return fraction_; }

private:
    double fraction_ = 0.0;
};

} // namespace TavixCanvas

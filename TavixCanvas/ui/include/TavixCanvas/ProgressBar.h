// A bar that shows how far some work has come.
#pragma once

#include <string>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

// A horizontal progress bar (GtkProgressBar): its trough stands out 3:1 from
// what is behind it and its fill 3:1 from the trough, light and dark.
class TAVIXCANVAS_UI_API TavixCanvasProgressBar : public TavixCanvasUIElement {
public:
    TavixCanvasProgressBar(const std::string& id, float x, float y, float width, float height);
    // The part done, from 0 to 1 (clamped).
    void SetFraction(double fraction);
    double GetFraction() const { return fraction_; }

protected:
    std::string ExtraCss() const override;

private:
    double fraction_ = 0.0;
    Color surface_{0, 0, 0, 0}; // what the colours were chosen on
};

} // namespace TavixCanvas

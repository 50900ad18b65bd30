// A small counter or status text.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <cstdint>
#include <string>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

enum class BadgeVariant : std::int32_t { Default = 0, Info = 1, Success = 2, Error = 3, Warning = 4 };

// A small rounded counter or status text; the variant gives its colours.
class TAVIXCANVAS_UI_API TavixCanvasBadge : public TavixCanvasUIElement {
public:
    TavixCanvasBadge(const std::string& id, float x, float y, float width, float height, const std::string& text = {});
    void SetText(const std::string& text);
    const std::string& GetText() const { return text_; }
    void SetVariant(BadgeVariant variant);
    void SetVariant(int variant) { SetVariant(static_cast<BadgeVariant>(variant)); }
    BadgeVariant GetVariant() const { return variant_; }

private:
    std::string text_;
    BadgeVariant variant_ = BadgeVariant::Default;
};

} // namespace TavixCanvas

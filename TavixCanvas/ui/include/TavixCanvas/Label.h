// A line or block of text.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <cstdint>
#include <string>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

enum class TextWrap : std::int32_t { NoWrap = 0, Word = 1, Character = 2 };

// A line or block of text (GtkLabel).
class TAVIXCANVAS_UI_API TavixCanvasLabel : public TavixCanvasUIElement {
public:
    TavixCanvasLabel(const std::string& id, float x, float y, float width, float height, const std::string& text = {});
    void SetText(const std::string& text);
    const std::string& GetText() const { return text_; }
    void SetWrap(TextWrap wrap);
    void SetWrap(int wrap) { SetWrap(static_cast<TextWrap>(wrap)); }
    TextWrap GetWrap() const { return wrap_; }

protected:
    GtkWidget* AlignmentTarget() const override { return GetWidget(); }

private:
    std::string text_;
    TextWrap wrap_ = TextWrap::NoWrap;
};

} // namespace TavixCanvas

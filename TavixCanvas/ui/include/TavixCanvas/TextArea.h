// A multi-line text field.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "TavixCanvas/Label.h" // TextWrap
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

enum class TextAreaEditingMode : std::int32_t { PlainText = 0, ReadOnly = 1 };

// A multi-line text field (GtkTextView in a scrolled window).
class TAVIXCANVAS_UI_API TavixCanvasTextArea : public TavixCanvasUIElement {
public:
    TavixCanvasTextArea(const std::string& id, float x, float y, float width, float height);
    // With `notify`, onTextChanged runs as for a typed change.
    void SetText(const std::string& text, bool notify = true);
    std::string GetText() const;
    void SetEditingMode(TextAreaEditingMode mode);
    void SetEditingMode(int mode) { SetEditingMode(static_cast<TextAreaEditingMode>(mode)); }
    TextAreaEditingMode GetEditingMode() const { return mode_; }
    void SetWrap(TextWrap wrap);

    std::function<void(const std::string&)> onTextChanged;

    GtkWidget* GetTextView() const { return view_; }

protected:
    GtkWidget* FocusTarget() const override { return view_; }

private:
    GtkWidget* view_ = nullptr;
    TextAreaEditingMode mode_ = TextAreaEditingMode::PlainText;
    int quiet_ = 0; // > 0 while SetText without notification runs
};

} // namespace TavixCanvas

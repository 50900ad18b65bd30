// A one-line text field.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

enum class TextInputType : std::int32_t { Text = 0, Password = 1 };

// A one-line text field (GtkEntry).
class TAVIXCANVAS_UI_API TavixCanvasTextInput : public TavixCanvasUIElement {
public:
    TavixCanvasTextInput(const std::string& id, float x, float y, float width, float height,
                         const std::string& text = {});
    void SetText(const std::string& text);
    std::string GetText() const;
    void SetPlaceholder(const std::string& text);
    std::string GetPlaceholder() const;
    void SetInputType(TextInputType type);
    void SetInputType(int type) { SetInputType(static_cast<TextInputType>(type)); }
    TextInputType GetInputType() const { return type_; }
    void SetReadOnly(bool readOnly);
    void SetMaxLength(int characters);

    // Enter in the field; true consumes the key.
    std::function<bool(const std::string&)> onSubmit;
    // Every change of the text, typed or set.
    std::function<void(const std::string&)> onTextChanged;

    // Runs the submit as Enter does.
    bool Submit();

private:
    TextInputType type_ = TextInputType::Text;
};

} // namespace TavixCanvas

// A rounded tag.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <functional>
#include <string>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

// A rounded tag with a text and an optional close mark.
class TAVIXCANVAS_UI_API TavixCanvasChip : public TavixCanvasUIElement {
public:
    TavixCanvasChip(const std::string& id, float x, float y, float width, float height, const std::string& text = {});
    void SetText(const std::string& text);
    const std::string& GetText() const { return text_; }
    void SetClosable(bool closable);
    bool IsClosable() const { return closable_; }
    void SetCloseCallback(std::function<void()> callback) { onClose = std::move(callback); }
    // A text too long for the chip loses its middle, not its end (a file
    // name keeps its number and extension).
    void SetCutInTheMiddle(bool middle);

    std::function<void()> onClose;

    // Runs the close mark's action as a click on it does.
    void ClickClose();

protected:
    // The close mark is what the keyboard reaches of a closable chip.
    GtkWidget* FocusTarget() const override { return closable_ ? close_ : GetWidget(); }

private:
    void NameCloseButton();

    std::string text_;
    bool closable_ = false;
    GtkWidget* label_ = nullptr;
    GtkWidget* close_ = nullptr;
};

} // namespace TavixCanvas

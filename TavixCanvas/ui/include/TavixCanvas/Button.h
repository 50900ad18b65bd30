// A push button.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

enum class ButtonIconPosition : std::int32_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// A push button with text and an optional icon (GtkButton).
class TAVIXCANVAS_UI_API TavixCanvasButton : public TavixCanvasUIElement {
public:
    TavixCanvasButton(const std::string& id, float x, float y, float width, float height, const std::string& text = {});
    ~TavixCanvasButton() override;
    void SetText(const std::string& text);
    const std::string& GetText() const { return text_; }
    // Background when idle and under the pointer.
    void SetColors(Color normal, Color hover);
    // Icon file (PNG, SVG, ...); empty removes the icon.
    void SetIcon(const std::string& path);
    const std::string& GetIcon() const { return iconPath_; }
    void SetIconSize(float width, float height);
    void SetIconPosition(ButtonIconPosition position);
    void SetIconPosition(int position) { SetIconPosition(static_cast<ButtonIconPosition>(position)); }
    void SetIconSpacing(float pixels);
    // Draws the icon's shape in one colour (SetIconMaskColor) instead of its own.
    void SetUseIconAsMask(bool mask);
    void SetIconMaskColor(Color color);
    // A button that switches a setting on and off: a screen reader hears a
    // toggle button and whether it is on (the look is the caller's).
    void SetToggled(bool on);

    std::function<void()> onClick;

    // Runs the click as a user's click does (used by GTK and by tests).
    void Click();

protected:
    std::string ExtraCss() const override;
    void ThemeChanged() override;

private:
    void Rebuild();

    std::string text_;
    std::string iconPath_;
    float iconWidth_ = 16.0f;
    float iconHeight_ = 16.0f;
    ButtonIconPosition iconPosition_ = ButtonIconPosition::Left;
    float iconSpacing_ = 4.0f;
    bool iconMask_ = false;
    Color iconMaskColor_{55, 55, 60, 255};
    bool colorsSet_ = false;
    Color normal_;
    Color hover_;
    GtkWidget* label_ = nullptr;
    GtkWidget* image_ = nullptr;
    GtkWidget* box_ = nullptr;
};

} // namespace TavixCanvas

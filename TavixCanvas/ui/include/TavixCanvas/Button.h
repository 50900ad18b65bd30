// A push button.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace TavixCanvas {

namespace ui_internal {
class IconLoads;
}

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
    // Icon file (PNG, SVG, ...); empty removes the icon. It is decoded on a
    // task of its mount's pool: until it comes the button keeps its room
    // empty, and one that cannot be read leaves the text alone.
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
    // Starts the load of the icon the settings ask for, when it is another one.
    void AskIcon();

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
    std::string iconAsked_; // path and size of the icon loaded or being loaded; empty: none
    GdkPixbuf* icon_ = nullptr; // decoded and fitted, its own colours (a mask is applied when shown)
    bool iconFailed_ = false;
    std::unique_ptr<ui_internal::IconLoads> iconLoads_;
};

} // namespace TavixCanvas

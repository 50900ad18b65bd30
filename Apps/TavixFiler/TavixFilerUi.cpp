// Widget helpers shared by the file manager's main window and settings window.
#include "TavixFilerUi.h"

namespace TavixFiler {

namespace filer_ui {

// Builds and styles the canvas widgets that the window's bars, tool rows and file lists are made
// of, so that they share text size and colours. The Make functions return a new element that has
// no parent yet, and the caller places it in the layout. A tool row starts as a plain layout box,
// and a tool button finds its icon through the icon path. The style functions change a widget that
// exists already, and no state is kept here between calls.
std::string IconPath(const std::string& fileName)
{
    return NormalizePath(GetResourcesDir() + "media/icons/" + fileName);
}

std::shared_ptr<TavixCanvasContainer> MakeLayoutBox(const std::string& id)
{
    return std::make_shared<TavixCanvasContainer>(id, -1.0f, -1.0f, -1.0f, -1.0f);
}

std::shared_ptr<TavixCanvasContainer> MakeToolRow(const std::string& id)
{
    auto row = MakeLayoutBox(id);
    row->SetFlexDirection(0);
    row->SetFlexGap(4);
    row->SetFlexAlignItems(2);
    row->SetFlexGrow(0);
    row->SetFlexShrink(0);
    row->SetAlignSelf(4);
    row->SetBackgroundColor(kBarBackground);
    return row;
}

std::shared_ptr<TavixCanvasButton> MakeToolButton(const std::string& id, const std::string& text,
                                                  const std::string& iconFile, int width, std::function<void()> onClick)
{
    auto button = std::make_shared<TavixCanvasButton>(id, 0.0f, 0.0f, static_cast<float>(width), 28.0f, text);
    button->SetFontSize(9);
    button->SetCornerRadius(4);
    button->SetColors({255, 255, 255, 255}, {233, 238, 244, 255});
    button->SetTextColor(kButtonText);
    button->SetBorder(1, {0, 0, 0, 60});
    if (!iconFile.empty()) {
        button->SetIcon(IconPath(iconFile));
        button->SetIconSize(15, 15);
        button->SetIconPosition(ButtonIconPosition::Left);
        // Without text the spacing is 0 rather than 5, as there is nothing to hold apart from the
        // icon.
        button->SetIconSpacing(text.empty() ? 0.0f : 5.0f);
        button->SetUseIconAsMask(true);
        button->SetIconMaskColor({55, 55, 60, 255});
    }
    // An empty function leaves the button's handler as the widget set it up.
    if (onClick)
        button->onClick = std::move(onClick);
    button->SetFlexGrow(0);
    button->SetFlexShrink(0);
    return button;
}

void StyleToggleButton(TavixCanvasButton* button, bool on)
{
    if (button == nullptr)
        return;
    button->SetToggled(on);
    if (on) {
        button->SetColors({208, 228, 250, 255}, {233, 238, 244, 255});
        button->SetBorder(1, {60, 140, 220, 255});
    } else {
        // The released look takes the bar's own colour and no border, so the button blends into
        // the row. MakeToolButton gives white with a thin border instead, so a toggle button needs
        // one call with false to start out flat.
        button->SetColors({249, 249, 251, 255}, {233, 238, 244, 255});
        button->SetBorder(0, {0, 0, 0, 0});
    }
}

void ApplyDropdownFontSize(TavixCanvasDropdown* dropdown)
{
    // The style is read, changed and written back, which leaves its other fields as they were. The
    // pointer must not be null.
    DropdownStyle style = dropdown->GetStyle();
    style.fontSize = 9;
    dropdown->SetStyle(style);
}

void ApplyListStyle(TavixCanvasFilerWidget& filer)
{
    FilerStyle style = filer.GetStyle();
    style.fontSize = 9.0f;
    style.headerFontSize = 9.0f;
    style.hiddenOpacity = 0.7f;
    filer.SetStyle(style);
}

std::shared_ptr<TavixCanvasLabel> MakeBarLabel(const std::string& id, float width, float height,
                                               const std::string& text)
{
    auto label = std::make_shared<TavixCanvasLabel>(id, 0.0f, 0.0f, width, height);
    label->SetText(text);
    label->SetFontSize(9);
    return label;
}

} // namespace filer_ui

} // namespace TavixFiler

// Internal links between elements, their widgets and their windows.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/Window.h"

namespace TavixCanvas::ui_internal {

// The element a widget belongs to (set by AttachWidget), or null.
TavixCanvasUIElement* ElementOfWidget(GtkWidget* widget);
// The element of `widget` or of its nearest ancestor that has one.
TavixCanvasUIElement* ElementAtOrAbove(GtkWidget* widget);

struct ElementAccess {
    static void SetWindow(TavixCanvasUIElement& root, TavixCanvasWindowBase* window) { root.window_ = window; }
    static TavixCanvasWindowBase* Window(const TavixCanvasUIElement& root) { return root.window_; }
    // Rounded rectangle the widget of `e` must get inside its parent's widget.
    static GdkRectangle PlacedRect(const TavixCanvasUIElement& e);
    static bool PlaceBelow(const TavixCanvasUIElement& e) { return e.placeBelow_; }
    static void ClearPlaceBelow(TavixCanvasUIElement& e) { e.placeBelow_ = false; }
    static bool Shown(const TavixCanvasUIElement& e) { return e.visible_; }
    static void SyncState(TavixCanvasUIElement& e);
};

} // namespace TavixCanvas::ui_internal

// Helpers for tests of programs built on the desktop layer: find elements by
// id, fire their actions through the same GTK signals a user's input fires,
// answer dialogs, and save a window's picture as PNG.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/Dialogs.h"
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"
#include "TavixCanvas/Window.h"

namespace TavixCanvas::Testing {

// The element with this id in the window (or below `root`), depth first; null
// when there is none.
TAVIXCANVAS_UI_API std::shared_ptr<TavixCanvasUIElement> FindElement(const TavixCanvasWindowBase& window,
                                                                     const std::string& id);
TAVIXCANVAS_UI_API std::shared_ptr<TavixCanvasUIElement> FindElement(const TavixCanvasUIElement& root,
                                                                     const std::string& id);
template <typename T> std::shared_ptr<T> Find(const TavixCanvasWindowBase& window, const std::string& id)
{
    return std::dynamic_pointer_cast<T>(FindElement(window, id));
}

// Runs pending events (layout, drawing, posted functions) without blocking.
TAVIXCANVAS_UI_API void ProcessEvents();
// Runs the event loop until `done` is true or the time is up; returns `done()`.
// The default deadline is reached only when something is wrong, so it leaves a
// loaded machine (sanitizers, a busy process per core) its time.
TAVIXCANVAS_UI_API bool WaitUntil(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Waits until the window is shown and laid out at its current size.
TAVIXCANVAS_UI_API bool WaitForLayout(TavixCanvasWindowBase& window,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A click on the element's widget: buttons, check boxes and radios run their
// action, a chip closes (its close mark), anything else takes the focus.
TAVIXCANVAS_UI_API bool Click(TavixCanvasUIElement& element);
// Types `text` into a text input or text area at the cursor, as the keyboard does.
TAVIXCANVAS_UI_API bool TypeText(TavixCanvasUIElement& element, const std::string& text);
// Chooses entry `index` of a drop-down list, or a date of a date picker.
TAVIXCANVAS_UI_API bool Select(TavixCanvasUIElement& element, int index);
// A key press and release in the window, through its key handling (filters,
// event callbacks, then the focused widget).
TAVIXCANVAS_UI_API void PressKey(TavixCanvasWindowBase& window, unsigned int gdkKeyval);
// Closes the window the way the window manager's close button does.
TAVIXCANVAS_UI_API void CloseLikeWindowManager(TavixCanvasWindowBase& window);

// The allocation GTK gave the element's widget, relative to its parent
// element's widget (x, y, width, height).
TAVIXCANVAS_UI_API CSSLayout::Rect2D<int> WidgetRect(const TavixCanvasUIElement& element);
// The element's rectangle on the screen (for real input).
TAVIXCANVAS_UI_API CSSLayout::Rect2D<int> ScreenRect(const TavixCanvasUIElement& element);

// Message boxes shown now (ShowInformation, ShowError, alerts, confirmations).
struct MessageBoxInfo {
    std::string title;
    std::string message;
    AlertKind kind = AlertKind::Info;
};
TAVIXCANVAS_UI_API std::vector<MessageBoxInfo> OpenMessageBoxes();
// Answers the message box at `index` as its button does.
TAVIXCANVAS_UI_API bool AnswerMessageBox(std::size_t index, DialogResult result);
// The modal dialogs shown now (ShowDialog), in the order they were shown.
TAVIXCANVAS_UI_API std::vector<std::shared_ptr<TavixCanvasModalDialog>> OpenModalDialogs();

// Chooses `path` in the open file dialog and accepts it (an empty path cancels).
TAVIXCANVAS_UI_API bool AnswerFileDialog(const std::string& path);

// Saves the window's picture as PNG once it is painted: what the display
// shows when all of the window is on the screen and uncovered, else the
// window drawn by itself (a window off the screen or covered). False for a
// window never shown.
TAVIXCANVAS_UI_API bool SaveScreenshot(TavixCanvasWindowBase& window, const std::string& pngPath);
// The same for any top-level GTK window of the program (a popup menu, a dialog).
TAVIXCANVAS_UI_API bool SaveScreenshot(GtkWidget* toplevel, const std::string& pngPath);
// Draws the message box at `index` (as OpenMessageBoxes lists them) into a PNG file.
TAVIXCANVAS_UI_API bool SaveMessageBoxScreenshot(std::size_t index, const std::string& pngPath);

} // namespace TavixCanvas::Testing

// Real input through the X server (XTest), as a user's mouse and keyboard
// produce it, and the window manager's close request.
#pragma once

#include <string>
#include <vector>

namespace TavixCanvas {
class TavixCanvasUIElement;
class TavixCanvasWindowBase;
} // namespace TavixCanvas

namespace tavix_test_ui {

// Moves the pointer to the centre of the element's widget and clicks the left
// button (press and release). False when the element is not on the screen.
bool ClickWithMouse(const TavixCanvas::TavixCanvasUIElement& element);
// Types ASCII text with key presses (shift where the character needs it).
void TypeWithKeyboard(const std::string& text);
// Presses and releases one key, given as an X keysym name ("Escape", "Return").
void PressKeyNamed(const std::string& keysymName);
// Presses and releases the keys one after the other as fast as the X server
// takes them, without running the program's events in between.
void PressKeysNamed(const std::vector<std::string>& keysymNames);
// Holds modifiers while pressing a key, as "Control_L+Tab" or
// "Control_L+Shift_L+Tab" names them (keysym names joined by "+"): pressed in
// order, released in reverse.
void PressKeyCombo(const std::string& combo);
// Sends the window the WM_DELETE_WINDOW request a window manager sends when its
// close button is used.
void RequestCloseAsWindowManager(const TavixCanvas::TavixCanvasWindowBase& window);

} // namespace tavix_test_ui

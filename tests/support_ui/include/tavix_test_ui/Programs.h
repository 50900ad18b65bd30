// Desktop programs of the tree run as processes by their tests: run to the
// end with captured output, and look for their windows on the test display.
#pragma once

#include <string>
#include <vector>

namespace tavix_test_ui {

struct ProgramRun {
    int code = -1; // exit code; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs the program to its end with these arguments (no shell); `display` false
// removes DISPLAY and WAYLAND_DISPLAY from its environment.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, bool display);

// A shown top-level X window of the test display with this title, or 0.
unsigned long FindShownWindow(const std::string& title);

// Asks that window to close as the window manager's close button does
// (WM_DELETE_WINDOW); false when there is no X display.
bool RequestCloseOfShownWindow(unsigned long window);

// Gives that window the keyboard as a window manager gives it to a window
// the user activates (the test display has none); false without a display.
bool FocusShownWindow(unsigned long window);

// The shown window `title` as it is on the screen, saved as a PNG named `name`
// among the screenshots (ScreenshotDir); its path, or "" when it failed.
std::string ScreenshotOfShownWindow(const std::string& title, const std::string& name);

} // namespace tavix_test_ui

// A virtual X display for desktop tests. The test program that links
// tavix_testsupport_ui starts its own Xvfb (on a free display number chosen by
// the server) before the first test, points DISPLAY at it, switches the
// accessibility bridges off, gives GTK private XDG folders, and starts the
// TavixCanvas application; everything is torn down after the last test.
#pragma once

#include <string>

namespace TavixCanvas {
class TavixCanvasApplicationBase;
}

namespace tavix_test_ui {

// The application of the test program (initialised on the virtual display).
TavixCanvas::TavixCanvasApplicationBase& App();
// DISPLAY value of the virtual display, e.g. ":12".
const std::string& DisplayName();
// Folder under the build tree where screenshots go (created on demand).
std::string ScreenshotDir();
// An SVG icon (a simple folder shape) written for the test run.
std::string TestIconPath();

} // namespace tavix_test_ui

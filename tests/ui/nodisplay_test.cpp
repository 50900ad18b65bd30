// Without a display the framework does not start, and says so.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TavixCanvas/Application.h"
#include "TavixCanvas/Window.h"

namespace {

// Fails the start by environment alone, then checks the application stays current but windowless.
TEST(UiNoDisplay, InitializeIsFalseAndNoWindowIsMade)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Unsetting WAYLAND_DISPLAY is not enough: Wayland clients then try the socket wayland-0, so
    // GDK is pinned to X11.
    setenv("GDK_BACKEND", "x11", 1);
    TavixCanvas::TavixCanvasWindowsApplication app;
    EXPECT_FALSE(app.Initialize("no-display"));
    EXPECT_FALSE(app.IsInitialized());
    EXPECT_EQ(TavixCanvas::TavixCanvasApplicationBase::GetCurrent(), &app);
    EXPECT_EQ(TavixCanvas::CreateWindow(TavixCanvas::WindowConfig{}), nullptr);
    EXPECT_EQ(app.Run(), 1);
}

} // namespace

// Shared bits of the desktop layer's tests.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test_ui/XvfbEnvironment.h"

namespace tc_test {

namespace T = TavixCanvas;

// A shown main window of the given size, laid out once.
inline std::shared_ptr<T::TavixCanvasWindowBase> ShowWindow(int width, int height, const std::string& title = "test")
{
    tavix_test_ui::App(); // the display and the application are up
    T::WindowConfig config;
    config.title = title;
    config.width = width;
    config.height = height;
    config.x = 0;
    config.y = 0;
    auto window = T::CreateWindow(config);
    if (window) {
        window->Show();
        T::Testing::WaitForLayout(*window);
    }
    return window;
}

// Closes the window and runs the events that follow.
inline void Dispose(const std::shared_ptr<T::TavixCanvasWindowBase>& window)
{
    if (window) {
        window->Close();
    }
    T::Testing::ProcessEvents();
}

} // namespace tc_test

// The virtual display of desktop tests and the application that runs on it.
#include "tavix_test_ui/XvfbEnvironment.h"

#include "tavix_test_ui/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "TavixCanvas/Application.h"
#include "TavixCanvas/Testing.h"

#if defined(__SANITIZE_THREAD__)
// GLib, GIO, GTK, the picture loaders and the font libraries run threads of
// their own, or are called from ours, without ThreadSanitizer seeing them
// synchronise, since they are not instrumented: reports with their frames are
// theirs. What lives in our code stays checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libfontconfig.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libharfbuzz.so\n"
           "race:libgtk-3.so\n"
           "race:libgdk-3.so\n"
           "race:libgdk_pixbuf-2.0.so\n";
}
#endif

namespace tavix_test_ui {
namespace {

std::string g_display;
std::unique_ptr<TavixCanvas::TavixCanvasWindowsApplication> g_app;

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        display_ = std::make_unique<VirtualDisplay>();
        g_display = display_->Name();
        g_app = std::make_unique<TavixCanvas::TavixCanvasWindowsApplication>();
        if (!g_app->Initialize("tavix-ui-tests")) {
            throw std::runtime_error("cannot start GTK on " + g_display);
        }
    }

    void TearDown() override
    {
        TavixCanvas::Testing::ProcessEvents();
        g_app.reset();
        display_.reset();
    }

private:
    std::unique_ptr<VirtualDisplay> display_;
};
const bool g_registered = [] {
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment());
    return true;
}();

} // namespace

TavixCanvas::TavixCanvasApplicationBase& App()
{
    (void)g_registered;
    return *g_app;
}

const std::string& DisplayName()
{
    return g_display;
}

std::string TestIconPath()
{
    static const std::string path = [] {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const std::string file = std::string(cache && *cache ? cache : "/tmp") + "/tavix-test-icon.svg";
        std::ofstream out(file, std::ios::trunc);
        out << "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 16 16'>"
               "<path d='M1 3h5l2 2h7v9H1z' fill='#c08040'/></svg>\n";
        return file;
    }();
    return path;
}

std::string ScreenshotDir()
{
    std::filesystem::create_directories(TAVIX_SCREENSHOT_DIR);
    return TAVIX_SCREENSHOT_DIR;
}

} // namespace tavix_test_ui

// TavixViewer: shows the media files or the folder named on its command line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <gdk/gdk.h>

#include "TavixCanvas/Application.h"
#include "TavixCanvas/Dialogs.h"
#include "TavixCanvas/Helpers.h"
#include "TavixCanvas/Window.h"
#include "TavixViewerWindow.h"
#include "ViewerCommandLine.h"

namespace {

// Reports a fatal error and ends the process with exit code 1 without
// unwinding: a GTK message box when a display exists, standard error always.
[[noreturn]] void HandleFatalError(const std::string& message)
{
    std::fprintf(stderr, "TavixViewer - Fatal Error: %s\n", message.c_str());
    std::fflush(stderr);
    TavixCanvas::TavixCanvasDialogManager::RunFatalError(message, "TavixViewer - Fatal Error");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    const TavixViewer::ViewerCommandLine commandLine = TavixViewer::ParseViewerCommandLine(argc, argv);
    if (commandLine.exitNow)
        return commandLine.exitCode;

    TavixCanvas::TavixCanvasWindowsApplication application;
    try {
        if (!application.Initialize("TavixViewer"))
            HandleFatalError("Failed to initialize TavixCanvas application");
        application.iconPath =
            TavixCanvas::NormalizePath(TavixCanvas::GetResourcesDir() + "media/appicon/TavixViewer.png");
        TavixCanvas::TavixCanvasDialogManager::SetUseNativeDialogs(true);
        TavixViewer::TavixViewerWindow window;
        if (!window.Initialize(commandLine.paths))
            HandleFatalError("Failed to create main window");
        window.Show();
        // SIGTERM closes the window as its close button does.
        application.CloseWindowsOnTermination();
        application.Run();
    } catch (const std::exception& e) {
        HandleFatalError(std::string("Unhandled exception: ") + e.what());
    } catch (...) {
        HandleFatalError("Unknown exception occurred");
    }
    // A player stuck in a read of a disk that does not answer keeps the
    // process from ending until the read returns: the window goes now.
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_flush(display);
    return 0;
}

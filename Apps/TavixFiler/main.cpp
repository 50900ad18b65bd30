// TavixFiler: the file manager program.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/Application.h"
#include "TavixCanvas/Dialogs.h"
#include "TavixCanvas/Helpers.h"
#include "TavixFilerLogic.h"
#include "TavixFilerWindow.h"

namespace {

// Shows the message (a GTK message box when a display can be opened; always
// on standard error) and ends the process with exit code 1 without unwinding.
[[noreturn]] void HandleFatalError(const std::string& message)
{
    std::fprintf(stderr, "TavixFiler - Fatal Error: %s\n", message.c_str());
    std::fflush(stderr);
    TavixCanvas::TavixCanvasDialogManager::RunFatalError(message, "TavixFiler - Fatal Error");
    std::_Exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    const TavixFiler::FilerCommandLine commandLine =
        TavixFiler::ParseFilerCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (commandLine.exitNow)
        return commandLine.exitCode;

    std::unique_ptr<TavixCanvas::TavixCanvasWindowsApplication> application;
    // The file work belongs to the program: it outlives the window.
    std::shared_ptr<TavixFiler::FilerFileWork> fileWork;
    std::unique_ptr<TavixFiler::TavixFilerWindow> window;
    try {
        application = std::make_unique<TavixCanvas::TavixCanvasWindowsApplication>();
        if (!application->Initialize("TavixFiler"))
            HandleFatalError("Failed to initialize TavixCanvas application");
        application->iconPath =
            TavixCanvas::NormalizePath(TavixCanvas::GetResourcesDir() + "media/appicon/TavixFiler.png");
        TavixCanvas::TavixCanvasDialogManager::SetUseNativeDialogs(true);
        fileWork = std::make_shared<TavixFiler::FilerFileWork>();
        window = std::make_unique<TavixFiler::TavixFilerWindow>(fileWork);
        if (!window->Initialize(commandLine.startPath))
            HandleFatalError("Failed to create main window");
        window->Show();
        // SIGTERM closes the window as its close button does (work going on
        // keeps its own small window, which a second SIGTERM closes).
        application->CloseWindowsOnTermination();
        application->Run();
        // The window is closed; work it started goes on in a small window of
        // its own, and the program ends only once that work has ended.
        window.reset();
        {
            TavixFiler::FilerFinishWindow finish(*fileWork);
            if (finish.IsOpen())
                application->Run();
        }
        TavixFiler::WaitForFileWork(*fileWork);
    } catch (const std::exception& e) {
        const std::string message = std::string("Unhandled exception: ") + e.what();
        window.reset();
        HandleFatalError(message);
    } catch (...) {
        HandleFatalError("Unknown exception occurred");
    }
    window.reset();
    fileWork.reset();
    application.reset();
    return 0;
}

// TavixSocial: write one post and publish it to several social networks.
#include "TavixSocialApp.h"

#include "TavixCanvas/Helpers.h"

#include "TavixNet.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

int main()
{
    TavixCanvas::TavixCanvasWindowsApplication application;
    if (!application.Initialize("TavixSocial"))
        return 1;
    application.iconPath = TavixCanvas::GetResourcesDir() + "media/appicon/TavixSocial.svg";
    TavixNet_Initialize(TavixNetConfig::Default());

    auto app = std::make_unique<TavixSocial::TavixSocialApp>();
    std::string error;
    if (!app->Initialize(TavixSocial::ChooseDataDirectory(), &error)) {
        TavixCanvas::TavixCanvasDialogManager::RunFatalError("TavixSocial cannot open its data: " + error,
                                                             "TavixSocial - Fatal Error");
        app.reset();
        TavixNet_Shutdown();
        return 1;
    }
    std::shared_ptr<TavixCanvas::TavixCanvasWindowBase> window = app->CreateMainWindow();
    if (!window) {
        app.reset();
        TavixNet_Shutdown();
        return 1;
    }
    window->Show();
    application.Run();

    // Closing cancelled the running work; its tasks get a short while to end.
    // Work stuck beyond it (a transfer the kernel holds) was let go of and
    // touches nothing of the controller, but it still uses the libraries: the
    // process ends without tearing them down. What it was sending is on disk
    // as in flight, and the draft is kept.
    if (!app->StopWorkers(std::chrono::milliseconds(1500))) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    // The tasks used the networking library: they ended before it stops.
    TavixNet_Shutdown();
    window.reset();
    app.reset();
    return 0;
}

// TavixSocial: write one post and publish it to several social networks.
#include "TavixSocialApp.h"

#include "TavixNet.h"

#include <memory>

int main()
{
    TavixCanvas::TavixCanvasWindowsApplication application;
    if (!application.Initialize("TavixSocial"))
        return 1;
    TavixNet_Initialize(TavixNetConfig::Default());

    auto app = std::make_unique<TavixSocial::TavixSocialApp>();
    if (!app->Initialize(TavixSocial::ChooseDataDirectory())) {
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

    // Workers use the networking library: they end before it stops.
    app->StopWorkers();
    TavixNet_Shutdown();
    window.reset();
    app.reset();
    return 0;
}

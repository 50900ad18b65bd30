// TavixViewer's window.
#include "TavixViewerWindow.h"

#include <glib.h>

#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Window.h"
#include "ViewerCommandLine.h"

namespace TavixCanvas {

TavixViewerWindow::~TavixViewerWindow()
{
    mediaViewer.reset();
    window.reset();
}

bool TavixViewerWindow::Initialize(const std::vector<std::string>& paths)
{
    WindowConfig config;
    config.title = "TavixViewer";
    config.width = 1200;
    config.height = 800;
    config.type = WindowType::Main;
    config.resizable = true;
    window = CreateWindow(config);
    if (!window || !window->IsCreated())
        return false;

    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    const Color background{24, 24, 28, 255};
    window->SetBackgroundColor(background);

    mediaViewer = std::make_shared<TavixCanvasMediaViewer>("tvw-viewer", 0.0f, 0.0f, 0.0f, 0.0f);
    mediaViewer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f).SetAlignSelf(4);
    mediaViewer->SetViewerBackground(background);
    window->AddChild(mediaViewer);
    // The title names the file shown and where it stands among its folder's files.
    std::weak_ptr<TavixCanvasWindowBase> titled = window;
    mediaViewer->onPositionChanged = [titled](const std::string& path, int position, int count) {
        const auto shown = titled.lock();
        if (!shown)
            return;
        gchar* name = path.empty() ? nullptr : g_path_get_basename(path.c_str());
        gchar* valid = name ? g_utf8_make_valid(name, -1) : nullptr;
        shown->SetTitle(ViewerTitle(valid ? valid : "", position, count));
        g_free(valid);
        g_free(name);
    };

    switch (ChooseViewerOpenKind(paths)) {
    case ViewerOpenKind::Folder: mediaViewer->OpenFolder(paths[0], ""); break;
    case ViewerOpenKind::File: mediaViewer->OpenFile(paths[0]); break;
    case ViewerOpenKind::List: mediaViewer->SetFiles(paths, 0); break;
    case ViewerOpenKind::Nothing: break;
    }
    return true;
}

void TavixViewerWindow::Show()
{
    if (!window)
        return;
    window->Show();
    // Keys go to the viewer from the start.
    if (mediaViewer)
        mediaViewer->Focus();
}

} // namespace TavixCanvas

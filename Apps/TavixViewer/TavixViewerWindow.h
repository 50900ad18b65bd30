// TavixViewer's window: the media viewer filling one top-level window.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace TavixCanvas {

class TavixCanvasWindowBase;
class TavixCanvasMediaViewer;

class TavixViewerWindow {
public:
    TavixViewerWindow() = default;
    ~TavixViewerWindow();
    TavixViewerWindow(const TavixViewerWindow&) = delete;
    TavixViewerWindow& operator=(const TavixViewerWindow&) = delete;

    // Creates the window and the viewer and opens the paths: one folder, one
    // file, or a list. False when the window cannot be made.
    bool Initialize(const std::vector<std::string>& paths);
    void Show();

    std::shared_ptr<TavixCanvasWindowBase> window;
    std::shared_ptr<TavixCanvasMediaViewer> mediaViewer;
};

} // namespace TavixCanvas

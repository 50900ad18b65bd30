// TavixViewer's window: the media viewer filling one top-level window; started
// without a file, a hint and an "Open..." button in its place.
#pragma once

#include "TavixViewerNamespace.h"
#include "TavixCanvas/FileBrowsingForward.h"

#include <memory>
#include <string>
#include <vector>

namespace TavixViewer {

class TavixViewerWindow {
public:
    TavixViewerWindow();
    ~TavixViewerWindow();
    TavixViewerWindow(const TavixViewerWindow&) = delete;
    TavixViewerWindow& operator=(const TavixViewerWindow&) = delete;

    // Creates the window and the viewer and opens the paths: one folder, one
    // file, or a list; none shows the hint and the "Open..." button. False
    // when the window cannot be made.
    bool Initialize(const std::vector<std::string>& paths);
    void Show();
    // Asks for a file with the desktop's file dialog and shows it (Ctrl+O).
    void ChooseFile();
    // Shows the file (and the files of its folder) in place of the hint.
    void OpenChosenFile(const std::string& path);

    std::shared_ptr<TavixCanvasWindowBase> window;
    std::shared_ptr<TavixCanvasMediaViewer> mediaViewer;
    std::shared_ptr<TavixCanvasContainer> emptyPane; // the hint and the button, while nothing is open
    std::shared_ptr<TavixCanvasButton> openButton;
    std::unique_ptr<CommandSet> commands; // open (Ctrl+O)

private:
    void BuildEmptyPane();
};

} // namespace TavixViewer

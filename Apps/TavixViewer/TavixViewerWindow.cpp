// TavixViewer's window.
#include "TavixViewerWindow.h"

#include <glib.h>

#include "TavixCanvas/Command.h"
#include "TavixCanvas/Dialogs.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Widgets.h"
#include "TavixCanvas/Window.h"
#include "ViewerCommandLine.h"

namespace TavixViewer {

namespace {

// Builds one top-level window filled by a media viewer, or by a hint and a button while nothing is
// open. Initialize creates the window, registers the commands, adds the viewer, then opens the
// given paths or builds the empty pane; Show follows and places the focus. The button and Ctrl+O
// run the same "open" command, which leads through ChooseFile to OpenChosenFile, where the pane
// gives way to the viewer.
constexpr Color kBackground{24, 24, 28, 255};

// The window's commands.
const CommandEntry<TavixViewerWindow> kViewerCommands[] = {
    {"open", "Open...", {"<Control>o"}, nullptr, [](TavixViewerWindow& w, const CommandContext&) { w.ChooseFile(); }},
};

} // namespace

TavixViewerWindow::TavixViewerWindow() : commands(std::make_unique<CommandSet>())
{ }

TavixViewerWindow::~TavixViewerWindow()
{
    // The commands were set up with this object and attached to the window, so they go first; the
    // window, parent of the viewer and the pane, goes last.
    commands.reset();
    mediaViewer.reset();
    emptyPane.reset();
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
    const Color background = kBackground;
    window->SetBackgroundColor(background);

    // The entries must be registered before BuildEmptyPane binds its button to "open".
    AddCommands(*commands, *this, kViewerCommands);
    commands->AttachTo(*window);

    mediaViewer = std::make_shared<TavixCanvasMediaViewer>("tvw-viewer", 0.0f, 0.0f, 0.0f, 0.0f);
    mediaViewer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f).SetAlignSelf(4);
    mediaViewer->SetViewerBackground(background);
    window->AddChild(mediaViewer);
    // The title names the file shown and where it stands among its folder's files.
    std::weak_ptr<TavixCanvasWindowBase> titled = window;
    // The weak pointer stops this callback from keeping the window alive. It is set before any
    // path is opened, so the first file's position can reach the title.
    mediaViewer->onPositionChanged = [titled](const std::string& path, int position, int count) {
        const auto shown = titled.lock();
        if (!shown)
            return;
        gchar* name = path.empty() ? nullptr : g_path_get_basename(path.c_str());
        // File names may hold bytes that are not UTF-8; these are replaced before the name becomes
        // a title. GLib allocates both strings, and g_free accepts null, so an empty path needs no
        // separate cleanup.
        gchar* valid = name ? g_utf8_make_valid(name, -1) : nullptr;
        shown->SetTitle(ViewerTitle(valid ? valid : "", position, count));
        g_free(valid);
        g_free(name);
    };

    switch (ChooseViewerOpenKind(paths)) {
    case ViewerOpenKind::Path: mediaViewer->OpenPath(paths[0]); break; // a folder or a file, told on its disk
    case ViewerOpenKind::List: mediaViewer->SetFiles(paths, 0); break;
    case ViewerOpenKind::Nothing: BuildEmptyPane(); break;
    }
    return true;
}

// In place of an empty viewer: what to do, and the button that does it.
void TavixViewerWindow::BuildEmptyPane()
{
    // The viewer stays a hidden child of the window, so OpenChosenFile only has to show it again.
    mediaViewer->SetVisible(false);
    emptyPane = std::make_shared<TavixCanvasContainer>("tvw-empty", 0.0f, 0.0f, 0.0f, 0.0f);
    emptyPane->SetFlexDirection(2);
    emptyPane->SetFlexAlignItems(2);
    emptyPane->SetJustifyContent(2);
    emptyPane->SetFlexGrow(1.0f);
    emptyPane->SetFlexShrink(1.0f);
    emptyPane->SetAlignSelf(4);
    emptyPane->SetBackgroundColor(kBackground);
    auto hint = std::make_shared<TavixCanvasLabel>("tvw-hint", 0.0f, 0.0f, 0.0f, 0.0f,
                                                   "No file is open. Open a picture, video or sound file; "
                                                   "the arrows then walk through its folder.");
    hint->SetBackgroundColor(kBackground); // a fixed dark background, with its own light text
    hint->SetTextColor({228, 228, 232, 255});
    hint->SetFontSize(12);
    hint->SetTextAlignment(1, 1);
    hint->SetMargin(0, 0, 16, 0);
    openButton = std::make_shared<TavixCanvasButton>("tvw-open", 0.0f, 0.0f, 120.0f, 34.0f, "Open...");
    commands->Bind(openButton, "open");
    emptyPane->AddChild(hint);
    emptyPane->AddChild(openButton);
    window->AddChild(emptyPane);
}

void TavixViewerWindow::ChooseFile()
{
    FileDialogOptions options;
    options.title = "Open";
    options.parent = window.get();
    options.filters = {FileDialogFilter{"Pictures, videos and sounds", {}, [](const std::string& path) {
                                            return TavixCanvasMediaViewer::IsSupportedMedia(path);
                                        }}};
    std::weak_ptr<TavixCanvasWindowBase> shown = window;
    TavixCanvasFileLoader::OpenFileDialog(options, [this, shown](DialogResult result, const std::string& path) {
        // Cancelling, an empty path or a window already gone changes nothing; the captured this is
        // used only after these checks.
        if (result == DialogResult::OK && !path.empty() && !shown.expired())
            OpenChosenFile(path);
    });
}

void TavixViewerWindow::OpenChosenFile(const std::string& path)
{
    // The pane exists only after a start without paths and until the first file is chosen.
    // RemoveChild takes a raw pointer, so the pane is released after that call.
    if (emptyPane) {
        window->RemoveChild(emptyPane.get());
        emptyPane.reset();
        openButton.reset();
    }
    mediaViewer->SetVisible(true);
    mediaViewer->OpenFile(path);
    window->UpdateLayout();
    mediaViewer->Focus();
}

void TavixViewerWindow::Show()
{
    if (!window)
        return;
    window->Show();
    // Keys go to the viewer from the start (to the button while nothing is open).
    if (emptyPane && openButton)
        openButton->Focus();
    else if (mediaViewer)
        mediaViewer->Focus();
}

} // namespace TavixViewer

// The file manager's settings window ("TavixFiler - Settings"): a page tree on
// the left, the selected page on the right, a Close button below. Every change
// is stored in the settings at once, reported through onApply and saved; there
// is no OK or Cancel step.
#pragma once

#include "TavixFilerNamespace.h"
#include "TavixCanvas/FileBrowsingForward.h"

#include <functional>
#include <memory>
#include <string>

namespace TavixFiler {

struct TavixFilerSettings;

class TavixFilerSettingsDialog {
public:
    // Opens the settings window for parent, editing *settings (which must
    // outlive the window) and calling onApply after each applied change. While
    // a settings window is open it is only shown again; the arguments of that
    // call are not used.
    static void Show(TavixCanvasWindowBase* parent, TavixFilerSettings* settings, std::function<void()> onApply);

    // Shows on its pages how a save handed to a worker ended: reason empty
    // when it was written. Nothing when no settings window is open.
    static void ShowSaveFailure(const std::string& reason);

    // The settings window while it is open, else null.
    static std::shared_ptr<TavixCanvasWindowBase> GetWindow();

    // Closes the settings window when it is open and drops it with all its
    // widgets; no callback of it runs afterwards. For the owner of the settings
    // before they go away, and for the end of the program.
    static void Release();
};

// The error alert of a prompt program that could not be started ("Open
// prompt", one OK button), over parent.
void ShowPromptLaunchFailure(const std::string& error, TavixCanvasWindowBase* parent);

} // namespace TavixFiler

// The file manager's settings window ("TavixFiler - Settings"): every change
// is stored in the settings at once, saved, and reported through onApply.
#pragma once

#include <functional>

#include "TavixFilerStores.h"

namespace TavixCanvas {

class TavixCanvasWindowBase;

class TavixFilerSettingsDialog {
public:
    // Opens the window for parent, editing *settings; while one is open it is
    // only brought back.
    static void Show(TavixCanvasWindowBase* parent, TavixFilerSettings* settings, std::function<void()> onApply);
};

} // namespace TavixCanvas

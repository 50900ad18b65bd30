// The settings window; its pages come with the settings window's own work.
// Until then Show opens nothing.
#include "TavixFilerSettingsDialog.h"

namespace TavixCanvas {

void TavixFilerSettingsDialog::Show(TavixCanvasWindowBase*, TavixFilerSettings*, std::function<void()>)
{
}

} // namespace TavixCanvas

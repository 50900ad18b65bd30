// The layer's screen-wide CSS: widgets keep to the sizes the layout gives them.
#pragma once

namespace TavixCanvas::ui_internal {

void InstallTheme();

} // namespace TavixCanvas::ui_internal

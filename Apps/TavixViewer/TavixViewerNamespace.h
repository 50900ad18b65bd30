// The media viewer's own namespace. Its code is written in the UI layer's
// terms: within namespace TavixViewer the layer's names need no TavixCanvas::
// (the program's own names are never the layer's).
#pragma once

namespace TavixCanvas { } // namespace TavixCanvas

namespace TavixViewer {
using namespace TavixCanvas;
} // namespace TavixViewer

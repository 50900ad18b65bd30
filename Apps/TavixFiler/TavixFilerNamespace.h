// The file manager's own namespace. Its code is written in the UI layer's
// terms: within namespace TavixFiler the layer's names need no TavixCanvas::
// (the program's own names are never the layer's).
#pragma once

namespace TavixCanvas { } // namespace TavixCanvas

namespace TavixFiler {
using namespace TavixCanvas;
} // namespace TavixFiler

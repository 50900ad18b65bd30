// Names of the file browsing library (and of the desktop layer below it) that
// a program's header holds by pointer or reference only, declared without
// their headers.
#pragma once

#include "TavixCanvas/UIForward.h"

namespace TavixCanvas {

class TavixCanvasFilerWidget;
class TavixCanvasMediaViewer;
struct FilerOperation;
struct FilerOperationOutcome;

} // namespace TavixCanvas

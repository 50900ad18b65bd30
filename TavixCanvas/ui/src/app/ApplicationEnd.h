// How a part above the application object takes part in its end without the
// application calling up into it: the background tasks' registry adds a hook
// that cancels and silences the tasks of an application going away.
#pragma once

#include <functional>

namespace TavixCanvas {
class TavixCanvasApplicationBase;
}

namespace TavixCanvas::ui_internal {

using ApplicationHook = std::function<void(TavixCanvasApplicationBase*)>;

// `ending` runs at the start of every application object's destructor, before
// its windows close; `ended` at its end, when the address may serve another
// application. Hooks added later run first. Any thread; a hook is never removed.
void AddApplicationEndHook(ApplicationHook ending, ApplicationHook ended);

} // namespace TavixCanvas::ui_internal

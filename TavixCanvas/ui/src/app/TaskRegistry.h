// The application's hold on the background tasks started under it.
#pragma once

namespace TavixCanvas {
class TavixCanvasApplicationBase;
}

namespace TavixCanvas::ui_internal {

// The start of `app`'s destructor: cancels every task of it, waits a short,
// bounded time for them and silences them (no handler runs and no worker
// reaches `app` afterwards); no task starts under `app` from now on.
void ReleaseTasksOf(TavixCanvasApplicationBase* app);
// The end of `app`'s destructor: the address may serve another application.
void ForgetApplication(TavixCanvasApplicationBase* app);

} // namespace TavixCanvas::ui_internal

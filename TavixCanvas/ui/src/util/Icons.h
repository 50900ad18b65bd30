// Icon images for widgets and windows.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/Color.h"

namespace TavixCanvas::ui_internal {

// The largest picture an icon is made from, in stored pixels: a larger one is
// left out as soon as the decoding helper tells its size, before its pixels.
inline constexpr std::uint64_t kMostIconPixels = 2048ull * 2048ull;

// `icon` in one colour (a new reference, null when out of memory): every
// pixel takes `mask` and keeps its own opacity, so the icon shows its shape.
GdkPixbuf* MaskedIcon(GdkPixbuf* icon, const Color& mask);

// Icon files decoded by the decoding helper (as background work) on tasks of
// their mount's pool, fitted into the size asked with their shape kept; the UI
// thread never reads them. A file that is not a regular one, not a picture or
// too large for an icon gives none, and a line on stderr says why. Held by the
// icons' owner: once it lets go, nothing it was given runs.
class IconLoads {
public:
    // On the UI thread; `icon` is not a new reference, null when there is none.
    using Show = std::function<void(GdkPixbuf* icon)>;

    // Loads `path` for `key`; an earlier load of the same key is let go of.
    void Load(const std::string& key, const std::string& path, int width, int height, Show show);
    // Whether `key` was asked for (loaded or being loaded).
    bool Asked(const std::string& key) const { return tasks_.count(key) != 0; }

private:
    std::map<std::string, BackgroundTask> tasks_;
};

} // namespace TavixCanvas::ui_internal

// The desktop trash (freedesktop.org Trash specification) through GIO: the
// entry moves into the trash folder of its volume with an info file that
// records where it came from, so the desktop's trash can restore it. Part of
// libtavixcanvas_gio.
#pragma once

#include <string>

#include "TavixCanvas/Export.h"

namespace TavixCanvas {

// False with a reason when the entry cannot be moved to a trash (for example a
// volume without one); nothing is removed then.
TAVIXCANVAS_API bool MoveToTrash(const std::string& path, std::string* error = nullptr);

} // namespace TavixCanvas

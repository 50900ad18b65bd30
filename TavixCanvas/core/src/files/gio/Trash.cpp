// Moving entries to the desktop trash through GIO.
#include "TavixCanvas/FileTrash.h"

#include <gio/gio.h>

namespace TavixCanvas {

// Trashes one path, returning false with a message in the optional error string; on success that
// string is left unchanged.
bool MoveToTrash(const std::string& path, std::string* error)
{
    if (path.empty()) {
        if (error != nullptr)
            *error = "no path given";
        return false;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    GError* failure = nullptr;
    const bool moved = g_file_trash(file, nullptr, &failure) != FALSE;
    // The message is copied here because g_error_free below releases it.
    if (!moved && error != nullptr)
        *error = failure != nullptr ? failure->message : "cannot move to the trash";
    if (failure != nullptr)
        g_error_free(failure);
    g_object_unref(file);
    return moved;
}

} // namespace TavixCanvas

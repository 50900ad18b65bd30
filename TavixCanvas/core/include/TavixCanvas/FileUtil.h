// File-system helpers of the framework layer: sizes for people, the volumes and
// user folders a file browser starts from, hidden entries and media files.
// Everything here is free of GTK and GIO and safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TavixCanvas/Export.h"

namespace TavixCanvas {

// "0 bytes", "1 byte", "1023 bytes", "1.0 KB", "15.3 MB", "120 GB": binary
// units, one decimal below 100 of a unit.
TAVIXCANVAS_API std::string FormatFileSize(std::uint64_t bytes);

// "/" first, then the mount points of removable and user volumes (below
// /media, /run/media, /mnt or the home folder), in mount order, each once.
TAVIXCANVAS_API std::vector<std::string> ListDriveRoots();
// The same rule over the text of a mount table (/proc/self/mounts format) and a
// home folder; for tests and for callers that already hold the table.
TAVIXCANVAS_API std::vector<std::string> DriveRootsFromMountTable(std::string_view mountTable, const std::string& home);

// Kinds of GetWellKnownUserFolders, in the order it returns them.
enum class WellKnownFolderKind : int {
    Desktop = 0,
    Documents = 1,
    Downloads = 2,
    Music = 3,
    Pictures = 4,
    Videos = 5,
};

struct WellKnownUserFolder {
    int kind = 0; // a WellKnownFolderKind value
    std::string path; // absolute, as the user's folder settings name it
    std::string name; // what a browser shows: the folder's own name
};

// The XDG user folders ($XDG_CONFIG_HOME/user-dirs.dirs, else the usual names
// below $HOME) that exist as folders, in kind order. A folder set to the home
// folder itself means "not used" and is left out.
TAVIXCANVAS_API std::vector<WellKnownUserFolder> GetWellKnownUserFolders();

// True when a file browser hides the entry: its name starts with a dot, or its
// folder's ".hidden" file lists the name (one name per line). The root and
// paths without a name are never hidden. Thread-safe; the ".hidden" lists are
// cached and re-read when they change.
TAVIXCANVAS_API bool IsHiddenFileSystemEntry(const std::string& path);
// The names a folder's ".hidden" file lists (empty when there is none).
TAVIXCANVAS_API std::vector<std::string> ReadHiddenNameList(const std::string& folder);

enum class MediaKind : int { None = 0, Image = 1, Video = 2, Audio = 3 };

// What the media viewer shows a file as, judged by its extension (any case);
// the content is never read.
TAVIXCANVAS_API MediaKind MediaKindOfPath(std::string_view path);
inline bool IsSupportedMediaPath(std::string_view path)
{
    return MediaKindOfPath(path) != MediaKind::None;
}

// The last component of a path ("" for "/"; trailing separators ignored).
TAVIXCANVAS_API std::string_view FileNameOfPath(std::string_view path);
// The folder holding the last component ("/a/b/" -> "/a", "a//b" -> "a",
// "/a" -> "/"); "/" for "/", "" for a bare name and for "".
TAVIXCANVAS_API std::string ParentFolderOfPath(std::string_view path);
// `name` inside `folder`: one "/" between them, none added after a folder that
// ends in one; `name` alone when the folder is "".
TAVIXCANVAS_API std::string JoinPath(std::string_view folder, std::string_view name);
// Text after the last dot of a file name, without the dot; "" when the only dot
// is the first character (".profile") or there is none.
TAVIXCANVAS_API std::string_view ExtensionOfName(std::string_view name);

} // namespace TavixCanvas

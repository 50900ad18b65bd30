// Content types of folder entries through GIO, from the name alone (no file is
// opened), their descriptions and icon names. Part of libtavixcanvas_gio, the
// small GIO-using companion of libtavixcanvas. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "TavixCanvas/Export.h"
#include "TavixCanvas/FilerModel.h"

namespace TavixCanvas {

// "inode/directory" for folders; otherwise the desktop's guess from the name
// ("image/png"), "application/octet-stream" when the name says nothing.
TAVIXCANVAS_API std::string GuessContentTypeOfName(std::string_view name, bool isDirectory);
// What people call the type ("PNG image", "Folder"); cached per type.
TAVIXCANVAS_API std::string DescribeContentType(const std::string& contentType);
// Themed icon names of the type, most specific first ("image-png",
// "image-x-generic", ...); cached per type.
TAVIXCANVAS_API std::vector<std::string> ContentTypeIconNames(const std::string& contentType);
// The type an entry is shown with: a link's from the name of its target (the
// link "photo" to "a.jpg" is a JPEG image); kBrokenLinkType for a broken link.
TAVIXCANVAS_API std::string GuessContentTypeOfEntry(const FilerEntry& entry);
inline constexpr const char* kBrokenLinkType = "inode/symlink";
inline constexpr const char* kBrokenLinkDescription = "Broken link";
// DescribeContentType, with kBrokenLinkDescription for kBrokenLinkType.
TAVIXCANVAS_API std::string DescribeEntryType(const std::string& contentType);
// Sets typeName of every entry that has none to its type's description.
TAVIXCANVAS_API void FillTypeNames(std::vector<FilerEntry>& entries);

} // namespace TavixCanvas

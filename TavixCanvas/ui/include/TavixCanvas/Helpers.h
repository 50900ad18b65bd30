// Paths, URLs and text conversions of the desktop layer.
#pragma once

#include <string>
#include <string_view>

#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

// The program's resources folder: "resources/" next to its executable or,
// when there is none, the installed share/tavix/resources; ending with '/'.
TAVIXCANVAS_UI_API std::string GetResourcesDir();
// The path with '/' separators, "." and "name/.." segments and repeated
// separators removed; empty stays empty.
TAVIXCANVAS_UI_API std::string NormalizePath(const std::string& path);
// Opens an http or https URL with the desktop's handler for it (through GIO,
// never a shell). Any other URL is refused (false). Called off the UI thread it
// hands the launch to the UI thread and returns true.
TAVIXCANVAS_UI_API bool OpenURL(const std::string& url);
// True for the URLs OpenURL accepts.
TAVIXCANVAS_UI_API bool IsOpenableURL(std::string_view url);
// UTF-8 to wide characters (UTF-32 here); invalid bytes become U+FFFD.
TAVIXCANVAS_UI_API std::wstring Utf8ToWide(std::string_view text);
// The text on one line, for a title or a row: a control character (a line
// break in a file's name) shows as its visible symbol (U+2400 and on), and
// bytes that are not UTF-8 as replacement characters.
TAVIXCANVAS_UI_API std::string OneLineText(const std::string& text);

} // namespace TavixCanvas

// Small text helpers.
#pragma once

#include "TavixCanvas/Export.h"

#include <string>
#include <string_view>

namespace TavixCanvas {

// The text without any of the characters of chars at either end; the inside
// stays as it is.
TAVIXCANVAS_API std::string Trim(std::string_view text, std::string_view chars);

} // namespace TavixCanvas

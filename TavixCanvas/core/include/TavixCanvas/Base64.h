// Base64 (standard alphabet, '=' padding) in one line or in MIME body lines.
#pragma once

#include "TavixCanvas/Export.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace TavixCanvas {

// Encodes data. wrap false: one line without line breaks. wrap true: lines of
// 76 characters (the last one shorter), each ended by CR LF, the last one too.
// Empty data gives "".
TAVIXCANVAS_API std::string Base64Encode(std::span<const std::uint8_t> data, bool wrap);
TAVIXCANVAS_API std::string Base64Encode(std::string_view data, bool wrap);

// Decodes text leniently and never fails: characters outside the alphabet
// (line breaks, blanks, anything else) are skipped; '=' ends a quantum, so
// concatenated padded texts decode one after the other; a last quantum without
// padding is decoded as far as it goes, and a single dangling character is dropped.
TAVIXCANVAS_API std::vector<std::uint8_t> Base64Decode(std::string_view text);

} // namespace TavixCanvas

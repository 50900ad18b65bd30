// The escapes of a JSON string, decoded by one rule for every reader of JSON
// text in the tree (the JSON values' reader, the token reader of the
// networking library). Header-inline, like the UTF-8 helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "TavixCanvas/StringUtil.h"
#include "TavixCanvas/Utf8.h"

namespace TavixCanvas {

// Four hexadecimal digits at text[pos]; pos moves past them.
inline bool ReadJsonHex4(std::string_view text, std::size_t& pos, char32_t& unit)
{
    if (pos > text.size() || text.size() - pos < 4)
        return false;
    unit = 0;
    for (std::size_t end = pos + 4; pos < end; ++pos) {
        const int digit = HexDigitValue(text[pos]);
        if (digit < 0)
            return false;
        unit = (unit << 4) | static_cast<char32_t>(digit);
    }
    return true;
}

// Decodes the escape at text[pos], just after its backslash, appending its
// UTF-8 bytes to `out`; pos moves past it. False for an escape JSON does not
// have, a cut one, and a \u escape of a lone surrogate: a high half must be
// followed by a \u escape of a low half (the pair is one character above
// U+FFFF), and a low half never comes first.
inline bool DecodeJsonEscape(std::string_view text, std::size_t& pos, std::string& out)
{
    if (pos >= text.size())
        return false;
    switch (text[pos++]) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
    }
    char32_t unit = 0;
    if (!ReadJsonHex4(text, pos, unit) || (unit >= 0xDC00 && unit <= 0xDFFF))
        return false;
    if (unit < 0xD800 || unit > 0xDBFF) {
        AppendUtf8(out, unit);
        return true;
    }
    char32_t low = 0;
    if (text.size() - pos < 2 || text[pos] != '\\' || text[pos + 1] != 'u')
        return false;
    pos += 2;
    if (!ReadJsonHex4(text, pos, low) || low < 0xDC00 || low > 0xDFFF)
        return false;
    AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    return true;
}

} // namespace TavixCanvas

// UTF-8 encoding and decoding of single code points. Header-inline, like the
// ASCII helpers: the networking library's decoders use them too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace TavixCanvas {

// Appends the UTF-8 bytes of a code point. Surrogates and values above
// U+10FFFF get the same bit layout, unchecked (callers that must not emit
// them check first).
inline void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the character at text[i] (i < text.size()): its length in bytes
// (1 for ASCII), with its code point in `point`. 0 when the bytes there are not
// well-formed UTF-8 (overlong forms, surrogates, values above U+10FFFF, a cut
// sequence); then `bad`, when given, is how many bytes make the maximal
// ill-formed part to replace: the lead byte and the continuation bytes that
// still fitted.
inline std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& point, std::size_t* bad = nullptr)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        min = 0x10000;
    } else {
        if (bad != nullptr)
            *bad = 1;
        return 0;
    }
    std::size_t n = 1;
    for (; n < length; ++n) {
        if (i + n >= text.size())
            break;
        const unsigned char c = static_cast<unsigned char>(text[i + n]);
        if ((c & 0xC0) != 0x80)
            break;
        point = (point << 6) | (c & 0x3F);
        // Overlong forms, surrogates and values above U+10FFFF show on the second byte.
        if (n == 1) {
            const char32_t top = point << (6 * (length - 2));
            if (top < min || (top >= 0xD800 && top <= 0xDFFF) || top > 0x10FFFF)
                break;
        }
    }
    if (n < length) {
        if (bad != nullptr)
            *bad = n;
        return 0;
    }
    return length;
}

// True when the whole text is well-formed UTF-8 (DecodeUtf8's rules).
inline bool IsWellFormedUtf8(std::string_view text)
{
    char32_t point = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = DecodeUtf8(text, i, point);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace TavixCanvas

// Functions shared by the MIME modules of libtavixnet; not part of the public interface.
#pragma once

#include "TavixCanvas/StringUtil.h"
#include "TavixCanvas/Utf8.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tavixnet_internal {

inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
using TavixCanvas::HexDigitValue;

// UTF-8 layout of a code point, applied as it is to surrogates and values above 0x10FFFF.
using TavixCanvas::AppendUtf8;

// Position of the first needle in text at or after from, npos when none. Linear
// in the text whatever the needle (multipart delimiters come from the input).
inline std::size_t FindBytes(std::string_view text, std::string_view needle, std::size_t from)
{
    // An empty view may hold a null pointer, which memmem must not see.
    if (from > text.size() || text.size() - from < needle.size())
        return std::string_view::npos;
    if (needle.empty())
        return from;
    const void* found = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    return found == nullptr ? std::string_view::npos
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// Space, tab, CR and LF: what MIME header values and charset names are trimmed of.
inline constexpr std::string_view kMimeBlanks = " \t\r\n";

// Replaces every RFC 2047 encoded word of a header value by its text; white space
// between two adjacent words is dropped.
std::string DecodeHeaderImpl(std::string_view value);

// Converts text in the named charset to UTF-8 for the Latin-1 and windows-1252
// names; UTF-8, ASCII, an empty name and unknown names pass the bytes through.
std::string CharsetToUtf8(std::string_view data, std::string_view charset);

// Text as RFC 2047 encoded words with the charset label UTF-8, each word at
// most `firstLimit` (the first) or `limit` (the others) characters long and
// holding whole UTF-8 characters; a single character that does not fit gets
// a word of its own. Non-empty text gives at least one word.
std::vector<std::string> EncodeHeaderWords(std::string_view text, bool useBase64, std::size_t firstLimit,
                                           std::size_t limit);

// Quoted-printable decoding of a view (the body of a parsed entity).
std::string QuotedPrintableDecodeView(std::string_view text);

// Copy with ASCII letters lower-cased; other bytes unchanged.
inline std::string Lower(std::string_view text)
{
    return TavixCanvas::AsciiLower(text);
}

// The strings joined with ", ".
std::string CommaJoin(const std::vector<std::string>& list);

// Why this recipient, written into an address list, would not be read back as
// itself and nothing more (an open quote or '<' swallows what follows, a comma
// outside them cuts it in two); empty when it would.
std::string RecipientProblem(std::string_view address);

} // namespace tavixnet_internal

// Content transfer encodings: Base64 (through TavixCanvas) and quoted-printable.
#include "FormatsInternal.h"
#include "TavixNetMime.h"

#include "TavixCanvas/Base64.h"

namespace {

using tavixnet_internal::HexDigitValue;
using tavixnet_internal::kHexUpper;

// Converts bytes to Base64 and back, and text to quoted-printable and back. Base64 goes through
// TavixCanvas, while the quoted-printable loops are written out here. The public quoted-printable
// decoder forwards to the view version, which also serves callers holding only a slice of a
// message. Encoded lines stop at 75 characters, so the "=" of a soft break makes 76.
constexpr std::size_t kQpMaxLine = 75;

} // namespace

std::string TavixNet_Base64Encode(const TavixNetBytes& data, bool wrap)
{
    return TavixCanvas::Base64Encode(data, wrap);
}

bool TavixNet_Base64Decode(const std::string& text, TavixNetBytes& out)
{
    out = TavixCanvas::Base64Decode(text);
    return true;
}

std::string TavixNet_QuotedPrintableEncode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t column = 0;
    for (unsigned char c : text) {
        // LF writes the whole CR LF pair and CR writes nothing, so "a\nb" and "a\r\nb" encode
        // alike.
        if (c == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        if (c == '\r')
            continue;
        const bool literal = (c >= '!' && c <= '~' && c != '=') || c == ' ' || c == '\t';
        const std::size_t length = literal ? 1 : 3;
        // The break comes before the character, so an escape is never split: at column 72 "=3D"
        // still fits, at 73 it moves to the next line.
        if (column + length > kQpMaxLine) {
            out += "=\r\n";
            column = 0;
        }
        if (literal) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 0x0F];
        }
        column += length;
    }
    return out;
}

std::string TavixNet_QuotedPrintableDecode(const std::string& text)
{
    return tavixnet_internal::QuotedPrintableDecodeView(text);
}

std::string tavixnet_internal::QuotedPrintableDecodeView(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c != '=') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            out += '=';
            ++i;
        } else if (text[i + 1] == '\r') {
            // "=" CR LF is a soft break; a lone "=" CR is dropped as well.
            i += (i + 2 < n && text[i + 2] == '\n') ? 3 : 2;
        } else if (text[i + 1] == '\n') {
            i += 2;
        } else if (i + 2 < n && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 3;
        } else {
            // An "=" without two hexadecimal digits after it stays as text, and only it is
            // consumed: "=4G" comes out unchanged.
            out += '=';
            ++i;
        }
    }
    return out;
}

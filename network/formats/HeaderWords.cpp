// RFC 2047 encoded header words and the charset step to UTF-8.
#include "FormatsInternal.h"
#include "TavixNetMime.h"

#include "TavixCanvas/Base64.h"
#include "TavixCanvas/StringUtil.h"

#include <cstdint>

namespace {

using tavixnet_internal::HexDigitValue;
using tavixnet_internal::kHexUpper;

// Converts header values between RFC 2047 encoded words and UTF-8. Decoding moves forward through
// the value: where an encoded word starts, its payload is decoded to bytes and converted from the
// named charset, and elsewhere one byte is copied as it is. Encoding cuts the text between UTF-8
// characters and computes the encoded length before adding each one, so that a word stays within
// its limit unless a single character is already too long. The helper that finds word ends keeps
// state, so each decoding pass creates its own.
bool IsHeaderSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// windows-1252 code points of the bytes 0x80 to 0x9F. The five bytes the charset
// leaves undefined keep their own code point, as Latin-1 would give them.
constexpr std::uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string SingleByteToUtf8(std::string_view data, bool windows1252)
{
    std::string out;
    // Two bytes per input byte cover Latin-1; some windows-1252 characters need three, and the
    // string then grows by itself.
    out.reserve(data.size() * 2);
    for (unsigned char b : data) {
        // Byte 0x80 becomes 0x20AC under windows-1252 but stays code point 0x80 under Latin-1.
        // Outside 0x80 to 0x9F both charsets take the byte value as the code point.
        if (windows1252 && b >= 0x80 && b <= 0x9F)
            tavixnet_internal::AppendUtf8(out, kWindows1252High[b - 0x80]);
        else
            tavixnet_internal::AppendUtf8(out, b);
    }
    return out;
}

std::string DecodeQWord(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A Q word writes a space as "_", which quoted-printable bodies do not, so the body
        // decoder cannot stand in for this loop.
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            // Skips the two digits; the loop's own increment passes the "=".
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Finds the next "?=" of one header value. It remembers its last answer, so the
// rising positions of one decoding pass scan the value once rather than once a
// candidate word (which made values full of unterminated words quadratic).
class WordEndFinder {
public:
    explicit WordEndFinder(std::string_view value) : value_(value) { }

    std::size_t From(std::size_t pos)
    {
        // The last answer holds for positions from from_ to at_, since no "?=" starts between
        // them, and a failed search holds for every later position. After a search from 10 that
        // found 40, position 25 reuses 40, while 9 or 41 searches again.
        if (!searched_ || pos < from_ || (at_ != std::string_view::npos && pos > at_)) {
            at_ = value_.find("?=", pos);
            from_ = pos;
            searched_ = true;
        }
        return at_;
    }

private:
    std::string_view value_;
    bool searched_ = false;
    std::size_t from_ = 0;
    std::size_t at_ = std::string_view::npos;
};

// Decodes the encoded word that starts exactly at pos, if one does.
bool TryEncodedWord(std::string_view value, std::uint64_t pos, std::string& text, std::uint64_t& end,
                    WordEndFinder& wordEnds)
{
    if (pos + 1 >= value.size() || value[pos] != '=' || value[pos + 1] != '?')
        return false;
    const std::size_t charsetEnd = value.find('?', pos + 2);
    if (charsetEnd == std::string_view::npos)
        return false;
    const std::size_t encodingAt = charsetEnd + 1;
    // The encoding is exactly one character between two question marks.
    if (encodingAt + 1 >= value.size() || value[encodingAt + 1] != '?')
        return false;
    const std::size_t textStart = encodingAt + 2;
    if (textStart >= value.size())
        return false;
    // The search starts after the "?" that closes the encoding. Otherwise a payload beginning with
    // "=", as in "?Q?=41?=", would seem to end at once.
    const std::size_t textEnd = wordEnds.From(textStart);
    if (textEnd == std::string_view::npos)
        return false;

    const std::string_view charset = value.substr(pos + 2, charsetEnd - pos - 2);
    const std::string_view encoded = value.substr(textStart, textEnd - textStart);
    std::string decoded;
    switch (value[encodingAt]) {
    case 'B':
    case 'b': {
        const std::vector<std::uint8_t> bytes = TavixCanvas::Base64Decode(encoded);
        decoded.assign(bytes.begin(), bytes.end());
        break;
    }
    case 'Q':
    case 'q': decoded = DecodeQWord(encoded); break;
    // Nothing has been written to text or end yet, so the caller copies the word as plain text.
    default: return false;
    }
    text = tavixnet_internal::CharsetToUtf8(decoded, charset);
    end = textEnd + 2;
    return true;
}

} // namespace

namespace tavixnet_internal {

std::string CharsetToUtf8(std::string_view data, std::string_view charset)
{
    std::string name = Lower(TavixCanvas::Trim(charset, kMimeBlanks));
    // Drops a language suffix: "iso-8859-1*en" is looked up as "iso-8859-1".
    const std::size_t star = name.find('*');
    if (star != std::string::npos)
        name.resize(star);
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "latin1")
        return SingleByteToUtf8(data, false);
    if (name == "windows-1252" || name == "cp1252")
        return SingleByteToUtf8(data, true);
    // UTF-8, ASCII, no name and every unknown name: the bytes as they are.
    return std::string(data);
}

std::string DecodeHeaderImpl(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    std::uint64_t pos = 0;
    bool afterWord = false;
    std::string word;
    std::uint64_t wordEnd = 0;
    WordEndFinder wordEnds(value);
    while (pos < value.size()) {
        if (TryEncodedWord(value, pos, word, wordEnd, wordEnds)) {
            out += word;
            pos = wordEnd;
            afterWord = true;
            continue;
        }
        // Blanks vanish only when another word follows: two words holding "a" and "b" with a space
        // between give "ab", but a word "a" followed by " b" gives "a b".
        if (afterWord && IsHeaderSpace(static_cast<unsigned char>(value[pos]))) {
            std::uint64_t next = pos;
            while (next < value.size() && IsHeaderSpace(static_cast<unsigned char>(value[next])))
                ++next;
            if (next < value.size() && TryEncodedWord(value, next, word, wordEnd, wordEnds)) {
                out += word;
                pos = wordEnd;
                continue;
            }
        }
        out += value[pos];
        ++pos;
        // Clearing this after one copied blank also keeps the rest of the same run from being
        // scanned ahead again.
        afterWord = false;
    }
    return out;
}

} // namespace tavixnet_internal

namespace {

// Length of the UTF-8 character starting at text[i]: its lead byte and the
// continuation bytes after it (a stray byte counts alone).
std::size_t CharLength(std::string_view text, std::size_t i)
{
    std::size_t n = 1;
    // The cap of four bytes cuts a long run of stray continuation bytes into pieces instead of
    // treating it as one character.
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80 && n < 4)
        ++n;
    return n;
}

// Bytes a Q word carries as themselves; the others become "=XX", a space "_".
bool QPlain(unsigned char c)
{
    // "=", "?" and "_" have a meaning inside a Q word, so they are escaped although printable.
    return c >= '!' && c <= '~' && c != '=' && c != '?' && c != '_';
}

void AppendQ(std::string& out, std::string_view bytes)
{
    for (unsigned char c : bytes) {
        if (c == ' ') {
            out += '_';
        } else if (QPlain(c)) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 0x0F];
        }
    }
}

std::size_t QLength(std::string_view bytes)
{
    // Must count exactly what AppendQ writes, because word limits rest on it: a space counts 1, a
    // two-byte character 6.
    std::size_t n = 0;
    for (unsigned char c : bytes)
        n += (c == ' ' || QPlain(c)) ? 1 : 3;
    return n;
}

} // namespace

namespace tavixnet_internal {

std::vector<std::string> EncodeHeaderWords(std::string_view text, bool useBase64, std::size_t firstLimit,
                                           std::size_t limit)
{
    static constexpr std::string_view kOpenB = "=?UTF-8?B?";
    static constexpr std::string_view kOpenQ = "=?UTF-8?Q?";
    static constexpr std::size_t kFrame = 12; // "=?UTF-8?X?" and "?="
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t room = (words.empty() ? firstLimit : limit);
        // A limit of 75 leaves 63 characters for the payload. A limit of 12 or less gives a budget
        // of 1 instead of wrapping below zero.
        const std::size_t budget = room > kFrame ? room - kFrame : 1;
        // Whole characters while their encoding fits; at least one per word.
        std::size_t end = start;
        std::size_t encoded = 0;
        while (end < text.size()) {
            const std::size_t n = CharLength(text, end);
            // Base64 length is computed over the whole piece because padding depends on the total:
            // 45 bytes need 60 characters, 46 need 64. Q lengths simply add up.
            const std::size_t grown =
                useBase64 ? (end + n - start + 2) / 3 * 4 : encoded + QLength(text.substr(end, n));
            // The first character is accepted whatever its length, so each word consumes input and
            // the outer loop ends.
            if (end > start && grown > budget)
                break;
            encoded = grown;
            end += n;
        }
        const std::string_view piece = text.substr(start, end - start);
        std::string word(useBase64 ? kOpenB : kOpenQ);
        if (useBase64)
            word += TavixCanvas::Base64Encode(piece, false);
        else
            AppendQ(word, piece);
        word += "?=";
        words.push_back(std::move(word));
        start = end;
    }
    return words;
}

} // namespace tavixnet_internal

std::string TavixNet_MimeEncodeHeader(const std::string& text, bool useBase64)
{
    if (text.empty())
        return {};
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return text;
    // With no practical limit all the text lands in a single word, and front() is valid because
    // empty text has already returned.
    const std::size_t unlimited = static_cast<std::size_t>(-1);
    return tavixnet_internal::EncodeHeaderWords(text, useBase64, unlimited, unlimited).front();
}

std::string TavixNet_MimeDecodeHeader(const std::string& value)
{
    return tavixnet_internal::DecodeHeaderImpl(value);
}

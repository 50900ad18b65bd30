// Texts fit for the user: credentials hidden, addresses without their query
// strings, one short line.
#include "TavixSocial/UserText.h"

#include "TavixCanvas/StringUtil.h"

#include <cctype>

namespace TavixSocial {

namespace {

constexpr std::string_view kHidden = "<hidden>";

bool IsTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

bool EndsValue(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '&' || c == '/' || c == '#' || c == '"' ||
        c == '\'' || c == ',' || c == ';' || c == ')';
}

// A bot token: digits, a colon (or its escape %3A), then at least 20 token
// characters.
std::size_t BotTokenLength(std::string_view text, std::size_t at)
{
    std::size_t i = at;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0)
        ++i;
    // Fewer than three digits, or digits that end the text, are no token, which leaves times such
    // as "12:30" readable.
    if (i - at < 3 || i >= text.size())
        return 0;
    if (text[i] == ':')
        ++i;
    else if (text.size() - i >= 3 && text[i] == '%' && text[i + 1] == '3' && (text[i + 2] | 0x20) == 'a')
        i += 3;
    else
        return 0;
    const std::size_t rest = i;
    while (i < text.size() && IsTokenChar(text[i]))
        ++i;
    // The length covers digits, separator and the rest: "123:" with 20 token characters gives 24,
    // and with 19 gives 0.
    return i - rest >= 20 ? i - at : 0;
}

// A name whose value is a credential: "access_token=", "client_secret: ", "Bearer ".
bool NamesSecret(std::string_view name)
{
    // The words match anywhere in the name and in either case, so "API_KEY" counts, and so does
    // "monkey". A doubtful name is treated as secret.
    const std::string lower = TavixCanvas::AsciiLower(name);
    for (const std::string_view word : {"token", "secret", "password", "key", "signature", "bearer"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

} // namespace

// Copies the text in one pass, replacing bot tokens wherever they start and values that directly
// follow a telling name and its separator. For example, "access_token=abc&x=1" keeps everything
// but "abc".
std::string WithoutSecrets(std::string_view text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Not inside a longer number; "/bot<token>" has letters before it.
        const bool numberStart = i == 0 || std::isdigit(static_cast<unsigned char>(text[i - 1])) == 0;
        // Tested before the character is copied, because a bot token is recognised by its shape
        // alone and needs no name in front of it.
        if (const std::size_t token = numberStart ? BotTokenLength(text, i) : 0; token > 0) {
            out += kHidden;
            i += token;
            continue;
        }
        const char c = text[i];
        out += c;
        ++i;
        // "name=value", "name:value" and "Bearer value".
        if (c != '=' && c != ':' && c != ' ')
            continue;
        // The name just before the separator.
        std::size_t nameStart = out.size() - 1;
        while (nameStart > 0 && IsTokenChar(out[nameStart - 1]))
            --nameStart;
        // This view points into `out`, so it must not be used after `out` grows. The append below
        // comes after its last use.
        const std::string_view name(out.data() + nameStart, out.size() - 1 - nameStart);
        // A space counts as a separator only after "bearer"; otherwise ordinary words such as "key
        // points" would lose their second word.
        if (name.empty() || !NamesSecret(name) || (c == ' ' && TavixCanvas::AsciiLower(name) != "bearer"))
            continue;
        const std::size_t valueStart = i;
        while (i < text.size() && !EndsValue(text[i]))
            ++i;
        if (i > valueStart)
            out += kHidden;
    }
    return out;
}

namespace {

// Bytes of the UTF-8 character starting with `lead`; 0 for a byte that starts none.
std::size_t ReasonCharBytes(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    // Bytes C0, C1 and F5 upwards fall through to 0: in UTF-8 they could only begin overlong forms
    // or values beyond U+10FFFF.
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Characters that end an address in a text.
bool EndsAddress(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' || c == '>' ||
        c == ')' || c == ']' || c == ',';
}

} // namespace

std::string WithoutQueryStrings(std::string_view text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t scheme = text.find("://", i);
        if (scheme == std::string_view::npos)
            break;
        std::size_t end = scheme + 3;
        while (end < text.size() && !EndsAddress(text[end]))
            ++end;
        // The search starts at the scheme, so a question mark earlier in the sentence is left
        // alone, and it stops at the address's end, so one later in the sentence is too.
        const std::size_t query = text.substr(0, end).find('?', scheme);
        if (query == std::string_view::npos) {
            out.append(text.substr(i, end - i));
        } else {
            // Everything from the question mark to the end of the address is replaced by "?" and
            // an ellipsis, a fragment after the query included.
            out.append(text.substr(i, query - i));
            out += "?\xE2\x80\xA6";
        }
        i = end;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

std::string OneLineOfAtMost(std::string_view text, std::size_t most)
{
    std::string out;
    std::size_t characters = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = ReasonCharBytes(static_cast<unsigned char>(text[i]));
        // A missing or wrong continuation byte sets the length to 0, which also ends this loop and
        // marks the byte as broken.
        for (std::size_t k = 1; k < length; ++k)
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                length = 0;
        const bool space =
            length == 0 || (length == 1 && std::iscntrl(static_cast<unsigned char>(text[i])) != 0) || text[i] == ' ';
        if (space) {
            // Runs of blanks, control characters and broken bytes shrink to one space, and none is
            // written at the start, so "\n a\t\tb" becomes "a b".
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
                ++characters;
            }
            // A broken byte is skipped alone, so a valid character right after it is still read:
            // E2 followed by 'a' gives a space and then 'a'.
            i += length == 0 ? 1 : length;
            continue;
        }
        if (characters == most) {
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            return out + "\xE2\x80\xA6";
        }
        out.append(text.substr(i, length));
        ++characters;
        i += length;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Text of at most `most` bytes is returned untouched, line breaks included. Longer text is cut by
// bytes and made one line: "abcdefgh" with 3 gives "abc", an ellipsis and "(8 bytes in all)".
std::string ExcerptOfAtMost(std::string_view text, std::size_t most)
{
    if (text.size() <= most)
        return std::string(text);
    // The cut may split a UTF-8 character. Its leftover bytes count as broken, become a space and
    // are trimmed from the end, so no partial character gets out.
    return OneLineOfAtMost(text.substr(0, most), most) + "\xE2\x80\xA6 (" + std::to_string(text.size()) +
        " bytes in all)";
}

} // namespace TavixSocial

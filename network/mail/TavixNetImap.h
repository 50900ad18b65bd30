// TavixNet IMAP response helpers: LIST/LSUB lines into folders with roles, STATUS
// counters, SEARCH UIDs, FETCH flags and RFC 822 header blocks into envelopes.
// Header-inline and stateless; they never throw for malformed input.
#pragma once

#include "TavixNetMailRecords.h"
#include "TavixCanvas/StringUtil.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavixnet_imap {

namespace detail {

// White space as the C library's isspace sees it in the classic locale.
inline bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Blanks and line ends at either end removed.
inline std::string Trim(std::string_view s)
{
    return TavixCanvas::Trim(s, " \t\r\n");
}

// Lines split at line feeds, one trailing carriage return removed from each.
// A final line feed does not start another line.
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = (lf == std::string::npos) ? text.size() : lf;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return lines;
}

// A number as strtol reads it (leading white space, one sign, decimal digits),
// kept as an unsigned 32-bit value: `overflow` when the digits exceed 4294967295.
struct Number {
    bool read = false; // false: no digits at the position (end is unchanged)
    bool negative = false; // a minus sign and a non-zero value
    bool overflow = false;
    std::uint32_t value = 0;
    std::size_t end = 0; // position after the digits
};

inline Number ReadNumber(std::string_view s, std::size_t pos)
{
    Number n;
    n.end = pos;
    std::size_t i = pos;
    while (i < s.size() && IsCSpace(s[i]))
        ++i;
    bool minus = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        minus = s[i] == '-';
        ++i;
    }
    if (i >= s.size() || !IsDigit(s[i]))
        return n;
    std::uint64_t v = 0;
    while (i < s.size() && IsDigit(s[i])) {
        if (v <= 0xFFFFFFFFull)
            v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
        ++i;
    }
    n.read = true;
    n.end = i;
    n.negative = minus && v != 0;
    n.overflow = v > 0xFFFFFFFFull;
    n.value = n.overflow ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
    return n;
}

// Marks the bytes of quoted strings (with their quotes) and of literal payloads
// ({n} and its line break, then n bytes) so that keys are not looked for there.
inline std::vector<bool> MaskQuotedAndLiterals(std::string_view s)
{
    std::vector<bool> mask(s.size(), false);
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '"') {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != '"')
                j += (s[j] == '\\' && j + 1 < s.size()) ? 2 : 1;
            std::size_t end = (j < s.size()) ? j + 1 : s.size();
            for (std::size_t k = i; k < end; ++k)
                mask[k] = true;
            i = end;
            continue;
        }
        if (s[i] == '{') {
            std::size_t j = i + 1;
            std::uint64_t len = 0;
            while (j < s.size() && IsDigit(s[j]) && len <= s.size()) {
                len = len * 10 + static_cast<std::uint64_t>(s[j] - '0');
                ++j;
            }
            if (j > i + 1 && j < s.size() && s[j] == '}') {
                std::size_t k = j + 1;
                if (k < s.size() && s[k] == '\r')
                    ++k;
                if (k < s.size() && s[k] == '\n') {
                    ++k;
                    std::size_t end = (len > s.size() - k) ? s.size() : k + static_cast<std::size_t>(len);
                    for (std::size_t m = i; m < end; ++m)
                        mask[m] = true;
                    i = end;
                    continue;
                }
            }
        }
        ++i;
    }
    return mask;
}

// Position of a LIST or LSUB keyword standing as a token of its own, or npos.
inline std::size_t FindListKeyword(const std::string& lower)
{
    std::size_t i = 0;
    while (i < lower.size()) {
        while (i < lower.size() && IsCSpace(lower[i]))
            ++i;
        std::size_t start = i;
        while (i < lower.size() && !IsCSpace(lower[i]))
            ++i;
        std::string_view token(lower.data() + start, i - start);
        if (token.size() >= 4 && (token.substr(0, 4) == "list" || token.substr(0, 4) == "lsub") &&
            (token.size() == 4 || token[4] == '('))
            return start;
    }
    return std::string::npos;
}

// Next token of a LIST line's tail: spaces skipped, then a quoted string (to
// the next unescaped quote, the quoted-specials \" and \\ decoded as RFC 3501
// has them) or an atom up to the next space.
inline std::string NextToken(const std::string& s, std::size_t& pos)
{
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
    if (pos >= s.size())
        return std::string();
    if (s[pos] == '"') {
        std::string token;
        std::size_t i = pos + 1;
        while (i < s.size() && s[i] != '"') {
            if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\'))
                ++i;
            token += s[i++];
        }
        pos = (i < s.size()) ? i + 1 : s.size();
        return token;
    }
    std::size_t space = s.find(' ', pos);
    std::size_t end = (space == std::string::npos) ? s.size() : space;
    std::string token = s.substr(pos, end - pos);
    pos = end;
    return token;
}

// Reads an IMAP response line item by item, so that text inside quoted
// strings, literals and bracketed sections is never taken for a keyword.
class ItemReader {
public:
    explicit ItemReader(std::string_view text) : s_(text) { }

    bool AtEnd() const { return pos_ >= s_.size(); }
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
    void Advance() { ++pos_; }

    void SkipSpaces()
    {
        while (!AtEnd() && IsCSpace(s_[pos_]))
            ++pos_;
    }

    // An atom: up to a space, a parenthesis, a quote or a literal; a
    // bracketed section inside it ("BODY[HEADER.FIELDS (TO)]") belongs to it.
    std::string_view Atom()
    {
        const std::size_t start = pos_;
        while (!AtEnd()) {
            const char c = s_[pos_];
            if (IsCSpace(c) || c == '(' || c == ')' || c == '"' || c == '{')
                break;
            if (c == '[') {
                SkipSection();
                continue;
            }
            ++pos_;
        }
        return s_.substr(start, pos_ - start);
    }

    // Skips one item of any kind; false at the end or at a ")" (not skipped).
    bool SkipItem()
    {
        SkipSpaces();
        if (AtEnd() || Peek() == ')')
            return false;
        const std::size_t start = pos_;
        const char c = Peek();
        if (c == '"') {
            SkipQuoted();
        } else if (c == '{' || (c == '~' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '{')) {
            if (!SkipLiteral()) {
                ++pos_; // no literal: an atom that starts with "{"
                Atom();
            }
        } else if (c == '(') {
            ++pos_;
            while (SkipItem()) {
            }
            if (!AtEnd())
                ++pos_;
        } else {
            Atom();
        }
        if (pos_ == start)
            ++pos_;
        return true;
    }

private:
    void SkipQuoted()
    {
        ++pos_;
        while (!AtEnd() && s_[pos_] != '"')
            pos_ += (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ? 2 : 1;
        if (!AtEnd())
            ++pos_;
    }

    // "{n}" or "~{n}" (a "+" after n allowed), a line break, then n bytes.
    bool SkipLiteral()
    {
        std::size_t i = pos_ + (s_[pos_] == '~' ? 2 : 1);
        std::uint64_t length = 0;
        const std::size_t digits = i;
        while (i < s_.size() && IsDigit(s_[i]) && length <= s_.size()) {
            length = length * 10 + static_cast<std::uint64_t>(s_[i] - '0');
            ++i;
        }
        if (i == digits)
            return false;
        if (i < s_.size() && s_[i] == '+')
            ++i;
        if (i >= s_.size() || s_[i] != '}')
            return false;
        ++i;
        if (i < s_.size() && s_[i] == '\r')
            ++i;
        if (i < s_.size() && s_[i] == '\n')
            ++i;
        pos_ = (length > s_.size() - i) ? s_.size() : i + static_cast<std::size_t>(length);
        return true;
    }

    void SkipSection()
    {
        ++pos_;
        while (!AtEnd() && s_[pos_] != ']') {
            if (s_[pos_] == '"')
                SkipQuoted();
            else
                ++pos_;
        }
        if (!AtEnd())
            ++pos_;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

inline bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return TavixCanvas::AsciiEqualsIgnoreCase(a, b);
}

} // namespace detail

// Byte-wise lower case: only A to Z change.
inline std::string Lower(const std::string& s)
{
    return TavixCanvas::AsciiLower(s);
}

// Role of a folder from its attributes (special-use first) or else from the
// last part of its name.
inline std::string DetectFolderRole(const std::vector<std::string>& attributes, const std::string& name)
{
    struct RoleOf {
        std::string_view key;
        const char* role;
    };
    static constexpr RoleOf kByAttribute[] = {
        {"\\all", "all"},     {"\\sent", "sent"},     {"\\junk", "junk"},
        {"\\trash", "trash"}, {"\\drafts", "drafts"}, {"\\archive", "archive"},
    };
    static constexpr RoleOf kByLeaf[] = {
        {"inbox", "inbox"},   {"sent", "sent"},           {"sent items", "sent"}, {"sent messages", "sent"},
        {"drafts", "drafts"}, {"junk", "junk"},           {"spam", "junk"},       {"trash", "trash"},
        {"deleted", "trash"}, {"deleted items", "trash"}, {"archive", "archive"},
    };
    for (const std::string& attribute : attributes) {
        if (attribute.empty())
            continue;
        const std::string a = Lower(attribute);
        for (const RoleOf& entry : kByAttribute) {
            if (a == entry.key)
                return entry.role;
        }
    }
    const std::string lower = Lower(name);
    const std::size_t cut = lower.find_last_of("/.");
    const std::string leaf = (cut == std::string::npos) ? lower : lower.substr(cut + 1);
    for (const RoleOf& entry : kByLeaf) {
        if (leaf == entry.key)
            return entry.role;
    }
    return std::string();
}

// One LIST or LSUB line into `folder`; false when the line holds no folder.
inline bool ParseListLine(const std::string& line, TavixNetMailFolder& folder)
{
    const std::string lower = Lower(line);
    const std::size_t keyword = detail::FindListKeyword(lower);
    if (keyword == std::string::npos)
        return false;
    const std::size_t open = line.find('(', keyword);
    if (open == std::string::npos)
        return false;
    const std::size_t close = line.find(')', open);
    if (close == std::string::npos)
        return false;

    std::vector<std::string> attributes;
    const std::string inner = line.substr(open + 1, close - open - 1);
    std::size_t i = 0;
    while (i < inner.size()) {
        while (i < inner.size() && detail::IsCSpace(inner[i]))
            ++i;
        std::size_t start = i;
        while (i < inner.size() && !detail::IsCSpace(inner[i]))
            ++i;
        if (i > start)
            attributes.push_back(inner.substr(start, i - start));
    }
    folder.attributes = std::move(attributes);

    const std::string rest = detail::Trim(std::string_view(line).substr(close + 1));
    std::size_t pos = 0;
    const std::string delimiter = detail::NextToken(rest, pos);
    const std::string name = detail::NextToken(rest, pos);
    if (name.empty())
        return false;

    folder.delimiter = (Lower(delimiter) == "nil") ? std::string() : delimiter;
    folder.name = name;
    folder.selectable = true;
    for (const std::string& attribute : folder.attributes) {
        if (Lower(attribute) == "\\noselect")
            folder.selectable = false;
    }
    folder.role = DetectFolderRole(folder.attributes, folder.name);
    return true;
}

// Every folder of a LIST or LSUB response, in response order; other lines
// (tagged completion lines included) are skipped.
inline std::vector<TavixNetMailFolder> ParseListResponse(const std::string& text)
{
    std::vector<TavixNetMailFolder> folders;
    for (const std::string& line : detail::SplitLines(text)) {
        const std::string head = Lower(detail::Trim(line));
        if (head.size() < 6 || (head.compare(0, 6, "* list") != 0 && head.compare(0, 6, "* lsub") != 0))
            continue;
        if (head.size() > 6 && !detail::IsCSpace(head[6]) && head[6] != '(')
            continue;
        TavixNetMailFolder folder;
        if (ParseListLine(line, folder))
            folders.push_back(std::move(folder));
    }
    return folders;
}

namespace detail {

// The IMAP system flags in the order they are written.
struct FlagName {
    TavixNetMailFlags flag;
    const char* name;
};
inline constexpr FlagName kFlagNames[] = {
    {TavixNetMailFlags::Seen, "\\Seen"},       {TavixNetMailFlags::Answered, "\\Answered"},
    {TavixNetMailFlags::Flagged, "\\Flagged"}, {TavixNetMailFlags::Deleted, "\\Deleted"},
    {TavixNetMailFlags::Draft, "\\Draft"},     {TavixNetMailFlags::Recent, "\\Recent"},
};

} // namespace detail

// Flags named anywhere in the text, in any case (no tokenising).
inline TavixNetMailFlags ImapStringToFlags(const std::string& text)
{
    const std::string lower = Lower(text);
    TavixNetMailFlags flags = TavixNetMailFlags::None;
    for (const auto& entry : detail::kFlagNames) {
        if (lower.find(Lower(entry.name)) != std::string::npos)
            flags |= entry.flag;
    }
    return flags;
}

// IMAP system flag names of the set flags, separated by single spaces.
inline std::string ImapFlagsToString(TavixNetMailFlags flags)
{
    std::string out;
    for (const auto& entry : detail::kFlagNames) {
        if (!TavixNetHasFlag(flags, entry.flag))
            continue;
        if (!out.empty())
            out += ' ';
        out += entry.name;
    }
    return out;
}

// The flags of a FETCH response line's FLAGS attribute; 0 when there is none.
// The attribute list is read by its structure (names and values, quoted
// strings, literals, nested lists), so a "FLAGS" inside an ENVELOPE subject,
// a literal or a header field list is never taken.
inline TavixNetMailFlags ParseFetchFlags(const std::string& line)
{
    detail::ItemReader reader(line);
    // The list after "FETCH"; without that keyword, a list the line starts
    // with, or the line itself as name-value pairs.
    bool inList = false;
    while (true) {
        reader.SkipSpaces();
        if (reader.AtEnd())
            break;
        if (reader.Peek() == '(' || reader.Peek() == '"' || reader.Peek() == '{' || reader.Peek() == ')') {
            reader.SkipItem();
            if (reader.Peek() == ')')
                reader.Advance();
            continue;
        }
        const std::string_view atom = reader.Atom();
        if (atom.empty()) {
            reader.SkipItem();
            continue;
        }
        if (detail::EqualsNoCase(atom, "fetch")) {
            reader.SkipSpaces();
            if (reader.Peek() != '(')
                return TavixNetMailFlags::None;
            reader.Advance();
            inList = true;
            break;
        }
    }
    if (!inList) {
        reader = detail::ItemReader(line);
        reader.SkipSpaces();
        if (reader.Peek() == '(')
            reader.Advance();
    }
    while (true) {
        reader.SkipSpaces();
        if (reader.AtEnd() || reader.Peek() == ')')
            return TavixNetMailFlags::None;
        const std::string_view name = reader.Atom();
        if (name.empty()) {
            reader.SkipItem();
            continue;
        }
        reader.SkipSpaces();
        if (!detail::EqualsNoCase(name, "flags")) {
            reader.SkipItem();
            continue;
        }
        if (reader.Peek() != '(')
            return TavixNetMailFlags::None;
        reader.Advance();
        TavixNetMailFlags flags = TavixNetMailFlags::None;
        while (true) {
            reader.SkipSpaces();
            if (reader.AtEnd())
                return TavixNetMailFlags::None; // the list never closes
            if (reader.Peek() == ')')
                return flags;
            const std::string_view flag = reader.Atom();
            if (flag.empty()) {
                reader.SkipItem();
                continue;
            }
            for (const auto& entry : detail::kFlagNames) {
                if (detail::EqualsNoCase(flag, entry.name))
                    flags |= entry.flag;
            }
        }
    }
}

// The counters of a STATUS response. A key counts only outside quoted strings and
// literals (the mailbox name), as a word of its own followed by a number; values
// are unsigned 32-bit, larger ones saturate at 4294967295, negative ones give 0.
inline TavixNetMailStatus ParseStatusResponse(const std::string& text)
{
    const std::string lower = Lower(text);
    const std::vector<bool> mask = detail::MaskQuotedAndLiterals(text);
    auto read = [&](std::string_view key) -> std::uint32_t {
        std::size_t from = 0;
        while (true) {
            const std::size_t at = lower.find(key, from);
            if (at == std::string::npos)
                return 0;
            from = at + 1;
            const std::size_t after = at + key.size();
            if (mask[at] || (at > 0 && (detail::IsAlpha(lower[at - 1]) || detail::IsDigit(lower[at - 1]))) ||
                (after < lower.size() && detail::IsAlpha(lower[after])))
                continue;
            std::size_t pos = after;
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
                ++pos;
            const detail::Number n = detail::ReadNumber(text, pos);
            if (!n.read)
                continue;
            return n.negative ? 0 : n.value;
        }
    };
    TavixNetMailStatus status;
    status.messages = read("messages");
    status.recent = read("recent");
    status.uidNext = read("uidnext");
    status.uidValidity = read("uidvalidity");
    status.unseen = read("unseen");
    return status;
}

// The UIDs of a SEARCH response's first line; 0, negative numbers and numbers
// beyond 4294967295 are dropped.
inline std::vector<std::uint32_t> ParseSearchUids(const std::string& text)
{
    std::vector<std::uint32_t> uids;
    const std::size_t key = text.find("SEARCH");
    if (key == std::string::npos)
        return uids;
    std::size_t pos = key + 6;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ' ' || c == '\t') {
            ++pos;
            continue;
        }
        if (c == '\r' || c == '\n')
            break;
        const detail::Number n = detail::ReadNumber(text, pos);
        if (!n.read)
            break;
        if (!n.negative && !n.overflow && n.value > 0)
            uids.push_back(n.value);
        pos = n.end;
    }
    return uids;
}

// Appends the addresses of an address header value. Commas inside quoted
// display names and inside angle brackets do not split.
inline void SplitAddrList(const std::string& value, std::vector<std::string>& out)
{
    std::string piece;
    bool quoted = false;
    int angle = 0;
    auto flush = [&] {
        std::string trimmed = detail::Trim(piece);
        if (!trimmed.empty())
            out.push_back(std::move(trimmed));
        piece.clear();
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            piece += c;
            if (c == '\\' && i + 1 < value.size())
                piece += value[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
        else if (c == ',' && angle == 0) {
            flush();
            continue;
        }
        piece += c;
    }
    flush();
}

// The envelope fields of an RFC 822 header block (folded lines joined). The
// envelope is not reset; To and Cc accumulate, other fields take the last line.
inline void ParseEnvelopeHeaders(const std::string& headers, TavixNetMailEnvelope& envelope)
{
    std::string unfolded;
    for (const std::string& line : detail::SplitLines(headers)) {
        if (!unfolded.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            unfolded += ' ';
            unfolded += detail::Trim(line);
        } else if (unfolded.empty()) {
            unfolded = line;
        } else {
            unfolded += '\n';
            unfolded += line;
        }
    }
    for (const std::string& line : detail::SplitLines(unfolded)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = Lower(detail::Trim(std::string_view(line).substr(0, colon)));
        std::string value = detail::Trim(std::string_view(line).substr(colon + 1));
        if (name == "to")
            SplitAddrList(value, envelope.to);
        else if (name == "cc")
            SplitAddrList(value, envelope.cc);
        else if (name == "from")
            envelope.from = std::move(value);
        else if (name == "date")
            envelope.date = std::move(value);
        else if (name == "subject")
            envelope.subject = std::move(value);
        else if (name == "message-id")
            envelope.messageId = std::move(value);
        else if (name == "in-reply-to")
            envelope.inReplyTo = std::move(value);
    }
}

} // namespace tavixnet_imap

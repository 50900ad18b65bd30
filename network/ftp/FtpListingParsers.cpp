// Listing line parsers: line splitting, MLSD fact lines and long ls lines.
#include "ftp/FtpListing.h"
#include "TavixCanvas/StringUtil.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// White space as the classic locale's stream extraction and atoll see it.
constexpr std::string_view kSpace = " \t\n\v\f\r";

bool IsSpace(char c)
{
    return kSpace.find(c) != std::string_view::npos;
}

// Reads a signed decimal number like atoll (leading white space, optional sign,
// digits up to the first other character; none gives 0), saturating at the
// limits of int64 instead of overflowing.
std::int64_t ReadInt64(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate negatively so that INT64_MIN is reachable.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value < (INT64_MIN + digit) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    return value == INT64_MIN ? INT64_MAX : -value;
}

// "YYYYMMDDHHMMSS[...]" -> "YYYY-MM-DDTHH:MM:SSZ"; shorter values stay as they are.
std::string FormatMlsdTime(const std::string& value)
{
    if (value.size() < 14)
        return value;
    std::string out;
    out.reserve(20);
    out.append(value, 0, 4).push_back('-');
    out.append(value, 4, 2).push_back('-');
    out.append(value, 6, 2).push_back('T');
    out.append(value, 8, 2).push_back(':');
    out.append(value, 10, 2).push_back(':');
    out.append(value, 12, 2).push_back('Z');
    return out;
}

// Octal mode text -> nine rwx characters; bits above 0777 are ignored.
std::string RenderUnixMode(const std::string& value)
{
    const long mode = std::strtol(value.c_str(), nullptr, 8);
    static constexpr char kLetters[] = "rwxrwxrwx";
    std::string out(9, '-');
    for (int pos = 0; pos < 9; ++pos) {
        if (mode & (0400L >> pos))
            out[pos] = kLetters[pos];
    }
    return out;
}

TavixNetFtpEntryType MlsdType(const std::string& value)
{
    const std::string v = TavixCanvas::AsciiLower(value);
    if (v == "file")
        return TavixNetFtpEntryType::File;
    if (v == "dir" || v == "cdir" || v == "pdir")
        return TavixNetFtpEntryType::Directory;
    if (v.find("slink") != std::string::npos || v.find("symlink") != std::string::npos)
        return TavixNetFtpEntryType::Symlink;
    return TavixNetFtpEntryType::Other;
}

void ApplyMlsdFact(std::string_view fact, TavixNetFtpEntry& entry)
{
    const std::size_t eq = fact.find('=');
    if (eq == std::string_view::npos)
        return;
    const std::string key = TavixCanvas::AsciiLower(fact.substr(0, eq));
    const std::string value(fact.substr(eq + 1));
    if (key == "type")
        entry.type = MlsdType(value);
    else if (key == "size")
        entry.size = ReadInt64(value);
    else if (key == "perm")
        entry.permissions = value;
    else if (key == "modify")
        entry.modificationTime = FormatMlsdTime(value);
    else if (key == "unix.mode") {
        if (entry.permissions.empty())
            entry.permissions = RenderUnixMode(value);
    } else if (key == "unix.owner")
        entry.owner = value;
    else if (key == "unix.group")
        entry.group = value;
}

} // namespace

namespace tavixnet_internal::ftp {

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = (end == std::string::npos) ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::size_t len = end - start;
        while (len > 0 && (text[start + len - 1] == '\r' || text[start + len - 1] == '\n'))
            --len;
        if (len > 0)
            lines.emplace_back(text, start, len);
        start = next;
    }
    return lines;
}

bool ParseMlsdLine(const std::string& line, TavixNetFtpEntry& entry)
{
    if (line.empty())
        return false;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos)
        return false;
    const std::string_view facts(line.data(), space);
    if (facts.find('=') == std::string_view::npos)
        return false;

    entry.name = line.substr(space + 1);
    if (entry.name.empty() || entry.name == "." || entry.name == "..")
        return false;

    std::size_t pos = 0;
    while (pos < facts.size()) {
        std::size_t semi = facts.find(';', pos);
        if (semi == std::string_view::npos)
            semi = facts.size();
        ApplyMlsdFact(facts.substr(pos, semi - pos), entry);
        pos = semi + 1;
    }
    return true;
}

bool ParseUnixLine(const std::string& line, TavixNetFtpEntry& entry)
{
    if (line.size() < 10)
        return false;

    TavixNetFtpEntryType type;
    switch (line[0]) {
    case '-': type = TavixNetFtpEntryType::File; break;
    case 'd': type = TavixNetFtpEntryType::Directory; break;
    case 'l': type = TavixNetFtpEntryType::Symlink; break;
    case 'b':
    case 'c':
    case 'p':
    case 's': type = TavixNetFtpEntryType::Other; break;
    default: return false;
    }

    // Eight columns: mode, links, owner, group, size, month, day, time-or-year.
    // The name is whatever follows the eighth column, found by position, so a
    // name that repeats a column's text stays whole.
    std::string_view columns[8];
    std::size_t pos = 0;
    for (auto& column : columns) {
        while (pos < line.size() && IsSpace(line[pos]))
            ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && !IsSpace(line[pos]))
            ++pos;
        if (pos == start)
            return false;
        column = std::string_view(line).substr(start, pos - start);
    }

    // One blank separates the name from the eighth column; a name that starts
    // with blanks of its own keeps them.
    if (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    std::string name = line.substr(pos);
    // Nothing but blanks after the columns is padding, not a name.
    if (name.find_first_not_of(" \t") == std::string::npos)
        return false;
    if (type == TavixNetFtpEntryType::Symlink) {
        const std::size_t arrow = name.find(" -> ");
        if (arrow != std::string::npos)
            name.resize(arrow);
    }
    // A link listed as " -> target" names nothing.
    if (name.empty() || name == "." || name == "..")
        return false;

    const std::string_view mode = columns[0];
    entry.name = std::move(name);
    entry.permissions = std::string(mode.size() == 10 ? mode.substr(1) : mode);
    entry.owner = std::string(columns[2]);
    entry.group = std::string(columns[3]);
    entry.size = ReadInt64(columns[4]);
    entry.modificationTime.assign(columns[5]);
    entry.modificationTime.append(" ").append(columns[6]).append(" ").append(columns[7]);
    entry.type = type;
    return true;
}

} // namespace tavixnet_internal::ftp

// MIME message builder: header section, flat body or multipart/mixed with
// Base64 attachments.
#include "FormatsInternal.h"
#include "TavixNetMime.h"

#include "TavixCanvas/Base64.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string_view>

namespace {

using tavixnet_internal::CommaJoin;
using tavixnet_internal::Lower;

// Domain of generated message ids; names no real host.
constexpr const char* kMessageIdDomain = "tavixnet.invalid";

std::atomic<std::uint64_t> g_boundaryCounter{0};

std::string GenBoundary()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    const std::uint64_t n = g_boundaryCounter.fetch_add(1);
    return "----=_TavixNet_" + std::to_string(nanos) + "_" + std::to_string(n);
}

// The current UTC time as "Tue, 01 Jan 2026 00:00:00 +0000" (English names
// whatever the locale).
std::string CurrentDate()
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string GenMessageId()
{
    std::random_device source;
    const std::uint32_t a = source();
    const std::uint32_t b = source();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%x%x", a, b);
    return std::string("<") + buffer + "@" + kMessageIdDomain + ">";
}

bool IsReservedHeader(const std::string& name)
{
    static constexpr std::string_view kReserved[] = {
        "from",    "date",       "to",           "cc",           "bcc",
        "subject", "message-id", "mime-version", "content-type", "content-transfer-encoding",
    };
    const std::string lower = Lower(name);
    for (std::string_view reserved : kReserved) {
        if (lower == reserved)
            return true;
    }
    return false;
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Names the first header field the builder would write that holds CR or LF;
// empty when there is none.
std::string FindLineBreakField(const TavixNetMimeBuildInput& in)
{
    auto any = [](const std::vector<std::string>& list) {
        for (const auto& entry : list) {
            if (HasLineBreak(entry))
                return true;
        }
        return false;
    };
    if (HasLineBreak(in.from))
        return "from";
    if (any(in.to))
        return "to";
    if (any(in.cc))
        return "cc";
    if (HasLineBreak(in.subject))
        return "subject";
    if (HasLineBreak(in.date))
        return "date";
    if (HasLineBreak(in.messageId))
        return "message id";
    if (HasLineBreak(in.bodyContentType))
        return "body content type";
    if (HasLineBreak(in.charset))
        return "charset";
    for (const auto& [name, value] : in.extraHeaders) {
        if (!IsReservedHeader(name) && (HasLineBreak(name) || HasLineBreak(value)))
            return "extra header";
    }
    if (!in.attachments.empty()) {
        if (HasLineBreak(in.boundary))
            return "boundary";
        for (const auto& attachment : in.attachments) {
            if (HasLineBreak(attachment.filename))
                return "attachment file name";
            if (HasLineBreak(attachment.mediaType))
                return "attachment media type";
            if (attachment.isInline && HasLineBreak(attachment.contentId))
                return "attachment content id";
        }
    }
    return {};
}

// RFC 5322 section 2.1.1: lines should stay within 78 octets, must within 998.
constexpr std::size_t kLineLimit = 78;
constexpr std::size_t kHardLineLimit = 998;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// "Name: value" and CR LF, folded before single blanks outside quoted
// strings so that lines stay within 78 octets where the value allows it.
// Unfolding (removing the CR LF, or joining with one blank as the parser
// does) gives the value back unchanged.
std::string FoldedField(std::string_view name, std::string_view value)
{
    std::string out(name);
    out += ": ";
    std::size_t lineStart = 0;
    std::size_t segment = 0;
    bool quoted = false;
    auto append = [&](std::size_t end) {
        const std::string_view piece = value.substr(segment, end - segment);
        if (segment > 0 && out.size() - lineStart + piece.size() > kLineLimit) {
            out += "\r\n";
            lineStart = out.size();
        }
        out += piece;
        segment = end;
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && quoted) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted && i > 0 && !IsBlank(value[i - 1]) && i + 1 < value.size() &&
                   !IsBlank(value[i + 1])) {
            append(i);
        }
    }
    append(value.size());
    out += "\r\n";
    return out;
}

std::size_t LongestLine(std::string_view lines)
{
    std::size_t longest = 0;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find("\r\n", start);
        if (end == std::string_view::npos)
            end = lines.size();
        longest = std::max(longest, end - start);
        start = end + 2;
    }
    return longest;
}

// The Subject line: plain ASCII folded as it is; other text (or ASCII that
// a reader would decode, or that cannot be folded within the hard limit) as
// encoded words of at most 75 characters, the first fitting after
// "Subject: ", one per folded line.
std::string SubjectField(const std::string& subject)
{
    const bool ascii = std::all_of(subject.begin(), subject.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii && subject.find("=?") == std::string::npos) {
        std::string field = FoldedField("Subject", subject);
        if (LongestLine(field) <= kHardLineLimit)
            return field;
    }
    static constexpr std::size_t kWordLimit = 75; // RFC 2047 section 2
    const std::vector<std::string> words = tavixnet_internal::EncodeHeaderWords(
        subject, false, kLineLimit - std::string_view("Subject: ").size(), kWordLimit);
    std::string joined;
    for (const std::string& word : words) {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }
    return FoldedField("Subject", joined);
}

// RFC 2231 attribute characters: everything else is percent-encoded.
bool IsAttributeChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The parameter `name` with a file name: quoted as it is when it is plain
// ASCII a reader takes back unchanged and fits on a line with `lead` (the
// field up to the parameter); otherwise in RFC 2231 form with the UTF-8
// charset, cut into numbered sections that each fit on a folded line.
std::string FileNameParam(std::string_view lead, std::string_view name, const std::string& value)
{
    bool plain = value.find("=?") == std::string::npos;
    for (unsigned char c : value) {
        if (c >= 0x80 || c < 0x20 || c == 0x7F || c == '"' || c == '\\')
            plain = false;
    }
    std::string quoted = std::string(name) + "=\"" + value + "\"";
    if (plain && lead.size() + 2 + quoted.size() <= kLineLimit)
        return quoted;

    // Percent-encoded UTF-8 characters, so no section cuts one apart.
    std::vector<std::string> pieces;
    for (unsigned char c : value) {
        const bool continuation = (c & 0xC0) == 0x80 && !pieces.empty() && pieces.back().size() < 12;
        if (!continuation)
            pieces.emplace_back();
        if (IsAttributeChar(c)) {
            pieces.back() += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            pieces.back() += {'%', kHex[c >> 4], kHex[c & 0x0F]};
        }
    }
    std::string whole = std::string(name) + "*=utf-8''";
    for (const std::string& piece : pieces)
        whole += piece;
    if (lead.size() + 2 + whole.size() <= kLineLimit)
        return whole;
    std::string out;
    std::size_t next = 0;
    for (int section = 0; next < pieces.size() || section == 0; ++section) {
        std::string text = std::string(name) + "*" + std::to_string(section) + "*=";
        if (section == 0)
            text += "utf-8''";
        // A folded line holds " ", the section and ";".
        const std::size_t room = kLineLimit - 2;
        std::size_t taken = 0;
        while (next < pieces.size() && (taken == 0 || text.size() + pieces[next].size() <= room)) {
            text += pieces[next++];
            ++taken;
        }
        if (!out.empty())
            out += "; ";
        out += text;
    }
    return out;
}

// The number of delimiters a reader finds in text from pos on, scanning as the
// parser does (each search continues after the previous delimiter).
std::size_t CountDelimiters(const std::string& text, std::size_t pos, const std::string& delimiter)
{
    std::size_t count = 0;
    while ((pos = tavixnet_internal::FindBytes(text, delimiter, pos)) != std::string::npos) {
        ++count;
        pos += delimiter.size();
    }
    return count;
}

void AppendMultipart(std::string& out, const TavixNetMimeBuildInput& in, const std::string& contentType,
                     const std::string& boundary)
{
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "This is a multi-part message in MIME format.\r\n";
    out += "--" + boundary + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    out += in.bodyText;
    out += "\r\n";
    for (const auto& attachment : in.attachments) {
        out += "--" + boundary + "\r\n";
        const std::string type =
            attachment.mediaType.empty() ? std::string("application/octet-stream") : attachment.mediaType;
        out += FoldedField("Content-Type",
                           type + "; " + FileNameParam("Content-Type: " + type, "name", attachment.filename));
        const std::string disposition = attachment.isInline ? "inline" : "attachment";
        out += FoldedField("Content-Disposition",
                           disposition + "; " +
                               FileNameParam("Content-Disposition: " + disposition, "filename", attachment.filename));
        if (attachment.isInline && !attachment.contentId.empty())
            out += "Content-ID: <" + attachment.contentId + ">\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        out += TavixCanvas::Base64Encode(attachment.data, true);
    }
    out += "--" + boundary + "--\r\n";
}

} // namespace

std::string TavixNet_MimeBuild(const TavixNetMimeBuildInput& in, TavixNetResult* result)
{
    if (result != nullptr)
        *result = TavixNetResult::Success();
    const std::string badField = FindLineBreakField(in);
    if (!badField.empty()) {
        if (result != nullptr)
            *result = TavixNetResult::Error(TavixNetResultCode::InvalidArgument, badField + " contains CR or LF");
        return {};
    }

    // A recipient the reader would cut differently is refused, not written.
    for (const auto& [field, list] : {std::pair{"to", &in.to}, std::pair{"cc", &in.cc}}) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string problem = tavixnet_internal::RecipientProblem((*list)[i]);
            if (problem.empty())
                continue;
            if (result != nullptr)
                *result =
                    TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                                          std::string(field) + " recipient " + std::to_string(i + 1) + " " + problem);
            return {};
        }
    }

    std::string boundary = in.boundary.empty() ? GenBoundary() : in.boundary;
    const std::string date = in.date.empty() ? CurrentDate() : in.date;
    const std::string messageId = in.messageId.empty() ? GenMessageId() : in.messageId;
    std::string contentType = in.bodyContentType.empty() ? std::string("text/plain") : in.bodyContentType;
    if (contentType.starts_with("text/") && !in.charset.empty())
        contentType += "; charset=" + in.charset;

    std::string out;
    out += FoldedField("From", in.from);
    if (!in.to.empty())
        out += FoldedField("To", CommaJoin(in.to));
    if (!in.cc.empty())
        out += FoldedField("Cc", CommaJoin(in.cc));
    out += SubjectField(in.subject);
    out += FoldedField("Date", date);
    out += FoldedField("Message-ID", messageId);
    out += "MIME-Version: 1.0\r\n";
    for (const auto& [name, value] : in.extraHeaders) {
        if (!IsReservedHeader(name))
            out += FoldedField(name, value);
    }

    if (in.attachments.empty()) {
        out += "Content-Type: " + contentType + "\r\n";
        out += "Content-Transfer-Encoding: 8bit\r\n\r\n";
        out += in.bodyText;
        return out;
    }

    // A boundary a reader would also find inside the parts (or one that cannot
    // stand in quotes) is replaced by a generated one until none collides.
    const std::size_t headerEnd = out.size();
    if (boundary.find('"') != std::string::npos)
        boundary = GenBoundary();
    std::size_t expected = in.attachments.size() + 2;
    std::size_t reserve = headerEnd + in.bodyText.size() + 1024;
    for (const auto& attachment : in.attachments)
        reserve += (attachment.data.size() + 2) / 3 * 4 * 78 / 76 + 512;
    out.reserve(reserve);
    while (true) {
        AppendMultipart(out, in, contentType, boundary);
        const std::size_t bodyStart = out.find("\r\n\r\n", headerEnd) + 4;
        if (CountDelimiters(out, bodyStart, "--" + boundary) == expected)
            return out;
        out.resize(headerEnd);
        boundary = GenBoundary();
    }
}

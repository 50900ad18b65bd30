// MIME message builder: header section, flat body or multipart/mixed with
// Base64 attachments.
#include "FormatsInternal.h"
#include "TavixNetMime.h"

#include "TavixCanvas/Base64.h"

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
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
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
        "from",         "date",         "to",           "cc",
        "bcc",          "subject",      "message-id",   "mime-version",
        "content-type", "content-transfer-encoding",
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

// A file name goes into a quoted parameter as it is when it is plain ASCII
// that a reader takes back unchanged; otherwise as one Base64 encoded word,
// which the parser decodes.
std::string EncodeFileName(const std::string& name)
{
    bool plain = name.find("=?") == std::string::npos;
    for (unsigned char c : name) {
        if (c >= 0x80 || c < 0x20 || c == 0x7F || c == '"')
            plain = false;
    }
    if (plain)
        return name;
    return "=?UTF-8?B?" + TavixCanvas::Base64Encode(std::string_view(name), false) + "?=";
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
        const std::string name = EncodeFileName(attachment.filename);
        out += "--" + boundary + "\r\n";
        out += "Content-Type: ";
        out += attachment.mediaType.empty() ? std::string("application/octet-stream") : attachment.mediaType;
        out += "; name=\"" + name + "\"\r\n";
        out += attachment.isInline ? "Content-Disposition: inline" : "Content-Disposition: attachment";
        out += "; filename=\"" + name + "\"\r\n";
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
            *result = TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                                            badField + " contains CR or LF");
        return {};
    }

    std::string boundary = in.boundary.empty() ? GenBoundary() : in.boundary;
    const std::string date = in.date.empty() ? CurrentDate() : in.date;
    const std::string messageId = in.messageId.empty() ? GenMessageId() : in.messageId;
    std::string contentType = in.bodyContentType.empty() ? std::string("text/plain") : in.bodyContentType;
    if (contentType.starts_with("text/") && !in.charset.empty())
        contentType += "; charset=" + in.charset;

    std::string out;
    out += "From: " + in.from + "\r\n";
    if (!in.to.empty())
        out += "To: " + CommaJoin(in.to) + "\r\n";
    if (!in.cc.empty())
        out += "Cc: " + CommaJoin(in.cc) + "\r\n";
    out += "Subject: " + TavixNet_MimeEncodeHeader(in.subject, false) + "\r\n";
    out += "Date: " + date + "\r\n";
    out += "Message-ID: " + messageId + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    for (const auto& [name, value] : in.extraHeaders) {
        if (!IsReservedHeader(name))
            out += name + ": " + value + "\r\n";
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

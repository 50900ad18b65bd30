// Form and multipart bodies, media files, server URLs and secret scrubbing.
#include "TavixSocial/RequestBodies.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/StringUtil.h"

#include "TavixSocial/Adaptation.h"

#include "TavixNetOAuth2.h"
#include "TavixNetUrl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>

namespace TavixSocial {

namespace {

using TavixCanvas::AsciiLower;

void Append(TavixNetBytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// Used for the content type, which stands bare on a header line: a CR or LF kept there would end
// the line early and turn the remaining text into another header or into content.
std::string WithoutLineBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

TavixNetResult CannotRead(const std::string& path)
{
    return TavixNetResult::Error(TavixNetResultCode::FileReadFailed, "cannot read media file: " + path);
}

} // namespace

// Name and value are both percent-encoded, so an '&' or '=' inside a value cannot split its pair.
// No fields give an empty body.
std::string BuildFormBody(const FormFields& fields)
{
    std::string body;
    std::size_t plain = 0;
    for (const auto& [name, value] : fields)
        plain += name.size() + value.size() + 2;
    // Room for a quarter more than the plain text, as encoding lengthens it; only a guess, and the
    // string still grows when more bytes need escaping.
    body.reserve(plain + plain / 4);
    for (const auto& [name, value] : fields) {
        // Each pair adds at least its '=', so the body is empty only before the first pair, even
        // when names and values are empty.
        if (!body.empty())
            body += '&';
        body += TavixNet_UrlEncode(name);
        body += '=';
        body += TavixNet_UrlEncode(value);
    }
    return body;
}

// A quote would end the quoted name and a line break the header line, so a"b becomes a%22b. A '%'
// already in the name stays as it is.
std::string EscapeMultipartName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += c; break;
        }
    }
    return out;
}

namespace {

// Nothing searches the parts for this text, so the body's structure rests on the generated state
// not occurring in a value or a file.
std::string Boundary()
{
    return "----TavixSocial" + TavixNet_OAuth2GenerateState(18);
}

// The value goes in unescaped, because only the boundary ends a part.
std::string FieldPartText(const std::string& boundary, const MultipartField& field)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + EscapeMultipartName(field.name) +
        "\"\r\n\r\n" + field.value + "\r\n";
}

// Ends with the blank line that closes the headers. The caller must follow it with the file's
// bytes and then a line break, or the next boundary is not recognized.
std::string FileHeadText(const std::string& boundary, const MultipartFile& file)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + EscapeMultipartName(file.name) +
        "\"; filename=\"" + EscapeMultipartName(file.fileName) +
        "\"\r\nContent-Type: " + WithoutLineBreaks(file.contentType) + "\r\n\r\n";
}

std::string ClosingText(const std::string& boundary)
{
    return "--" + boundary + "--\r\n";
}

} // namespace

// Builds the whole body in memory and takes each file from its data, not its path; MultipartStream
// is the one that reads from disk. The contentType set here must go out with this body, since it
// carries the boundary.
TavixNetBytes BuildMultipartBody(const std::vector<MultipartField>& fields, const std::vector<MultipartFile>& files,
                                 std::string& contentType)
{
    const std::string boundary = Boundary();
    contentType = "multipart/form-data; boundary=" + boundary;

    // The constants cover the fixed text around the variable parts: 49 bytes for a field against
    // 64, 78 for a file against 96, and 6 for the closing line against 8. Escaped names can exceed
    // the estimate, and the vector then grows.
    std::size_t size = boundary.size() + 8;
    for (const MultipartField& field : fields)
        size += boundary.size() + field.name.size() + field.value.size() + 64;
    for (const MultipartFile& file : files)
        size +=
            boundary.size() + file.name.size() + file.fileName.size() + file.contentType.size() + file.data.size() + 96;
    TavixNetBytes body;
    body.reserve(size);

    for (const MultipartField& field : fields)
        Append(body, FieldPartText(boundary, field));
    for (const MultipartFile& file : files) {
        Append(body, FileHeadText(boundary, file));
        body.insert(body.end(), file.data.begin(), file.data.end());
        Append(body, "\r\n");
    }
    Append(body, ClosingText(boundary));
    return body;
}

MultipartStream::~MultipartStream()
{
    for (Piece& piece : pieces_)
        if (piece.fd >= 0)
            ::close(piece.fd);
}

// Lays the body out as consecutive pieces, either text or an open file, so the total size is known
// before a byte is sent and file contents are read only on demand. It adds to size_ and pieces_
// without resetting them, so it expects a fresh object.
TavixNetResult MultipartStream::Open(const std::vector<MultipartField>& fields, const std::vector<MultipartFile>& files,
                                     std::int64_t maxFileBytes)
{
    const std::string boundary = Boundary();
    contentType_ = "multipart/form-data; boundary=" + boundary;
    auto addText = [this](std::string text) {
        Piece piece;
        piece.start = size_;
        // Measured before the move below, which leaves the string's contents unspecified.
        piece.size = static_cast<std::int64_t>(text.size());
        piece.text = std::move(text);
        size_ += piece.size;
        pieces_.push_back(std::move(piece));
    };
    std::string text;
    for (const MultipartField& field : fields)
        text += FieldPartText(boundary, field);
    for (const MultipartFile& file : files) {
        text += FileHeadText(boundary, file);
        // A file without a path is already in memory: its bytes join the running text and need no
        // piece of their own.
        if (file.path.empty()) {
            text.append(file.data.begin(), file.data.end());
            text += "\r\n";
            continue;
        }
        // The pending text becomes a piece first, so that the file's piece starts right after its
        // own headers.
        addText(std::move(text));
        text.clear();
        Piece piece;
        piece.path = file.path;
        // The descriptor stays open until the destructor, so the size measured now and the later
        // reads concern the same file even if the path is replaced meanwhile.
        piece.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info { };
        if (piece.fd < 0 || ::fstat(piece.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            // Not yet in pieces_, so the destructor would not close it.
            if (piece.fd >= 0)
                ::close(piece.fd);
            return CannotRead(file.path);
        }
        piece.start = size_;
        piece.size = static_cast<std::int64_t>(info.st_size);
        size_ += piece.size;
        // Stored before the limit check, so that the destructor closes the descriptor when that
        // check fails. A limit of zero or less means none, and a file of exactly the limit passes.
        pieces_.push_back(std::move(piece));
        if (maxFileBytes > 0 && info.st_size > maxFileBytes)
            return TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                                         "media file over " + std::to_string(maxFileBytes) + " bytes: " + file.path);
        // The line break after the file's bytes opens the next text piece, together with the next
        // part's headers or the closing line.
        text = "\r\n";
    }
    text += ClosingText(boundary);
    addText(std::move(text));
    return TavixNetResult::Success();
}

// The reader captures this object, so the stream must outlive the source and must not move. Call
// it after Open, when size_ is final.
TavixNetBodySource MultipartStream::Source()
{
    TavixNetBodySource source;
    source.size = size_;
    source.read = [this](std::int64_t offset, std::uint8_t* buffer, std::size_t capacity) {
        return Read(offset, buffer, capacity);
    };
    return source;
}

std::string MultipartStream::FailedPath() const
{
    return failed_ != nullptr ? failed_->path : std::string();
}

// Keeps no position, so a body can be read again from any offset. One call serves one piece at
// most: with text at 0-199 and a file at 200-1199, offset 250 with room for 4096 bytes gives up to
// 950. It returns -1 past the end or on a failed read.
std::int64_t MultipartStream::Read(std::int64_t offset, std::uint8_t* buffer, std::size_t capacity)
{
    // The piece holding `offset`: the last one starting at or before it.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](std::int64_t at, const Piece& piece) { return at < piece.start; });
    if (it == pieces_.begin())
        return -1;
    // An empty file shares its start with the text after it; the search then lands on the later
    // piece, so the empty one is skipped.
    const Piece& piece = *--it;
    const std::int64_t within = offset - piece.start;
    if (within >= piece.size)
        return -1;
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(piece.size - within, static_cast<std::int64_t>(capacity)));
    if (piece.fd < 0) {
        std::memcpy(buffer, piece.text.data() + within, want);
        return static_cast<std::int64_t>(want);
    }
    for (;;) {
        const ssize_t got = ::pread(piece.fd, buffer, want, static_cast<off_t>(within));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before its measured size. The announced body size can no
        // longer be met, so this fails too.
        if (got <= 0) {
            failed_ = &piece; // an error, or the file became shorter
            return -1;
        }
        return got;
    }
}

// Goes by the name alone, case aside, and never opens the file: "Photo.JPG" gives image/jpeg.
std::string GuessMimeType(const std::string& path)
{
    const std::string extension = AsciiLower(std::string(TavixCanvas::ExtensionOfName(FileNameOf(path))));
    if (extension == "jpg" || extension == "jpeg")
        return "image/jpeg";
    if (extension == "png")
        return "image/png";
    if (extension == "gif")
        return "image/gif";
    if (extension == "webp")
        return "image/webp";
    if (extension == "mp4")
        return "video/mp4";
    if (extension == "webm")
        return "video/webm";
    return "application/octet-stream";
}

std::string FileNameOf(const std::string& path)
{
    // A path that ends in a separator names a folder: no file name.
    return path.empty() || path.back() == '/' ? std::string() : std::string(TavixCanvas::FileNameOfPath(path));
}

TavixNetResult LoadFileBytes(const std::string& path, TavixNetBytes& bytes, std::int64_t maxBytes)
{
    bytes.clear();
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return CannotRead(path);
    std::string error;
    if (!ReadMediaFile(path, maxBytes, bytes, error)) {
        // The over-limit case is recognized only by how ReadMediaFile words its error; if that
        // wording changes, such files are reported as unreadable instead.
        if (error.rfind("media file over ", 0) == 0)
            return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, error);
        return CannotRead(path);
    }
    // A read that comes up short of the size measured first (or runs past it)
    // fails: what is sent must be the whole file.
    if (bytes.size() != static_cast<std::uint64_t>(info.st_size)) {
        bytes.clear();
        return CannotRead(path);
    }
    return TavixNetResult::Success();
}

std::string JoinUrl(const std::string& base, const std::string& path)
{
    if (base.empty())
        return path;
    if (base.back() == '/')
        return base.substr(0, base.size() - 1) + path;
    return base + path;
}

// Only the URL is lowered, so the scheme must be passed in lower case.
bool HasScheme(const std::string& url, const std::string& scheme)
{
    const std::string prefix = scheme + "://";
    return url.size() >= prefix.size() && AsciiLower(url.substr(0, prefix.size())) == prefix;
}

std::string NormalizeServerUrl(const std::string& text)
{
    std::string url = text;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    for (const char* scheme : {"https", "http"}) {
        if (HasScheme(url, scheme)) {
            const std::size_t length = std::char_traits<char>::length(scheme);
            return std::string(scheme) + url.substr(length);
        }
    }
    return "https://" + url;
}

TavixNetResult CheckServerUrl(std::string_view url)
{
    const std::size_t separator = url.find("://");
    const std::size_t start = separator + 3;
    if (separator == std::string_view::npos || start >= url.size() || url[start] == '/' || url[start] == '?' ||
        url[start] == '#')
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "server URL is not valid");
    const std::string_view scheme = url.substr(0, separator);
    if (TavixCanvas::AsciiEqualsIgnoreCase(scheme, "https"))
        return TavixNetResult::Success(); // any https host may receive credentials
    const auto refused = [] {
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl,
                                     "server URL must use https (http only on a loopback address)");
    };
    if (!TavixCanvas::AsciiEqualsIgnoreCase(scheme, "http"))
        return refused();
    // The authority, read strictly: a host and an optional port, nothing else
    // (no user information, no encoded or unusual spellings of the host).
    const std::size_t end = url.find_first_of("/?#", start);
    char lowered[64];
    const std::string_view original = url.substr(start, end == std::string_view::npos ? end : end - start);
    // This bound also keeps the loop below inside the fixed buffer.
    if (original.size() > sizeof lowered)
        return refused(); // longer than any loopback spelling
    for (std::size_t i = 0; i < original.size(); ++i)
        lowered[i] = TavixCanvas::AsciiToLower(original[i]);
    const std::string_view authority(lowered, original.size());
    if (authority.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-:[]") != std::string_view::npos)
        return refused();
    std::string_view host = authority;
    std::string_view port;
    // Colons inside brackets belong to the address: "[::1]:8080" splits into "[::1]" and ":8080".
    if (authority.rfind('[', 0) == 0) {
        const std::size_t close = authority.find(']');
        host = authority.substr(0, close == std::string_view::npos ? close : close + 1);
        port = close == std::string_view::npos ? std::string_view() : authority.substr(close + 1);
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon);
    }
    if (!port.empty() &&
        (port[0] != ':' || port.size() > 6 || port.find_first_not_of("0123456789", 1) != std::string_view::npos))
        return refused();
    if (host == "localhost" || host == "[::1]")
        return TavixNetResult::Success();
    // 127.0.0.0/8 as four decimal numbers of at most three digits.
    int parts = 0;
    std::size_t pos = 0;
    while (pos <= host.size() && parts < 4) {
        const std::size_t dot = std::min(host.find('.', pos), host.size());
        const std::string_view number = host.substr(pos, dot - pos);
        if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string_view::npos)
            return refused();
        int value = 0;
        for (const char digit : number)
            value = value * 10 + (digit - '0');
        if (value > 255 || (parts == 0 && number != "127"))
            return refused();
        ++parts;
        pos = dot + 1;
    }
    return parts == 4 && pos == host.size() + 1 ? TavixNetResult::Success() : refused();
}

namespace {

// Bytes a token may be made of, beside letters and digits.
bool IsTokenByte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~+%:").find(c) != std::string_view::npos;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
        TavixCanvas::AsciiEqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// True when an occurrence of a secret at [at, at + size) stands where a token
// can: a path segment ("/<token>" or a bot API's "/bot<token>"), a query or
// form value ("=<token>"), or the credentials of an authorization header
// ("Bearer <token>").
bool StandsAsToken(const std::string& text, std::size_t at, std::size_t size)
{
    const std::size_t end = at + size;
    // A further token byte means a longer word that merely begins with the secret. A colon is let
    // through, as messages often put one right after a URL.
    if (end < text.size() && IsTokenByte(text[end]) && text[end] != ':')
        return false;
    const std::string_view before = std::string_view(text).substr(0, at);
    if (before.empty())
        return false;
    const char last = before.back();
    return last == '/' || last == '=' || EndsWithNoCase(before, "/bot") || EndsWithNoCase(before, "bearer ");
}

void ScrubForm(std::string& text, const std::string& form, bool anywhere)
{
    if (form.empty())
        return;
    std::size_t at = 0;
    while ((at = text.find(form, at)) != std::string::npos) {
        if (anywhere || StandsAsToken(text, at, form.size())) {
            text.replace(at, form.size(), "***");
            // Steps over the stars, so a secret made of '*' cannot match its own replacement
            // forever.
            at += 3;
        } else {
            ++at;
        }
    }
}

} // namespace

void ScrubSecret(TavixNetResult& result, const std::string& secret)
{
    if (secret.empty())
        return;
    // A secret as long as real tokens are is no part of ordinary text: it goes
    // wherever it stands. A short one only where a token can stand, so that
    // the text around it stays readable.
    const bool anywhere = secret.size() >= 8;
    // A secret placed in a URL or form may appear percent-encoded, so both spellings are searched
    // for when they differ.
    const std::string encoded = TavixNet_UrlEncode(secret);
    for (std::string* text : {&result.message, &result.context}) {
        ScrubForm(*text, secret, anywhere);
        if (encoded != secret)
            ScrubForm(*text, encoded, anywhere);
    }
}

} // namespace TavixSocial

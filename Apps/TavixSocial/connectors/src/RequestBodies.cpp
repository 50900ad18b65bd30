// Form and multipart bodies, media files, server URLs and secret scrubbing.
#include "TavixSocial/RequestBodies.h"

#include "TavixSocial/Adaptation.h"

#include "TavixNetOAuth2.h"
#include "TavixNetUrl.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace TavixSocial {

namespace {

std::string AsciiLower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void Append(TavixNetBytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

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

std::string BuildFormBody(const FormFields& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += TavixNet_UrlEncode(name);
        body += '=';
        body += TavixNet_UrlEncode(value);
    }
    return body;
}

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

TavixNetBytes BuildMultipartBody(const std::vector<MultipartField>& fields,
                                 const std::vector<MultipartFile>& files, std::string& contentType)
{
    const std::string boundary = "----TavixSocial" + TavixNet_OAuth2GenerateState(18);
    contentType = "multipart/form-data; boundary=" + boundary;

    std::size_t size = boundary.size() + 8;
    for (const MultipartField& field : fields)
        size += boundary.size() + field.name.size() + field.value.size() + 64;
    for (const MultipartFile& file : files)
        size += boundary.size() + file.name.size() + file.fileName.size() + file.contentType.size() +
                file.data.size() + 96;
    TavixNetBytes body;
    body.reserve(size);

    for (const MultipartField& field : fields) {
        Append(body, "--" + boundary + "\r\n");
        Append(body, "Content-Disposition: form-data; name=\"" + EscapeMultipartName(field.name) + "\"\r\n\r\n");
        Append(body, field.value);
        Append(body, "\r\n");
    }
    for (const MultipartFile& file : files) {
        Append(body, "--" + boundary + "\r\n");
        Append(body, "Content-Disposition: form-data; name=\"" + EscapeMultipartName(file.name) + "\"; filename=\"" +
                         EscapeMultipartName(file.fileName) + "\"\r\n");
        Append(body, "Content-Type: " + WithoutLineBreaks(file.contentType) + "\r\n\r\n");
        body.insert(body.end(), file.data.begin(), file.data.end());
        Append(body, "\r\n");
    }
    Append(body, "--" + boundary + "--\r\n");
    return body;
}

std::string GuessMimeType(const std::string& path)
{
    const std::string extension = AsciiLower(std::filesystem::path(path).extension().string());
    if (extension == ".jpg" || extension == ".jpeg")
        return "image/jpeg";
    if (extension == ".png")
        return "image/png";
    if (extension == ".gif")
        return "image/gif";
    if (extension == ".webp")
        return "image/webp";
    if (extension == ".mp4")
        return "video/mp4";
    if (extension == ".webm")
        return "video/webm";
    return "application/octet-stream";
}

std::string FileNameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

TavixNetResult LoadFileBytes(const std::string& path, TavixNetBytes& bytes, std::int64_t maxBytes)
{
    bytes.clear();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return CannotRead(path);
    std::string error;
    if (!ReadMediaFile(path, maxBytes, bytes, error)) {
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

TavixNetResult CheckServerUrl(const std::string& url)
{
    const TavixNetResult refused = TavixNetResult::Error(
        TavixNetResultCode::InvalidUrl, "server URL must use https (http only on a loopback address)");
    if (HasScheme(url, "https") && url.size() > 8 && url.find_first_of("/?#", 8) != 8)
        return TavixNetResult::Success(); // any https host may receive credentials
    TavixNetUrlComponents parts;
    if (!TavixNet_ParseUrl(url, parts) || parts.host.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "server URL is not valid");
    const std::string scheme = AsciiLower(parts.scheme);
    if (scheme == "https")
        return TavixNetResult::Success();
    if (scheme != "http")
        return refused;
    const std::string host = AsciiLower(parts.host);
    if (host == "localhost" || host == "[::1]")
        return TavixNetResult::Success();
    // 127.0.0.0/8, written as four decimal numbers.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 && b < 256 && c < 256 &&
        d < 256)
        return TavixNetResult::Success();
    return refused;
}

void ScrubSecret(TavixNetResult& result, const std::string& secret)
{
    if (secret.empty())
        return;
    const std::string encoded = TavixNet_UrlEncode(secret);
    for (std::string* text : {&result.message, &result.context}) {
        for (const std::string* form : {&secret, &encoded}) {
            if (form->empty())
                continue;
            std::size_t at = 0;
            while ((at = text->find(*form, at)) != std::string::npos) {
                text->replace(at, form->size(), "***");
                at += 3;
            }
        }
    }
}

} // namespace TavixSocial

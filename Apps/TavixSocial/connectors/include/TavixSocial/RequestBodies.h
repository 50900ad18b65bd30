// Request bodies and media files of the social web requests: form and
// multipart bodies, media file reading and types, server URL rules, and the
// scrubbing of secrets from results.
#pragma once

#include "TavixNetCore.h"
#include "TavixNetHttp.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TavixSocial {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// One text part of a multipart body.
struct MultipartField {
    std::string name;
    std::string value; // sent as is
};

// One file part of a multipart body: its content is `data`, or, when `path` is
// set, the file at `path`, read while the body is sent (MultipartStream).
struct MultipartFile {
    std::string name;
    std::string fileName;
    std::string contentType;
    TavixNetBytes data;
    std::string path;
};

// name=value pairs, percent-encoded (a space as %20), joined by '&'.
std::string BuildFormBody(const FormFields& fields);

// A multipart/form-data body of the fields, then the files, with a fresh random
// boundary; `contentType` receives "multipart/form-data; boundary=...". Part
// names and file names are escaped as RFC 7578 describes (a quote as %22, CR as
// %0D, LF as %0A); CR and LF are dropped from content types, so no text can
// end the part's header.
TavixNetBytes BuildMultipartBody(const std::vector<MultipartField>& fields, const std::vector<MultipartFile>& files,
                                 std::string& contentType);

// The same body as BuildMultipartBody, read while it is sent: the parts' texts
// are held, the files' contents are read from their `path` (or `data` when a
// file has no path) a piece at a time, so memory does not grow with the files.
// Each file is opened and measured first: one that cannot be opened as a
// regular file fails with FileReadFailed "cannot read media file: <path>", one
// over `maxFileBytes` (when > 0) with InvalidArgument "media file over
// <maxFileBytes> bytes: <path>", before anything is read or sent. A file that
// changes its size while it is sent fails the transfer; `FailedPath()` then
// names it.
class MultipartStream {
public:
    TavixNetResult Open(const std::vector<MultipartField>& fields, const std::vector<MultipartFile>& files,
                        std::int64_t maxFileBytes);
    // The body for the request; valid while this object lives.
    TavixNetBodySource Source();
    const std::string& ContentType() const { return contentType_; }
    std::string FailedPath() const;

    MultipartStream() = default;
    MultipartStream(const MultipartStream&) = delete;
    MultipartStream& operator=(const MultipartStream&) = delete;
    ~MultipartStream();

private:
    struct Piece {
        std::int64_t start = 0; // offset in the body
        std::int64_t size = 0;
        std::string text; // a part's head or tail, or a file's data held in memory
        int fd = -1; // a file read from its start
        std::string path;
    };
    std::int64_t Read(std::int64_t offset, std::uint8_t* buffer, std::size_t capacity);

    std::vector<Piece> pieces_;
    std::int64_t size_ = 0;
    std::string contentType_;
    const Piece* failed_ = nullptr;
};

// Escapes a multipart name or file name (see BuildMultipartBody).
std::string EscapeMultipartName(const std::string& name);

// The media type of a file from its extension; "application/octet-stream" when
// the extension is unknown.
std::string GuessMimeType(const std::string& path);

// The last component of a path ("" when it ends in a separator).
std::string FileNameOf(const std::string& path);

// Reads a whole regular file into `bytes`. Fails with FileReadFailed "cannot
// read media file: <path>" when it cannot be opened or read to its end (nothing
// partial is kept), and, when `maxBytes` > 0, with InvalidArgument "media file
// over <maxBytes> bytes: <path>" for a larger file, before reading it.
TavixNetResult LoadFileBytes(const std::string& path, TavixNetBytes& bytes, std::int64_t maxBytes = 0);

// A base URL and a path glued: a base ending in '/' loses that one slash.
std::string JoinUrl(const std::string& base, const std::string& path);

// A server text as the user typed it, made into a base URL: every trailing '/'
// removed, then "https://" put in front unless it starts with "http://" or
// "https://" in any letter case (the scheme is then written in lower case).
std::string NormalizeServerUrl(const std::string& text);

// A base URL that may receive credentials: https, or http only on a loopback
// address (127.0.0.0/8 as four decimal numbers, localhost, [::1], with an
// optional port and nothing else in the authority). Anything else fails with
// InvalidUrl. The scheme is compared without letter case.
TavixNetResult CheckServerUrl(std::string_view url);

// True when the scheme of `url` is `scheme` (compared without letter case).
bool HasScheme(const std::string& url, const std::string& scheme);

// Replaces `secret` (as written or percent-encoded) by "***" in the result's
// message and context. A secret of 8 bytes or more goes wherever it stands; a
// shorter one only where a token can stand: a URL path segment (also "bot" and
// the secret, as a bot API spells it), a query or form value, the credentials
// after "Bearer "; other text stays as it is. No-op for an empty secret.
void ScrubSecret(TavixNetResult& result, const std::string& secret);

} // namespace TavixSocial

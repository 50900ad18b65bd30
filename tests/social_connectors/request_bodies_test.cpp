// Form and multipart bodies, media files, server URLs and secret scrubbing.
#include "TavixSocial/RequestBodies.h"

#include "tavix_social_fakes/FakeApi.h"
#include "tavix_test/TempDir.h"
#include "tavix_test/TestValues.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

using namespace TavixSocial;

// Copies the bytes one for one, so zero bytes and bytes above 0x7F survive and a body can be
// compared with a string literal.
std::string Text(const TavixNetBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

using tavix_test::Bytes;

// Boundaries differ from call to call, so the tests cut the boundary out of the content type and
// build the expected body around it.
std::string BoundaryOf(const std::string& contentType)
{
    const std::string prefix = "multipart/form-data; boundary=";
    // rfind with position 0 can match only at the start, which makes this a prefix test. It does
    // not stop the helper on a mismatch; a content type shorter than the prefix then makes substr
    // throw, and the test fails there.
    EXPECT_EQ(contentType.rfind(prefix, 0), 0u) << contentType;
    return contentType.substr(prefix.size());
}

// The body as the fake servers read it.
tavix_fake::ApiCall Parse(const TavixNetBytes& body, const std::string& contentType)
{
    // The request is filled in by hand and goes straight to the parser, without a server. The
    // boundary comes from the header, so body and contentType must stem from the same build call.
    tavix_test::ReceivedRequest request;
    request.method = "POST";
    request.path = "/upload";
    request.headers = {{"Content-Type", contentType}};
    request.body = Text(body);
    return tavix_fake::ParseApiCall(request);
}

TEST(FormBody, EncodesEveryReservedByteAndKeepsOrder)
{
    EXPECT_EQ(BuildFormBody({}), "");
    // A space becomes %20, not a plus sign, while ~ stays as it is. The letter é is two bytes in
    // UTF-8 and gives %C3%A9. An empty value keeps its equals sign, so the key k is still sent.
    EXPECT_EQ(BuildFormBody({{"a b", "x y&z=1~"}, {"k", ""}, {"é", "+/"}}), "a%20b=x%20y%26z%3D1~&k=&%C3%A9=%2B%2F");
}

TEST(MultipartBody, ExactBytesOfFieldsThenFiles)
{
    std::string type;
    // The content ends in CRLF itself. The builder has to add a further CRLF before the next
    // boundary, or the reader would take the file's own last two bytes for the separator.
    MultipartFile file{"file", "cat.png", "image/png", Bytes("\x89PNG\r\n"), {}};
    MultipartFile empty{"f2", "e.bin", "application/octet-stream", {}, {}};
    const TavixNetBytes body = BuildMultipartBody({{"a", "1"}, {"description", "two\r\nlines"}}, {file, empty}, type);
    const std::string b = BoundaryOf(type);
    // The fields come first, then the files, each group in the order given. The empty file still
    // gets its blank line and closing CRLF, hence three CRLFs in a row before the last boundary.
    EXPECT_EQ(Text(body),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" + "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\ntwo\r\nlines\r\n" + "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cat.png\"\r\n" +
                  "Content-Type: image/png\r\n\r\n\x89PNG\r\n\r\n" + "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"f2\"; filename=\"e.bin\"\r\n" +
                  "Content-Type: application/octet-stream\r\n\r\n\r\n" + "--" + b + "--\r\n");
    // The same body is also read back, to show that the exact bytes above are what a multipart
    // reader splits into the intended parts.
    const tavix_fake::ApiCall call = Parse(body, type);
    ASSERT_TRUE(call.multipartValid);
    // Two fields and two files. This has to be an ASSERT, because the lines below index into the
    // parts.
    ASSERT_EQ(call.parts.size(), 4u);
    EXPECT_EQ(call.parts[1].data, "two\r\nlines");
    EXPECT_EQ(call.parts[2].data, "\x89PNG\r\n");
    EXPECT_EQ(call.parts[2].contentType, "image/png");
    EXPECT_TRUE(call.parts[3].data.empty());
}

// Reads a streamed body whole, a few bytes at a time, as the transfer does.
std::string ReadStream(MultipartStream& stream)
{
    const TavixNetBodySource source = stream.Source();
    std::string body;
    // The odd, small size makes reads end in the middle of headers, boundaries and file contents.
    // A 20-byte file, for instance, is spread over at least three reads.
    std::uint8_t buffer[7];
    while (static_cast<std::int64_t>(body.size()) < source.size) {
        // The offset is absolute and equals the bytes collected so far, so a read that returns
        // less than the buffer holds is simply continued from where it stopped.
        const std::int64_t got = source.read(static_cast<std::int64_t>(body.size()), buffer, sizeof buffer);
        // Zero or a negative count ends the loop early. The result is then shorter than
        // source.size, which is how the callers notice a failed read.
        if (got <= 0)
            break;
        body.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    }
    return body;
}

TEST(MultipartStream, TheSameBytesReadFromTheFiles)
{
    tavix_test::TempDir dir;
    // The last member is the path. This part carries its bytes in memory with an empty path, while
    // the next two have no bytes and name a file on disk, so both kinds are mixed in one body.
    MultipartFile held{"file", "cat.png", "image/png", Bytes("\x89PNG\r\n"), {}};
    MultipartFile fromFile{"video", "v.mp4", "video/mp4", {}, dir.Write("v.mp4", "0123456789abcdefghij")};
    MultipartFile emptyFile{"f2", "e.bin", "application/octet-stream", {}, dir.Write("e.bin", "")};
    MultipartStream stream;
    // The limit of 20 is exactly the size of v.mp4, so a file at the limit is accepted. The test
    // below refuses one of 21 bytes.
    ASSERT_TRUE(stream.Open({{"a", "1"}}, {held, fromFile, emptyFile}, 20).ok);
    const std::string body = ReadStream(stream);
    // The size is known before the contents are read, so it has to agree with what the reads
    // really deliver.
    EXPECT_EQ(static_cast<std::int64_t>(body.size()), stream.Source().size);
    const std::string b = BoundaryOf(stream.ContentType());
    EXPECT_EQ(body,
              "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" + "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cat.png\"\r\n" +
                  "Content-Type: image/png\r\n\r\n\x89PNG\r\n\r\n" + "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"video\"; filename=\"v.mp4\"\r\n" +
                  "Content-Type: video/mp4\r\n\r\n0123456789abcdefghij\r\n" + "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"f2\"; filename=\"e.bin\"\r\n" +
                  "Content-Type: application/octet-stream\r\n\r\n\r\n" + "--" + b + "--\r\n");
    // Any range can be read again (a repeated request).
    std::uint8_t again[4];
    // Offset 2 lies far behind the point where ReadStream ended, so the stream has to go back and
    // not merely carry on.
    ASSERT_EQ(stream.Source().read(2, again, sizeof again), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again), 4), body.substr(2, 4));
}

TEST(MultipartStream, FilesAreMeasuredBeforeAnythingIsRead)
{
    tavix_test::TempDir dir;
    // One byte more than the limit of 20 passed to Open below.
    const std::string big = dir.Write("big.mp4", std::string(21, 'x'));
    const struct {
        std::string path;
        TavixNetResultCode code;
        std::string message;
    } cases[] = {
        {big, TavixNetResultCode::InvalidArgument, "media file over 20 bytes: " + big},
        {dir.File("gone.mp4"), TavixNetResultCode::FileReadFailed, "cannot read media file: " + dir.File("gone.mp4")},
        {dir.Path(), TavixNetResultCode::FileReadFailed, "cannot read media file: " + dir.Path()},
    };
    for (const auto& c : cases) {
        MultipartStream stream;
        // Open itself must report the problem; no source is read here. Each case has its own
        // stream, so no state is left over from the one before.
        const TavixNetResult r = stream.Open({}, {{"file", "f", "video/mp4", {}, c.path}}, 20);
        EXPECT_EQ(r.code, c.code) << c.path;
        EXPECT_EQ(r.message, c.message) << c.path;
    }

    // A file that shrinks while it is sent fails the read and is named.
    const std::string shrinking = dir.Write("s.mp4", std::string(64, 'y'));
    MultipartStream stream;
    // A limit of 0 lets this 64-byte file through, so 0 does not mean a cap of zero bytes.
    ASSERT_TRUE(stream.Open({}, {{"file", "s.mp4", "video/mp4", {}, shrinking}}, 0).ok);
    // Open has already counted 64 bytes for this file and 10 remain. The announced size can no
    // longer be met, so the read has to fail instead of ending as a complete body.
    ASSERT_EQ(::truncate(shrinking.c_str(), 10), 0);
    EXPECT_LT(static_cast<std::int64_t>(ReadStream(stream).size()), stream.Source().size);
    EXPECT_EQ(stream.FailedPath(), shrinking);
}

TEST(MultipartBody, EmptyBodyIsTheClosingLineOnly)
{
    std::string type;
    const TavixNetBytes body = BuildMultipartBody({}, {}, type);
    // No line break comes before the closing line. With a 39-character boundary the body is 2 + 39
    // + 2 + 2 = 45 bytes.
    EXPECT_EQ(Text(body), "--" + BoundaryOf(type) + "--\r\n");
}

TEST(MultipartBody, BoundariesAreFreshAndWellFormed)
{
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string type;
        BuildMultipartBody({}, {}, type);
        const std::string b = BoundaryOf(type);
        // The fixed start has 15 characters, which leaves 24 that vary.
        ASSERT_EQ(b.size(), 39u);
        EXPECT_EQ(b.rfind("----TavixSocial", 0), 0u);
        // The search starts at index 15, just past the fixed start. The characters allowed there
        // can stand in the Content-Type header without quotes.
        EXPECT_EQ(b.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 15),
                  std::string::npos);
        seen.insert(b);
    }
    // A set drops duplicates, so 20 entries mean that no boundary came twice.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(MultipartBody, NamesCannotBreakOutOfTheirPart)
{
    // A double quote, CR and LF would end the quoted name or its header line, so they become %22,
    // %0D and %0A. Other characters stay, the percent sign and non-ASCII letters included.
    const struct {
        std::string name;
        std::string escaped;
    } cases[] = {
        {"plain", "plain"},
        {"a\"b", "a%22b"},
        {"x\r\nContent-Type: text/html", "x%0D%0AContent-Type: text/html"},
        {"\"; filename=\"evil", "%22; filename=%22evil"},
        {"naïve 100%", "naïve 100%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeMultipartName(c.name), c.escaped);
        std::string type;
        // The content type is handled differently from the names: its CRLF is dropped, not
        // escaped, so the rest is joined on as "image/pngX-Injected: 1" and stays within one
        // header.
        MultipartFile file{c.name, c.name + ".png", "image/png\r\nX-Injected: 1", Bytes("data"), {}};
        const TavixNetBytes body = BuildMultipartBody({{c.name, "v"}}, {file}, type);
        const tavix_fake::ApiCall call = Parse(body, type);
        ASSERT_TRUE(call.multipartValid) << c.name;
        ASSERT_EQ(call.parts.size(), 2u) << c.name;
        // The parser hands the names back still escaped, so the expected value is the escaped form
        // and not c.name.
        EXPECT_EQ(call.parts[0].name, c.escaped);
        // A field has its Content-Disposition and nothing else. A line break let through from the
        // name would show up here as a second header.
        EXPECT_EQ(call.parts[0].headers.size(), 1u);
        EXPECT_EQ(call.parts[1].name, c.escaped);
        EXPECT_EQ(call.parts[1].fileName, c.escaped + ".png");
        EXPECT_EQ(call.parts[1].contentType, "image/pngX-Injected: 1");
        // Content-Disposition and Content-Type; the text after the CRLF has not become a third
        // header.
        EXPECT_EQ(call.parts[1].headers.size(), 2u);
        EXPECT_EQ(call.parts[1].data, "data");
    }
}

TEST(MimeTypes, ByLastExtensionIgnoringCase)
{
    // The text after the last dot of the last path segment decides. In "a.png.txt" that is txt,
    // which is not known. A dot at the start of the name, as in ".png", begins no extension, and
    // "dir.png/" has an empty file name.
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"a.jpg", "image/jpeg"},
        {"A.JPEG", "image/jpeg"},
        {"/x/y.Png", "image/png"},
        {"anim.GIF", "image/gif"},
        {"p.webp", "image/webp"},
        {"v.mp4", "video/mp4"},
        {"v.WebM", "video/webm"},
        {"a.png.txt", "application/octet-stream"},
        {"photo.tar.jpg", "image/jpeg"},
        {"noext", "application/octet-stream"},
        {".png", "application/octet-stream"},
        {"dir/.png", "application/octet-stream"},
        {"dir.png/", "application/octet-stream"},
        {"..", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GuessMimeType(c.path), c.type) << c.path;
    EXPECT_EQ(FileNameOf("/home/u/Pictures/cat 1.png"), "cat 1.png");
    EXPECT_EQ(FileNameOf("cat.png"), "cat.png");
    // A path that ends in a slash has no file name, and the result is empty instead of the
    // folder's name.
    for (const char* folder : {"dir.png/", "/", ""})
        EXPECT_EQ(FileNameOf(folder), "") << folder;
}

TEST(MediaFiles, ReadsWholeFilesAndEmptiesTheOutputFirst)
{
    tavix_test::TempDir dir;
    // The length is given because the literal contains a zero byte, at which the string would
    // otherwise end after "a".
    const std::string binary("a\0b\xff\r\n", 6);
    // Old content in the output shows whether loading replaces it or appends to it.
    TavixNetBytes bytes = Bytes("stale");
    ASSERT_TRUE(LoadFileBytes(dir.Write("m.bin", binary), bytes).ok);
    EXPECT_EQ(Text(bytes), binary);

    bytes = Bytes("stale");
    const TavixNetResult empty = LoadFileBytes(dir.Write("empty.png", ""), bytes);
    // An empty file is a valid result, not a read failure; the caller tells the two apart by ok
    // and not by the size.
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(bytes.empty());
}

TEST(MediaFiles, UnreadableOrShortFilesFailWithTheFileCode)
{
    tavix_test::TempDir dir;
    const std::string missing = dir.File("missing.png");
    // Three ways to fail that share one code and message: the file cannot be opened, it opens but
    // cannot be read, or it yields a different number of bytes than it reported.
    const std::string cases[] = {
        missing,
        dir.Path(), // a folder opens but cannot be read as a file
        "/proc/self/status", // reports 0 bytes but has more: the read does not match the size
    };
    for (const std::string& path : cases) {
        TavixNetBytes bytes = Bytes("stale");
        const TavixNetResult r = LoadFileBytes(path, bytes);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed) << path;
        EXPECT_EQ(r.message, "cannot read media file: " + path);
        // The failure is local, so no HTTP status or context goes with it.
        EXPECT_TRUE(r.context.empty());
        EXPECT_EQ(r.httpStatus, 0);
        // The output is emptied on failure too, so a caller cannot go on with the bytes of an
        // earlier file.
        EXPECT_TRUE(bytes.empty()) << path;
    }
}

TEST(MediaFiles, FilesOverTheLimitAreRefusedBeforeReading)
{
    tavix_test::TempDir dir;
    TavixNetBytes bytes;
    const std::string exact = dir.Write("exact.jpg", std::string(1000, 'x'));
    // 1000 bytes against a limit of 1000 pass; the limit is the largest size allowed.
    EXPECT_TRUE(LoadFileBytes(exact, bytes, 1000).ok);
    EXPECT_EQ(bytes.size(), 1000u);

    const std::string over = dir.Write("over.jpg", std::string(1001, 'x'));
    // The output still holds the 1000 bytes loaded above, so finding it empty afterwards shows
    // that a refusal clears it as well.
    TavixNetResult r = LoadFileBytes(over, bytes, 1000);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "media file over 1000 bytes: " + over);
    EXPECT_TRUE(bytes.empty());

    // A sparse 64 GiB file: refused from its size alone, nothing is allocated or read.
    const std::string huge = dir.File("huge.mp4");
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data. The LL suffix matters: 64 << 30 does not fit
    // a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, 64LL << 30), 0);
    ::close(fd);
    r = LoadFileBytes(huge, bytes, 1000000);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "media file over 1000000 bytes: " + huge);
}

TEST(Urls, JoinDropsExactlyOneSlash)
{
    EXPECT_EQ(JoinUrl("https://h", "/p"), "https://h/p");
    EXPECT_EQ(JoinUrl("https://h/", "/p"), "https://h/p");
    EXPECT_EQ(JoinUrl("https://h//", "/p"), "https://h//p");
    EXPECT_EQ(JoinUrl("https://h", "p"), "https://hp");
    EXPECT_EQ(JoinUrl("", "/p"), "/p");
}

TEST(Urls, ServerTextsBecomeBaseUrls)
{
    const struct {
        const char* text;
        const char* url;
    } cases[] = {
        {"mastodon.example", "https://mastodon.example"},
        {"mastodon.example///", "https://mastodon.example"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"https://m.example/sub/", "https://m.example/sub"},
        {"HTTPS://M.example", "https://M.example"},
        {"Http://127.0.0.1:9", "http://127.0.0.1:9"},
        {"///", "https://"},
        {"", "https://"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeServerUrl(c.text), c.url) << c.text;
}

TEST(Urls, CredentialsGoOverHttpsOrToLoopbackOnly)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://mastodon.example", true},
        {"HTTPS://mastodon.example:8443/x", true},
        {"http://127.0.0.1:8080", true},
        {"HTTP://127.0.0.1", true},
        {"http://127.3.4.5", true},
        {"http://localhost:1234", true},
        {"http://LocalHost", true},
        {"http://[::1]:99", true},
        {"http://mastodon.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0.1@evil.example", false},
        {"http://[::2]", false},
        {"http://user@127.0.0.1", false},
        {"http://127.0.0.1\\@evil.example/", false},
        {"http://127.1", false},
        {"http://0x7f.0.0.1", false},
        {"http://127.0.0.256", false},
        {"http://127.0.0.1:80x", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1:65535/api", true},
        {"http://[::1]", true},
        {"http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.localhost", false},
        {"http://127.0.0.1:8080aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"https://any.example/path?q", true},
        {"ftp://127.0.0.1", false},
        {"https://", false},
        {"", false},
        {"mastodon.example", false},
    };
    for (const auto& c : cases) {
        const TavixNetResult r = CheckServerUrl(c.url);
        EXPECT_EQ(r.ok, c.allowed) << c.url;
        EXPECT_EQ(r.code, c.allowed ? TavixNetResultCode::Ok : TavixNetResultCode::InvalidUrl) << c.url;
    }
}

TEST(Secrets, ScrubbedWhereATokenCanStand)
{
    // The cases fix the length rule from both sides: 12 characters are replaced even inside a
    // longer word, while 3 or 7 need a token position. There the match covers the whole value, so
    // "b=tokens" is kept when the secret is "tok".
    const struct {
        std::string secret;
        std::string text;
        std::string scrubbed;
    } cases[] = {
        // Path segments (also a bot API's "bot<token>") and query values, as
        // written or percent-encoded.
        {"12:ab-c", "https://api.example/bot12:ab-c/getMe?x=12%3Aab-c", "https://api.example/bot***/getMe?x=***"},
        {"12:ab-c", "Not Found: /bot12:ab-c/getMe", "Not Found: /bot***/getMe"},
        {"tok", "https://h.example/v1/tok/feed?access_token=tok&b=tokens#x",
         "https://h.example/v1/***/feed?access_token=***&b=tokens#x"},
        {"tok", "sent authorization: Bearer tok, refused", "sent authorization: Bearer ***, refused"},
        // A secret as long as a real token wherever it stands.
        {"EAAGsecret99", "token EAAGsecret99 expired", "token *** expired"},
        {"EAAGsecret99", "EAAGsecret99x and xEAAGsecret99", "***x and x***"},
        // A short one only where a token stands.
        {"tok", "token tok expired, see /v1/tok", "token tok expired, see /v1/***"},
        // A one-character token leaves ordinary words alone.
        {"t", "Facebook returned no post id", "Facebook returned no post id"},
        {"t", "the token is not valid: t", "the token is not valid: t"},
        {"t", "https://graph.example/v21.0/123/feed?access_token=t",
         "https://graph.example/v21.0/123/feed?access_token=***"},
        {"t", "https://api.example/bott/sendMessage?text=test", "https://api.example/bot***/sendMessage?text=test"},
        // An empty secret changes nothing.
        {"", "https://h.example/?a=", "https://h.example/?a="},
    };
    for (const auto& c : cases) {
        // The same text goes into message and context, so the test fails if just one of the two is
        // scrubbed.
        TavixNetResult r = TavixNetResult::Error(TavixNetResultCode::HttpError, c.text);
        r.context = c.text;
        ScrubSecret(r, c.secret);
        EXPECT_EQ(r.message, c.scrubbed) << c.secret;
        EXPECT_EQ(r.context, c.scrubbed) << c.secret;
    }
}

} // namespace

// The media type of an attachment from the file's content, through GIO.
#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/TelegramConnector.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace TavixSocial {

namespace {

// As much of a file as the type database's content rules look at.
constexpr std::size_t kSniffBytes = 4096;

// Asks GIO about a name, some content or both; the one not given is null. An empty answer counts
// as uncertain, so callers need to test only the flag.
std::string GuessType(const char* name, const std::uint8_t* data, std::size_t size, bool& uncertain)
{
    gboolean unsure = FALSE;
    gchar* guessed = g_content_type_guess(name, data, size, &unsure);
    std::string type;
    if (guessed != nullptr) {
        // GIO's content type is turned into a MIME type where it can be, else used as it is.
        // g_free accepts null, so mime needs no check of its own.
        gchar* mime = g_content_type_get_mime_type(guessed);
        type = mime != nullptr ? mime : guessed;
        g_free(mime);
        g_free(guessed);
    }
    uncertain = unsure != FALSE || type.empty();
    return type;
}

} // namespace

// Tries the sources in order of trust: definite content, the type the attachment states, then the
// file name. A PNG named "a.txt" is thus still a picture.
std::string SniffedMediaType(const MediaAttachment& media, const std::uint8_t* head, std::size_t size)
{
    if (size > 0) {
        bool uncertain = false;
        const std::string byContent = GuessType(nullptr, head, size, uncertain);
        // The generic binary type says nothing about the medium, so it counts as no answer even
        // when GIO is sure of it.
        if (!uncertain && byContent != "application/octet-stream")
            return byContent;
    }
    if (!media.mime.empty())
        return media.mime;
    // The content says nothing definite: the name's type, as the desktop knows it.
    const std::string name = FileNameOf(media.path);
    bool uncertain = false;
    const std::string byName = name.empty() ? std::string() : GuessType(name.c_str(), nullptr, 0, uncertain);
    return uncertain || byName.empty() ? GuessMimeType(media.path) : byName;
}

// An empty string means accepted, which is the answer for networks without a rule here. The
// comparison is case-sensitive, so types must come in lower case.
std::string MediaTypeRefusal(SocialNetwork network, const std::string& type, const std::string& fileName)
{
    const std::string name = Utf8FileNameOf(fileName);
    if (network == SocialNetwork::X) {
        const bool picture = type == "image/jpeg" || type == "image/png" || type == "image/gif" || type == "image/webp";
        const bool video = type == "video/mp4" || type == "video/quicktime" || type == "video/webm";
        if (!picture && !video)
            return "X takes JPEG, PNG, GIF and WebP pictures and MP4, MOV and WebM videos; " + name + " is " +
                ValidUtf8(type);
    }
    // rfind with position 0 tests only the start of the string, so it works as a prefix check.
    if (network == SocialNetwork::Facebook && type.rfind("video/", 0) != 0 && type.rfind("image/", 0) != 0)
        return "Facebook takes a photo or a video; " + name + " is " + ValidUtf8(type);
    return {};
}

std::vector<std::string> MediaRefusals(SocialNetwork network, const std::vector<MediaFacts>& media)
{
    std::vector<std::string> refusals;
    for (const MediaFacts& medium : media) {
        if (std::string refusal = MediaTypeRefusal(network, medium.type, medium.path); !refusal.empty())
            refusals.push_back(std::move(refusal));
    }
    // Telegram's rules look at the whole list, so they run once after the checks of single files.
    if (network == SocialNetwork::Telegram) {
        for (std::string& refusal : TelegramMediaRefusals(media))
            refusals.push_back(std::move(refusal));
    }
    return refusals;
}

TavixNetResult ReadMediaType(const MediaAttachment& media, std::string& type, std::int64_t* size)
{
    type.clear();
    // A size of -1 stays in place when the file cannot be read, which tells it from an empty
    // file's 0.
    if (size != nullptr)
        *size = -1;
    const auto cannotRead = [&media] {
        return TavixNetResult::Error(TavixNetResultCode::FileReadFailed, "cannot read media file: " + media.path);
    };
    // Not blocking: a FIFO in a file's place must not hold the publish up.
    const int fd = ::open(media.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return cannotRead();
    struct stat info { };
    std::uint8_t head[kSniffBytes];
    std::size_t got = 0;
    // Asked of the open descriptor, so the answer is about the very file that is read next.
    // Directories, FIFOs and devices are refused.
    bool failed = ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
    // One read may return less than asked, so it goes on until the buffer is full or the file
    // ends. An interrupted read is repeated.
    while (!failed && got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed)
        return cannotRead();
    // An empty file arrives here with got at 0 and is typed by its stated type or its name.
    type = SniffedMediaType(media, head, got);
    if (size != nullptr)
        *size = static_cast<std::int64_t>(info.st_size);
    return TavixNetResult::Success();
}

} // namespace TavixSocial

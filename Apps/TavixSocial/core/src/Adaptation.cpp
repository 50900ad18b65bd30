// Draft adaptation, validation and the two text primitives.
#include "TavixSocial/Adaptation.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace TavixSocial {

namespace {

// U+2026 takes three bytes in UTF-8 but counts as one code point, so a shortened text gives up
// exactly one point of its limit for it.
constexpr const char* kEllipsis = "\xE2\x80\xA6";

bool IsContinuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

bool IsBlank(char byte)
{
    return byte == '\t' || byte == '\n' || byte == ' ';
}

std::string NotReadable(const std::string& path)
{
    return "media file not readable: " + path;
}

std::string OverLimit(std::int64_t maxBytes, const std::string& path)
{
    return "media file over " + std::to_string(maxBytes) + " bytes: " + path;
}

} // namespace

// Counts the bytes that are not continuation bytes, so "é" (C3 A9) gives 1. Nothing is checked for
// valid UTF-8, and a letter followed by a combining mark counts as 2.
std::int32_t CountTextPoints(const std::string& text)
{
    std::int32_t points = 0;
    for (const char byte : text)
        points += IsContinuation(byte) ? 0 : 1;
    return points;
}

// With limit 10, "hello world again" first keeps the 9 bytes "hello wor"; the blank at index 5
// lies past the middle (4), so the result is "hello…". A text without blanks, such as "abcdefg"
// with limit 5, is cut inside the word: "abcd…". Limit 1 leaves only the ellipsis.
std::string TruncateToPoints(const std::string& text, std::int32_t limit)
{
    if (limit <= 0)
        return text;
    // The prefix ends before the lead byte of code point number `limit`; the text
    // is returned whole when that point is the last one or there is none.
    std::size_t prefixEnd = std::string::npos;
    std::int32_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsContinuation(text[i]))
            continue;
        ++points;
        if (points == limit)
            prefixEnd = i;
        else if (points > limit)
            break;
    }
    // The loop stops at point limit + 1, so past this line prefixEnd has been set.
    if (points <= limit)
        return text;

    std::size_t length = prefixEnd;
    // Only the last blank of the prefix is considered. One in the first half is ignored, since
    // ending there would throw away more than half of the text that fits.
    for (std::size_t i = length; i-- > 0;) {
        if (IsBlank(text[i])) {
            if (i > length / 2)
                length = i;
            break;
        }
    }
    while (length > 0 && IsBlank(text[length - 1]))
        --length;
    std::string result;
    result.reserve(length + 3);
    result.append(text, 0, length);
    result += kEllipsis;
    return result;
}

// The warnings describe this call alone. File sizes and readability are not looked at here;
// ValidateAdaptedPost does that on the result.
AdaptedPost AdaptDraft(const PostDraft& draft, SocialNetwork network, const SocialCapabilities& caps,
                       std::vector<std::string>& warnings)
{
    warnings.clear();
    const std::string name = ToString(network);
    AdaptedPost post;
    post.network = network;
    post.draft.visibility = caps.supportsVisibility ? draft.visibility : std::string();
    post.draft.publishKey = draft.publishKey;

    // The text is copied once: whole, or only the part that is kept.
    const bool hasMedia = !draft.media.empty();
    // A network with 4000 text points and 1000 caption points holds a draft with an image to 1000.
    // Without a caption limit both cases use maxTextPoints.
    const std::int32_t limit = hasMedia && caps.maxCaptionPoints > 0 ? caps.maxCaptionPoints : caps.maxTextPoints;
    if (limit >= 1 && CountTextPoints(draft.text) > limit) {
        post.draft.text = TruncateToPoints(draft.text, limit);
        warnings.push_back(name + ": text shortened to " + std::to_string(limit) + " characters");
    } else {
        post.draft.text = draft.text;
    }
    // Only the attachments that are kept are copied.
    const std::size_t kept =
        caps.maxMedia >= 0 ? std::min(draft.media.size(), static_cast<std::size_t>(caps.maxMedia)) : draft.media.size();
    // A negative maxMedia keeps all attachments; it must not reach the cast to size_t, where it
    // would become a huge count. With maxMedia 4, a draft of 6 keeps its first 4 in order.
    post.draft.media.assign(draft.media.begin(), draft.media.begin() + static_cast<std::ptrdiff_t>(kept));

    if (caps.maxMedia == 0) {
        if (!hasMedia)
            return post;
        warnings.push_back(name + ": media is not supported and will be skipped");
    } else if (caps.maxMedia > 0 && draft.media.size() > static_cast<std::size_t>(caps.maxMedia)) {
        warnings.push_back(name + ": only the first " + std::to_string(caps.maxMedia) + " media attachment" +
                           (caps.maxMedia == 1 ? "" : "s") + " will be posted");
    }

    if (caps.maxAltTextPoints > 0) {
        // Each shortened alt text adds its own warning, so two long ones give the same line twice.
        for (MediaAttachment& media : post.draft.media) {
            if (CountTextPoints(media.alt) > caps.maxAltTextPoints) {
                media.alt = TruncateToPoints(media.alt, caps.maxAltTextPoints);
                warnings.push_back(name + ": alt text shortened to " + std::to_string(caps.maxAltTextPoints) +
                                   " characters");
            }
        }
    }
    return post;
}

std::vector<std::string> ValidateAdaptedPost(const AdaptedPost& post, const SocialCapabilities& caps)
{
    std::vector<std::string> problems;
    const PostDraft& draft = post.draft;
    // A draft of media alone ends up here when AdaptDraft drops its attachments for a network
    // without media.
    if (draft.text.empty() && draft.media.empty()) {
        problems.emplace_back("post is empty");
        return problems;
    }
    if (!draft.text.empty()) {
        const std::int32_t limit =
            !draft.media.empty() && caps.maxCaptionPoints > 0 ? caps.maxCaptionPoints : caps.maxTextPoints;
        if (limit > 0 && CountTextPoints(draft.text) > limit)
            problems.push_back("text exceeds the " + std::to_string(limit) + "-character limit");
    }
    if (caps.maxMedia == 0 && !draft.media.empty())
        problems.emplace_back("media is not supported on this network");
    else if (caps.maxMedia > 0 && draft.media.size() > static_cast<std::size_t>(caps.maxMedia))
        problems.push_back("more than " + std::to_string(caps.maxMedia) + " media attachments");

    for (const MediaAttachment& media : draft.media) {
        std::error_code error;
        // The error_code overload reports a missing file through `error` instead of throwing, so
        // one bad path becomes a problem line and the remaining files are still checked.
        const std::uintmax_t size = std::filesystem::file_size(media.path, error);
        if (error)
            problems.push_back(NotReadable(media.path));
        else if (caps.maxMediaBytes > 0 && size > static_cast<std::uintmax_t>(caps.maxMediaBytes))
            problems.push_back(OverLimit(caps.maxMediaBytes, media.path));
    }
    return problems;
}

// On success `bytes` holds the whole file, which may be empty; on failure it is empty and `error`
// says why.
bool ReadMediaFile(const std::string& path, std::int64_t maxBytes, std::vector<std::uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    error.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = NotReadable(path);
        return false;
    }
    struct stat st { };
    // Checking the open descriptor rather than the path means the file examined is the one read,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = NotReadable(path);
        return false;
    }
    if (maxBytes > 0 && st.st_size > maxBytes) {
        ::close(fd);
        error = OverLimit(maxBytes, path);
        return false;
    }
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = NotReadable(path);
            break;
        }
        if (n == 0)
            break;
        // The file may have grown since fstat, so the limit is checked again before each chunk is
        // added: with a limit of 100, 90 bytes held and 20 more read are refused.
        if (maxBytes > 0 && static_cast<std::int64_t>(bytes.size()) + n > maxBytes) {
            error = OverLimit(maxBytes, path);
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    // A non-empty `error` marks a failed loop; the partial content is dropped so that a caller
    // never gets half a file.
    if (!error.empty()) {
        bytes.clear();
        bytes.shrink_to_fit();
        return false;
    }
    return true;
}

} // namespace TavixSocial

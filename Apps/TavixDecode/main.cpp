// TavixDecode: the decoding helper of the desktop programs. Started by them
// (never through a shell) with its socket as descriptor 3 and its limits on
// address space and CPU time; it decodes pictures, animation frames,
// thumbnails and videos' frames and probes videos' streams, so that no file
// reaches the window's process but as finished frames. Whatever a file makes a decoder
// do, the window only loses this process, which it kills when the user moves
// on or the answer is late.
#include "DecodeWire.h"
#include "MediaDecoder.h"
#include "PictureDecode.h"
#include "VideoFrame.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace W = TavixCanvas::decode_wire;

constexpr int kSocket = 3;

bool WriteAll(const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(kSocket, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ReadAll(void* data, std::size_t size)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(kSocket, at, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The reply head, with the memfd `fd` (when not -1) beside its first byte.
bool SendHead(const W::Reply& reply, int fd)
{
    if (fd < 0) {
        return WriteAll(&reply, sizeof reply);
    }
    iovec part{const_cast<W::Reply*>(&reply), sizeof reply};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t sent = 0;
    do {
        sent = ::sendmsg(kSocket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0) {
        return false;
    }
    return WriteAll(reinterpret_cast<const char*>(&reply) + sent, sizeof reply - static_cast<std::size_t>(sent));
}

bool SendText(W::Says says, const std::string& text, W::Reply reply = {})
{
    reply.says = says;
    const std::string cut = text.substr(0, W::kMostText);
    reply.textBytes = static_cast<std::uint32_t>(cut.size());
    return SendHead(reply, -1) && WriteAll(cut.data(), cut.size());
}

// The pixbuf's rows packed, written into a sealed memfd (no mapping of it
// here: the helper's address space stays for decoding).
int PixelsInMemfd(GdkPixbuf* pixbuf, std::size_t rowBytes, std::size_t bytes)
{
    const int fd = ::memfd_create("tavix-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    const int height = gdk_pixbuf_get_height(pixbuf);
    const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    constexpr int kRowsAtOnce = 1024; // IOV_MAX
    iovec rows[kRowsAtOnce];
    off_t at = 0;
    for (int y = 0; y < height;) {
        const int count = std::min(kRowsAtOnce, height - y);
        for (int i = 0; i < count; ++i) {
            rows[i].iov_base = const_cast<guchar*>(source + (static_cast<std::size_t>(y) + i) * stride);
            rows[i].iov_len = rowBytes;
        }
        const ssize_t written = ::pwritev(fd, rows, count, at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written != static_cast<ssize_t>(rowBytes * static_cast<std::size_t>(count))) {
            ::close(fd); // a memfd takes all or fails (no memory)
            return -1;
        }
        at += written;
        y += count;
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The pixbuf's options but its orientation (already applied), "key\0value\0" each.
std::string OptionsOf(GdkPixbuf* from)
{
    std::string options;
    GHashTable* table = gdk_pixbuf_get_options(from);
    GHashTableIter it;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value)) {
        const std::string k = static_cast<const char*>(key);
        const std::string v = static_cast<const char*>(value);
        if (k != "orientation" && options.size() + k.size() + v.size() + 2 <= W::kMostOptions) {
            options += k + '\0' + v + '\0';
        }
    }
    g_hash_table_destroy(table);
    return options;
}

bool SendFrame(GdkPixbuf* pixbuf, W::Reply reply, const std::string& note, const std::string& options = {})
{
    reply.says = W::Says::Frame;
    reply.width = gdk_pixbuf_get_width(pixbuf);
    reply.height = gdk_pixbuf_get_height(pixbuf);
    reply.channels = static_cast<std::uint32_t>(gdk_pixbuf_get_n_channels(pixbuf));
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (reply.channels != 3 && reply.channels != 4)) {
        return SendText(W::Says::Failed, "the picture's pixels are of a kind not shown");
    }
    reply.flags |= gdk_pixbuf_get_has_alpha(pixbuf) ? W::kAlpha : 0;
    const std::size_t rowBytes = static_cast<std::size_t>(reply.width) * reply.channels;
    reply.pixelBytes = rowBytes * static_cast<std::size_t>(reply.height);
    const std::string cut = note.substr(0, W::kMostText) + options.substr(0, W::kMostOptions);
    reply.textBytes = static_cast<std::uint32_t>(std::min<std::size_t>(note.size(), W::kMostText));
    reply.optionBytes = static_cast<std::uint32_t>(cut.size() - reply.textBytes);
    if (reply.pixelBytes > W::kMostInline) {
        const int fd = PixelsInMemfd(pixbuf, rowBytes, reply.pixelBytes);
        if (fd < 0) {
            return SendText(W::Says::Failed, "too large to show");
        }
        reply.flags |= W::kInMemfd;
        const bool sent = SendHead(reply, fd) && WriteAll(cut.data(), cut.size());
        ::close(fd);
        return sent;
    }
    // All of it in one write: the window wakes once for it.
    std::string whole(reinterpret_cast<const char*>(&reply), sizeof reply);
    whole += cut;
    const auto* source = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(pixbuf));
    for (int y = 0; y < reply.height; ++y) {
        whole.append(source + static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(pixbuf), rowBytes);
    }
    return WriteAll(whole.data(), whole.size());
}

// The animation whose frames are asked for one by one.
struct Playing {
    GdkPixbufAnimation* animation = nullptr;
    GdkPixbufAnimationIter* iter = nullptr;
    int boxWidth = 0;
    int boxHeight = 0;

    void Drop()
    {
        if (iter) {
            g_object_unref(iter);
        }
        if (animation) {
            g_object_unref(animation);
        }
        *this = {};
    }
};

// A frame fitted into the box (never enlarged): a new reference.
GdkPixbuf* Fitted(GdkPixbuf* frame, int boxWidth, int boxHeight)
{
    const int width = gdk_pixbuf_get_width(frame);
    const int height = gdk_pixbuf_get_height(frame);
    const double scale = boxWidth <= 0 || boxHeight <= 0
        ? 1.0
        : std::min({1.0, static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height});
    if (scale >= 1.0) {
        return GDK_PIXBUF(g_object_ref(frame));
    }
    return gdk_pixbuf_scale_simple(frame, std::max(1, static_cast<int>(std::lround(width * scale))),
                                   std::max(1, static_cast<int>(std::lround(height * scale))), GDK_INTERP_BILINEAR);
}

bool SendAnimationFrame(Playing& playing, W::Reply reply)
{
    GdkPixbuf* frame = gdk_pixbuf_animation_iter_get_pixbuf(playing.iter);
    GdkPixbuf* fitted = frame ? Fitted(frame, playing.boxWidth, playing.boxHeight) : nullptr;
    if (!fitted) {
        return SendText(W::Says::Failed, "the frame could not be made");
    }
    reply.delay = gdk_pixbuf_animation_iter_get_delay_time(playing.iter);
    const bool sent = SendFrame(fitted, reply, {});
    g_object_unref(fitted);
    return sent;
}

// The size as stored, told early only where a decode could reach a limit:
// the window then names the size when the helper dies of it.
bool TellSize(int width, int height)
{
    constexpr std::uint64_t kWorthTelling = 16u << 20;
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <= kWorthTelling) {
        return true;
    }
    W::Reply size;
    size.says = W::Says::Size;
    size.storedWidth = width;
    size.storedHeight = height;
    return SendHead(size, -1);
}

bool Picture(const W::Request& request, const std::string& path, Playing& playing)
{
    playing.Drop();
    TavixDecode::LoaderPicture picture;
    bool told = true;
    TavixDecode::DecodeFile(picture, path, request.boxWidth, request.boxHeight, request.most,
                            [&](int width, int height) { told = told && TellSize(width, height); });
    W::Reply reply;
    reply.storedWidth = picture.storedWidth;
    reply.storedHeight = picture.storedHeight;
    reply.flags = (picture.reduced ? W::kReduced : 0) | (picture.scalable ? W::kScalable : 0) |
        (picture.complete ? W::kComplete : 0) | (picture.firstFrameOnly ? W::kFirstFrameOnly : 0);
    GdkPixbufAnimation* animation = picture.Animation();
    if (request.animate && animation && !gdk_pixbuf_animation_is_static_image(animation) && picture.complete &&
        !picture.firstFrameOnly) {
        playing.animation = GDK_PIXBUF_ANIMATION(g_object_ref(animation));
        playing.iter = gdk_pixbuf_animation_get_iter(animation, nullptr);
        playing.boxWidth = request.boxWidth;
        playing.boxHeight = request.boxHeight;
        reply.storedWidth = gdk_pixbuf_animation_get_width(animation);
        reply.storedHeight = gdk_pixbuf_animation_get_height(animation);
        reply.flags |= W::kAnimated;
        return told && SendAnimationFrame(playing, reply);
    }
    GdkPixbuf* pixbuf = picture.Pixbuf();
    if (!pixbuf) {
        reply.flags |= picture.tooLarge ? W::kTooLarge : 0;
        return told &&
            SendText(W::Says::Failed, picture.error.empty() ? "the file could not be decoded" : picture.error, reply);
    }
    // Turned as its orientation says; a picture cut short still shows what it holds.
    GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(pixbuf);
    const char* orientation = gdk_pixbuf_get_option(pixbuf, "orientation");
    reply.flags |= orientation && std::atoi(orientation) >= 5 ? W::kTurned : 0;
    const bool sent =
        told && SendFrame(oriented, reply, picture.complete ? std::string() : picture.error, OptionsOf(pixbuf));
    g_object_unref(oriented);
    return sent;
}

// A video's frame for its thumbnail, fitted into the box.
bool VideoFrame(const W::Request& request, const std::string& path)
{
    TavixDecode::VideoStill still;
    bool told = true;
    TavixDecode::GrabVideoFrame(
        still, path, request.boxWidth, request.boxHeight,
        [&](int width, int height) { told = told && TellSize(width, height); },
        [](const std::string& refusal) {
            SendText(W::Says::Failed, refusal);
            ::_exit(0); // the demuxer may still be announcing streams: not waited for
        });
    W::Reply reply;
    reply.storedWidth = still.storedWidth;
    reply.storedHeight = still.storedHeight;
    if (!still.pixbuf) {
        reply.flags |= still.tooLarge ? W::kTooLarge : 0;
        return told && SendText(W::Says::Failed, still.error.empty() ? "could not be read" : still.error, reply);
    }
    reply.flags |= W::kComplete;
    return told && SendFrame(still.pixbuf, reply, {});
}

// Each request gets this much CPU time; the whole life of the helper is bounded by the hard limit.
void LimitCpu(rlim_t perRequest)
{
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    rlimit limit{};
    ::getrlimit(RLIMIT_CPU, &limit);
    const rlim_t now = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec);
    if (limit.rlim_max != RLIM_INFINITY && now + perRequest >= limit.rlim_max) {
        ::_exit(0); // worn out: the parent starts another
    }
    limit.rlim_cur = now + perRequest;
    ::setrlimit(RLIMIT_CPU, &limit);
}

// A picture's pixels come from the heap, not from a mapping of their own:
// the next picture then reuses the pages the last one touched instead of
// faulting in fresh ones, which costs more than some decodes. Free memory
// past kKeptFree is given back after each request. A video's decoder threads
// keep the usual mappings.
constexpr std::size_t kKeptFree = 64u << 20;
constexpr int kUsualMappings = 65536;

void PixelsFromHeap(bool heap)
{
    static bool fromHeap = false;
    if (heap != fromHeap) { // each call consolidates the heap: only on a change
        fromHeap = heap;
        ::mallopt(M_MMAP_MAX, heap ? 0 : kUsualMappings);
    }
}

void KeepLittleFree(const char* heapStart)
{
    // Only a heap grown that far can hold that much free.
    const auto grown = static_cast<std::size_t>(static_cast<const char*>(::sbrk(0)) - heapStart);
    if (grown > kKeptFree && ::mallinfo2().fordblks > kKeptFree) {
        ::malloc_trim(0);
    }
}

void Serve(rlim_t perRequest)
{
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFree));
    const auto* heapStart = static_cast<const char*>(::sbrk(0));
    Playing playing;
    for (;;) {
        W::Request request;
        if (!ReadAll(&request, sizeof request) || request.magic != W::kMagic || request.pathBytes > W::kMostPath) {
            return;
        }
        std::string path(request.pathBytes, '\0');
        if (!ReadAll(path.data(), path.size())) {
            return;
        }
        LimitCpu(perRequest);
        PixelsFromHeap(request.ask == W::Ask::Picture || request.ask == W::Ask::NextFrame);
        bool sent = false;
        switch (request.ask) {
        case W::Ask::Picture: sent = Picture(request, path, playing); break;
        case W::Ask::NextFrame:
            if (!playing.iter) {
                sent = SendText(W::Says::Failed, "no animation");
                break;
            }
            gdk_pixbuf_animation_iter_advance(playing.iter, nullptr);
            sent = SendAnimationFrame(playing, {});
            break;
        case W::Ask::VideoFrame: sent = VideoFrame(request, path); break;
        case W::Ask::Probe:
            TavixCanvas::ui_internal::ProbeMediaStreams(path, {}, [](const std::string& verdict) {
                SendText(W::Says::Verdict, verdict);
                ::_exit(0); // the demuxer may still be announcing streams: not waited for
            });
            return;
        default: return;
        }
        if (!sent) {
            return;
        }
        KeepLittleFree(heapStart);
    }
}

rlim_t Number(const char* text, rlim_t fallback)
{
    char* end = nullptr;
    const unsigned long long value = text ? std::strtoull(text, &end, 10) : 0;
    return text && end && *end == '\0' && value > 0 ? static_cast<rlim_t>(value) : fallback;
}

} // namespace

// TavixDecode MEMORY-MB CPU-SECONDS-PER-REQUEST CPU-SECONDS-IN-ALL
int main(int argc, char** argv)
{
    if (argc != 4 || ::fcntl(kSocket, F_GETFD) < 0) {
        return 2;
    }
    const rlim_t memory = Number(argv[1], 1024) << 20;
    const rlim_t perRequest = Number(argv[2], 20);
    const rlim_t life = Number(argv[3], 600);
    const rlimit space{memory, memory};
    const rlimit cpu{perRequest, life};
    if (::setrlimit(RLIMIT_AS, &space) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0) {
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A loader's complaints about a hostile file are no one's concern: its answer says what failed.
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    Serve(perRequest);
    return 0;
}

#include "TavixCanvas/MediaRead.h"

#include "PictureContainer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace TavixCanvas {

namespace media_read_internal {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kChunksAhead = 2;
// Reader threads alive at once on one file system; past this many, earlier
// reads of it are stuck in the kernel (a mount that does not answer) and new
// reads of its files are refused at once. Other file systems go on. A reader
// counts against its folder until its stat answers (a mount may not even
// answer that), then against its file system.
constexpr int kMostReadersPerDisk = 16;
// Reader threads alive at once in all: stuck ones keep their threads.
constexpr int kMostReaders = 64;
constexpr const char* kDiskStuck = "the disk does not answer (earlier reads still wait for it)";

class ReaderSlots {
public:
    // A reader of `folder` may start; false when too many wait already.
    bool Enter(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (all_ >= kMostReaders || inFolder_[folder] >= kMostReadersPerDisk) {
            return false;
        }
        ++all_;
        ++inFolder_[folder];
        return true;
    }
    // Its stat answered: it counts against `device` from now on; false (and
    // its slot given back) when that file system has too many readers.
    bool MoveToDisk(const std::string& folder, dev_t device)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Forget(inFolder_, folder);
        if (onDisk_[device] >= kMostReadersPerDisk) {
            --all_;
            return false;
        }
        ++onDisk_[device];
        return true;
    }
    void LeaveFolder(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Forget(inFolder_, folder);
        --all_;
    }
    void LeaveDisk(dev_t device)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Forget(onDisk_, device);
        --all_;
    }

private:
    template <typename Map, typename Key> static void Forget(Map& map, const Key& key)
    {
        auto it = map.find(key);
        if (it != map.end() && --it->second <= 0) {
            map.erase(it);
        }
    }
    std::mutex mutex_;
    int all_ = 0;
    std::map<std::string, int> inFolder_;
    std::map<dev_t, int> onDisk_;
};

ReaderSlots& Slots()
{
    static auto* slots = new ReaderSlots(); // reader threads may outlive static destruction
    return *slots;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// What the reader thread and the decoder share; the reader may outlive the decoder.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<guchar>> chunks;
    bool ended = false;
    bool abandoned = false;
    std::string error;
};

std::string Errno(int code)
{
    return std::strerror(code);
}

void Finish(Shared& shared, std::string error)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.error = std::move(error);
    shared.ended = true;
    shared.changed.notify_all();
}

// The reads of an open regular file, chunk by chunk, while the decoder wants them.
std::string ReadChunks(int fd, Shared& shared)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.changed.wait(lock, [&] { return shared.abandoned || shared.chunks.size() < kChunksAhead; });
            if (shared.abandoned) {
                return {};
            }
        }
        std::vector<guchar> chunk(kChunk);
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Errno(errno);
        }
        if (got == 0) {
            return {};
        }
        chunk.resize(static_cast<std::size_t>(got));
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.chunks.push_back(std::move(chunk));
        shared.changed.notify_all();
    }
}

// Opens and reads the regular file at `path` once its stat said so.
void ReadOpened(const std::string& path, std::uint64_t most, Shared& shared)
{
    struct stat st { };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Finish(shared, Errno(errno));
        return;
    }
    std::string error;
    // What was opened may no longer be what was looked at.
    if (::fstat(fd, &st) != 0) {
        error = Errno(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else if (most != 0 && static_cast<std::uint64_t>(st.st_size) > most) {
        error = "the file is larger than " + std::to_string(most >> 20) + " MB";
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = Errno(errno);
        }
    }
    if (error.empty()) {
        error = ReadChunks(fd, shared);
    }
    ::close(fd);
    Finish(shared, std::move(error));
}

// The reader thread: its slot is held until the file's reads are over.
void Read(const std::string& path, const std::string& folder, std::uint64_t most, const std::shared_ptr<Shared>& shared)
{
    struct stat st { };
    // The name first, so that devices are not even opened.
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        Slots().LeaveFolder(folder);
        Finish(*shared, Errno(code));
        return;
    }
    if (!Slots().MoveToDisk(folder, st.st_dev)) {
        Finish(*shared, kDiskStuck);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        Finish(*shared, "not a regular file");
    } else {
        ReadOpened(path, most, *shared);
    }
    Slots().LeaveDisk(st.st_dev);
}

} // namespace media_read_internal

std::string ReadMediaFile(const std::string& path, const std::function<bool(const guchar*, std::size_t)>& take,
                          const std::function<bool()>& cancelled, std::uint64_t most, bool* wasCancelled,
                          std::chrono::milliseconds stall)
{
    namespace R = media_read_internal;
    if (wasCancelled) {
        *wasCancelled = false;
    }
    const std::string folder = R::FolderOf(path);
    if (!R::Slots().Enter(folder)) {
        return R::kDiskStuck;
    }
    auto shared = std::make_shared<R::Shared>();
    try {
        std::thread([path, folder, most, shared] { R::Read(path, folder, most, shared); }).detach();
    } catch (const std::system_error& e) {
        R::Slots().LeaveFolder(folder);
        return e.what();
    }
    const auto abandon = [&shared] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->abandoned = true;
        shared->changed.notify_all();
    };
    auto lastByte = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->changed.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return !shared->chunks.empty() || shared->ended; });
        if (cancelled && cancelled()) {
            lock.unlock();
            abandon();
            if (wasCancelled) {
                *wasCancelled = true;
            }
            return {};
        }
        if (!shared->chunks.empty()) {
            std::vector<guchar> chunk = std::move(shared->chunks.front());
            shared->chunks.pop_front();
            shared->changed.notify_all();
            lock.unlock();
            lastByte = std::chrono::steady_clock::now();
            if (!take(chunk.data(), chunk.size())) {
                abandon();
                return {};
            }
            lock.lock();
            continue;
        }
        if (shared->ended) {
            return shared->error;
        }
        if (std::chrono::steady_clock::now() - lastByte >= stall) {
            lock.unlock();
            abandon();
            return "the file did not answer for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stall).count()) + " s";
        }
    }
}

namespace media_read_internal {

std::uint64_t Bytes(std::uint64_t width, std::uint64_t height)
{
    return width * height * 4;
}

// How far the format's loader shrinks a picture while decoding it (JPEG: by
// 2, 4 or 8, whatever is asked); 1: it decodes the whole and scales after.
int ReducesBy(GdkPixbufFormat* format)
{
    gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    const bool jpeg = name && std::strcmp(name, "jpeg") == 0;
    g_free(name);
    return jpeg ? 8 : 1;
}

// `width` x `height` shrunk in proportion until it takes at most `bytes`.
std::pair<int, int> Within(int width, int height, std::uint64_t bytes)
{
    if (Bytes(width, height) <= bytes) {
        return {width, height};
    }
    const double scale = std::sqrt(static_cast<double>(bytes) / static_cast<double>(Bytes(width, height)));
    return {std::max(1, static_cast<int>(width * scale)), std::max(1, static_cast<int>(height * scale))};
}

} // namespace media_read_internal

std::optional<std::pair<int, int>> BoundedDecodeSize(GdkPixbufFormat* format, int width, int height, int boxWidth,
                                                     int boxHeight)
{
    namespace R = media_read_internal;
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const bool scalable = format && gdk_pixbuf_format_is_scalable(format);
    int w = width;
    int h = height;
    if (boxWidth > 0 && boxHeight > 0) {
        const double scale = std::min(static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height);
        if (scale < 1.0 || scalable) {
            w = std::max(1, static_cast<int>(std::lround(width * scale)));
            h = std::max(1, static_cast<int>(std::lround(height * scale)));
        }
    }
    if (scalable) {
        return R::Within(w, h, kMostDecodedBytes); // drawn at the size asked
    }
    if (R::Bytes(width, height) <= kMostDecodedBytes) {
        return std::make_pair(w, h);
    }
    const int by = R::ReducesBy(format);
    if (by == 1 || R::Bytes((width + by - 1) / by, (height + by - 1) / by) > kMostDecodedBytes) {
        return std::nullopt;
    }
    // The loader decodes at the next power of two above the size asked (less
    // than twice as wide and high), then scales: a quarter of the bound.
    return R::Within(w, h, kMostDecodedBytes / 4);
}
} // namespace TavixCanvas

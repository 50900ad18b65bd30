#include "TavixCanvas/MediaRead.h"

#include "PictureContainer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace TavixCanvas {

namespace media_read_internal {

constexpr std::size_t kChunk = 256 * 1024;
// Chunks read ahead of the decoder, and the one it takes now.
constexpr std::size_t kSlots = 3;
// Reader threads alive at once on one file system; past this many, earlier
// reads of it are stuck in the kernel (a mount that does not answer) and new
// reads of its files are refused at once. Other file systems go on. A reader
// counts against its folder until its stat answers (a mount may not even
// answer that), then against its file system.
constexpr int kMostReadersPerDisk = 16;
// Reader threads alive at once in all: stuck ones keep their threads.
constexpr int kMostReaders = 64;
constexpr const char* kDiskStuck = "the disk does not answer (earlier reads still wait for it)";
// A reader's stack: it calls stat, open, read and a few of ours, no more.
constexpr std::size_t kReaderStack = 128 * 1024;

// A stuck reader costs its stack and its block (its buffers) only: it calls
// no malloc and no free (either would give its thread a malloc arena of its
// own, of 64 MB address space, for as long as the read is stuck). What it
// shares is in one mapped block; its slot is an entry of a fixed table.
class ReaderSlots {
public:
    // A reader of `folder` may start: its entry, or -1 when too many wait already.
    int Enter(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int free = -1;
        int inFolder = 0;
        for (int i = 0; i < kMostReaders; ++i) {
            const Entry& e = entries_[static_cast<std::size_t>(i)];
            if (!e.used) {
                free = free < 0 ? i : free;
            } else if (!e.onDisk && e.folder == folder) {
                ++inFolder;
            }
        }
        if (free < 0 || inFolder >= kMostReadersPerDisk) {
            return -1;
        }
        Entry& e = entries_[static_cast<std::size_t>(free)];
        e.folder = folder; // the caller's thread allocates, never the reader's
        e.used = true;
        e.onDisk = false;
        return free;
    }
    // Its stat answered: it counts against `device` from now on; false (and
    // its slot given back) when that file system has too many readers.
    bool MoveToDisk(int slot, dev_t device)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int onDisk = 0;
        for (const Entry& e : entries_) {
            onDisk += e.used && e.onDisk && e.device == device ? 1 : 0;
        }
        Entry& mine = entries_[static_cast<std::size_t>(slot)];
        if (onDisk >= kMostReadersPerDisk) {
            mine.used = false;
            return false;
        }
        mine.onDisk = true;
        mine.device = device;
        return true;
    }
    void Leave(int slot)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[static_cast<std::size_t>(slot)].used = false;
    }

private:
    struct Entry {
        bool used = false;
        bool onDisk = false;
        dev_t device = 0;
        std::string folder;
    };
    std::mutex mutex_;
    std::array<Entry, kMostReaders> entries_;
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

enum class Failure { None, Errno, NotRegular, TooLarge, DiskStuck };

// What the reader thread and the decoder share, in one mapped block with the
// chunks' buffers and the path; whoever lets go of it last unmaps it. The
// reader may outlive the decoder.
struct Shared {
    std::atomic<int> holders{2};
    std::size_t mapped = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t first = 0; // the oldest chunk read
    std::size_t filled = 0; // chunks read and not yet taken
    std::array<std::size_t, kSlots> lengths{};
    bool ended = false;
    bool abandoned = false;
    Failure failure = Failure::None;
    int code = 0;
    int slot = -1;
    std::uint64_t most = 0;
    guchar* Buffer(std::size_t index) { return reinterpret_cast<guchar*>(this + 1) + index * kChunk; }
    const char* Path() { return reinterpret_cast<const char*>(Buffer(kSlots)); }
};

Shared* MakeShared(const std::string& path, std::uint64_t most, int slot)
{
    const std::size_t size = sizeof(Shared) + kSlots * kChunk + path.size() + 1;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        return nullptr;
    }
    auto* shared = new (block) Shared();
    shared->mapped = size;
    shared->most = most;
    shared->slot = slot;
    std::memcpy(shared->Buffer(kSlots), path.c_str(), path.size() + 1);
    return shared;
}

void LetGo(Shared* shared)
{
    if (shared->holders.fetch_sub(1) == 1) {
        const std::size_t size = shared->mapped;
        shared->~Shared();
        ::munmap(shared, size);
    }
}

void Finish(Shared& shared, Failure failure, int code = 0)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.failure = failure;
    shared.code = code;
    shared.ended = true;
    shared.changed.notify_all();
}

// The reads of an open regular file, chunk by chunk, while the decoder
// wants them; errno of a failed read, else 0.
int ReadChunks(int fd, Shared& shared)
{
    for (;;) {
        std::size_t into = 0;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.changed.wait(lock, [&] { return shared.abandoned || shared.filled < kSlots; });
            if (shared.abandoned) {
                return 0;
            }
            into = (shared.first + shared.filled) % kSlots;
        }
        const ssize_t got = ::read(fd, shared.Buffer(into), kChunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got < 0 ? errno : 0;
        }
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.lengths[into] = static_cast<std::size_t>(got);
        ++shared.filled;
        shared.changed.notify_all();
    }
}

// Opens and reads the regular file once its stat said so.
void ReadOpened(Shared& shared)
{
    struct stat st { };
    const int fd = ::open(shared.Path(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Finish(shared, Failure::Errno, errno);
        return;
    }
    Failure failure = Failure::None;
    int code = 0;
    // What was opened may no longer be what was looked at.
    if (::fstat(fd, &st) != 0) {
        failure = Failure::Errno;
        code = errno;
    } else if (!S_ISREG(st.st_mode)) {
        failure = Failure::NotRegular;
    } else if (shared.most != 0 && static_cast<std::uint64_t>(st.st_size) > shared.most) {
        failure = Failure::TooLarge;
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            failure = Failure::Errno;
            code = errno;
        }
    }
    if (failure == Failure::None) {
        code = ReadChunks(fd, shared);
        failure = code != 0 ? Failure::Errno : Failure::None;
    }
    ::close(fd);
    Finish(shared, failure, code);
}

// The reader thread: its slot is held until the file's reads are over.
void* Read(void* data)
{
    auto* shared = static_cast<Shared*>(data);
    struct stat st { };
    // The name first, so that devices are not even opened.
    if (::stat(shared->Path(), &st) != 0) {
        const int code = errno;
        Slots().Leave(shared->slot);
        Finish(*shared, Failure::Errno, code);
    } else if (!Slots().MoveToDisk(shared->slot, st.st_dev)) {
        Finish(*shared, Failure::DiskStuck);
    } else {
        if (!S_ISREG(st.st_mode)) {
            Finish(*shared, Failure::NotRegular);
        } else {
            ReadOpened(*shared);
        }
        Slots().Leave(shared->slot);
    }
    LetGo(shared);
    return nullptr;
}

// A reader thread of a small stack, detached; an error text when none started.
std::string StartReader(Shared* shared)
{
    pthread_attr_t attr;
    if (int code = pthread_attr_init(&attr); code != 0) {
        return std::strerror(code);
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, std::max<std::size_t>(kReaderStack, PTHREAD_STACK_MIN));
    pthread_t thread;
    const int code = pthread_create(&thread, &attr, Read, shared);
    pthread_attr_destroy(&attr);
    return code == 0 ? std::string() : std::string("no reader thread: ") + std::strerror(code);
}

std::string FailureText(const Shared& shared)
{
    switch (shared.failure) {
    case Failure::None: return {};
    case Failure::Errno: return std::strerror(shared.code);
    case Failure::NotRegular: return "not a regular file";
    case Failure::TooLarge: return "the file is larger than " + std::to_string(shared.most >> 20) + " MB";
    case Failure::DiskStuck: return kDiskStuck;
    }
    return {};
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
    const int slot = R::Slots().Enter(R::FolderOf(path));
    if (slot < 0) {
        return R::kDiskStuck;
    }
    R::Shared* shared = R::MakeShared(path, most, slot);
    if (shared == nullptr) {
        R::Slots().Leave(slot);
        return "no memory for the read";
    }
    if (std::string failed = R::StartReader(shared); !failed.empty()) {
        R::Slots().Leave(slot);
        shared->holders = 1;
        R::LetGo(shared);
        return failed;
    }
    // The reader is told to stop and the block let go of, however this returns.
    struct Abandon {
        R::Shared* shared;
        ~Abandon()
        {
            {
                std::lock_guard<std::mutex> lock(shared->mutex);
                shared->abandoned = true;
                shared->changed.notify_all();
            }
            R::LetGo(shared);
        }
    } abandon{shared};
    auto lastByte = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        shared->changed.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return shared->filled != 0 || shared->ended; });
        if (cancelled && cancelled()) {
            if (wasCancelled) {
                *wasCancelled = true;
            }
            lock.unlock();
            return {};
        }
        if (shared->filled != 0) {
            const std::size_t index = shared->first;
            const std::size_t length = shared->lengths[index];
            lock.unlock();
            lastByte = std::chrono::steady_clock::now();
            // The reader fills only the other slots meanwhile.
            const bool more = take(shared->Buffer(index), length);
            lock.lock();
            shared->first = (shared->first + 1) % R::kSlots;
            --shared->filled;
            shared->changed.notify_all();
            if (!more) {
                lock.unlock();
                return {};
            }
            continue;
        }
        if (shared->ended) {
            std::string error = R::FailureText(*shared);
            lock.unlock();
            return error;
        }
        if (std::chrono::steady_clock::now() - lastByte >= stall) {
            lock.unlock();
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

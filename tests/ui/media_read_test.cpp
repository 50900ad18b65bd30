// The media reader and a disk that stops answering: a FUSE file system of the
// test's own whose reads of one file wait until the test lets them go. Reads
// stuck on it refuse only its files; a picture on the local disk is read and
// decoded as ever, and the stuck file system is read again once it answers.
#define FUSE_USE_VERSION 312
#include <fuse.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "TavixCanvas/MediaRead.h"
#include "tavix_test/TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStuckName = "/stuck.png";
constexpr std::size_t kStuckSize = 4096;

// A file system of one file whose reads wait while the test holds them.
class StuckFileSystem {
public:
    explicit StuckFileSystem(const std::string& mountPoint) : mountPoint_(mountPoint)
    {
        fuse_operations ops{};
        ops.getattr = GetAttr;
        ops.open = Open;
        ops.read = Read;
        fuse_args args = FUSE_ARGS_INIT(0, nullptr);
        fuse_opt_add_arg(&args, "tavix-stuck");
        fuse_ = fuse_new(&args, &ops, sizeof ops, this);
        fuse_opt_free_args(&args);
        if (!fuse_) {
            error_ = "fuse_new failed";
            return;
        }
        if (fuse_mount(fuse_, mountPoint.c_str()) != 0) {
            error_ = "fuse_mount failed (no /dev/fuse, or no permission to mount)";
            fuse_destroy(fuse_);
            fuse_ = nullptr;
            return;
        }
        loop_ = std::thread([this] {
            fuse_loop_config* config = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(config, 64);
            fuse_loop_mt(fuse_, config);
            fuse_loop_cfg_destroy(config);
        });
    }
    // Lets the reads go and unmounts, also when the test failed.
    ~StuckFileSystem()
    {
        Answer();
        if (fuse_) {
            // Detached first: the kernel ends the connection, the loop's
            // threads see it and end; then libfuse lets go of its device.
            fuse_exit(fuse_);
            if (::umount2(mountPoint_.c_str(), MNT_DETACH) != 0) {
                const gchar* argv[] = {"fusermount3", "-u", "-z", mountPoint_.c_str(), nullptr};
                g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
            }
            loop_.join();
            fuse_unmount(fuse_);
            fuse_destroy(fuse_);
        }
    }
    StuckFileSystem(const StuckFileSystem&) = delete;
    StuckFileSystem& operator=(const StuckFileSystem&) = delete;

    bool Mounted() const { return fuse_ != nullptr; }
    const std::string& Error() const { return error_; }
    // From now on reads answer; the waiting ones return.
    void Answer()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answering_ = true;
        changed_.notify_all();
    }

private:
    static StuckFileSystem& Self() { return *static_cast<StuckFileSystem*>(fuse_get_context()->private_data); }
    static int GetAttr(const char* path, struct stat* st, fuse_file_info*)
    {
        std::memset(st, 0, sizeof *st);
        if (std::strcmp(path, "/") == 0) {
            st->st_mode = S_IFDIR | 0755;
            st->st_nlink = 2;
            return 0;
        }
        if (std::strcmp(path, kStuckName) == 0) {
            st->st_mode = S_IFREG | 0644;
            st->st_nlink = 1;
            st->st_size = kStuckSize;
            return 0;
        }
        return -ENOENT;
    }
    static int Open(const char* path, fuse_file_info*) { return std::strcmp(path, kStuckName) == 0 ? 0 : -ENOENT; }
    static int Read(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info*)
    {
        StuckFileSystem& self = Self();
        std::unique_lock<std::mutex> lock(self.mutex_);
        self.changed_.wait(lock, [&] { return self.answering_; });
        if (offset >= static_cast<off_t>(kStuckSize)) {
            return 0;
        }
        const std::size_t n = std::min(size, kStuckSize - static_cast<std::size_t>(offset));
        std::memset(buffer, 0, n);
        return static_cast<int>(n);
    }

    std::string mountPoint_;
    fuse* fuse_ = nullptr;
    std::thread loop_;
    std::string error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answering_ = false;
};

std::string ReadWhole(const std::string& path, std::chrono::milliseconds stall)
{
    return TavixCanvas::ReadMediaFile(
        path, [](const guchar*, std::size_t) { return true; }, {}, 0, nullptr, stall);
}

} // namespace

TEST(MediaRead, AStuckFileSystemRefusesOnlyItsOwnFiles)
{
    tavix_test::TempDir dir;
    const std::string mountPoint = dir.File("stuck");
    std::filesystem::create_directories(mountPoint);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
    gdk_pixbuf_fill(pixbuf, 0x3080c0ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, dir.File("here.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    StuckFileSystem disk(mountPoint);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
    }
    const std::string stuck = mountPoint + kStuckName;

    // Reads of the stuck file give up after their stall, their readers still
    // waiting in the kernel; past as many as a disk may hold, its files are
    // refused at once.
    std::string said;
    for (int i = 0; i < 40 && said.find("does not answer") == std::string::npos; ++i) {
        said = ReadWhole(stuck, 50ms);
        ASSERT_FALSE(said.empty()) << "the stuck file was read";
    }
    EXPECT_NE(said.find("the disk does not answer"), std::string::npos) << said;

    // The local disk goes on: its picture is read and decoded.
    const TavixCanvas::LoadedPicture local = TavixCanvas::LoadPicture(dir.File("here.png"), 0, 0);
    EXPECT_EQ(local.error, "");
    EXPECT_TRUE(local.complete);
    ASSERT_NE(local.Pixbuf(), nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(local.Pixbuf()), 40);

    // Once the file system answers again, its waiting readers end and its
    // files are read again.
    disk.Answer();
    const auto end = std::chrono::steady_clock::now() + 20s;
    do {
        said = ReadWhole(stuck, 5s);
    } while (!said.empty() && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(said, "");
}

namespace {

// The address space of the process now, in bytes.
std::size_t AddressSpace()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoul(line.substr(7)) * 1024;
        }
    }
    return 0;
}

} // namespace

// A reader stuck in the kernel costs its small stack and its buffers, no
// more (no stack of the usual size, no malloc arena of its own): a program
// under a limit of its address space survives the stuck readers of many disks.
TEST(MediaRead, AStuckReaderCostsItsStackAndBuffersOnly)
{
    tavix_test::TempDir dir;
    const std::string mountPoint = dir.File("stuck");
    std::filesystem::create_directories(mountPoint);
    StuckFileSystem disk(mountPoint);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
    }
    const std::string stuck = mountPoint + kStuckName;
    ReadWhole(stuck, 50ms); // what the first reader sets up once
    const std::size_t before = AddressSpace();
    constexpr int kReaders = 12;
    for (int i = 0; i < kReaders; ++i) {
        ASSERT_NE(ReadWhole(stuck, 50ms), "") << "the stuck file was read";
    }
    const std::size_t grown = AddressSpace() - before;
    EXPECT_LE(grown, static_cast<std::size_t>(kReaders) * 4 * 1024 * 1024)
        << grown / kReaders / 1024 << " KB for each stuck reader";
}

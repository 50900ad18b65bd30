// Test file systems of their own: tmpfs and ramfs by mount(2); images on a
// loop device that frees itself once no one holds it (LO_FLAGS_AUTOCLEAR).
#include "tavix_test/ScratchMount.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

// Gives a test a mounted file system that lasts as long as its object. Memory kinds are mounted
// directly; the others go through an image file, a format tool and a loop device before Mount. The
// constructor stops at the first step that fails and keeps the reason in whyNot_, which is empty
// after success. The open loopFd_ keeps the device attached between PlugOut and PlugIn, so the
// same image comes back with its contents.
extern char** environ;

namespace tavix_test {

namespace {

// Compared with the type that statfs reports, to tell a FUSE mount from the plain folder beneath
// it.
constexpr long kFuseMagic = 0x65735546;

// Runs a tool with its output dropped; "" when it ended well, else why not.
std::string RunToolSilently(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Searches PATH for the tool. The error is the return value and not errno, hence
    // strerror(spawned) below.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return args[0] + " cannot run: " + std::strerror(spawned);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : args[0] + " failed";
}

// A free loop device backed by `image`; its descriptor, or -1 with `why`.
int AttachLoop(const std::string& image, std::string& path, std::string& why)
{
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int imageFd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    int fd = -1;
    // LOOP_CTL_GET_FREE only names a free device and does not reserve it. If another process
    // configures it first, LOOP_CONFIGURE fails and the next round asks again, up to 50 times.
    for (int attempt = 0; attempt < 50 && control >= 0 && imageFd >= 0 && fd < 0; ++attempt) {
        const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0)
            break;
        path = "/dev/loop" + std::to_string(n);
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            break;
        // Backing file and autoclear flag are set by a single ioctl, so the device is never
        // attached without the flag.
        loop_config config{};
        config.fd = static_cast<unsigned>(imageFd);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(fd, LOOP_CONFIGURE, &config) != 0) {
            ::close(fd); // taken by another process meanwhile: the next free one
            fd = -1;
        }
    }
    if (fd < 0)
        why = std::string("no loop device: ") + std::strerror(errno);
    if (control >= 0)
        ::close(control);
    // A configured device holds its own reference to the image, so this descriptor is no longer
    // needed.
    if (imageFd >= 0)
        ::close(imageFd);
    return fd;
}

} // namespace

ScratchMount::ScratchMount(Kind kind, const std::string& folder, int megabytes) : kind_(kind), folder_(folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (::geteuid() != 0) {
        whyNot_ = "mounting needs root";
        return;
    }
    const bool fuse = kind_ == Kind::ExfatFuse || kind_ == Kind::NtfsFuse;
    if (kind_ == Kind::Ext4Image || fuse) {
        if (fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) {
            whyNot_ = "no /dev/fuse";
            return;
        }
        image_ = folder_ + ".img";
        const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Widened to off_t before the shift: with a 64-bit off_t, 4096 megabytes become 4294967296
        // bytes, which an int could not hold.
        const bool sized = fd >= 0 && ::ftruncate(fd, off_t{megabytes} << 20) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!sized) {
            whyNot_ = "cannot make the image " + image_;
            return;
        }
        // Formatting happens on the plain file, before a device is attached. The -F of mkfs.ext4
        // and mkntfs makes them accept a target that is not a block device.
        whyNot_ = kind_ == Kind::Ext4Image ? RunToolSilently({"mkfs.ext4", "-q", "-F", image_})
            : kind_ == Kind::ExfatFuse     ? RunToolSilently({"mkfs.exfat", image_})
                                           : RunToolSilently({"mkntfs", "-F", "-Q", "-q", image_});
        if (!whyNot_.empty())
            return;
        loopFd_ = AttachLoop(image_, loop_, whyNot_);
        if (loopFd_ < 0)
            return;
    }
    whyNot_ = Mount();
}

// The order matters: a mounted file system keeps the device busy, so the unmount comes first, then
// the descriptor that holds the device, then the image.
ScratchMount::~ScratchMount()
{
    Unmount();
    if (loopFd_ >= 0)
        ::close(loopFd_); // the device frees itself
    if (!image_.empty())
        ::unlink(image_.c_str());
}

std::string ScratchMount::Mount()
{
    int done = -1;
    switch (kind_) {
    case Kind::Tmpfs: done = ::mount("tavix-test", folder_.c_str(), "tmpfs", 0, "size=256m"); break;
    case Kind::Ramfs: done = ::mount("tavix-test", folder_.c_str(), "ramfs", 0, nullptr); break;
    case Kind::Ext4Image: done = ::mount(loop_.c_str(), folder_.c_str(), "ext4", 0, nullptr); break;
    case Kind::ExfatFuse:
    case Kind::NtfsFuse: {
        const std::string tool = kind_ == Kind::ExfatFuse ? "mount.exfat-fuse" : "ntfs-3g";
        const std::string failed = RunToolSilently({tool, loop_, folder_});
        // A tool that ended well is not proof enough; the folder must now really report a FUSE
        // file system.
        struct statfs fs { };
        if (!failed.empty() || ::statfs(folder_.c_str(), &fs) != 0 || fs.f_type != kFuseMagic)
            return failed.empty() ? tool + " mounted nothing" : failed;
        done = 0;
        break;
    }
    }
    if (done != 0)
        return std::string("cannot mount: ") + std::strerror(errno);
    mounted_ = true;
    return {};
}

// Does nothing when not mounted, so the destructor may follow PlugOut. If the plain unmount fails,
// for example because a file is still open, the mount is detached lazily.
void ScratchMount::Unmount()
{
    if (!mounted_)
        return;
    // An unmount of a FUSE file system on a block device waits for its
    // daemon to write everything out and let the device go.
    if (::umount2(folder_.c_str(), 0) != 0)
        ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
}

// Refuses tmpfs and ramfs, which have no loop device and would lose their contents with the
// unmount.
std::string ScratchMount::PlugOut()
{
    if (!mounted_ || loop_.empty())
        return "not a mounted image";
    Unmount();
    return {};
}

// A failed mount leaves mounted_ false, so the call can be repeated.
std::string ScratchMount::PlugIn()
{
    if (mounted_ || loop_.empty())
        return "not an image plugged out";
    return Mount();
}

} // namespace tavix_test

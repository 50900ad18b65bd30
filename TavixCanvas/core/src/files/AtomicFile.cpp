// Temporary file beside the target, fsync, rename, fsync of the folder.
#include "TavixCanvas/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace TavixCanvas {

namespace {

// Replaces the content of a file so that a failed write normally leaves the old content in place.
// A writer goes through Open, then Write calls, then Commit or Abort, and fd_ tells whether a
// write is under way. Open picks one of three routes: a temporary file that Commit renames over
// the target, a special file written directly, or an unnamed spool that Commit copies over a
// regular target whose folder refuses new files. The first error is kept in failed_ and errno_,
// after which Write refuses and Commit reports it.
std::string ErrnoText(int err)
{
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(err);
}

void SetError(std::string* error, const std::string& what, int err)
{
    if (error != nullptr)
        *error = what + ": " + ErrnoText(err);
}

// A symbolic link is written through: the file it names is replaced, the link stays.
std::string ResolveLink(const std::string& path)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // With a null buffer realpath allocates the result itself, so it is freed here.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            return resolved;
        }
    }
    return path;
}

// "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
std::string TargetFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The name stays in the target's own folder, because rename cannot cross file systems: "/x/a.txt"
// becomes something like "/x/.a.txt.k3v9q0zt.part". On failure it returns -1 with the reason in
// errno, which Open reads.
int CreateTemporaryBeside(const std::string& target, mode_t mode, std::string& tempPath)
{
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::random_device seed;
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^ static_cast<std::uint64_t>(::getpid()));
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 8; ++i)
            suffix += kDigits[rng() % 36];
        tempPath = dir + "." + name + "." + suffix + ".part";
        // O_EXCL makes the open fail when the name is already taken, so no other file is ever
        // reused. Only that case is worth another suffix.
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// An unnamed file for the content of a target written in place: it vanishes
// with its descriptor. -1 when no temporary folder can hold it.
int CreateSpool()
{
    const char* env = std::getenv("TMPDIR");
    const std::string folder = env != nullptr && *env != '\0' ? env : "/tmp";
    // O_RDWR because CopySpoolOverTarget reads the content back through this descriptor. The three
    // error codes tested next lead to a named file instead.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string name = folder + "/.atomic-spool-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // Once unlinked, the file lives only as long as the descriptor, so no path has to be cleaned
    // up later.
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

bool SyncFolder(const std::string& folder)
{
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    // EINVAL means that this descriptor does not support fsync, which is not counted as a failure.
    const bool ok = ::fsync(dirFd) == 0 || errno == EINVAL;
    ::close(dirFd);
    return ok;
}

} // namespace

// After a Commit this finds no descriptor and no temporary name, so it only discards unfinished
// work.
AtomicFileWriter::~AtomicFileWriter()
{
    Abort();
}

// Only the first error counts: a failing close after a full disk does not hide the full disk.
void AtomicFileWriter::Fail(int err)
{
    if (!failed_) {
        failed_ = true;
        errno_ = err;
    }
}

bool AtomicFileWriter::Open(const std::string& path, const AtomicFileOptions& options, std::string* error)
{
    // Reusing a writer discards a write that was never committed.
    Abort();
    failed_ = false;
    errno_ = 0;
    inPlace_ = false;
    spooled_ = false;
    sync_ = options.sync;
    if (path.empty()) {
        errno_ = ENOENT;
        if (error != nullptr)
            *error = "empty path";
        return false;
    }
    target_ = ResolveLink(path);

    struct stat existing { };
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        errno_ = EISDIR;
        SetError(error, "cannot write " + target_, EISDIR);
        return false;
    }

    // Renaming over a device or pipe would put a regular file in its place, so its content goes
    // straight to it.
    if (exists && !S_ISREG(existing.st_mode) && options.writeSpecialInPlace) {
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            errno_ = errno;
            SetError(error, "cannot open " + target_, errno_);
            return false;
        }
        inPlace_ = true;
        return true;
    }

    fd_ = CreateTemporaryBeside(target_, options.newFileMode, temp_);
    if (fd_ < 0) {
        // Saved before further calls can change errno. The name is cleared because no file of ours
        // stands behind it, and Abort would otherwise unlink it.
        const int err = errno;
        temp_.clear();
        const bool folderRefused = err == EACCES || err == EROFS || err == EPERM;
        if (folderRefused && options.inPlaceWhenFolderReadOnly && exists && S_ISREG(existing.st_mode) &&
            ::access(target_.c_str(), W_OK) == 0) {
            fd_ = CreateSpool();
            if (fd_ >= 0) {
                inPlace_ = true;
                spooled_ = true;
                return true;
            }
            errno_ = errno;
            SetError(error, "cannot create a temporary file for " + target_, errno_);
            return false;
        }
        errno_ = err;
        SetError(error, "cannot create a temporary file beside " + target_, err);
        return false;
    }
    // The mode given to open is reduced by the umask, while fchmod sets it exactly. The mask drops
    // the file type bits: 0100644 becomes 0644.
    if (exists && S_ISREG(existing.st_mode) && options.keepExistingMode)
        ::fchmod(fd_, existing.st_mode & 07777);
    return true;
}

bool AtomicFileWriter::Write(const void* data, std::size_t size)
{
    if (fd_ < 0 || failed_)
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
            return false;
        }
        // No progress on a non-empty request is treated as an error, or the loop might never end.
        if (n == 0) {
            Fail(EIO);
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool AtomicFileWriter::Commit(std::string* error)
{
    if (fd_ < 0) {
        if (error != nullptr)
            *error = "file is not open";
        return false;
    }
    // After a failed Write the spool is not copied, so the target keeps its old content.
    if (spooled_) {
        if (!failed_)
            CopySpoolOverTarget();
    } else if (sync_ && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
        Fail(errno);
    // Closed before the rename, since some write errors only show here. On Linux the descriptor is
    // gone even after EINTR, so close is not repeated.
    if (::close(fd_) != 0 && errno != EINTR)
        Fail(errno);
    fd_ = -1;
    if (failed_) {
        SetError(error, "cannot write " + target_, errno_);
        if (!temp_.empty())
            ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    if (inPlace_)
        return true;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        Fail(errno);
        SetError(error, "cannot replace " + target_, errno_);
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    // The new name is durable only once the folder is synced. The target is already replaced by
    // now, so the result does not change the answer.
    if (sync_)
        SyncFolder(TargetFolderOf(target_));
    return true;
}

// Copies the spool over the target from its start and cuts the target to the
// spool's length. The target is opened only now, so nothing of it changes
// before the whole content is at hand.
bool AtomicFileWriter::CopySpoolOverTarget()
{
    // Opened without O_TRUNC; the ftruncate after the loop removes what is left of a longer old
    // content.
    const int target = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (target < 0) {
        Fail(errno);
        return false;
    }
    off_t length = 0;
    char buffer[65536];
    bool ok = ::lseek(fd_, 0, SEEK_SET) == 0;
    while (ok) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            // length counts the bytes of earlier blocks: in the second full block, with 100 bytes
            // done, writing goes on at 65536 + 100.
            const ssize_t w = ::pwrite(target, buffer + done, static_cast<std::size_t>(n - done), length + done);
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            if (ok)
                done += w;
        }
        length += n;
    }
    ok = ok && ::ftruncate(target, length) == 0;
    ok = ok && (!sync_ || ::fsync(target) == 0 || errno == EINVAL);
    if (!ok)
        Fail(errno != 0 ? errno : EIO);
    ::close(target);
    return ok;
}

void AtomicFileWriter::Abort()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool WriteFileAtomically(const std::string& path, std::string_view content, const AtomicFileOptions& options,
                         std::string* error)
{
    AtomicFileWriter writer;
    if (!writer.Open(path, options, error))
        return false;
    // Commit is called here only to close and remove the temporary file. Its message is dropped,
    // and the one reported is built from the first error.
    if (!writer.Write(content)) {
        std::string ignored;
        writer.Commit(&ignored);
        SetError(error, "cannot write " + writer.TargetPath(), writer.Errno());
        return false;
    }
    return writer.Commit(error);
}

} // namespace TavixCanvas

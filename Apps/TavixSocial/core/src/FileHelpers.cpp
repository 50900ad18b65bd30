/*
 * Wraps POSIX calls for folders, whole-file reads, flock locks and random bytes, reporting failure
 * through return values and, for files and locks, an error text built by ErrnoText. Interrupted
 * reads, lock waits and random requests are retried on EINTR. Both ways of locking go through
 * OpenFile, which first drops a lock the object still holds, and the open descriptor is what
 * carries the lock until Unlock closes it.
 */
#include "FileHelpers.h"

#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TavixSocial::core_internal {

std::string ErrnoText(int err)
{
    char buffer[256];
    // The GNU form of strerror_r may return a static string and leave the buffer untouched, so
    // only the returned pointer is used.
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : "error " + std::to_string(err);
}

// The search starts at 1 to skip a leading slash: "/a/b/c" makes "/a", "/a/b" and then the whole
// path. An empty path counts as success.
bool MakeDirectories(const std::string& path, unsigned mode, std::string& error)
{
    if (path.empty())
        return true;
    // Failures here show up as a missing folder below.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), static_cast<mode_t>(mode));
    ::mkdir(path.c_str(), static_cast<mode_t>(mode));
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot create the folder " + path + ": " + ErrnoText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "cannot create the folder " + path + ": " + ErrnoText(ENOTDIR);
        return false;
    }
    return true;
}

ReadStatus ReadWholeFile(const std::string& path, std::string& content, std::string& error)
{
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadStatus::Missing;
        error = "cannot read " + path + ": " + ErrnoText(errno);
        return ReadStatus::Failed;
    }
    // Read straight into the text, sized to the file and one byte more, so that
    // the end shows without growing it.
    struct stat st { };
    // Used when the size is unknown or reported as 0, as for files under /proc.
    std::size_t room = 65536;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        room = static_cast<std::size_t>(st.st_size) + 1;
    content.resize(room);
    std::size_t length = 0;
    for (;;) {
        // A 100-byte file gets 101 bytes of room, so the second read returns 0 without doubling; a
        // file that grew meanwhile is still read to its end.
        if (length == content.size())
            content.resize(content.size() * 2);
        const ssize_t n = ::read(fd, content.data() + length, content.size() - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The text is built before close, which may change errno.
            error = "cannot read " + path + ": " + ErrnoText(errno);
            ::close(fd);
            content.clear();
            return ReadStatus::Failed;
        }
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    content.resize(length);
    ::close(fd);
    return ReadStatus::Ok;
}

FileLock::~FileLock()
{
    Unlock();
}

bool FileLock::OpenFile(const std::string& path, std::string& error)
{
    Unlock();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // Saved at once, since building the message may change errno.
        openErrno_ = errno;
        error = "cannot open the lock file " + path + ": " + ErrnoText(openErrno_);
        return false;
    }
    openErrno_ = 0;
    return true;
}

bool FileLock::Lock(const std::string& path, std::string& error)
{
    if (!OpenFile(path, error))
        return false;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = "cannot lock " + path + ": " + ErrnoText(errno);
            Unlock();
            return false;
        }
    }
    return true;
}

bool FileLock::TryLock(const std::string& path, bool& busy, std::string& error)
{
    busy = false;
    if (!OpenFile(path, error))
        return false;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // EWOULDBLOCK means another open of the file holds the lock, even one in this process.
        busy = errno == EWOULDBLOCK;
        error = busy ? std::string() : "cannot lock " + path + ": " + ErrnoText(errno);
        Unlock();
        return false;
    }
    return true;
}

void FileLock::Unlock()
{
    // The check lets Unlock run repeatedly, as the destructor does after an explicit call.
    if (fd_ >= 0) {
        ::close(fd_); // releases the flock
        fd_ = -1;
    }
}

bool RandomBytes(unsigned char* out, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::getrandom(out + done, count - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done == count)
        return true;
    // OpenSSL fills only the remainder, whose length must fit its int parameter.
    return count - done <= INT_MAX && RAND_bytes(out + done, static_cast<int>(count - done)) == 1;
}

std::string RandomHexKey()
{
    unsigned char bytes[16];
    if (!RandomBytes(bytes, sizeof bytes))
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string key;
    for (const unsigned char b : bytes) {
        // High half first: 0xa7 gives "a7".
        key += digits[b >> 4];
        key += digits[b & 15];
    }
    return key;
}

} // namespace TavixSocial::core_internal

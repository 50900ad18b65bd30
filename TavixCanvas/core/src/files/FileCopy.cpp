// The copy behind paste. What `cp -a` keeps is kept where the file system
// allows: mode, access and modification times, extended attributes (ACLs are
// among them), the owner when running as root. Nothing appears under a final
// name before it is whole: a top-level item is built under a hidden name in
// the destination folder and renamed without replacing anything.
#include "files/FileCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "TavixCanvas/FileUtil.h"

namespace TavixCanvas::files_internal {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20; // bytes between cancel checks
constexpr std::size_t kMaxName = 255;

std::string Join(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// ".tavix-part-<unique>-<name>", cut to the longest name a folder allows.
std::string TempName(const std::string& name)
{
    static std::atomic<std::uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::uint64_t unique = (static_cast<std::uint64_t>(now) * 1000003u) ^
        (static_cast<std::uint64_t>(::getpid()) << 40) ^ counter.fetch_add(1);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(unique));
    std::string temp = std::string(".tavix-part-") + hex + "-";
    temp += name.substr(0, kMaxName - temp.size());
    return temp;
}

int RenameNoReplaceAt(int dirFd, const std::string& from, const std::string& to, bool isFolder)
{
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // The file system cannot rename without replacing: a hard link can be
    // made without replacing; a folder is checked first.
    if (!isFolder) {
        if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0)
            return errno;
        ::unlinkat(dirFd, from.c_str(), 0);
        return 0;
    }
    struct stat st { };
    if (::fstatat(dirFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0 ? 0 : errno;
}

void RemoveTreeAt(int dirFd, const std::string& name)
{
    struct stat st { };
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dirFd, name.c_str(), 0);
        return;
    }
    ::fchmodat(dirFd, name.c_str(), 0700, 0); // ours: a read-only copy must still go
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string child = entry->d_name;
                if (child != "." && child != "..")
                    names.push_back(child);
            }
            for (const std::string& child : names)
                RemoveTreeAt(::dirfd(dir), child);
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

// The names of a file's extended attributes; empty when it has none or the
// file system keeps none.
std::vector<std::string> XattrNames(const std::string& path, int fd)
{
    std::vector<std::string> names;
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t n = fd >= 0 ? ::flistxattr(fd, buffer.data(), buffer.size())
                                  : ::llistxattr(path.c_str(), buffer.data(), buffer.size());
        if (n >= 0) {
            for (ssize_t i = 0; i < n;) {
                const std::string name(buffer.data() + i);
                i += static_cast<ssize_t>(name.size()) + 1;
                if (!name.empty())
                    names.push_back(name);
            }
            return names;
        }
        if (errno != ERANGE)
            return names;
        buffer.resize(buffer.size() * 4);
    }
}

bool XattrValue(const std::string& path, int fd, const std::string& name, std::vector<char>& value)
{
    value.resize(256);
    for (;;) {
        const ssize_t n = fd >= 0 ? ::fgetxattr(fd, name.c_str(), value.data(), value.size())
                                  : ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE)
            return false;
        value.resize(value.size() * 4);
    }
}

} // namespace

void RemoveTree(const std::string& path)
{
    RemoveTreeAt(AT_FDCWD, path);
}

TreeCopier::TreeCopier(const FileOperationHooks& hooks, PasteResult& result)
    : hooks_(hooks), result_(result), root_(::geteuid() == 0)
{ }

bool TreeCopier::Cancelled()
{
    if (!cancelled_ && hooks_.cancelled && hooks_.cancelled())
        cancelled_ = true;
    return cancelled_;
}

void TreeCopier::Count(const std::string& source)
{
    if (Cancelled())
        return;
    struct stat st { };
    if (::lstat(source.c_str(), &st) != 0)
        return;
    ++progress_.itemsTotal;
    if (S_ISREG(st.st_mode))
        progress_.bytesTotal += st.st_size;
    if (!S_ISDIR(st.st_mode))
        return;
    DIR* dir = ::opendir(source.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        Count(Join(source, name));
    }
    ::closedir(dir);
}

void TreeCopier::MovedOne(const std::string& source)
{
    ItemDone(source);
}

void TreeCopier::Fail(const std::string& path, const std::string& what, int err)
{
    itemWhole_ = false;
    result_.errors.push_back(what + " \"" + path + "\": " + std::strerror(err));
}

void TreeCopier::Skip(const std::string& path, const char* kind)
{
    itemWhole_ = false;
    result_.skippedSpecial.push_back(std::string("skipped the ") + kind + " \"" + path +
                                     "\": special files of this kind are not copied");
}

void TreeCopier::ItemDone(const std::string& path)
{
    ++progress_.itemsDone;
    progress_.current = path;
    Report(true);
}

void TreeCopier::Report(bool force)
{
    if (!hooks_.progress)
        return;
    if (!force && progress_.bytesDone - reportedBytes_ < static_cast<std::int64_t>(kChunk))
        return;
    reportedBytes_ = progress_.bytesDone;
    hooks_.progress(progress_);
}

std::string TreeCopier::CopyInto(const std::string& source, const std::string& folder, const std::string& name,
                                 bool& whole)
{
    whole = false;
    itemWhole_ = true;
    struct stat st { };
    if (::lstat(source.c_str(), &st) != 0) {
        Fail(source, "cannot copy", errno);
        return {};
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        Fail(folder, "cannot write into", errno);
        return {};
    }
    const std::string temp = TempName(name);
    if (!CopyItem(source, st, dirFd, temp, Join(folder, temp))) {
        ::close(dirFd);
        return {};
    }
    if (Cancelled()) {
        RemoveTreeAt(dirFd, temp); // the partial item goes
        ::close(dirFd);
        return {};
    }
    std::string made;
    for (int attempt = 0; attempt < 1000 && made.empty(); ++attempt) {
        const std::string candidate = FreeChildPath(folder, name);
        const int err = RenameNoReplaceAt(dirFd, temp, std::string(FileNameOfPath(candidate)), S_ISDIR(st.st_mode));
        if (err == 0) {
            made = candidate;
        } else if (err != EEXIST) {
            Fail(source, "cannot put the copy in place of", err);
            break;
        }
        // EEXIST: the name was taken since it was chosen; the next free one.
    }
    if (made.empty()) {
        RemoveTreeAt(dirFd, temp);
        if (itemWhole_)
            result_.errors.push_back("no free name for \"" + name + "\" in \"" + folder + "\"");
        itemWhole_ = false;
    }
    ::close(dirFd);
    whole = itemWhole_;
    return made;
}

bool TreeCopier::CopyItem(const std::string& src, const struct stat& st, int destDirFd, const std::string& destName,
                          const std::string& destPath)
{
    const mode_t type = st.st_mode & S_IFMT;
    if (type == S_IFREG)
        return CopyRegular(src, st, destDirFd, destName, destPath);
    if (type == S_IFDIR) {
        if (::mkdirat(destDirFd, destName.c_str(), 0700) != 0) {
            Fail(src, "cannot copy the folder", errno);
            return false;
        }
        const int fd = ::openat(destDirFd, destName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            Fail(src, "cannot copy the folder", errno);
            return true;
        }
        ItemDone(src);
        CopyFolderContents(src, fd, destPath);
        if (!Cancelled())
            KeepMetadata(src, st, fd, -1, destPath); // times last, after the entries changed them
        ::close(fd);
        return true;
    }
    if (type == S_IFLNK) {
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = 0;
        for (;;) {
            n = ::readlink(src.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) < target.size())
                break;
            target.resize(target.size() * 2); // the link grew since it was looked at
        }
        if (n < 0) {
            Fail(src, "cannot read the link", errno);
            return false;
        }
        if (::symlinkat(std::string(target.data(), static_cast<std::size_t>(n)).c_str(), destDirFd, destName.c_str()) !=
            0) {
            Fail(src, "cannot copy the link", errno);
            return false;
        }
        KeepMetadataAt(src, st, destDirFd, destName, destPath);
        ItemDone(src);
        return true;
    }
    if (type == S_IFSOCK) {
        // A socket lives with the process that listens on it; a copy would be
        // a name nobody answers at.
        Skip(src, "socket");
        return false;
    }
    int made = -1;
    const char* kind = "named pipe";
    if (type == S_IFIFO) {
        made = ::mkfifoat(destDirFd, destName.c_str(), 0600);
    } else if (type == S_IFCHR || type == S_IFBLK) {
        kind = "device node";
        made = ::mknodat(destDirFd, destName.c_str(), type | 0600, st.st_rdev);
    } else {
        Skip(src, "special file");
        return false;
    }
    if (made != 0) {
        if (errno == EPERM) {
            Skip(src, kind); // only root makes device nodes
        } else {
            Fail(src, std::string("cannot copy the ") + kind, errno);
        }
        return false;
    }
    KeepMetadataAt(src, st, destDirFd, destName, destPath);
    ItemDone(src);
    return true;
}

bool TreeCopier::CopyFolderContents(const std::string& src, int destFd, const std::string& destPath)
{
    DIR* dir = ::opendir(src.c_str());
    if (dir == nullptr) {
        Fail(src, "cannot read the folder", errno);
        return false;
    }
    for (;;) {
        if (Cancelled())
            break;
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                Fail(src, "cannot read the folder", errno);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string child = Join(src, name);
        struct stat st { };
        if (::lstat(child.c_str(), &st) != 0) {
            Fail(child, "cannot copy", errno);
            continue;
        }
        CopyItem(child, st, destFd, name, Join(destPath, name));
    }
    ::closedir(dir);
    return true;
}

bool TreeCopier::CopyRegular(const std::string& src, const struct stat& st, int destDirFd, const std::string& destName,
                             const std::string& destPath)
{
    const int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        Fail(src, "cannot copy", errno);
        return false;
    }
    const int out = ::openat(destDirFd, destName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        Fail(src, "cannot copy", errno);
        ::close(in);
        return false;
    }
    progress_.current = src; // the file being copied, while its bytes go
    bool ok = CopyData(in, out, src);
    if (ok && !Cancelled())
        KeepMetadata(src, st, out, in, destPath);
    if (::close(out) != 0 && ok) {
        Fail(src, "cannot copy", errno);
        ok = false;
    }
    ::close(in);
    if (!ok || Cancelled()) {
        ::unlinkat(destDirFd, destName.c_str(), 0); // never a partial file
        return false;
    }
    ItemDone(src);
    return true;
}

bool TreeCopier::CopyData(int in, int out, const std::string& src)
{
    bool kernelCopy = true;
    for (;;) {
        if (Cancelled())
            return true;
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
                 errno == EPERM)) {
                kernelCopy = false; // not between these file systems: by hand
                continue;
            }
        } else {
            if (buffer_.empty())
                buffer_.resize(kChunk);
            n = ::read(in, buffer_.data(), buffer_.size());
            if (n > 0) {
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(out, buffer_.data() + done, static_cast<std::size_t>(n - done));
                    if (w < 0) {
                        if (errno == EINTR)
                            continue;
                        Fail(src, "cannot copy", errno);
                        return false;
                    }
                    done += w;
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(src, "cannot copy", errno);
            return false;
        }
        if (n == 0)
            return true;
        progress_.bytesDone += n;
        Report(false);
    }
}

void TreeCopier::KeepMetadata(const std::string& src, const struct stat& st, int fd, int srcFd,
                              const std::string& destPath)
{
    if (root_ && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        Fail(destPath, "cannot keep the owner of", errno);
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        Fail(destPath, "cannot keep the permissions of", errno);
    std::vector<char> value;
    for (const std::string& name : XattrNames(src, srcFd)) {
        if (!XattrValue(src, srcFd, name, value))
            continue;
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 && errno != ENOTSUP && errno != EPERM)
            Fail(destPath, "cannot keep the attribute " + name + " of", errno);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd, times) != 0)
        Fail(destPath, "cannot keep the times of", errno);
}

void TreeCopier::KeepMetadataAt(const std::string& src, const struct stat& st, int destDirFd,
                                const std::string& destName, const std::string& destPath)
{
    const bool link = S_ISLNK(st.st_mode);
    if (root_ && ::fchownat(destDirFd, destName.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        Fail(destPath, "cannot keep the owner of", errno);
    if (!link && ::fchmodat(destDirFd, destName.c_str(), st.st_mode & 07777, 0) != 0)
        Fail(destPath, "cannot keep the permissions of", errno);
    std::vector<char> value;
    for (const std::string& name : XattrNames(src, -1)) {
        if (!XattrValue(src, -1, name, value))
            continue;
        if (::lsetxattr(destPath.c_str(), name.c_str(), value.data(), value.size(), 0) != 0 && errno != ENOTSUP &&
            errno != EPERM)
            Fail(destPath, "cannot keep the attribute " + name + " of", errno);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(destDirFd, destName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        Fail(destPath, "cannot keep the times of", errno);
}

} // namespace TavixCanvas::files_internal

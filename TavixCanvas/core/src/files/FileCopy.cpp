// The copy behind paste. What `cp -a` keeps is kept where the file system
// allows: mode, access and modification times, extended attributes (ACLs are
// among them), the owner when running as root, holes of sparse files, and
// hard links within the pasted set. Nothing appears under a final name before
// it is whole: a top-level item is built under a hidden name in the
// destination folder, flock-ed while it is written, and renamed without
// replacing anything.
#include "files/FileCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "TavixCanvas/FileUtil.h"

namespace TavixCanvas::files_internal {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20; // bytes between cancel checks

// Exactly one slash goes between the two: "/" and "a" give "/a", "/tmp" and "a" give "/tmp/a". An
// empty folder gives "/a", a path from the root.
std::string Join(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The names of a file's extended attributes; empty when it has none or the
// file system keeps none.
std::vector<std::string> XattrNames(const std::string& path, int fd)
{
    std::vector<std::string> names;
    // A first guess: ERANGE means the list does not fit, and the next try has four times the room
    // (1024, 4096, 16384 bytes).
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t n = fd >= 0 ? ::flistxattr(fd, buffer.data(), buffer.size())
                                  : ::llistxattr(path.c_str(), buffer.data(), buffer.size());
        if (n >= 0) {
            // The names lie one after another, each ended by a zero byte. For "user.a" and
            // "user.b" n is 14, and i goes 0, 7, 14.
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

// Reads by descriptor when there is one, else by path without following a link. On success `value`
// has exactly the attribute's length; false means it cannot be read, and both callers then leave
// that attribute out.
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

// A folder opened to look at its entries before the copy: its access time
// stays as it was (where the kernel lets us), so the copy keeps that one.
DIR* OpenFolderToSurvey(const std::string& path)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags | O_NOATIME);
    if (fd < 0 && errno == EPERM) // only the owner and root may
        fd = ::open(path.c_str(), kFlags);
    if (fd < 0)
        return nullptr;
    // From here on the stream owns the descriptor and closedir() closes it; only when fdopendir()
    // fails is it still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        // close() may change errno, and FindMoveProblems builds its message from it.
        errno = err;
    }
    return dir;
}

} // namespace

void AddFailure(PasteResult& result, const std::string& path, const std::string& message, const std::string& reason)
{
    result.errors.push_back(message);
    result.failures.push_back({path, reason});
}

// Keeps references to the hooks and the result, so both must outlive the copier. The state folder
// is looked up here, once, which ties construction to the thread that starts the operation.
TreeCopier::TreeCopier(const FileOperationHooks& hooks, PasteResult& result)
    : hooks_(hooks), result_(result), root_(::geteuid() == 0), stateFolder_(FileStateFolder())
{ }

TreeCopier::~TreeCopier()
{
    // CopyInto closes this descriptor itself before it returns; one is left here only when an
    // exception cut it short.
    if (topLockFd_ >= 0)
        ::close(topLockFd_);
}

bool TreeCopier::Cancelled()
{
    // Once the hook has said yes it is not asked again, so every later check in this paste agrees
    // and the copy unwinds from all levels.
    if (!cancelled_ && hooks_.cancelled && hooks_.cancelled())
        cancelled_ = true;
    return cancelled_;
}

// Walks the tree without following links. Errors are not reported here, since the copy meets them
// again. A cancel cuts the walk short, and then both the totals and the answer are partial.
bool TreeCopier::Count(const std::string& source)
{
    if (Cancelled())
        return false;
    struct stat st { };
    if (::lstat(source.c_str(), &st) != 0)
        return false;
    ++progress_.itemsTotal;
    // The bytes of a file of several names count once: the others are links.
    if (S_ISREG(st.st_mode) && (st.st_nlink < 2 || countedLinks_.insert({st.st_dev, st.st_ino}).second))
        progress_.bytesTotal += st.st_size;
    if (!S_ISDIR(st.st_mode))
        return false;
    // Compared by device and inode, so the target is recognised whatever path leads to it.
    bool holdsTarget = st.st_dev == target_.first && st.st_ino == target_.second;
    DIR* dir = OpenFolderToSurvey(source);
    if (dir == nullptr)
        return holdsTarget;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // The call stands first on purpose: with the operands swapped, || would skip the remaining
        // entries once the target is found, and the totals would come out too small.
        holdsTarget = Count(Join(source, name)) || holdsTarget;
    }
    ::closedir(dir);
    return holdsTarget;
}

// Answers only the question of the sticky bit; callers have checked write and search permission on
// the folder before. Example: in a folder of mode 1777 owned by user 0, user 1000 may not remove
// an entry of user 1001.
bool TreeCopier::MayRemove(const struct stat& folder, const struct stat& entry) const
{
    // In a sticky folder only the owner of the entry or of the folder may.
    return (folder.st_mode & S_ISVTX) == 0 || root_ || ::geteuid() == entry.st_uid || ::geteuid() == folder.st_uid;
}

// The folder that holds `source` is checked here, because moving removes the name from it;
// everything from `source` downwards is left to FindMoveProblems. An empty list means that nothing
// was found, or that `source` is not there.
std::vector<FileOperationFailure> TreeCopier::MoveProblems(const std::string& source)
{
    std::vector<FileOperationFailure> problems;
    struct stat st {
    }, parent{};
    if (::lstat(source.c_str(), &st) != 0)
        return problems; // the copy reports it
    const std::string parentPath = ParentFolderOfPath(source);
    const std::string folder = parentPath.empty() ? std::string(".") : parentPath;
    if (::stat(folder.c_str(), &parent) == 0) {
        // AT_EACCESS asks for the effective user, the one the later calls act as; without it the
        // real user would be checked.
        if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            problems.push_back({source, std::string("cannot be removed from its folder: ") + std::strerror(errno)});
        else if (!MayRemove(parent, st))
            problems.push_back({source, std::string("cannot be removed from its folder: ") + std::strerror(EPERM)});
    }
    FindMoveProblems(source, st, problems);
    return problems;
}

// Goes down the tree and appends to `problems` rather than stopping at the first, so the user sees
// them together. `st` is the status of `path`, taken without following a link; for a folder it
// also serves the sticky check of its entries.
void TreeCopier::FindMoveProblems(const std::string& path, const struct stat& st,
                                  std::vector<FileOperationFailure>& problems)
{
    const mode_t type = st.st_mode & S_IFMT;
    if (type == S_IFSOCK) {
        problems.push_back({path, "a socket cannot be copied to another file system"});
    } else if ((type == S_IFCHR || type == S_IFBLK) && !root_) {
        problems.push_back({path, "a device node can be made anew only by root"});
    } else if (type == S_IFREG && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
        problems.push_back({path, std::string("cannot be read: ") + std::strerror(errno)});
    }
    if (type != S_IFDIR)
        return;
    // Listing a folder takes read permission, looking at its entries takes search permission.
    // errno below comes from whichever of the two steps failed.
    DIR* dir = ::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) == 0 ? OpenFolderToSurvey(path) : nullptr;
    if (dir == nullptr) {
        problems.push_back({path, std::string("cannot be read: ") + std::strerror(errno)});
        return;
    }
    // Holds 0 or the error, saved now because the calls in the loop overwrite errno.
    const int writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    bool told = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string child = Join(path, name);
        struct stat childStatus { };
        if (::lstat(child.c_str(), &childStatus) != 0) {
            problems.push_back({child, std::string("cannot be read: ") + std::strerror(errno)});
            continue;
        }
        // Told at the first entry, and once for the folder: 500 entries give one message. An empty
        // folder gives none, as nothing has to be removed from it.
        if (writable != 0 && !told) {
            problems.push_back({path, std::string("its entries cannot be removed: ") + std::strerror(writable)});
            told = true;
        } else if (writable == 0 && !MayRemove(st, childStatus)) {
            problems.push_back({child, std::string("cannot be removed from its folder: ") + std::strerror(EPERM)});
        }
        FindMoveProblems(child, childStatus, problems);
    }
    ::closedir(dir);
}

// The counterpart of CountMoved: that one raises the total by the renamed items, and each call
// here takes one of them as done.
void TreeCopier::MovedOne(const std::string& source)
{
    ItemDone(source);
}

// Must be called once for each name removed, since LinkToEarlierCopy weighs this count against the
// names the file had when it was copied. Files with a single name are not in links_ and pass
// without effect.
void TreeCopier::SourceNameRemoved(const struct stat& st)
{
    const auto it = links_.find({st.st_dev, st.st_ino});
    if (it != links_.end())
        ++it->second.removed;
}

void TreeCopier::Fail(const std::string& path, const std::string& what, int err)
{
    // For a move this is also what ends the copy: Stopped() is true from here on.
    itemWhole_ = false;
    // The reason stands beside the item's name: "cannot keep the times of"
    // reads "cannot keep its times" there.
    std::string reason = what;
    constexpr std::string_view kKeep = "cannot keep the ", kOf = " of";
    // "cannot keep the times of" has 24 characters; without the 16 in front and the 3 at the end,
    // "times" is left. The size test keeps the subtraction in compare() from wrapping around on
    // short texts.
    if (what.rfind(kKeep, 0) == 0 && what.size() > kKeep.size() + kOf.size() &&
        what.compare(what.size() - kOf.size(), kOf.size(), kOf) == 0)
        reason = "cannot keep its " + what.substr(kKeep.size(), what.size() - kKeep.size() - kOf.size());
    AddFailure(result_, path, what + " \"" + path + "\": " + std::strerror(err), reason + ": " + std::strerror(err));
}

// A skipped item makes the whole incomplete just as a failure does, so a move stops here as well.
// The message goes to skippedSpecial instead of errors.
void TreeCopier::Skip(const std::string& path, const char* kind)
{
    itemWhole_ = false;
    result_.skippedSpecial.push_back(std::string("skipped the ") + kind + " \"" + path +
                                     "\": special files of this kind are not copied");
    result_.failures.push_back({path, std::string("not copied: a ") + kind});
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
    // Steps of 300 KiB are reported at the fourth, when 1200 KiB have passed the 1 MiB limit. A
    // forced report starts the count anew.
    if (!force && progress_.bytesDone - reportedBytes_ < static_cast<std::int64_t>(kChunk))
        return;
    reportedBytes_ = progress_.bytesDone;
    hooks_.progress(progress_);
}

// Builds the item under its hidden name, then renames it, then drops mark and lock. Without
// `forMove`, an item with failures inside is still put in place: the path comes back with `whole`
// false.
std::string TreeCopier::CopyInto(const std::string& source, const std::string& folder, const std::string& name,
                                 bool forMove, bool& whole)
{
    whole = false;
    // State of this one item, set anew on each call. links_, tops_ and madeFolders_ stay from call
    // to call, so hard links are kept between the items of one paste.
    itemWhole_ = true;
    forMove_ = forMove;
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
    // Once per folder and paste, before this paste puts a hidden item of its own there.
    if (sweptFolders_.insert(folder).second)
        RemoveAbandonedParts(dirFd, folder, stateFolder_, result_.notices);
    // These three must be set before CopyItem runs: IsTopItem recognises the top item by them, and
    // ClaimTopItem marks it with them.
    topDirFd_ = dirFd;
    topFolder_ = folder;
    topName_ = PartName(name, dirFd);
    const std::size_t top = tops_.size();
    // The hidden path for now, so that a second name inside the same item can be linked to the
    // first while both are still hidden.
    tops_.push_back(Join(folder, topName_));
    const bool built = CopyItem(source, st, dirFd, topName_, tops_[top]);
    std::string made;
    if (built && !Stopped()) {
        // Another process may take the free name between choosing and renaming; the limit keeps
        // such a contest from going on for ever.
        for (int attempt = 0; attempt < 1000 && made.empty(); ++attempt) {
            const std::string candidate = FreeChildPath(folder, name);
            std::string why;
            const int err = PlaceWithoutReplacing(dirFd, topName_, dirFd, folder,
                                                  std::string(FileNameOfPath(candidate)), true, stateFolder_, &why);
            if (err == 0) {
                made = candidate;
                // Only after the rename: were the mark taken off first, a kill in between would
                // leave a hidden item that no later paste could prove to be ours.
                UnmarkPart(topMark_, topLockFd_);
            } else if (err != EEXIST) {
                itemWhole_ = false;
                const std::string reason =
                    "cannot put its copy in place in \"" + folder + "\": " + (why.empty() ? std::strerror(err) : why);
                AddFailure(result_, source, "\"" + source + "\": " + reason, reason);
                break;
            }
            // EEXIST: the name was taken since it was chosen; the next free one.
        }
        // itemWhole_ is still true here only when all 1000 tries met a taken name, as any other
        // error has cleared it. An item that already had failures gets no further message.
        if (made.empty() && itemWhole_) {
            AddFailure(result_, source, "no free name for \"" + name + "\" in \"" + folder + "\"",
                       "no free name in \"" + folder + "\"");
            itemWhole_ = false;
        }
    }
    if (built && made.empty()) {
        // Cancelled, not placed, or a move not whole: the hidden item goes, in
        // the background, still locked.
        const int ownFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        if (ownFd >= 0) {
            // It gets a duplicate of the folder's descriptor, because ours is closed at the end of
            // this method.
            RemoveInBackground(ownFd, folder, topName_, topLockFd_, topMark_, stateFolder_);
            // Lock and record belong to the remover now. Forgetting them keeps the lines below
            // from closing its descriptor and deleting its record.
            topLockFd_ = -1;
            topMark_ = {};
        } else {
            RemoveTreeAt(dirFd, topName_);
        }
    }
    if (!topMark_.record.empty())
        ::unlink(topMark_.record.c_str()); // the item is gone or in place
    topMark_ = {};
    // From the hidden path to the final one, which keeps the entries of links_ usable after the
    // rename. When nothing was made the path becomes "", and LinkToEarlierCopy passes over every
    // file copied into this item.
    tops_[top] = made;
    if (topLockFd_ >= 0)
        ::close(topLockFd_);
    topLockFd_ = -1;
    topDirFd_ = -1;
    topName_.clear();
    ::close(dirFd);
    whole = itemWhole_ && !made.empty();
    return made;
}

void TreeCopier::ClaimTopItem(int fd)
{
    // A duplicate shares the open file with `fd`, and the flock belongs to that open file. So the
    // lock outlasts CopyItem or CopyRegular closing `fd`, and ends when CopyInto closes this one.
    topLockFd_ = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (topLockFd_ >= 0)
        ::flock(topLockFd_, LOCK_EX | LOCK_NB); // new: no one else can hold it
    // Marked after locking, so a marked file or folder is not seen unlocked while it is still
    // being written; that would look like an abandoned one.
    topMark_ = MarkPart(topDirFd_, topFolder_, topName_, topLockFd_, stateFolder_);
}

bool TreeCopier::LinkToEarlierCopy(const struct stat& st, int destDirFd, const std::string& destName)
{
    const auto it = links_.find({st.st_dev, st.st_ino});
    if (it == links_.end() || tops_[it->second.top].empty())
        return false;
    // Another name of the file copied: it has names besides this one, or its
    // others were removed by this move. Once this move removed every name, the
    // inode may have been given to a new file.
    const LinkedName& copied = it->second;
    // With 3 names, 2 of them removed by us, the last has st_nlink 1 and is still linked. With 2
    // names and 2 removed, the inode counts as reused. A single name left although we removed none
    // is not trusted either.
    if (copied.removed >= copied.names || (st.st_nlink < 2 && copied.removed == 0))
        return false;
    // Put together at the moment of use, because the front part changes: "/d/" and the hidden name
    // during the build, "/d/a" afterwards, each followed by a `rel` such as "/x/y".
    const std::string earlier = tops_[it->second.top] + it->second.rel;
    return ::linkat(AT_FDCWD, earlier.c_str(), destDirFd, destName.c_str(), 0) == 0;
}

void TreeCopier::RememberCopy(const struct stat& st, const std::string& destPath)
{
    if (st.st_nlink < 2 || S_ISDIR(st.st_mode) || tops_.empty())
        return;
    const std::string& top = tops_.back(); // destPath lies in the item being built
    // With the top item at "/d/h", a copy at "/d/h/x/y" is kept as "/x/y", and the top item itself
    // as "". emplace() leaves an existing entry alone, so when linking failed and the file was
    // copied again, the first copy stays the one to link to.
    links_.emplace(Inode{st.st_dev, st.st_ino},
                   LinkedName{tops_.size() - 1, destPath.substr(top.size()), st.st_nlink, 0});
}

// True means that something now stands under `destName`, even if incomplete; false that this call
// left nothing there. CopyInto relies on it to decide whether a hidden item has to be placed or
// removed. Whether all went well is told by itemWhole_.
bool TreeCopier::CopyItem(const std::string& src, const struct stat& st, int destDirFd, const std::string& destName,
                          const std::string& destPath)
{
    const mode_t type = st.st_mode & S_IFMT;
    if (type != S_IFDIR && LinkToEarlierCopy(st, destDirFd, destName)) {
        if (IsTopItem(destDirFd, destName))
            ClaimTopItem(-1);
        ItemDone(src);
        return true;
    }
    if (type == S_IFREG)
        return CopyRegular(src, st, destDirFd, destName, destPath);
    if (type == S_IFDIR) {
        // Writable for us and closed to others while it fills. With the source's mode from the
        // start, a folder of mode 0555 would refuse its own entries.
        if (::mkdirat(destDirFd, destName.c_str(), 0700) != 0) {
            Fail(src, "cannot copy the folder", errno);
            return false;
        }
        const int fd = ::openat(destDirFd, destName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            Fail(src, "cannot copy the folder", errno);
            // The folder exists although it cannot be opened, so the answer is true and CopyInto
            // deals with it.
            return true;
        }
        if (IsTopItem(destDirFd, destName))
            ClaimTopItem(fd);
        struct stat made { };
        // Noted before the entries are copied, since CopyFolderContents looks for them in this set
        // on its way down.
        if (::fstat(fd, &made) == 0)
            madeFolders_.insert({made.st_dev, made.st_ino});
        ItemDone(src);
        CopyFolderContents(src, fd, destPath);
        if (!Stopped())
            KeepMetadata(src, st, fd, -1); // times last, after the entries changed them
        ::close(fd);
        return true;
    }
    if (type == S_IFLNK) {
        // One byte more than the link needs: a result shorter than the buffer is surely complete,
        // while a full buffer may have been cut. A link of 11 bytes gets 12; a file system that
        // reports size 0 gets 256.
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
        // readlink() writes no closing zero byte, so the text is taken by its length n.
        if (::symlinkat(std::string(target.data(), static_cast<std::size_t>(n)).c_str(), destDirFd, destName.c_str()) !=
            0) {
            Fail(src, "cannot copy the link", errno);
            return false;
        }
        if (IsTopItem(destDirFd, destName))
            ClaimTopItem(-1);
        KeepMetadataAt(src, st, destDirFd, destName, destPath);
        RememberCopy(st, destPath);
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
        // A file system that cannot hold such a node may answer EPERM too; that also counts as
        // skipped.
        if (errno == EPERM) {
            Skip(src, kind); // only root makes device nodes
        } else {
            Fail(src, std::string("cannot copy the ") + kind, errno);
        }
        return false;
    }
    if (IsTopItem(destDirFd, destName))
        ClaimTopItem(-1);
    KeepMetadataAt(src, st, destDirFd, destName, destPath);
    RememberCopy(st, destPath);
    ItemDone(src);
    return true;
}

// Goes on past entries that fail, unless a move or a cancel stops it. False only when the folder
// cannot be opened; other failures show in itemWhole_.
bool TreeCopier::CopyFolderContents(const std::string& src, int destFd, const std::string& destPath)
{
    // An ordinary open may change the folder's access time, but the caller took `st` before, and
    // the copy gets its times from there.
    DIR* dir = ::opendir(src.c_str());
    if (dir == nullptr) {
        Fail(src, "cannot read the folder", errno);
        return false;
    }
    for (;;) {
        if (Stopped())
            break;
        // readdir() returns null both at the end and on an error; only errno tells them apart, and
        // it is left untouched at the end.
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
        // Recognised by device and inode. Without this test the walk would go down into what it is
        // just making and find new entries there again and again.
        if (S_ISDIR(st.st_mode) && madeFolders_.count({st.st_dev, st.st_ino}) != 0) {
            // The copy itself, reached through a mount of its own.
            itemWhole_ = false;
            AddFailure(result_, child, "cannot copy the folder \"" + child + "\" into itself",
                       "cannot copy a folder into itself");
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
    // If a link took the file's place since lstat(), this fails instead of copying what the link
    // points to.
    const int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        Fail(src, "cannot copy", errno);
        return false;
    }
    // Mode 0600 keeps the contents from other users until KeepMetadata sets the final permissions.
    // O_EXCL makes sure that no existing file is written into.
    const int out = ::openat(destDirFd, destName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        Fail(src, "cannot copy", errno);
        ::close(in);
        return false;
    }
    if (IsTopItem(destDirFd, destName))
        ClaimTopItem(out);
    progress_.current = src; // the file being copied, while its bytes go
    bool ok = CopyData(in, out, src, st);
    if (ok && !Stopped())
        KeepMetadata(src, st, out, in);
    // Some file systems report a failed write only at close. The call stands before `ok` so that
    // the descriptor is closed in any case, while a second failure is not reported.
    if (::close(out) != 0 && ok) {
        Fail(src, "cannot copy", errno);
        ok = false;
    }
    ::close(in);
    // In a move, metadata that could not be kept also leads here, through Stopped(). In a plain
    // copy such a file stays, with the failure reported.
    if (!ok || Stopped()) {
        ::unlinkat(destDirFd, destName.c_str(), 0); // never a partial file
        return false;
    }
    RememberCopy(st, destPath);
    ItemDone(src);
    return true;
}

bool TreeCopier::CopyData(int in, int out, const std::string& src, const struct stat& st)
{
    // Fewer blocks than the size needs: there are holes to keep.
    bool ok = true;
    // st_blocks counts units of 512 bytes. A file of 1 GiB with 8 blocks holds 4096 bytes and is
    // taken as sparse; one of 5000 bytes with 16 blocks (8192 bytes) is not.
    if (st.st_size > 0 && static_cast<off_t>(st.st_blocks) * 512 < st.st_size &&
        CopyExtents(in, out, src, st.st_size, ok))
        return ok;
    // Reads to the end of the file and not to st_size, so bytes added meanwhile come along. A stop
    // (-1) counts as true here; CopyRegular asks Stopped() itself.
    return CopyRange(in, out, src, 0, -1) != 0;
}

bool TreeCopier::CopyExtents(int in, int out, const std::string& src, off_t size, bool& ok)
{
    // ENXIO means there is no data from here on: the file is one single hole, the loop is passed
    // over and ftruncate() below gives the copy its size.
    off_t data = ::lseek(in, 0, SEEK_DATA);
    if (data < 0 && errno != ENXIO)
        return false; // the file system cannot tell: a plain copy
    ok = true;
    off_t done = 0;
    while (data >= 0 && data < size) {
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) {
            Fail(src, "cannot copy", errno);
            ok = false;
            return true;
        }
        const off_t end = std::min(hole, size);
        // Holes count as copied bytes, because Count took the full size. With 12 MiB and data from
        // 4 to 8 MiB, the steps are 4 for the hole, 4 copied, 4 for the hole at the end.
        progress_.bytesDone += data - done; // the hole before
        const int copied = CopyRange(in, out, src, data, end - data);
        if (copied <= 0) {
            ok = copied < 0; // stopped: the caller looks
            return true;
        }
        done = end;
        data = end < size ? ::lseek(in, end, SEEK_DATA) : size;
        if (data < 0 && errno != ENXIO) {
            Fail(src, "cannot copy", errno);
            ok = false;
            return true;
        }
    }
    progress_.bytesDone += size - done; // the hole at the end
    // Writing at the source's offsets has left the inner holes open; the last one has no data
    // after it, so only setting the size makes it.
    if (::ftruncate(out, size) != 0) {
        Fail(src, "cannot copy", errno);
        ok = false;
    }
    return true;
}

int TreeCopier::CopyRange(int in, int out, const std::string& src, off_t offset, off_t length)
{
    // Starts with the kernel's own copy and changes over at most once per call. Both ways use
    // explicit offsets and leave the file positions of the descriptors alone.
    bool kernelCopy = true;
    off_t inAt = offset;
    off_t outAt = offset;
    while (length < 0 || inAt < offset + length) {
        if (Stopped())
            return -1;
        // A length of 2.5 MiB goes in steps of 1, 1 and 0.5 MiB, with a look at Stopped() before
        // each.
        const std::size_t want =
            length < 0 ? kChunk : std::min(kChunk, static_cast<std::size_t>(offset + length - inAt));
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(in, &inAt, out, &outAt, want, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
                 errno == EPERM)) {
                // The refused call has not moved the offsets, so the plain way continues at the
                // same byte, even in the middle of a file.
                kernelCopy = false; // not between these file systems: by hand
                continue;
            }
        } else {
            if (buffer_.empty())
                buffer_.resize(kChunk);
            n = ::pread(in, buffer_.data(), want, inAt);
            // pwrite() may take fewer bytes than offered; the rest is offered again. The offsets
            // move on only after the whole piece is written.
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w =
                    ::pwrite(out, buffer_.data() + written, static_cast<std::size_t>(n - written), outAt + written);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    Fail(src, "cannot copy", errno);
                    return 0;
                }
                written += w;
            }
            if (n > 0) {
                inAt += n;
                outAt += n;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(src, "cannot copy", errno);
            return 0;
        }
        // Also the end when `length` asked for more, as with a file that shrank while it was
        // copied.
        if (n == 0)
            return 1; // the end of the file
        progress_.bytesDone += n;
        Report(false);
    }
    return 1;
}

void TreeCopier::KeepMetadata(const std::string& src, const struct stat& st, int fd, int srcFd)
{
    // Before the permissions, because a change of owner can clear the set-user-ID and set-group-ID
    // bits, which fchmod() then puts back.
    if (root_ && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        Fail(src, "cannot keep the owner of", errno);
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        Fail(src, "cannot keep the permissions of", errno);
    std::vector<char> value;
    for (const std::string& name : XattrNames(src, srcFd)) {
        if (IsPartMarkAttribute(name) || !XattrValue(src, srcFd, name, value))
            continue;
        // ENOTSUP and EPERM pass in silence: the destination keeps no such attributes, or this
        // user may not set them. Reported as failures they would end every move to such a file
        // system.
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 && errno != ENOTSUP && errno != EPERM)
            Fail(src, "cannot keep the attribute " + name + " of", errno);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd, times) != 0)
        Fail(src, "cannot keep the times of", errno);
}

// For items that are not opened: links, pipes and device nodes. `destPath` must name the same item
// as `destDirFd` with `destName`, since the attributes are set by path and the rest by descriptor
// and name.
void TreeCopier::KeepMetadataAt(const std::string& src, const struct stat& st, int destDirFd,
                                const std::string& destName, const std::string& destPath)
{
    const bool link = S_ISLNK(st.st_mode);
    if (root_ && ::fchownat(destDirFd, destName.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        Fail(src, "cannot keep the owner of", errno);
    // fchmodat() would follow a link here and change the file it points to; a link's own mode is
    // not used on Linux.
    if (!link && ::fchmodat(destDirFd, destName.c_str(), st.st_mode & 07777, 0) != 0)
        Fail(src, "cannot keep the permissions of", errno);
    std::vector<char> value;
    for (const std::string& name : XattrNames(src, -1)) {
        if (IsPartMarkAttribute(name) || !XattrValue(src, -1, name, value))
            continue;
        if (::lsetxattr(destPath.c_str(), name.c_str(), value.data(), value.size(), 0) != 0 && errno != ENOTSUP &&
            errno != EPERM)
            Fail(src, "cannot keep the attribute " + name + " of", errno);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(destDirFd, destName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        Fail(src, "cannot keep the times of", errno);
}

} // namespace TavixCanvas::files_internal

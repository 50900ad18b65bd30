// Renaming without replacing, for the whole tree: a copy placed under its
// final name, a move, a file kept aside. Where the file system cannot rename
// without replacing (FAT and exFAT through FUSE, some network mounts) a hard
// link is made and the old name removed; where there are no links either, the
// final name is first taken exclusively by an empty placeholder that the
// rename then replaces. A record in the state folder, written before the
// placeholder exists, lets the next paste into that folder finish what a
// killed process left: the whole copy takes its place, or the placeholder
// goes.
#include "files/PartRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TavixCanvas/FileOperations.h"
#include "TavixCanvas/FileUtil.h"

namespace TavixCanvas::files_internal {

namespace {

// The record: its head, the folder, the hidden name, the final name, the
// placeholder's time, what the hidden item is ("copy": ours, whole; "move":
// the user's), the clock just before the placeholder was made, and the folder
// the hidden item is in.
constexpr const char kPlacingHead[] = "tavix-placing 2";
constexpr const char kOlderPlacingHead[] = "tavix-placing 1";
constexpr std::size_t kPlacingLines = 8;
// How long after its record a placeholder is made, at most, in seconds: one
// a kill left before it got its time is known by this (FAT keeps times in
// steps of two seconds).
constexpr time_t kPlaceholderLate = 10;
constexpr time_t kClockStep = 2;

struct Placing {
    std::string folder;
    std::string from;
    std::string to;
    time_t token = 0;
    bool copy = false;
    time_t made = 0;
    std::string fromFolder;
};

std::string PlacingFolder(const std::string& stateFolder)
{
    return stateFolder + "/placing";
}

// A modification time no user's empty file has by chance: whole seconds (what
// FAT and exFAT keep), odd ones never, in a range of years long past.
time_t PlaceholderTime()
{
    std::random_device seed;
    return static_cast<time_t>(315532800 + 2 * static_cast<std::int64_t>(seed() % (1u << 28)));
}

std::string PlacingText(const Placing& p)
{
    return std::string(kPlacingHead) + "\n" + p.folder + "\n" + p.from + "\n" + p.to + "\n" +
        std::to_string(static_cast<long long>(p.token)) + "\n" + (p.copy ? "copy" : "move") + "\n" +
        std::to_string(static_cast<long long>(p.made)) + "\n" + p.fromFolder + "\n";
}

// False for a record cut short (its writer was killed before the placeholder
// was made) or of another kind. One of an older program lacks the last two
// lines: its placeholder is known by its time alone, its item was in the
// folder itself.
bool ParsePlacing(const std::vector<std::string>& lines, Placing& p)
{
    const bool older = lines.size() >= 6 && lines[0] == kOlderPlacingHead;
    if ((!older && (lines.size() < kPlacingLines || lines[0] != kPlacingHead)) ||
        (lines[5] != "copy" && lines[5] != "move"))
        return false;
    p.folder = lines[1];
    p.from = lines[2];
    p.to = lines[3];
    p.token = static_cast<time_t>(std::strtoll(lines[4].c_str(), nullptr, 10));
    p.copy = lines[5] == "copy";
    p.made = older ? std::numeric_limits<time_t>::min() / 2
                   : static_cast<time_t>(std::strtoll(lines[6].c_str(), nullptr, 10));
    p.fromFolder = older ? p.folder : lines[7];
    return !p.from.empty() && !p.to.empty() && !p.fromFolder.empty();
}

// Whether `name` of `dirFd` is the placeholder the record describes: an empty
// file or folder of its time or, with `soonAfter`, of a time just after the
// record was written (a kill before it got its time).
bool IsPlaceholder(int dirFd, const std::string& name, const Placing& p, bool soonAfter)
{
    struct stat st { };
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const time_t t = st.st_mtim.tv_sec;
    if (t != p.token && !(soonAfter && t >= p.made - kClockStep && t <= p.made + kPlaceholderLate))
        return false;
    if (S_ISREG(st.st_mode))
        return st.st_size == 0;
    if (!S_ISDIR(st.st_mode))
        return false;
    bool empty = true;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    ForEachName(fd, [&](const std::string&) { empty = false; });
    ::close(fd);
    return empty;
}

void RemovePlaceholder(int dirFd, const std::string& name)
{
    struct stat st { };
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        ::unlinkat(dirFd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
}

// The whole hidden copy of a killed paste goes to its final name: over its
// placeholder, else under the first free name.
void PlaceLeftCopy(int dirFd, const Placing& p, const std::string& stateFolder)
{
    struct stat st { };
    if (::fstatat(dirFd, p.from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    bool held = false;
    const int fd = TryLockItem(dirFd, p.from, st, held);
    PartMark mark;
    if (held || (fd >= 0 && ::fstat(fd, &st) != 0) ||
        !CarriesOurMark(fd, dirFd, p.from, st, stateFolder, false, mark)) {
        if (fd >= 0)
            ::close(fd);
        return; // not provably ours, or someone is at it
    }
    int err = EEXIST;
    if (IsPlaceholder(dirFd, p.to, p, true)) {
        err = ::renameat(dirFd, p.from.c_str(), dirFd, p.to.c_str()) == 0 ? 0 : errno;
    } else {
        for (int attempt = 0; attempt < 1000 && err == EEXIST; ++attempt) {
            const std::string name(FileNameOfPath(FreeChildPath(p.folder, p.to)));
            err = PlaceWithoutReplacing(dirFd, p.from, dirFd, p.folder, name, true, stateFolder, nullptr);
        }
    }
    if (err == 0)
        UnmarkPart(mark, fd);
    if (fd >= 0)
        ::close(fd);
}

// A placement a killed process left in the folder `dirFd`. The item not yet
// renamed is still under its old name: a copy of ours then takes its place, a
// placeholder of a move goes. Once renamed, the final name holds the item and
// only a placeholder of the record's own time is ours.
void FinishPlacement(int dirFd, const Placing& p, const std::string& stateFolder)
{
    const int fromDirFd = p.fromFolder == p.folder ? ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0)
                                                   : ::open(p.fromFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fromDirFd < 0 && errno != ENOENT)
        return; // the item's folder cannot be reached now: nothing can be told
    struct stat st { };
    const bool fromThere = fromDirFd >= 0 && ::fstatat(fromDirFd, p.from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (fromDirFd >= 0)
        ::close(fromDirFd);
    if (p.copy && fromThere)
        PlaceLeftCopy(dirFd, p, stateFolder);
    else if (IsPlaceholder(dirFd, p.to, p, fromThere))
        RemovePlaceholder(dirFd, p.to);
    if (p.copy && !fromThere)
        ::unlink((RecordsFolder(stateFolder) + "/" + p.from).c_str()); // the copy's mark, now in place
}

// Opens the folder of placement records, made if need be; -1 with the reason.
int OpenPlacingFolder(const std::string& stateFolder, std::string* why)
{
    const std::string placing = PlacingFolder(stateFolder);
    int fd = -1;
    if (stateFolder.empty()) {
        errno = ENOENT;
    } else {
        MakeFolders(placing);
        fd = ::open(placing.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0 && why != nullptr) {
        const int err = errno;
        *why = stateFolder.empty() ? std::string("there is no folder for this program's records (no home folder)")
                                   : "cannot keep a record of the placement in \"" + placing +
                "\" (it must be a folder of this user's): " + std::strerror(err);
        errno = err;
    }
    return fd;
}

// Writes the record under a new name of the folder `placingFd`; 0 or the
// error, with the reason.
int WriteRecord(int placingFd, const std::string& placing, const std::string& name, const Placing& p, std::string* why)
{
    const std::string text = PlacingText(p);
    const int out = ::openat(placingFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = out < 0 ? errno : 0;
    if (out >= 0) {
        const ssize_t n = ::write(out, text.data(), text.size());
        err = n < 0 ? errno : n != static_cast<ssize_t>(text.size()) ? ENOSPC : 0;
        if (::close(out) != 0 && err == 0)
            err = errno;
        if (err != 0)
            ::unlinkat(placingFd, name.c_str(), 0);
    }
    if (err != 0 && why != nullptr)
        *why = "cannot keep a record of the placement in \"" + placing + "\": " + std::strerror(err);
    return err;
}

} // namespace

std::string FolderPathOf(int dirFd)
{
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    return n > 0 && static_cast<std::size_t>(n) < sizeof path ? std::string(path, static_cast<std::size_t>(n))
                                                              : std::string();
}

void FinishPlacements(int dirFd, const std::string& stateFolder)
{
    if (stateFolder.empty())
        return;
    const std::string placing = PlacingFolder(stateFolder);
    const int placingFd = ::open(placing.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (placingFd < 0)
        return;
    ForEachName(placingFd, [&](const std::string& name) {
        if (!HasPartPrefix(name) || PartOwnerMayRun(name))
            return;
        const std::vector<std::string> lines = LinesOf(ReadRecord(placing + "/" + name, "a record of placements"));
        Placing p;
        if (ParsePlacing(lines, p)) {
            if (!IsFolderOf(p.folder, dirFd))
                return; // another folder's (perhaps on a stick plugged out)
            FinishPlacement(dirFd, p, stateFolder);
        } else if (lines.size() >= 2 && !IsFolderOf(lines[1], dirFd)) {
            return;
        }
        // Done, or cut short before anything was placed.
        ::unlinkat(placingFd, name.c_str(), 0);
    });
    ::close(placingFd);
}

int PlaceByPlaceholder(int fromDirFd, const std::string& from, int dirFd, const std::string& folder,
                       const std::string& to, bool isFolder, bool copy, const std::string& stateFolder,
                       std::string* why)
{
    // The record first, whole: a process killed at any later step leaves
    // what the next paste here knows as its own.
    const int placingFd = OpenPlacingFolder(stateFolder, why);
    if (placingFd < 0)
        return errno != 0 ? errno : EIO;
    Placing p;
    p.folder = folder;
    p.from = from;
    p.to = to;
    p.token = PlaceholderTime();
    p.copy = copy;
    p.made = std::time(nullptr);
    p.fromFolder = fromDirFd == dirFd ? folder : FolderPathOf(fromDirFd);
    const std::string record = PartName("placing", placingFd);
    int err = WriteRecord(placingFd, PlacingFolder(stateFolder), record, p, why);
    if (err != 0) {
        ::close(placingFd);
        return err;
    }
    // The final name taken exclusively: an empty file or folder of ours.
    const int made = isFolder ? ::mkdirat(dirFd, to.c_str(), 0700)
                              : ::openat(dirFd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    err = made < 0 ? errno : 0;
    if (!isFolder && made >= 0)
        ::close(made);
    if (err == 0) {
        const struct timespec times[2] = {{p.token, 0}, {p.token, 0}};
        ::utimensat(dirFd, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        // The rename replaces only that placeholder.
        if (::renameat(fromDirFd, from.c_str(), dirFd, to.c_str()) != 0) {
            err = errno;
            ::unlinkat(dirFd, to.c_str(), isFolder ? AT_REMOVEDIR : 0);
        } else if (copy) {
            // The copy's mark goes while the record still tells of it.
            ::unlink((RecordsFolder(stateFolder) + "/" + from).c_str());
        }
    }
    ::unlinkat(placingFd, record.c_str(), 0);
    ::close(placingFd);
    return err;
}

int PlaceWithoutReplacing(int fromDirFd, const std::string& from, int dirFd, const std::string& folder,
                          const std::string& to, bool copy, const std::string& stateFolder, std::string* why)
{
    if (::renameat2(fromDirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    struct stat st { };
    if (::fstatat(fromDirFd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        // A hard link is made without replacing anything.
        if (::linkat(fromDirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
            ::unlinkat(fromDirFd, from.c_str(), 0);
            return 0;
        }
        if (errno == EEXIST)
            return EEXIST;
    }
    return PlaceByPlaceholder(fromDirFd, from, dirFd, folder, to, S_ISDIR(st.st_mode), copy, stateFolder, why);
}

} // namespace TavixCanvas::files_internal

namespace TavixCanvas {

int RenameWithoutReplacing(int fromDirFd, const std::string& from, int toDirFd, const std::string& to, std::string* why)
{
    const std::string stateFolder = files_internal::FileStateFolder();
    std::string folder = files_internal::FolderPathOf(toDirFd);
    if (folder.empty())
        folder = ".";
    files_internal::FinishPlacements(toDirFd, stateFolder); // what a killed process left here
    return files_internal::PlaceWithoutReplacing(fromDirFd, from, toDirFd, folder, to, false, stateFolder, why);
}

} // namespace TavixCanvas

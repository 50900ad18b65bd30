// Marks of the hidden items of copies under way: their names, which name the
// process that builds them, the mark bound to an item (an extended attribute,
// or a record of our own in the state folder) and the records themselves.
#include "files/PartRecords.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/Utf8.h"

namespace TavixCanvas::files_internal {

namespace {

constexpr const char kPartPrefix[] = ".tavix-part-";
constexpr std::size_t kPartPrefixLength = sizeof kPartPrefix - 1;
constexpr std::size_t kLongestName = 255;
// On the item: its birth (see BirthOf), inode and hidden name, so that
// neither a copy of it (another inode, or a new one of the freed number) nor
// the item once renamed to its final name counts as ours.
constexpr const char kMarkAttribute[] = "user.tavix.partial";
// The first line of a record that survives a remount (older ones hold the
// device and inode numbers).
constexpr const char kRecordHead[] = "tavix-part 2";

// The start time of a process in clock ticks after boot (field 22 of its
// stat file); 0 when it cannot be read (the process is gone).
unsigned long long ProcessStartTime(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    const std::size_t close = line.rfind(')'); // the command name may hold anything
    if (close == std::string::npos)
        return 0;
    const char* p = line.c_str() + close + 1;
    for (int field = 3; field < 22 && *p != '\0'; ++field) {
        while (*p == ' ')
            ++p;
        while (*p != ' ' && *p != '\0')
            ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

unsigned long long OwnStartTime()
{
    static const unsigned long long start = ProcessStartTime(std::to_string(::getpid()));
    return start;
}

// What a copy cannot carry and a new file given the freed inode number cannot
// get again: the inode's birth time where the file system tells it, else its
// generation; "" when neither (the mark is then a record of our own).
std::string BirthOf(int dirFd, const std::string& name, int fd)
{
    struct statx sx { };
    const int got = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx)
                            : ::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx);
    if (got == 0 && (sx.stx_mask & STATX_BTIME) != 0)
        return "b" + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
    int generation = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        return "g" + std::to_string(static_cast<unsigned>(generation));
    return {};
}

std::string MarkValue(const std::string& birth, const struct stat& st, const std::string& name)
{
    return birth + "/" + std::to_string(st.st_ino) + "/" + name;
}

// What tells a file system apart and stays across a remount: its kind, its
// identifier (0 on FUSE) and its size.
std::string VolumeOf(int dirFd)
{
    struct statfs fs { };
    if (::fstatfs(dirFd, &fs) != 0)
        return {};
    int id[2];
    std::memcpy(id, &fs.f_fsid, sizeof id);
    return std::to_string(static_cast<unsigned long>(fs.f_type)) + ":" + std::to_string(id[0]) + "." +
        std::to_string(id[1]) + ":" + std::to_string(fs.f_blocks) + "x" + std::to_string(fs.f_bsize);
}

// A record of an older program: this line, then the folder's path.
std::string RecordLine(const struct stat& st)
{
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
}

// A record's text for the item `name` of the folder `dirFd` at `folder`:
// what survives a remount of its file system (the folder, the file system,
// the item's birth where it has one; the hidden name holds a random part).
std::string RecordText(int dirFd, const std::string& folder, const std::string& name)
{
    const std::string birth = BirthOf(dirFd, name, -1);
    return std::string(kRecordHead) + "\n" + folder + "\n" + VolumeOf(dirFd) + "\n" + (birth.empty() ? "-" : birth) +
        "\n";
}

// Whether a record written by RecordText names the item `name` of `dirFd`.
bool RecordNames(const std::vector<std::string>& lines, int dirFd, const std::string& name)
{
    if (lines.size() < 4 || lines[0] != kRecordHead || !IsFolderOf(lines[1], dirFd) || lines[2] != VolumeOf(dirFd))
        return false;
    const std::string birth = BirthOf(dirFd, name, -1);
    return lines[3] == (birth.empty() ? "-" : birth);
}

// Whether the item a record names is still there: in the folder it was made
// in or in our holding folder. A folder that cannot be reached now (a stick
// plugged out) or holds another file system keeps its records.
bool RecordedItemMayBeThere(const std::string& text, const std::string& name, const std::string& stateFolder)
{
    const std::vector<std::string> lines = LinesOf(text);
    if (lines.size() < 2)
        return true;
    struct stat st { };
    if (::lstat((HoldingFolder(stateFolder) + "/" + name).c_str(), &st) == 0)
        return true;
    if (lines[0] != kRecordHead) // an older record: device and inode
        return ::lstat((lines[1] + "/" + name).c_str(), &st) == 0 && text.rfind(RecordLine(st), 0) == 0;
    if (lines.size() < 4)
        return true;
    const int folderFd = ::open(lines[1].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return true;
    const bool there =
        VolumeOf(folderFd) != lines[2] || ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(folderFd);
    return there;
}

// The longest name a file system takes, in its own units: bytes, or UTF-16
// code units where it keeps names as UTF-16 (FAT, exFAT, NTFS; FUSE file
// systems, which cannot be told apart, are held to both). Never over 255
// bytes: the name also names its record in the state folder.
struct NameLimit {
    std::size_t bytes = kLongestName;
    std::size_t units = kLongestName;
    bool utf16 = true;
};

NameLimit NameLimitOf(int dirFd)
{
    NameLimit limit;
    struct statfs fs { };
    if (dirFd < 0 || ::fstatfs(dirFd, &fs) != 0)
        return limit;
    // ext2/3/4, tmpfs, ramfs, btrfs, XFS, F2FS: names in bytes.
    constexpr unsigned long kCountBytes[] = {0xEF53, 0x01021994, 0x858458F6, 0x9123683E, 0x58465342, 0xF2F52010};
    const auto type = static_cast<unsigned long>(fs.f_type);
    limit.utf16 = std::find(std::begin(kCountBytes), std::end(kCountBytes), type) == std::end(kCountBytes);
    const auto most = static_cast<std::size_t>(fs.f_namelen > 0 ? fs.f_namelen : kLongestName);
    limit.bytes = std::min(limit.bytes, most);
    // Where names are UTF-16, f_namelen tells bytes of the widest charset: the
    // limit in code units is the format's own (FUSE and eCryptfs tell their own).
    if (!limit.utf16 || type == 0x65735546 || type == 0xF15F)
        limit.units = std::min(limit.units, most);
    return limit;
}

} // namespace

bool HasPartPrefix(const std::string& name)
{
    return name.compare(0, kPartPrefixLength, kPartPrefix) == 0;
}

// Whether the process named in a part name may still be writing it: true for
// a live process of that pid and start time, and when it cannot be told.
bool PartOwnerMayRun(const std::string& name)
{
    const char* p = name.c_str() + kPartPrefixLength;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(p, &end, 10);
    if (end == p || *end != '.')
        return false; // no owner named: not a name of ours, its mark decides
    p = end + 1;
    const unsigned long long start = std::strtoull(p, &end, 10);
    if (end == p || *end != '.')
        return false;
    struct stat proc { };
    if (::stat("/proc/self/stat", &proc) != 0)
        return true; // no /proc: cannot tell
    const unsigned long long running = ProcessStartTime(std::to_string(pid));
    return running != 0 && running == start;
}

// The lines of a text.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string ReadRecord(const std::string& path, const char* kind)
{
    const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return {};
    struct stat st { };
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        std::fprintf(stderr, "tavix: skipped \"%s\": %s must be a regular file\n", path.c_str(), kind);
        return {};
    }
    std::string text(PATH_MAX + 256, '\0');
    const ssize_t n = ::read(in, text.data(), text.size());
    ::close(in);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// Whether the folder at `path` is the folder `dirFd` is open on.
bool IsFolderOf(const std::string& path, int dirFd)
{
    struct stat a {
    }, b{};
    return !path.empty() && ::stat(path.c_str(), &a) == 0 && ::fstat(dirFd, &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino;
}

std::string RecordsFolder(const std::string& stateFolder)
{
    return stateFolder + "/partial-items";
}

std::string HoldingFolder(const std::string& stateFolder)
{
    return stateFolder + "/removing";
}

// Makes `path` and the folders above it that are missing (only ours: 0700).
bool MakeFolders(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT)
        return false;
    const std::size_t slash = path.rfind('/');
    if (slash == 0 || slash == std::string::npos || !MakeFolders(path.substr(0, slash)))
        return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Whether the item `name` of the folder `dirFd`, of status `st` (`fd`: it
// opened, or -1), carries this program's mark; its record, if that is the
// mark, in `mark`. In our holding folder (`holding`) a record names the
// folder the item left.
bool CarriesOurMark(int fd, int dirFd, const std::string& name, const struct stat& st, const std::string& stateFolder,
                    bool holding, PartMark& mark)
{
    if (fd >= 0) {
        char value[kLongestName + 96];
        const ssize_t n = ::fgetxattr(fd, kMarkAttribute, value, sizeof value);
        if (n >= 0 || errno == ERANGE) {
            // An attribute decides alone: a copy made by another program may
            // carry one that names another inode or birth. One of an older
            // program (no birth) is not trusted: it leaves the item.
            const std::string birth = BirthOf(dirFd, name, fd);
            mark.attribute = n >= 0 && !birth.empty() &&
                std::string(value, static_cast<std::size_t>(n)) == MarkValue(birth, st, name);
            return mark.attribute;
        }
    }
    if (stateFolder.empty())
        return false;
    const std::string record = RecordsFolder(stateFolder) + "/" + name;
    const std::string text = ReadRecord(record, "a record of partial items");
    std::vector<std::string> lines = LinesOf(text);
    if (holding && lines.size() >= 2)
        lines[1] = HoldingFolder(stateFolder);
    const bool named = RecordNames(lines, dirFd, name);
    if (!named && text.rfind(RecordLine(st), 0) != 0)
        return false;
    mark.record = record;
    mark.weak = !named || lines[3] == "-";
    return true;
}

// Drops the records of killed copies whose item is gone (removed by hand).
void PruneRecords(const std::string& stateFolder)
{
    const std::string records = RecordsFolder(stateFolder);
    const int recordsFd = ::open(records.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (recordsFd < 0)
        return;
    ForEachName(recordsFd, [&](const std::string& name) {
        if (!HasPartPrefix(name) || PartOwnerMayRun(name))
            return;
        const std::string text = ReadRecord(records + "/" + name, "a record of partial items");
        if (text.empty() || RecordedItemMayBeThere(text, name, stateFolder))
            return;
        ::unlinkat(recordsFd, name.c_str(), 0);
    });
    ::close(recordsFd);
}

// Opens an item to take its flock without waiting. The descriptor when the
// lock is ours; -1 with `held` when someone holds it; -1 otherwise (an item
// that cannot be opened or locked: pipes, links, no permission).
int TryLockItem(int dirFd, const std::string& name, const struct stat& st, bool& held)
{
    held = false;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return -1;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    held = errno == EWOULDBLOCK;
    ::close(fd);
    return -1;
}

std::string PartName(const std::string& name, int dirFd)
{
    static std::atomic<std::uint64_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char owner[80];
    std::snprintf(owner, sizeof owner, "%s%ld.%llu.%llx-", kPartPrefix, static_cast<long>(::getpid()), OwnStartTime(),
                  static_cast<unsigned long long>((now * 1000003u) ^ counter.fetch_add(1)));
    std::string part = owner;
    const NameLimit limit = NameLimitOf(dirFd);
    std::size_t units = part.size();
    for (std::size_t i = 0; i < name.size();) {
        // Whole characters only; a byte that is no UTF-8 counts as one.
        char32_t point = 0;
        const std::size_t length = std::max<std::size_t>(DecodeUtf8(name, i, point), 1);
        const std::size_t more = limit.utf16 && length == 4 ? 2 : limit.utf16 ? 1 : length;
        if (part.size() + length > limit.bytes || units + more > limit.units)
            break;
        part.append(name, i, length);
        units += more;
        i += length;
    }
    return part;
}

std::string FileStateFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/tavix";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/tavix";
    return {};
}

bool IsPartMarkAttribute(const std::string& name)
{
    return name == kMarkAttribute;
}

PartMark MarkPart(int dirFd, const std::string& folder, const std::string& name, int fd, const std::string& stateFolder)
{
    PartMark mark;
    struct stat st { };
    if ((fd >= 0 ? ::fstat(fd, &st) : ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW)) != 0)
        return mark;
    const std::string birth = fd >= 0 ? BirthOf(dirFd, name, fd) : std::string();
    if (!birth.empty()) {
        const std::string value = MarkValue(birth, st, name);
        if (::fsetxattr(fd, kMarkAttribute, value.data(), value.size(), 0) == 0) {
            mark.attribute = true;
            return mark;
        }
    }
    // No attribute here (the file system keeps none or tells no birth; links
    // and special files take none from us): a record file of our own.
    const std::string records = RecordsFolder(stateFolder);
    if (stateFolder.empty() || !MakeFolders(records))
        return mark;
    const std::string record = records + "/" + name;
    const int out = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return mark;
    const std::string line = RecordText(dirFd, folder, name);
    const bool written = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (::close(out) == 0 && written)
        mark.record = record;
    else
        ::unlink(record.c_str());
    return mark;
}

void UnmarkPart(PartMark& mark, int fd)
{
    // Bound to the hidden name, a mark left (the item is read-only to us) no
    // longer matches the item: it is only tidied away here.
    if (mark.attribute && fd >= 0)
        ::fremovexattr(fd, kMarkAttribute);
    if (!mark.record.empty())
        ::unlink(mark.record.c_str());
    mark = {};
}
} // namespace TavixCanvas::files_internal

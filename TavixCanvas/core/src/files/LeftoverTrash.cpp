// Leftovers of stopped pastes that this program cannot tell from a user's copy
// of them go to the trash of their file system instead of being removed, kept
// as the desktop's trash keeps items (files/ and info/ in $topdir/.Trash-$uid,
// or in the home trash on the home's file system), so a mistake can be undone
// there.
#include "files/PartRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "TavixCanvas/FileUtil.h"

namespace TavixCanvas::files_internal {

namespace {

constexpr std::size_t kLongestTrashedName = 240; // with ".99.trashinfo" within 255 bytes

// The top folder of the file system `dev` that holds the folder `path`.
std::string TopFolderOf(const std::string& path, dev_t dev)
{
    std::string top = path;
    for (;;) {
        const std::string up = ParentFolderOfPath(top);
        struct stat st { };
        if (up.empty() || up == top || ::stat(up.c_str(), &st) != 0 || st.st_dev != dev)
            return top;
        top = up;
    }
}

// The home trash's folder where the home's data folder is on the file system
// `dev`; "" otherwise.
std::string HomeTrashOn(dev_t dev)
{
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        data = std::string(home) + "/.local/share";
    struct stat st { };
    return !data.empty() && ::stat(data.c_str(), &st) == 0 && st.st_dev == dev ? data + "/Trash" : std::string();
}

std::string PercentEncoded(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '/' || b == '-' ||
            b == '_' || b == '.' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// A subfolder of the trash folder `trashFd`, made if need be; -1 when it is
// not a folder of this user's.
int OpenTrashPart(int trashFd, const char* part)
{
    ::mkdirat(trashFd, part, 0700);
    const int fd = ::openat(trashFd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st { };
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The info file of a trashed item: where it was, and when it went.
std::string TrashInfo(const std::string& shownPath)
{
    char date[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + PercentEncoded(shownPath) + "\nDeletionDate=" + date + "\n";
}

// `name` cut at a whole character to the longest a trashed name may be.
std::string TrashedName(const std::string& name)
{
    if (name.size() <= kLongestTrashedName)
        return name;
    std::size_t end = kLongestTrashedName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

// Moves `name` of `dirFd` into the trash folder `trash` (open as `trashFd`)
// with its info file; the path it got, or "".
std::string MoveIntoTrash(int dirFd, const std::string& name, int trashFd, const std::string& trash,
                          const std::string& shownPath, const std::string& stateFolder)
{
    const int filesFd = OpenTrashPart(trashFd, "files");
    const int infoFd = OpenTrashPart(trashFd, "info");
    std::string made;
    const std::string text = TrashInfo(shownPath);
    const std::string stem = TrashedName(name);
    for (int n = 0; n < 100 && filesFd >= 0 && infoFd >= 0 && made.empty(); ++n) {
        const std::string trashed = n == 0 ? stem : stem + "." + std::to_string(n);
        const std::string info = trashed + ".trashinfo";
        const int out = ::openat(infoFd, info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        const bool written = ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const int err = ::close(out) == 0 && written
            ? PlaceWithoutReplacing(dirFd, name, filesFd, trash + "/files", trashed, false, stateFolder, nullptr)
            : EIO;
        if (err == 0) {
            made = trash + "/files/" + trashed;
        } else {
            ::unlinkat(infoFd, info.c_str(), 0);
            if (err != EEXIST)
                break;
        }
    }
    for (const int fd : {filesFd, infoFd}) {
        if (fd >= 0)
            ::close(fd);
    }
    return made;
}

} // namespace

std::string TrashLeftover(int dirFd, const std::string& folder, const std::string& name, const std::string& stateFolder)
{
    struct stat here { };
    std::string path = FolderPathOf(dirFd);
    if (path.empty())
        path = folder;
    if (::fstat(dirFd, &here) != 0 || path.empty() || path[0] != '/')
        return {};
    std::string trash = HomeTrashOn(here.st_dev);
    std::string shownPath = JoinPath(path, name);
    if (trash.empty()) {
        const std::string top = TopFolderOf(path, here.st_dev);
        trash = JoinPath(top, ".Trash-" + std::to_string(::geteuid()));
        shownPath = shownPath.substr(top.size() + (top == "/" ? 0 : 1));
    }
    MakeFolders(trash);
    const int trashFd = ::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st { };
    if (trashFd < 0 || ::fstat(trashFd, &st) != 0 || st.st_uid != ::geteuid() || st.st_dev != here.st_dev) {
        if (trashFd >= 0)
            ::close(trashFd);
        return {};
    }
    const std::string made = MoveIntoTrash(dirFd, name, trashFd, trash, shownPath, stateFolder);
    ::close(trashFd);
    return made;
}

} // namespace TavixCanvas::files_internal

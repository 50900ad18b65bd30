// Sizes, volumes, user folders, hidden entries and media kinds.
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/StringUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace TavixCanvas {

namespace {

// A file that cannot be opened gives the same empty string as an empty one; only `found` tells
// them apart. Reading until the stream ends, not up to a size asked for beforehand, is what files
// under /proc need, since they report a size of 0.
std::string ReadWholeFile(const std::string& path, bool* found = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (found != nullptr)
        *found = static_cast<bool>(in);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A variable that is set but empty counts as not set.
std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? std::string(value) : fallback;
}

std::string HomeFolder()
{
    return EnvOr("HOME", {});
}

// stat follows links, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path)
{
    struct stat st { };
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The length check keeps the root: "/a//" becomes "/a", but "//" stops at "/".
std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Mount tables write space, tab, newline and backslash as \040 and the like.
std::string DecodeMountField(std::string_view field)
{
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs a backslash and three octal digits within the field; a backslash with anything
        // else after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a space. The three digits are then stepped
            // over here and the backslash by the loop itself.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// Strictly below: "/mnt/a" is in "/mnt", but "/mnt" itself and "/mntx" are not. `folder` must come
// without a trailing slash, so "/" as the folder does not match an ordinary path like "/a".
bool StartsWithFolder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// File systems that hold no user files of their own.
bool IsSystemFileSystem(std::string_view type)
{
    // The views point at string literals, which live as long as the program, so the set can hold
    // them without copies. Types not listed, tmpfs for one, pass here and are judged by their
    // mount point alone.
    static const std::unordered_set<std::string_view> kSystem = {
        "proc",        "sysfs",      "devtmpfs",   "devpts",   "cgroup",    "cgroup2", "pstore",    "bpf",
        "tracefs",     "debugfs",    "securityfs", "configfs", "fusectl",   "mqueue",  "hugetlbfs", "autofs",
        "binfmt_misc", "rpc_pipefs", "nsfs",       "efivarfs", "selinuxfs", "overlay", "squashfs",  "ramfs",
    };
    return kSystem.count(type) != 0;
}

} // namespace

std::string FormatFileSize(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const std::array<const char*, 6> kUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    char text[32];
    for (;;) {
        // Decide on the rounded value, so that 1023.96 KB reads "1.0 MB".
        const bool decimal = value < 99.95;
        // One decimal is kept only while it cannot round up to 100.0: 99.94 reads "99.9", while
        // 99.95 takes the other branch and reads "100".
        const double shown = decimal ? static_cast<double>(static_cast<long long>(value * 10.0 + 0.5)) / 10.0
                                     : static_cast<double>(static_cast<long long>(value + 0.5));
        // The unit check keeps the index inside the table. The largest 64-bit size comes to 16.0
        // EB, so the last unit is enough.
        if (shown >= 1024.0 && unit + 1 < kUnits.size()) {
            value /= 1024.0;
            ++unit;
            continue;
        }
        std::snprintf(text, sizeof text, decimal ? "%.1f %s" : "%.0f %s", shown, kUnits[unit]);
        return text;
    }
}

// The root folder comes first, even for an empty table; the others follow in table order, each
// once. Works on text alone and touches no disk.
std::vector<std::string> DriveRootsFromMountTable(std::string_view mountTable, const std::string& home)
{
    std::vector<std::string> roots = {"/"};
    std::unordered_set<std::string> seen = {"/"};
    const std::string homeFolder = WithoutTrailingSlashes(home);
    std::size_t start = 0;
    while (start < mountTable.size()) {
        std::size_t end = mountTable.find('\n', start);
        if (end == std::string_view::npos)
            end = mountTable.size();
        // Splitting at blanks is sound because blanks inside a mount point are still escaped here;
        // decoding has to wait until the fields are apart.
        std::istringstream line(std::string(mountTable.substr(start, end - start)));
        start = end + 1;
        std::string device, mountPoint, type;
        if (!(line >> device >> mountPoint >> type))
            continue;
        mountPoint = WithoutTrailingSlashes(DecodeMountField(mountPoint));
        // A skipped system mount is not put into `seen`, so when an autofs line is followed by the
        // real file system on the same mount point, the second line still counts.
        if (IsSystemFileSystem(type) || seen.count(mountPoint) != 0)
            continue;
        bool user = StartsWithFolder(mountPoint, "/media") || StartsWithFolder(mountPoint, "/run/media") ||
            StartsWithFolder(mountPoint, "/mnt");
        // A home of "/" is left out, as nearly every mount would lie below it. The search for "/."
        // starts at the end of the home path, so a hidden folder within the home path itself does
        // not matter: for /home/u it begins at index 7.
        if (!user && !homeFolder.empty() && homeFolder != "/" && StartsWithFolder(mountPoint, homeFolder)) {
            // Below the home folder, unless a hidden folder holds it (.cache/...).
            user = mountPoint.find("/.", homeFolder.size()) == std::string::npos;
        }
        if (!user)
            continue;
        seen.insert(mountPoint);
        roots.push_back(mountPoint);
    }
    return roots;
}

// If the table cannot be read, the result is "/" alone; without HOME, only mounts below the fixed
// folders are added to it.
std::vector<std::string> ListDriveRoots()
{
    return DriveRootsFromMountTable(ReadWholeFile("/proc/self/mounts"), HomeFolder());
}

// Gives the folders in table order and leaves out those that do not exist on disk. Without HOME
// the list is empty, since neither the config file nor the fallbacks can be placed.
std::vector<WellKnownUserFolder> GetWellKnownUserFolders()
{
    struct Known {
        WellKnownFolderKind kind;
        const char* key; // in user-dirs.dirs
        const char* fallback; // below $HOME when the file does not name it
    };
    static const std::array<Known, 6> kKnown = {{
        {WellKnownFolderKind::Desktop, "XDG_DESKTOP_DIR", "Desktop"},
        {WellKnownFolderKind::Documents, "XDG_DOCUMENTS_DIR", "Documents"},
        {WellKnownFolderKind::Downloads, "XDG_DOWNLOAD_DIR", "Downloads"},
        {WellKnownFolderKind::Music, "XDG_MUSIC_DIR", "Music"},
        {WellKnownFolderKind::Pictures, "XDG_PICTURES_DIR", "Pictures"},
        {WellKnownFolderKind::Videos, "XDG_VIDEOS_DIR", "Videos"},
    }};
    const std::string home = WithoutTrailingSlashes(HomeFolder());
    if (home.empty())
        return {};
    const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");

    // KEY="$HOME/Name" or KEY="/absolute/path"; other lines are ignored.
    std::unordered_map<std::string, std::string> named;
    std::istringstream lines(ReadWholeFile(config + "/user-dirs.dirs"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        // Only blanks in front are dropped; one before the "=" stays in the key, which then
        // matches no known folder.
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front())))
            key.erase(0, 1);
        std::string value = line.substr(eq + 1);
        // The outermost quotes bound the value, so an escaped quote inside it survives. A single
        // quote makes both positions equal and the line is ignored.
        const std::size_t open = value.find('"');
        const std::size_t close = value.rfind('"');
        if (open == std::string::npos || close == open)
            continue;
        value = value.substr(open + 1, close - open - 1);
        std::string path;
        if (value.rfind("$HOME", 0) == 0)
            path = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            path = value;
        else
            continue;
        std::string unescaped;
        // A backslash is dropped and the character after it kept, so \" becomes a plain quote; a
        // lone backslash at the end stays.
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (path[i] == '\\' && i + 1 < path.size())
                ++i;
            unescaped += path[i];
        }
        // A later line for the same key replaces the earlier one, as in a shell. Trimming matters
        // for the comparison with `home` below.
        named[key] = WithoutTrailingSlashes(unescaped);
    }

    std::vector<WellKnownUserFolder> folders;
    for (const Known& known : kKnown) {
        const auto it = named.find(known.key);
        const std::string path = it != named.end() ? it->second : home + "/" + known.fallback;
        // The config file switches a folder off by pointing it at the home folder. "$HOME/" has
        // lost its slash by now and equals `home`, which was trimmed the same way.
        if (path == home || !IsDirectory(path))
            continue;
        WellKnownUserFolder folder;
        folder.kind = static_cast<int>(known.kind);
        folder.path = path;
        folder.name = std::string(FileNameOfPath(path));
        folders.push_back(std::move(folder));
    }
    return folders;
}

// "/a/b/" gives "b"; "/" and an empty path give an empty name. The result is a view into the
// caller's text and must not outlive it.
std::string_view FileNameOfPath(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return {};
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Works on the text only and resolves no ".." or links: "/a//b/" gives "/a", "/a" gives "/", and a
// bare name gives an empty string, which callers have to handle.
std::string ParentFolderOfPath(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    std::string_view folder = path.substr(0, slash);
    while (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    return folder.empty() ? "/" : std::string(folder);
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// "a.tar.gz" gives "gz", without the dot and in its own case. A name whose only dot comes first,
// like ".profile", has no extension; "a." gives an empty one too.
std::string_view ExtensionOfName(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

std::vector<std::string> ReadHiddenNameList(const std::string& folder)
{
    std::vector<std::string> names;
    // Only a regular file counts: a named pipe called ".hidden" would hold the
    // read (and the listing) until some program writes to it.
    std::string text;
    // O_NONBLOCK lets the open of a pipe return at once. The type is then checked on the open
    // descriptor, so the file checked is the file read, even if the name is replaced in between.
    const int fd = ::open((folder + "/.hidden").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        struct stat st { };
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            char buffer[8192];
            for (;;) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                // End of file or a real error: what was read so far is used.
                if (got <= 0)
                    break;
                text.append(buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(fd);
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Files with CRLF line ends leave a "\r" that would keep the name from matching. Other
        // blanks belong to the name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            names.push_back(line);
    }
    return names;
}

namespace {

// One folder's .hidden names, with the status of the file they were read from.
struct HiddenList {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified { };
    std::unordered_set<std::string> names;
};

// Guards the cache and the lists in it; hold it for as long as a reference or iterator into the
// cache is in use.
std::mutex g_hiddenMutex;
std::unordered_map<std::string, HiddenList>& HiddenCache()
{
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static auto* cache = new std::unordered_map<std::string, HiddenList>();
    return *cache;
}

// The inode catches a file replaced by a rename, the size and the nanosecond time an edit in
// place.
bool SameStatus(const HiddenList& list, const struct stat& st)
{
    return list.exists && list.device == st.st_dev && list.inode == st.st_ino && list.size == st.st_size &&
        list.modified.tv_sec == st.st_mtim.tv_sec && list.modified.tv_nsec == st.st_mtim.tv_nsec;
}

} // namespace

// Hidden means a leading dot or a line in the .hidden file of the same folder. The entry itself is
// not looked up, so it need not exist.
bool IsHiddenFileSystemEntry(const std::string& path)
{
    const std::string_view name = FileNameOfPath(path);
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name[0] == '.')
        return true;

    std::string trimmed = WithoutTrailingSlashes(path);
    const std::size_t slash = trimmed.rfind('/');
    // The folder is also the cache key: "a" gives ".", "/a" gives "/", "/x/a" gives "/x".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    const std::string hiddenFile = (folder == "/" ? std::string() : folder) + "/.hidden";

    struct stat st { };
    // Asked on every call, even for a cached folder; this is how a changed or removed list is
    // noticed.
    const bool exists = ::stat(hiddenFile.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::lock_guard<std::mutex> lock(g_hiddenMutex);
    auto& cache = HiddenCache();
    if (!exists) {
        cache.erase(folder);
        return false;
    }
    auto it = cache.find(folder);
    if (it == cache.end() || !SameStatus(it->second, st)) {
        // Bounds the memory by dropping everything at 512 folders. This invalidates `it`, which is
        // set anew after the insert.
        if (cache.size() >= 512)
            cache.clear();
        HiddenList list;
        list.exists = true;
        // The status was taken before the names are read. If the file changes in between, the
        // stored status is the older one, so the next call sees a difference and reads again.
        list.device = st.st_dev;
        list.inode = st.st_ino;
        list.size = st.st_size;
        list.modified = st.st_mtim;
        for (std::string& entry : ReadHiddenNameList(folder))
            list.names.insert(std::move(entry));
        it = cache.insert_or_assign(folder, std::move(list)).first;
    }
    return it->second.names.count(std::string(name)) != 0;
}

// Goes by the extension alone; the file is not opened and need not exist.
MediaKind MediaKindOfPath(std::string_view path)
{
    // The formats of Debian's GdkPixbuf loaders, and the common video and audio
    // containers GStreamer plays.
    static const std::unordered_map<std::string_view, MediaKind> kKinds = {
        {"png", MediaKind::Image},  {"jpg", MediaKind::Image},  {"jpeg", MediaKind::Image}, {"jpe", MediaKind::Image},
        {"jfif", MediaKind::Image}, {"gif", MediaKind::Image},  {"bmp", MediaKind::Image},  {"dib", MediaKind::Image},
        {"tif", MediaKind::Image},  {"tiff", MediaKind::Image}, {"ico", MediaKind::Image},  {"cur", MediaKind::Image},
        {"ani", MediaKind::Image},  {"svg", MediaKind::Image},  {"svgz", MediaKind::Image}, {"webp", MediaKind::Image},
        {"tga", MediaKind::Image},  {"pnm", MediaKind::Image},  {"pbm", MediaKind::Image},  {"pgm", MediaKind::Image},
        {"ppm", MediaKind::Image},  {"xpm", MediaKind::Image},  {"xbm", MediaKind::Image},  {"icns", MediaKind::Image},
        {"qtif", MediaKind::Image}, {"qif", MediaKind::Image},  {"mp4", MediaKind::Video},  {"m4v", MediaKind::Video},
        {"mkv", MediaKind::Video},  {"webm", MediaKind::Video}, {"avi", MediaKind::Video},  {"mov", MediaKind::Video},
        {"ogv", MediaKind::Video},  {"mpg", MediaKind::Video},  {"mpeg", MediaKind::Video}, {"wmv", MediaKind::Video},
        {"flv", MediaKind::Video},  {"3gp", MediaKind::Video},  {"ts", MediaKind::Video},   {"m2ts", MediaKind::Video},
        {"mp3", MediaKind::Audio},  {"wav", MediaKind::Audio},  {"ogg", MediaKind::Audio},  {"oga", MediaKind::Audio},
        {"flac", MediaKind::Audio}, {"m4a", MediaKind::Audio},  {"aac", MediaKind::Audio},  {"opus", MediaKind::Audio},
        {"wma", MediaKind::Audio},  {"aiff", MediaKind::Audio}, {"aif", MediaKind::Audio},
    };
    const std::string_view ext = ExtensionOfName(FileNameOfPath(path));
    // No key is longer than four characters, so the limit loses nothing and spares lowering long
    // endings.
    if (ext.empty() || ext.size() > 8)
        return MediaKind::None;
    // The keys are lower case, so "a.JPG" is looked up as "jpg".
    const auto it = kKinds.find(AsciiLower(ext));
    return it == kKinds.end() ? MediaKind::None : it->second;
}

} // namespace TavixCanvas

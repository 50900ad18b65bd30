// Reading folders: the tree's subfolders, the probe and the file-name search.
#include "TavixFilerFolders.h"

#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/StringUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace TavixFiler::filer_internal {

int ReadFolderEntries(int folderFd, const std::function<bool(const char*, unsigned char)>& fn)
{
    // closedir below closes this duplicate, so folderFd stays the caller's. Both share one read
    // position, hence the rewind: without it a folder read before through folderFd would look
    // empty.
    const int own = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return errno;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        // Kept before close can overwrite errno; fdopendir takes the descriptor over only when it
        // succeeds, so here it is still ours to close.
        const int err = errno;
        ::close(own);
        return err;
    }
    ::rewinddir(dir);
    int err = 0;
    for (;;) {
        // readdir returns null at the end and on failure alike; only errno tells them apart, and
        // fn may have left a stale value in it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            err = errno;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (!fn(name, entry->d_type))
            break;
    }
    ::closedir(dir);
    return err;
}

void ForEachVisibleSubfolder(const std::string& folder, const std::function<bool(const std::string&)>& fn,
                             const std::function<bool()>& stop)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t seen = 0;
    ReadFolderEntries(fd, [&](const char* name, unsigned char type) {
        // The counter runs only when stop is given and takes in files and hidden names too: stop
        // is asked at entry 256, 512 and so on, so a folder of 255 entries never asks it.
        if (stop && ++seen % 256 == 0 && stop())
            return false;
        bool isFolder = type == DT_DIR;
        // The listing does not say what a link leads to, and some file systems give no type at
        // all. Flags of 0 make fstatat follow the link, so one to a folder counts and a dangling
        // one does not.
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st { };
            isFolder = ::fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (!isFolder)
            return true;
        std::string path = JoinPath(folder, name);
        if (IsHiddenFileSystemEntry(path))
            return true;
        return fn(path);
    });
    ::close(fd);
}

namespace {

// File systems of the kernel's own objects: nothing a user searches for, and
// some of them (/proc) hold links that lead back into the whole tree.
bool IsVirtualFileSystem(std::string_view type)
{
    static const std::unordered_set<std::string_view> kVirtual = {
        "proc",      "sysfs",       "devtmpfs",   "devpts",     "cgroup",   "cgroup2",   "pstore",
        "bpf",       "tracefs",     "debugfs",    "securityfs", "configfs", "fusectl",   "mqueue",
        "hugetlbfs", "binfmt_misc", "rpc_pipefs", "nsfs",       "efivarfs", "selinuxfs", "autofs",
    };
    return kVirtual.count(type) != 0;
}

// The devices of the mounted virtual file systems, from the mount table
// (field 3 of /proc/self/mountinfo is the device, the type follows " - ").
std::unordered_set<dev_t> VirtualDevices()
{
    std::unordered_set<dev_t> devices;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device;
        if (!(fields >> id >> parent >> device))
            continue;
        // The number of fields before the dash varies, so the type is found by the separator: "25
        // 30 0:23 / /sys rw shared:7 - sysfs sysfs rw" gives device 0:23 and type sysfs.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type;
        unsigned int major = 0, minor = 0;
        if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) == 2 && IsVirtualFileSystem(type))
            devices.insert(makedev(major, minor));
    }
    return devices;
}

struct Entry {
    std::string name;
    unsigned char type;
};

// One depth-first search: Walk lists a folder and reports matches, Enter opens a child and calls
// Walk again. Each level holds its descriptor open until its branch is done; running out of
// descriptors sets stopped_, which unwinds the levels with the results kept. stopped_ is not
// reset, so an object serves one Run.
class SearchWalk {
public:
    SearchWalk(const std::string& query, const FilerSearchOptions& options)
        : query_(AsciiLower(query)), limit_(options.limit), cancelled_(options.cancelled), found_(options.found)
    { }

    void Run(const std::string& root, std::vector<std::string>& results)
    {
        results_ = &results;
        // No O_NOFOLLOW here: a root that is itself a link is followed, and its device is not
        // checked, so a search started at /proc does run.
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st { };
        if (::fstat(fd, &st) == 0) {
            std::string path = root;
            Walk(fd, path, st);
        }
        ::close(fd);
    }

private:
    bool Matches(const std::string& name)
    {
        lowered_.assign(name);
        for (char& c : lowered_)
            c = AsciiToLower(c);
        // An empty query is found at position 0, so it matches each visible entry.
        return !lowered_.empty() && lowered_.find(query_) != std::string::npos;
    }

    bool Full() const { return results_->size() >= limit_; }

    // path is the folder's path as the results spell it; it is extended in
    // place for the children and restored before returning.
    void Walk(int fd, std::string& path, const struct stat& folder)
    {
        // The whole listing comes first because ".hidden" may be its last entry and still hides
        // names before it.
        std::vector<Entry> entries;
        bool hasHiddenList = false;
        const int readError = ReadFolderEntries(fd, [&](const char* name, unsigned char type) {
            entries.push_back({name, type});
            if (type != DT_DIR && std::string_view(name) == ".hidden")
                hasHiddenList = true;
            return true;
        });
        std::unordered_set<std::string> hiddenNames;
        if (hasHiddenList) {
            for (std::string& name : ReadHiddenNameList(path))
                hiddenNames.insert(std::move(name));
        }
        // Pushed before the children are entered and popped once after the loop; each early way
        // out of the loop is a break, so the pop is reached.
        ancestors_.emplace_back(folder.st_dev, folder.st_ino);
        const std::size_t base = path.size();
        const bool slash = path.empty() || path.back() != '/';
        for (const Entry& entry : entries) {
            if (stopped_ || Full())
                break;
            if (cancelled_ && cancelled_()) {
                stopped_ = true;
                break;
            }
            if (entry.name[0] == '.' || (!hiddenNames.empty() && hiddenNames.count(entry.name) != 0))
                continue; // hidden: no result, not entered
            if (slash)
                path += '/';
            path += entry.name;
            if (Matches(entry.name)) {
                results_->push_back(path);
                if (found_)
                    found_(path);
            }
            bool isFolder = entry.type == DT_DIR;
            // A link has its own type and stays no folder; an unknown type is looked up without
            // following, so a link is not entered this way either.
            if (entry.type == DT_UNKNOWN) {
                struct stat st { };
                isFolder = ::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (isFolder && !Full())
                Enter(fd, entry.name, path, folder);
            path.resize(base);
        }
        ancestors_.pop_back();
        // Checked after the loop, so the entries read before the failure are still searched.
        if (readError != 0)
            stopped_ = true;
    }

    void Enter(int parentFd, const std::string& name, std::string& path, const struct stat& parent)
    {
        // Opened relative to the parent's descriptor, so renaming a folder higher up does not lead
        // the walk elsewhere.
        const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Denied folders are skipped; a link put in place meanwhile is not
            // followed; anything else ends the search.
            if (errno != EACCES && errno != EPERM && errno != ELOOP && errno != ENOTDIR)
                stopped_ = true;
            return;
        }
        struct stat st { };
        // The device is compared with the parent's first, so the mount table is read only once the
        // walk crosses into another file system.
        if (::fstat(fd, &st) != 0) {
            stopped_ = true;
        } else if (!Loops(st) && !(st.st_dev != parent.st_dev && IsVirtualDevice(st.st_dev))) {
            Walk(fd, path, st);
        }
        ::close(fd);
    }

    bool Loops(const struct stat& st) const
    {
        // Inodes are unique only within a device, so both are compared. Only the current branch is
        // held: a folder mounted under two siblings is searched twice, one mounted below itself is
        // not entered again.
        for (const auto& [device, inode] : ancestors_) {
            if (device == st.st_dev && inode == st.st_ino)
                return true;
        }
        return false;
    }

    bool IsVirtualDevice(dev_t device)
    {
        if (!virtualLoaded_) {
            virtualDevices_ = VirtualDevices();
            virtualLoaded_ = true;
        }
        return virtualDevices_.count(device) != 0;
    }

    std::string query_;
    std::size_t limit_;
    std::function<bool()> cancelled_;
    std::function<void(const std::string&)> found_;
    std::vector<std::string>* results_ = nullptr;
    std::string lowered_;
    std::vector<std::pair<dev_t, ino_t>> ancestors_;
    std::unordered_set<dev_t> virtualDevices_;
    bool virtualLoaded_ = false;
    bool stopped_ = false;
};

} // namespace

} // namespace TavixFiler::filer_internal

namespace TavixFiler {

FilerSearchResult SearchFileNames(const std::string& root, const std::string& query, const FilerSearchOptions& options)
{
    FilerSearchResult result;
    if (root.empty() || options.limit == 0)
        return result;
    filer_internal::SearchWalk walk(query, options);
    walk.Run(root, result.paths);
    // Also true when the tree held exactly that many matches: a limit of 3 and 3 matches give
    // true.
    result.limitReached = result.paths.size() >= options.limit;
    return result;
}

} // namespace TavixFiler

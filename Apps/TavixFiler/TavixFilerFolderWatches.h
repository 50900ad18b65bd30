// Change watches on folders, for the folder tree: one inotify instance whose
// descriptor the main loop reads (a read never touches a disk). A watch is
// set on a worker of the folder's own mount, where the kernel looks the path
// up (a share that does not answer holds that worker only); its answer is
// applied on the UI thread. A burst of changes in a folder is told once, a
// moment after the last of them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TavixCanvas/BackgroundTask.h"

namespace TavixFiler {

class FolderWatches {
public:
    // Told on the UI thread; it may watch or forget any folder, this one too.
    using Changed = std::function<void(const std::string& folder)>;
    static constexpr unsigned int kQuietMs = 150;

    explicit FolderWatches(Changed changed);
    ~FolderWatches();
    FolderWatches(const FolderWatches&) = delete;
    FolderWatches& operator=(const FolderWatches&) = delete;

    // Watches `folder` (its links followed), unless it is watched or its
    // watch is on its way.
    void Watch(const std::string& folder);
    // Stops watching the folders `drop` says yes to; a watch still on its way
    // is removed when it comes.
    void ForgetIf(const std::function<bool(const std::string&)>& drop);
    // The inotify descriptor (-1 when none could be made).
    int Descriptor() const;

private:
    struct Instance;
    struct Folder {
        std::uint64_t id = 0; // of the Watch that asked for it
        int wd = -1; // -1 while its answer is on its way
        unsigned int quiet = 0; // the main loop's timeout that tells of a change
    };
    struct Quiet;
    struct Loop; // the main loop's calls
    void Added(const std::string& folder, std::uint64_t id, int wd);
    void Read();
    void Handle(int wd, std::uint32_t mask);
    void Touch(const std::string& folder);
    void Erase(std::map<std::string, Folder>::iterator it);

    Changed changed_;
    std::shared_ptr<const Instance> instance_; // shared with the workers adding watches
    unsigned int source_ = 0; // the main loop's watch on the descriptor
    std::uint64_t nextId_ = 1;
    std::map<std::string, Folder> folders_;
    std::map<int, std::set<std::string>> byWd_; // one inode may be several tree folders
    std::vector<TavixCanvas::BackgroundTask> adding_;
};

} // namespace TavixFiler

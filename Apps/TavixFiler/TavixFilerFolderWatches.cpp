#include "TavixFilerFolderWatches.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace TavixFiler {

namespace {

// Entries come and go; the folder itself moved (its parent's watch tells where).
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

// Closed when the window and every worker adding a watch let go of it.
struct FolderWatches::Instance {
    int fd = -1;
    Instance() : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { }
    ~Instance()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

struct FolderWatches::Quiet {
    FolderWatches* self;
    std::string folder;
};

struct FolderWatches::Loop {
    static gboolean OnReadable(gint, GIOCondition, gpointer self)
    {
        static_cast<FolderWatches*>(self)->Read();
        return G_SOURCE_CONTINUE;
    }
    static gboolean OnQuiet(gpointer data);
};

FolderWatches::FolderWatches(Changed changed)
    : changed_(std::move(changed)), instance_(std::make_shared<const Instance>())
{
    if (instance_->fd >= 0)
        source_ = g_unix_fd_add(instance_->fd, G_IO_IN, Loop::OnReadable, this);
}

FolderWatches::~FolderWatches()
{
    if (source_ != 0)
        g_source_remove(source_);
    for (auto& [folder, watch] : folders_) {
        if (watch.quiet != 0)
            g_source_remove(watch.quiet);
    }
    // A worker stuck in its lookup keeps the instance open until it returns.
    for (TavixCanvas::BackgroundTask& task : adding_)
        task.Release(std::chrono::milliseconds(0));
}

int FolderWatches::Descriptor() const
{
    return instance_->fd;
}

void FolderWatches::Watch(const std::string& folder)
{
    if (instance_->fd < 0 || folders_.count(folder) != 0)
        return;
    adding_.erase(std::remove_if(adding_.begin(), adding_.end(),
                                 [](const TavixCanvas::BackgroundTask& task) { return !task.IsRunning(); }),
                  adding_.end());
    const std::uint64_t id = nextId_++;
    folders_[folder].id = id;
    auto wd = std::make_shared<int>(-1);
    TavixCanvas::BackgroundTask task = TavixCanvas::BackgroundTask::StartOn(
        folder,
        [instance = instance_, folder, wd](TavixCanvas::TaskContext&) {
            *wd = ::inotify_add_watch(instance->fd, folder.c_str(), kWatchMask);
        },
        [this, folder, id, wd](TavixCanvas::TaskEnd end, const std::string&) {
            Added(folder, id, end == TavixCanvas::TaskEnd::Finished ? *wd : -1);
        });
    if (task.IsValid())
        adding_.push_back(std::move(task));
    else
        folders_.erase(folder); // no application loop: nothing would read the events
}

void FolderWatches::Added(const std::string& folder, std::uint64_t id, int wd)
{
    const auto it = folders_.find(folder);
    if (it != folders_.end() && it->second.id == id) {
        if (wd < 0) {
            folders_.erase(it); // the tree still follows the window's own changes
            return;
        }
        it->second.wd = wd;
        byWd_[wd].insert(folder);
        return;
    }
    // Forgotten meanwhile; the kernel does not look the path up to remove it.
    // Asked for again since: that answer (the same inode, the same watch) decides.
    const bool askedAgain = it != folders_.end() && it->second.wd < 0;
    if (wd >= 0 && byWd_.count(wd) == 0 && !askedAgain)
        ::inotify_rm_watch(instance_->fd, wd);
}

void FolderWatches::ForgetIf(const std::function<bool(const std::string&)>& drop)
{
    for (auto it = folders_.begin(); it != folders_.end();) {
        const auto next = std::next(it);
        if (drop(it->first))
            Erase(it);
        it = next;
    }
}

// Removes the folder and its timeout; the inotify watch goes with the last
// folder on its inode.
void FolderWatches::Erase(std::map<std::string, Folder>::iterator it)
{
    if (it->second.quiet != 0)
        g_source_remove(it->second.quiet);
    const int wd = it->second.wd;
    if (const auto same = byWd_.find(wd); same != byWd_.end()) {
        same->second.erase(it->first);
        if (same->second.empty()) {
            ::inotify_rm_watch(instance_->fd, wd);
            byWd_.erase(same);
        }
    }
    folders_.erase(it);
}

void FolderWatches::Read()
{
    alignas(inotify_event) char buffer[16384];
    // A bounded share of the loop's turn; the descriptor stays readable for the rest.
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::read(instance_->fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue; // counted: a signal storm does not hold the loop
        if (n <= 0)
            return;
        const auto size = static_cast<std::size_t>(n);
        for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += sizeof event + event.len;
            Handle(event.wd, event.mask);
        }
    }
}

void FolderWatches::Handle(int wd, std::uint32_t mask)
{
    if ((mask & IN_Q_OVERFLOW) != 0) {
        for (const auto& [wdOf, folders] : byWd_) {
            for (const std::string& folder : folders)
                Touch(folder);
        }
        return;
    }
    const auto it = byWd_.find(wd);
    if (it == byWd_.end())
        return;
    const std::set<std::string> folders = it->second;
    if ((mask & IN_IGNORED) != 0) {
        // The folder went (or its disk): the kernel dropped the watch.
        byWd_.erase(it);
        for (const std::string& folder : folders) {
            if (const auto f = folders_.find(folder); f != folders_.end())
                Erase(f);
        }
        return;
    }
    for (const std::string& folder : folders)
        Touch(folder);
}

void FolderWatches::Touch(const std::string& folder)
{
    const auto it = folders_.find(folder);
    if (it == folders_.end())
        return;
    if (it->second.quiet != 0)
        g_source_remove(it->second.quiet);
    it->second.quiet = g_timeout_add_full(G_PRIORITY_DEFAULT, kQuietMs, Loop::OnQuiet, new Quiet{this, folder},
                                          [](gpointer data) { delete static_cast<Quiet*>(data); });
}

gboolean FolderWatches::Loop::OnQuiet(gpointer data)
{
    const Quiet& quiet = *static_cast<Quiet*>(data);
    FolderWatches& self = *quiet.self;
    const auto it = self.folders_.find(quiet.folder);
    if (it == self.folders_.end())
        return G_SOURCE_REMOVE;
    it->second.quiet = 0;
    const std::string folder = quiet.folder; // the call may forget this very folder
    self.changed_(folder);
    return G_SOURCE_REMOVE;
}

} // namespace TavixFiler

#include "FilerFolderSizes.h"

#include <ftw.h>
#include <glib.h>
#include <sys/stat.h>

namespace TavixCanvas {

namespace {

// nftw's callback has no data of its own: the walk of this thread.
struct FolderWalk {
    std::uint64_t bytes = 0;
    const std::function<bool()>* cancelled = nullptr;
};
thread_local FolderWalk* currentWalk = nullptr;

int AddFileSize(const char*, const struct stat* st, int type, struct FTW*)
{
    if (type == FTW_F && S_ISREG(st->st_mode)) {
        currentWalk->bytes += static_cast<std::uint64_t>(st->st_size);
    }
    return (*currentWalk->cancelled)() ? 1 : 0; // non-zero stops the walk
}

} // namespace

std::optional<std::uint64_t> FilerFolderSizes::Measure(const std::string& folder,
                                                       const std::function<bool()>& cancelled)
{
    FolderWalk walk;
    walk.cancelled = &cancelled;
    currentWalk = &walk;
    // Links below are not followed and other file systems (a mount below)
    // not entered; a link shown as a folder is measured where it leads.
    const std::string root = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const int result = nftw(root.c_str(), AddFileSize, 16, FTW_PHYS | FTW_MOUNT);
    currentWalk = nullptr;
    if (result != 0) {
        return std::nullopt;
    }
    return walk.bytes;
}

FilerFolderSizes::FilerFolderSizes(std::function<void()> changed)
    : changed_(std::move(changed)),
      queue_(
          [](std::string& folder, const std::function<bool()>& cancelled) -> std::optional<Measured> {
              // A folder that cannot be read holds nothing shown.
              const std::optional<std::uint64_t> bytes = Measure(folder, cancelled);
              if (cancelled()) {
                  return std::nullopt;
              }
              return Measured{folder, bytes.value_or(0)};
          },
          [this](Measured measured) { Take(std::move(measured)); })
{
    queue_.SetPlaceOfJobs([](const std::string& folder) { return folder; });
}

FilerFolderSizes::~FilerFolderSizes()
{
    queue_.Release();
    if (notify_ != 0) {
        g_source_remove(notify_);
    }
}

std::optional<std::uint64_t> FilerFolderSizes::SizeOf(const std::string& folder)
{
    if (const auto it = sizes_.find(folder); it != sizes_.end()) {
        return it->second;
    }
    if (asked_.insert(folder).second) {
        queue_.Push(folder);
    }
    return std::nullopt;
}

void FilerFolderSizes::Forget()
{
    queue_.Clear();
    sizes_.clear();
    asked_.clear();
}

void FilerFolderSizes::Take(Measured measured)
{
    if (asked_.count(measured.folder) == 0) {
        return; // forgotten meanwhile
    }
    sizes_[measured.folder] = measured.bytes;
    if (notify_ == 0) {
        notify_ = g_idle_add(
            +[](gpointer self) -> gboolean {
                auto* sizes = static_cast<FilerFolderSizes*>(self);
                sizes->notify_ = 0;
                if (sizes->changed_) {
                    sizes->changed_();
                }
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

} // namespace TavixCanvas

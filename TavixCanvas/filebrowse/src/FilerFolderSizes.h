// The sizes of the folders a file list shows, for its size bars and treemap:
// each folder is walked once on a worker (the sizes of the files below it
// added up, links not followed, no other file system entered), and the list
// hears of new sizes at most once per turn of the UI loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "TavixCanvas/BackgroundTask.h"

namespace TavixCanvas {

class FilerFolderSizes {
public:
    // `changed` runs on the UI thread after new sizes came.
    explicit FilerFolderSizes(std::function<void()> changed);
    ~FilerFolderSizes();
    FilerFolderSizes(const FilerFolderSizes&) = delete;
    FilerFolderSizes& operator=(const FilerFolderSizes&) = delete;

    // The folder's size once measured; the first question queues its walk.
    std::optional<std::uint64_t> SizeOf(const std::string& folder);
    // Forgets every size and drops the walks waiting (the list is read again).
    void Forget();
    // No walk waits or runs, and every size measured has been told.
    bool Idle() const { return queue_.Idle() && notify_ == 0; }

    // The bytes of the regular files below `folder`; none when cancelled or
    // when the folder itself cannot be read.
    static std::optional<std::uint64_t> Measure(const std::string& folder, const std::function<bool()>& cancelled);

private:
    struct Measured {
        std::string folder;
        std::uint64_t bytes = 0;
    };
    void Take(Measured measured);

    std::function<void()> changed_;
    std::unordered_map<std::string, std::uint64_t> sizes_;
    std::unordered_set<std::string> asked_;
    unsigned notify_ = 0; // the idle source telling `changed_`
    TaskQueue<std::string, Measured> queue_;
};

} // namespace TavixCanvas

// The writes of the filer's own files (config.ini, history.txt,
// favorites.txt) on a worker of their folder's mount: one file at a time, a
// later save of a file waiting behind the one under way in place of any
// earlier waiting one, and none before the stored files were read.
#pragma once

#include "TavixFilerNamespace.h"
#include "TavixFilerStores.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "TavixCanvas/BackgroundTask.h"

namespace TavixFiler {

class FilerStoreWrites {
public:
    using Write = FilerStoreWrite;
    // failed(name, reason) tells how a write ended (reason empty: written);
    // silent(name) tells one that has not answered after kSilentAfterMs. Both
    // on the UI thread.
    FilerStoreWrites(std::string folder, std::function<void(const std::string&, const std::string&)> failed,
                     std::function<void(const std::string&)> silent);
    ~FilerStoreWrites();
    FilerStoreWrites(const FilerStoreWrites&) = delete;
    FilerStoreWrites& operator=(const FilerStoreWrites&) = delete;

    static constexpr unsigned kSilentAfterMs = 1500;

    // Queues the write of name into the folder; it starts once the stores were read and no
    // write of that file is under way.
    void Add(const std::string& name, Write write);
    // From now on writes start (the stored files were read).
    void SetReady();
    bool Ready() const { return ready_; }
    const std::string& Folder() const { return folder_; }
    // Forgets the writes not started yet.
    void DropWaiting();
    // A write of that file is waiting or under way.
    bool Busy(const std::string& name) const;
    // Lets go of the writes under way, waiting until deadline for them; one
    // stuck in the kernel is left behind. Waiting and later ones are dropped.
    void ReleaseBy(std::chrono::steady_clock::time_point deadline);

private:
    struct File {
        Write waiting;
        BackgroundTask task;
        bool running = false;
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    };
    void Pump(const std::string& name);

    std::string folder_;
    std::function<void(const std::string&, const std::string&)> failed_;
    std::function<void(const std::string&)> silent_;
    std::map<std::string, File> files_;
    bool ready_ = false;
    bool released_ = false;
};

} // namespace TavixFiler

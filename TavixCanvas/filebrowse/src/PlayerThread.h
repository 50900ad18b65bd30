// A media player's own thread: every call that may wait on the file (building
// the pipeline, state changes, queries, seeks, volume) runs there, in order,
// so that a disk that stops answering holds that thread and never the window.
// Answers go back through the UI queue. Its end is queued like any job; the
// thread is never joined: one stuck in a read is left behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace TavixCanvas::ui_internal {

class PlayerThread {
public:
    // Player threads alive at once, the stuck ones included; past this many a
    // new player is refused.
    static constexpr int kMostThreads = 16;

    // A started thread; null when kMostThreads are alive or no thread could be made.
    static std::shared_ptr<PlayerThread> Start();
    // Player threads alive now.
    static int Alive();

    // Runs `job` on the thread after the jobs before it; dropped after Finish.
    void Post(std::function<void()> job);
    // Drops the jobs not started, runs `last` once the running one is done,
    // then the thread ends by itself.
    void Finish(std::function<void()> last);
    // How long the job running now has run (zero when none runs).
    std::chrono::steady_clock::duration BusyFor() const;

    PlayerThread() = default;
    PlayerThread(const PlayerThread&) = delete;
    PlayerThread& operator=(const PlayerThread&) = delete;

private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool finishing_ = false;
    bool busy_ = false;
    std::chrono::steady_clock::time_point startedAt_;
};

// Runs `fn` on the UI thread: through the application's queue, or the
// default main context where no application object exists.
void PostToUI(std::function<void()> fn);

} // namespace TavixCanvas::ui_internal

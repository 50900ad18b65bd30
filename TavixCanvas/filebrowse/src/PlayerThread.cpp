// The media player's own thread (PlayerThread.h).
#include "PlayerThread.h"

#include <glib.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "TavixCanvas/Application.h"

namespace TavixCanvas::ui_internal {

namespace {

// Runs jobs one at a time on a detached thread and hands results back to the UI loop. Start makes
// the object and its thread, Post and Finish fill the queue under the mutex, and Run takes jobs
// from the front and calls them with the mutex released, so posting never waits for a job to end.
// Finish must come once for the thread to leave its loop. The counter below covers threads from
// Start until Run returns, a stuck one included.
std::atomic<int> g_playerThreads{0};

} // namespace

std::shared_ptr<PlayerThread> PlayerThread::Start()
{
    // The slot is taken before the thread exists, so two callers cannot both get the last one.
    // With 16 alive, fetch_add returns 16 and the slot is given back.
    if (g_playerThreads.fetch_add(1) >= kMostThreads) {
        --g_playerThreads;
        return nullptr;
    }
    auto player = std::make_shared<PlayerThread>();
    try {
        // The thread holds its object until its last job is done.
        std::thread([player] { player->Run(); }).detach();
    } catch (const std::system_error&) {
        --g_playerThreads;
        return nullptr;
    }
    return player;
}

int PlayerThread::Alive()
{
    return g_playerThreads.load();
}

void PlayerThread::Post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_) {
        return;
    }
    jobs_.push_back(std::move(job));
    wake_.notify_one();
}

void PlayerThread::Finish(std::function<void()> last)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_) {
        return;
    }
    finishing_ = true;
    jobs_.clear();
    jobs_.push_back(std::move(last));
    wake_.notify_one();
}

std::chrono::steady_clock::duration PlayerThread::BusyFor() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_ ? std::chrono::steady_clock::now() - startedAt_ : std::chrono::steady_clock::duration::zero();
}

void PlayerThread::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !jobs_.empty(); });
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Finish leaves a single job queued, so an empty queue after it means this is that job. If
        // Finish comes while an ordinary job runs, `last` is already false and the loop goes round
        // once more.
        const bool last = finishing_ && jobs_.empty();
        busy_ = true;
        startedAt_ = std::chrono::steady_clock::now();
        lock.unlock();
        try {
            job();
        } catch (...) { // a job that failed leaves the next ones to run
        }
        job = nullptr; // what it held goes here, not under the lock
        lock.lock();
        busy_ = false;
        if (last) {
            break;
        }
    }
    lock.unlock();
    --g_playerThreads;
}

void PostToUI(std::function<void()> fn)
{
    if (auto* app = TavixCanvasApplicationBase::GetCurrent()) {
        app->PostToUIThread(std::move(fn));
        return;
    }
    // The function moves to the heap because it outlives this call; the destroy callback frees it
    // once the source is removed.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace TavixCanvas::ui_internal

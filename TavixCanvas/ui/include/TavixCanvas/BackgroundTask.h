// Background tasks: long work (disk, network, decoding) on a worker thread,
// with progress and the end delivered on the UI thread through the UI queue,
// and a cancel token the work checks. A task never outlives its owner: when
// the owner lets go (destructor, Release), the task is cancelled and joined,
// or, if its work does not stop within the grace time (a read blocked on a
// stuck mount), detached; from then on nothing of the owner is called and the
// worker touches only what its work function holds.
//
// Usage (on the UI thread, the application object exists):
//
//     TavixCanvas::BackgroundTask task_;   // a member of the owner
//
//     task_ = TavixCanvas::BackgroundTask::Start(
//         [path](TavixCanvas::TaskContext& ctx) {      // worker thread
//             Picture pic = Decode(path, ctx.CancelCheck());
//             if (ctx.IsCancelled()) return;
//             ctx.Post([this, pic = std::move(pic)] { Show(pic); });  // UI thread
//         },
//         [this](TaskEnd end, const std::string& error) { ... },          // UI thread
//         [this](const TaskProgress& p) { bar_->SetValue(p.bytesDone); });  // UI thread
//
// Rules for the work function: capture by value (paths, settings, shared_ptrs
// of its own data), never `this` or UI elements - those belong in the
// functions given to Post and in the handlers, which run on the UI thread and
// only while the owner still holds the task. Check IsCancelled() often (per
// file, per block of a file); pass CancelCheck() to helpers that take a
// cancel hook. Several tasks at once: one BackgroundTask per task, or a
// TaskSet that also shows what runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

// What a task tells the UI about how far it is; 0 totals mean "not known".
struct TaskProgress {
    std::string what; // "Copying report.pdf"
    std::int64_t itemsDone = 0;
    std::int64_t itemsTotal = 0;
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
};

// How a task ended.
enum class TaskEnd { Finished, Cancelled, Failed };

// The end of a task: Failed carries the text of what the work threw.
using TaskDoneHandler = std::function<void(TaskEnd end, const std::string& error)>;

// Progress as the UI sees it: the latest report only, coalesced.
using TaskProgressHandler = std::function<void(const TaskProgress&)>;

namespace task_internal {
struct TaskState;
}

// The worker's side of a task: cancel checks, progress, posting to the UI.
class TAVIXCANVAS_UI_API TaskContext {
public:
    explicit TaskContext(std::shared_ptr<task_internal::TaskState> state) : state_(std::move(state)) { }

    bool IsCancelled() const;
    // Sleeps until the task is cancelled or `ms` have passed; true if cancelled.
    bool WaitForCancel(std::chrono::milliseconds ms) const;
    // A cancel check to hand to helpers; it stays valid after the task ends.
    std::function<bool()> CancelCheck() const;
    // Records progress; the UI sees the latest one at its next turn.
    void Report(const TaskProgress& progress);
    // Runs `fn` on the UI thread, in posting order and before the done
    // handler, unless the owner has let go of the task by then.
    void Post(std::function<void()> fn);

private:
    std::shared_ptr<task_internal::TaskState> state_;
};

class TAVIXCANVAS_UI_API BackgroundTask {
public:
    // How long an owner going away waits for its task's work to stop.
    static constexpr std::chrono::milliseconds kDefaultGrace{500};

    BackgroundTask() = default;
    ~BackgroundTask();
    BackgroundTask(BackgroundTask&& other) noexcept;
    BackgroundTask& operator=(BackgroundTask&& other) noexcept; // releases the task held before
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Starts `work` on a new worker thread. Call on the UI thread while an
    // application object exists; without one the task is not started and
    // IsValid() is false.
    static BackgroundTask Start(std::function<void(TaskContext&)> work, TaskDoneHandler done = {},
                                TaskProgressHandler progress = {});

    bool IsValid() const { return state_ != nullptr; }
    // True from Start until the done handler has run (or the task was released).
    bool IsRunning() const;
    // Asks the work to stop; the done handler still runs, with Cancelled
    // (or Finished when the work had already completed).
    void Cancel();
    // The latest progress the UI has seen.
    TaskProgress Progress() const;
    // Cancels the task and waits at most `grace` for its work to end; joins
    // it if it did, else detaches it. No handler or posted function runs
    // afterwards. True when the worker was joined (or nothing ran).
    bool Release(std::chrono::milliseconds grace = kDefaultGrace);
    // The same with a shared deadline, for owners letting go of several tasks.
    bool ReleaseBy(std::chrono::steady_clock::time_point deadline);

private:
    explicit BackgroundTask(std::shared_ptr<task_internal::TaskState> state) : state_(std::move(state)) { }
    std::shared_ptr<task_internal::TaskState> state_;
};

// Several tasks of one owner (a window): each has a title and its progress
// for a progress pane; the set forgets a task when it ends and lets go of
// all of them, within one bounded wait, when it goes away.
class TAVIXCANVAS_UI_API TaskSet {
public:
    struct Entry {
        std::uint64_t id = 0;
        std::string title;
        TaskProgress progress;
    };

    TaskSet() = default;
    ~TaskSet();
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    // Starts a task; returns its id (0 when it could not start). The done
    // handler runs before the set forgets the task.
    std::uint64_t Start(std::string title, std::function<void(TaskContext&)> work, TaskDoneHandler done = {},
                        TaskProgressHandler progress = {});
    void Cancel(std::uint64_t id);
    void CancelAll();
    // Tasks still running, in starting order.
    std::vector<Entry> Running() const;
    bool Empty() const { return tasks_.empty(); }
    // Runs on the UI thread whenever a task starts, reports progress or ends.
    void SetChangedCallback(std::function<void()> callback) { changed_ = std::move(callback); }
    // Cancels every task and waits at most `grace` in all; returns true when
    // every worker was joined.
    bool ReleaseAll(std::chrono::milliseconds grace = BackgroundTask::kDefaultGrace);
    bool ReleaseAllBy(std::chrono::steady_clock::time_point deadline);

private:
    struct Item {
        std::uint64_t id = 0;
        std::string title;
        BackgroundTask task;
    };
    void Forget(std::uint64_t id);
    void NotifyChanged();

    std::vector<std::unique_ptr<Item>> tasks_;
    std::uint64_t nextId_ = 1;
    std::function<void()> changed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace TavixCanvas

// Background tasks: long work (disk, network, decoding) on a worker of a
// bounded pool, with progress, posted results and the end delivered on the UI
// thread through the UI queue, and a cancel token the work checks (or a
// cancel hook that wakes a wait of its own). A task never outlives its owner
// nor the application: when the owner lets go (destructor, Release) or the
// application object goes, the task is cancelled and waited for a bounded
// time; from then on nothing of the owner is called, the application is not
// reached, and the worker touches only what its work function holds. Work
// stuck in the kernel (a read on a stuck mount) keeps its pool thread until it
// returns; the pool grows past such threads, up to kMostThreads in all.
// Work that touches files starts with StartOn(path): it runs on the pool of
// the mount holding the path (its symbolic links followed), so a disk that
// stops answering holds at most that pool's few threads while every other
// disk goes on.
//
// Usage (on the UI thread, the application object exists):
//
//     TavixCanvas::BackgroundTask task_;   // a member of the owner
//
//     auto result = std::make_shared<Picture>();
//     task_ = TavixCanvas::BackgroundTask::Start(
//         [path, result](TavixCanvas::TaskContext& ctx) {           // a pool thread
//             *result = Decode(path, ctx.CancelCheck());
//         },
//         [this, result](TaskEnd end, const std::string& error) {   // UI thread
//             if (end == TaskEnd::Finished) Show(*result);
//         },
//         [this](const TaskProgress& p) { bar_->SetValue(p.bytesDone); });  // UI thread
//
// A stream of jobs (thumbnails, decodes, folder probes) is a TaskQueue: the
// owner pushes jobs, the work turns each into a value, and the owner's
// receiver gets the values on the UI thread.
//
// Rules for the work function: capture by value (paths, settings, shared_ptrs
// of its own data), never `this`, a pointer into the owner or UI elements -
// those belong in the handlers (done, progress, a queue's receiver) and in the
// functions given to Post, which run on the UI thread and only while the
// owner still holds the task. Check IsCancelled() often (per file, per block
// of a file); pass CancelCheck() to helpers that take a cancel check; a work
// that waits on a condition of its own wakes through OnCancel. A work never
// waits for another task (the pool may be full). Several tasks at once: one
// BackgroundTask per task, or a TaskSet that also shows what runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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
struct PathWalk;
} // namespace task_internal

// A function run when its task is cancelled, connected for as long as this
// object lives (TaskContext::OnCancel).
class TAVIXCANVAS_UI_API CancelHook {
public:
    CancelHook() = default;
    ~CancelHook() { Disconnect(); }
    CancelHook(CancelHook&& other) noexcept : state_(std::move(other.state_)), id_(other.id_) { }
    CancelHook& operator=(CancelHook&& other) noexcept;
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;

    // After this the hook no longer runs; a run of it under way has ended.
    void Disconnect();

private:
    friend class TaskContext;
    CancelHook(std::shared_ptr<task_internal::TaskState> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) { }
    std::shared_ptr<task_internal::TaskState> state_;
    std::uint64_t id_ = 0;
};

// The worker's side of a task: cancel checks, progress, posting to the UI.
class TAVIXCANVAS_UI_API TaskContext {
public:
    explicit TaskContext(std::shared_ptr<task_internal::TaskState> state) : state_(std::move(state)) { }

    bool IsCancelled() const;
    // Sleeps until the task is cancelled or `ms` have passed; true if cancelled.
    bool WaitForCancel(std::chrono::milliseconds ms) const;
    // The mount whose pool runs the work (StartOn); empty for other work.
    std::string Mount() const;
    // A cancel check to hand to helpers; it stays valid after the task ends.
    std::function<bool()> CancelCheck() const;
    // Runs `hook` once when the task is cancelled, on the thread that cancels
    // it (here and now when it already is): it wakes a wait of the work's own,
    // as notifying its condition variable under its mutex. Keep it short; it
    // must not cancel, release or disconnect anything itself.
    [[nodiscard]] CancelHook OnCancel(std::function<void()> hook) const;
    // Records progress; the UI sees the latest one at its next turn, at most
    // every 40 ms, and the last one before the end.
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
    // Tasks run on a pool of up to kPoolThreads threads; a thread whose task
    // was let go of while stuck does not count, but the pool never has more
    // than kMostThreads. A task waits for a free thread (its Cancel ends it
    // at once then). Idle threads end after a few seconds.
    static constexpr std::size_t kPoolThreads = 8;
    static constexpr std::size_t kMostThreads = 32;
    // A mount's pool: at most this many threads, stuck ones included; past
    // them its tasks wait for one to come back.
    static constexpr std::size_t kDeviceThreads = 8;
    // The threads of all pools now, and of the pool of `path`'s mount.
    static std::size_t PoolThreads();
    static std::size_t PoolThreadsOn(const std::string& path);
    // The mount point holding `path`, found from the mount table and the
    // name alone (no call into a file system); symbolic links are not followed.
    static std::string MountOf(const std::string& path);
    // True when `path`, its symbolic links followed, is on `mount` and every
    // step to follow it is too (on a worker: it calls lstat and readlink, and
    // none on another mount).
    static bool ReachedOn(const std::string& path, const std::string& mount);
    // The mount whose pool runs the calling thread's work (its links
    // followed); MountOf(path) on a thread of no mount's pool.
    static std::string MountOfWorkOn(const std::string& path);

    BackgroundTask() = default;
    ~BackgroundTask();
    BackgroundTask(BackgroundTask&& other) noexcept;
    BackgroundTask& operator=(BackgroundTask&& other) noexcept; // releases the task held before
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Starts `work` on the pool. Call on the UI thread while an application
    // object exists; without one the task is not started and IsValid() is
    // false.
    static BackgroundTask Start(std::function<void(TaskContext&)> work, TaskDoneHandler done = {},
                                TaskProgressHandler progress = {});
    // The same for work on the files at `path`: on its mount's pool. The
    // path's symbolic links are followed first, each step (lstat, readlink) on
    // the pool of the mount holding that part by name; a link onto another
    // mount moves the task to that mount's pool. A path without links costs
    // an lstat per part below its mount point.
    static BackgroundTask StartOn(const std::string& path, std::function<void(TaskContext&)> work,
                                  TaskDoneHandler done = {}, TaskProgressHandler progress = {});

    bool IsValid() const { return state_ != nullptr; }
    // True from Start until the done handler has run (or the task was let go
    // of, by its owner or by the application going away).
    bool IsRunning() const;
    // Asks the work to stop; the done handler still runs, with Cancelled
    // (or Finished when the work had already completed). A task still
    // waiting for a thread ends at once, its work never run.
    void Cancel();
    // The latest progress the UI has seen.
    TaskProgress Progress() const;
    // Cancels the task and waits at most `grace` for its work to end (a task
    // still waiting for a thread never runs). No handler or posted function
    // runs afterwards. True when the work ended in time (or never ran).
    bool Release(std::chrono::milliseconds grace = kDefaultGrace);
    // The same with a shared deadline, for owners letting go of several tasks.
    bool ReleaseBy(std::chrono::steady_clock::time_point deadline);

private:
    explicit BackgroundTask(std::shared_ptr<task_internal::TaskState> state) : state_(std::move(state)) { }
    static BackgroundTask StartIn(task_internal::PathWalk* walk, std::function<void(TaskContext&)> work,
                                  TaskDoneHandler done, TaskProgressHandler progress);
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

    // Starts a task; returns its id (0 when it could not start: no
    // application, or the set holds its most tasks). The done handler runs
    // before the set forgets the task.
    std::uint64_t Start(std::string title, std::function<void(TaskContext&)> work, TaskDoneHandler done = {},
                        TaskProgressHandler progress = {});
    // The same for work on the files at `path` (BackgroundTask::StartOn).
    std::uint64_t StartOn(const std::string& path, std::string title, std::function<void(TaskContext&)> work,
                          TaskDoneHandler done = {}, TaskProgressHandler progress = {});
    void Cancel(std::uint64_t id);
    void CancelAll();
    // Tasks still running, in starting order.
    std::vector<Entry> Running() const;
    bool Empty() const { return tasks_.empty(); }
    // Bounds the tasks running at once (0, the default: no bound).
    void SetMostTasks(std::size_t most) { most_ = most; }
    // Runs on the UI thread whenever a task starts, reports progress or ends.
    void SetChangedCallback(std::function<void()> callback) { changed_ = std::move(callback); }
    // Cancels every task and waits at most `grace` in all; returns true when
    // every work ended in time.
    bool ReleaseAll(std::chrono::milliseconds grace = BackgroundTask::kDefaultGrace);
    bool ReleaseAllBy(std::chrono::steady_clock::time_point deadline);

private:
    struct Item {
        std::uint64_t id = 0;
        std::string title;
        BackgroundTask task;
    };
    std::uint64_t StartAt(const std::string* path, std::string title, std::function<void(TaskContext&)> work,
                          TaskDoneHandler done, TaskProgressHandler progress);
    void Forget(std::uint64_t id);
    void NotifyChanged();

    std::vector<std::unique_ptr<Item>> tasks_;
    std::uint64_t nextId_ = 1;
    std::size_t most_ = 0;
    std::function<void()> changed_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A queue worker: the owner pushes jobs; one at a time, in queue order, a
// pool thread turns each into a value (`work`), and `receive` gets the values
// on the UI thread, only while the owner holds the queue. The worker gives its
// thread back when no job has come for `linger`; the next push starts another.
// Letting go (destructor, Release) drops the waiting jobs, stops the one
// being served at its next cancel check and wakes a worker waiting for jobs.
//
// `work` holds values only (it may outlive the owner when a job is stuck);
// `receive` may capture the owner. A job's cancel check turns true when the
// queue is let go of or the job is dropped (Replace, Clear). A job whose work
// throws gives no value. Job and Result are copyable.
//
// Jobs on files name their file (SetPlaceOfJobs): the worker then runs on the
// pool of that file's mount and gives its thread back when the next job is on
// another mount. A job dropped while served that does not come back within
// kLeftBehindAfter (stuck in the kernel) is left behind and another worker
// serves the rest (the stuck one serves nothing more).
template <class Job, class Result> class TaskQueue {
public:
    using Work = std::function<std::optional<Result>(Job& job, const std::function<bool()>& cancelled)>;
    using Receive = std::function<void(Result)>;
    static constexpr std::chrono::milliseconds kDefaultLinger{2000};
    // A job dropped while served that has not come back after this long is
    // left behind (stuck in the kernel), and another worker serves the rest.
    static constexpr std::chrono::milliseconds kLeftBehindAfter{1000};

    TaskQueue() = default;
    TaskQueue(Work work, Receive receive, std::chrono::milliseconds linger = kDefaultLinger)
        : shared_(std::make_shared<Shared>(std::move(work), linger)),
          receive_(std::make_shared<Receive>(std::move(receive))),
          restart_(std::make_shared<std::function<void()>>([this] {
              std::unique_lock<std::mutex> lock(shared_->mutex);
              if (!shared_->released) {
                  Wake(lock);
              }
          }))
    { }
    ~TaskQueue() { Release(); }
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // The file a job reads (its mount chooses the worker's pool); set before
    // the first push.
    void SetPlaceOfJobs(std::function<std::string(const Job&)> place)
    {
        if (shared_) {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->placeOf = std::move(place);
        }
    }
    // Queues a job behind the waiting ones, or before them. False when it
    // cannot be served: no application object, or the queue was let go of.
    bool Push(Job job) { return Add(std::move(job), false); }
    bool PushFront(Job job) { return Add(std::move(job), true); }
    // The waiting jobs become `jobs`, served in that order; the job being
    // served is dropped unless it is among them (Job needs ==). One dropped
    // earlier and wanted again is served again: its value was given up.
    bool Replace(std::vector<Job> jobs)
    {
        if (!shared_) {
            return false;
        }
        std::unique_lock<std::mutex> lock(shared_->mutex);
        if (shared_->released) {
            return false;
        }
        if (shared_->serving) {
            const auto same = std::find(jobs.begin(), jobs.end(), *shared_->serving);
            if (same == jobs.end()) {
                MarkDroppedLocked();
            } else if (!shared_->servingDropped->load()) {
                jobs.erase(same);
            }
        }
        shared_->pending.assign(std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
        return Wake(lock);
    }
    // Keeps the first `most` waiting jobs (those served next) and hands back
    // the others, dropped.
    std::vector<Job> TrimWaiting(std::size_t most)
    {
        std::vector<Job> dropped;
        if (shared_) {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            while (shared_->pending.size() > most) {
                dropped.push_back(std::move(shared_->pending.back()));
                shared_->pending.pop_back();
            }
        }
        return dropped;
    }
    // Drops the waiting jobs and the one being served.
    void Clear()
    {
        if (shared_) {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            DropAllLocked();
        }
    }
    // No job waits, none is served and no value is on its way to `receive`.
    bool Idle() const
    {
        if (!shared_) {
            return true;
        }
        std::lock_guard<std::mutex> lock(shared_->mutex);
        return shared_->pending.empty() && !shared_->serving && shared_->valuesOnTheirWay == 0;
    }
    // Drops every job and lets go of the worker, waiting at most `grace` for
    // a job under way to stop; pushes are refused afterwards. True when the
    // worker ended in time.
    bool Release(std::chrono::milliseconds grace = BackgroundTask::kDefaultGrace)
    {
        return ReleaseBy(std::chrono::steady_clock::now() + grace);
    }
    bool ReleaseBy(std::chrono::steady_clock::time_point deadline)
    {
        if (!shared_) {
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->released = true;
            DropAllLocked();
        }
        *receive_ = nullptr; // the owner's function goes here, on the UI thread
        *restart_ = nullptr;
        restartLater_.Release(std::chrono::milliseconds(0));
        for (BackgroundTask& run : runs_) {
            run.Cancel();
        }
        bool ended = true;
        for (BackgroundTask& run : runs_) {
            ended = run.ReleaseBy(deadline) && ended;
        }
        runs_.clear();
        return ended;
    }

private:
    struct Shared {
        Shared(Work w, std::chrono::milliseconds l) : work(std::move(w)), linger(l) { }
        const Work work;
        const std::chrono::milliseconds linger;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> pending;
        std::optional<Job> serving;
        std::shared_ptr<std::atomic<bool>> servingDropped;
        bool workerActive = false; // a worker serves the queue and will look at it again
        bool released = false;
        int valuesOnTheirWay = 0;
        std::uint64_t generation = 0; // the worker serving; older ones left a stuck job behind
        std::chrono::steady_clock::time_point droppedAt; // of the job served
        std::function<std::string(const Job&)> placeOf;
    };

    bool Add(Job job, bool front)
    {
        if (!shared_) {
            return false;
        }
        std::unique_lock<std::mutex> lock(shared_->mutex);
        if (shared_->released) {
            return false;
        }
        if (front) {
            shared_->pending.push_front(std::move(job));
        } else {
            shared_->pending.push_back(std::move(job));
        }
        return Wake(lock);
    }

    void DropAllLocked()
    {
        shared_->pending.clear();
        MarkDroppedLocked();
    }

    void MarkDroppedLocked()
    {
        if (shared_->servingDropped && !shared_->servingDropped->exchange(true)) {
            shared_->droppedAt = std::chrono::steady_clock::now();
        }
    }

    // With jobs waiting: wakes the worker, or starts one. A worker whose job
    // was dropped while it has not come back is stuck: another takes over.
    bool Wake(std::unique_lock<std::mutex>& lock)
    {
        if (shared_->pending.empty()) {
            return true;
        }
        const bool dropped = shared_->serving && shared_->servingDropped && shared_->servingDropped->load();
        const auto stuckAt = shared_->droppedAt + kLeftBehindAfter;
        const bool stuck = dropped && std::chrono::steady_clock::now() >= stuckAt;
        if (shared_->workerActive && !stuck) {
            if (std::none_of(runs_.begin(), runs_.end(), [](const BackgroundTask& run) { return run.IsRunning(); })) {
                return false; // the application let go of the worker
            }
            shared_->wake.notify_all();
            if (dropped && !restartLater_.IsRunning()) {
                // Looked at again once the dropped job counts as stuck.
                lock.unlock();
                restartLater_ = BackgroundTask::Start(
                    [stuckAt](TaskContext& ctx) {
                        ctx.WaitForCancel(
                            std::chrono::ceil<std::chrono::milliseconds>(stuckAt - std::chrono::steady_clock::now()));
                    },
                    [restart = std::weak_ptr<std::function<void()>>(restart_)](TaskEnd end, const std::string&) {
                        if (auto target = restart.lock(); end == TaskEnd::Finished && target && *target) {
                            (*target)();
                        }
                    });
                lock.lock();
            }
            return true;
        }
        shared_->workerActive = true;
        // The first job is the worker's from here: one dropped while the
        // worker finds its place (a link into a mount that does not answer)
        // is left behind as one dropped while served.
        Job first = std::move(shared_->pending.front());
        shared_->pending.pop_front();
        auto firstDropped = std::make_shared<std::atomic<bool>>(false);
        shared_->serving = first;
        shared_->servingDropped = firstDropped;
        const std::uint64_t generation = ++shared_->generation;
        const std::string place = shared_->placeOf ? shared_->placeOf(first) : std::string();
        lock.unlock();
        // A worker that has ended keeps its place until its last values have been received.
        runs_.erase(
            std::remove_if(runs_.begin(), runs_.end(), [](const BackgroundTask& run) { return !run.IsRunning(); }),
            runs_.end());
        auto serve = [shared = shared_, receive = std::weak_ptr<Receive>(receive_),
                      restart = std::weak_ptr<std::function<void()>>(restart_), generation, first, firstDropped](
                         TaskContext& ctx) { Serve(shared, receive, restart, generation, first, firstDropped, ctx); };
        BackgroundTask run = place.empty() ? BackgroundTask::Start(serve) : BackgroundTask::StartOn(place, serve);
        if (!run.IsValid()) {
            lock.lock();
            shared_->workerActive = false;
            shared_->pending.clear();
            shared_->serving.reset();
            shared_->servingDropped.reset();
            return false;
        }
        runs_.push_back(std::move(run));
        return true;
    }

    // Serves `first` (on the pool StartOn placed it on), then the jobs that
    // come while their files are on the same mount.
    static void Serve(const std::shared_ptr<Shared>& shared, const std::weak_ptr<Receive>& receive,
                      const std::weak_ptr<std::function<void()>>& restart, std::uint64_t generation, Job first,
                      std::shared_ptr<std::atomic<bool>> dropped, TaskContext& ctx)
    {
        Shared& q = *shared;
        const CancelHook hook = ctx.OnCancel([&q] {
            std::lock_guard<std::mutex> lock(q.mutex);
            q.wake.notify_all();
        });
        const std::function<bool()> taskCancelled = ctx.CancelCheck();
        const std::string mount = ctx.Mount();
        std::optional<Job> job = std::move(first);
        std::unique_lock<std::mutex> lock(q.mutex);
        for (;;) {
            if (q.generation != generation) {
                return; // another worker serves the queue
            }
            if (!job) {
                const bool woken =
                    q.wake.wait_for(lock, q.linger, [&] { return taskCancelled() || !q.pending.empty(); });
                if (q.generation != generation) {
                    return;
                }
                if (!woken || taskCancelled()) {
                    q.workerActive = false;
                    return;
                }
                job = std::move(q.pending.front());
                q.pending.pop_front();
                dropped = std::make_shared<std::atomic<bool>>(false);
                q.serving = job;
                q.servingDropped = dropped;
                const std::string place = q.placeOf ? q.placeOf(*job) : std::string();
                lock.unlock();
                if (!place.empty() && !BackgroundTask::ReachedOn(place, mount)) {
                    // On another mount, or reached through one: a worker placed there serves it.
                    lock.lock();
                    if (q.generation != generation) {
                        return;
                    }
                    q.serving.reset();
                    q.servingDropped.reset();
                    if (!dropped->load()) {
                        q.pending.push_front(std::move(*job));
                    }
                    q.workerActive = false;
                    lock.unlock();
                    ctx.Post([restart] {
                        if (auto target = restart.lock(); target && *target) {
                            (*target)();
                        }
                    });
                    return;
                }
            } else {
                lock.unlock();
            }
            const std::function<bool()> cancelled = [taskCancelled, dropped] {
                return dropped->load() || taskCancelled();
            };
            std::optional<Result> value;
            try {
                if (!cancelled()) {
                    value = q.work(*job, cancelled);
                }
            } catch (...) {
                value.reset();
            }
            job.reset();
            lock.lock();
            if (q.generation != generation) {
                return; // left behind while stuck: its value was given up
            }
            q.serving.reset();
            q.servingDropped.reset();
            if (value && !cancelled()) {
                ++q.valuesOnTheirWay;
                lock.unlock();
                // Runs only while the owner holds the queue; the receiver is looked up there.
                ctx.Post([shared, receive, value = std::move(*value)]() mutable {
                    {
                        std::lock_guard<std::mutex> guard(shared->mutex);
                        --shared->valuesOnTheirWay;
                    }
                    if (auto target = receive.lock(); target && *target) {
                        (*target)(std::move(value));
                    }
                });
                lock.lock();
            }
        }
    }

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Receive> receive_; // UI thread only
    std::shared_ptr<std::function<void()>> restart_; // UI thread only
    BackgroundTask restartLater_;
    std::vector<BackgroundTask> runs_;
};

} // namespace TavixCanvas

// Background tasks: a bounded pool of worker threads runs the work; everything
// the owner sees runs on the UI thread through the UI queue and only while the
// owner holds the task. The application reaches its tasks through a registry:
// when it goes, so do they.
#include "TavixCanvas/BackgroundTask.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "TavixCanvas/Application.h"
#include "app/ApplicationEnd.h"
#include "util/Guarded.h"

namespace TavixCanvas {

namespace task_internal {

class TaskPool;
struct PathWalk;

struct TaskState {
    ~TaskState();

    // Reached only under `mutex` while `released` is false: the application's
    // destructor sets it for every task of the application.
    TavixCanvasApplicationBase* app = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

    // Shared with the worker, under `mutex`. Once `released` is set the worker
    // posts nothing more.
    std::mutex mutex;
    std::condition_variable cv; // cancel requests and the end of the work
    bool finished = false;
    bool released = false;
    bool abandoned = false; // released before its work ended
    bool progressPosted = false;
    TaskProgress pendingProgress;

    // Cancel hooks; the first cancel runs them, under `hookMutex`.
    std::mutex hookMutex;
    std::map<std::uint64_t, std::function<void()>> hooks;
    std::uint64_t nextHook = 1;
    bool hooksRan = false;

    // Under `mutex`: the pool that has the task (it moves while its path is
    // followed), and the work until a thread of it takes it.
    std::function<void(TaskContext&)> work;
    bool queued = false;
    TaskPool* pool = nullptr;

    // The way to the task's files still to follow, before the work runs; only
    // the thread that has the task touches it.
    std::unique_ptr<PathWalk> walk;

    // UI thread only.
    TaskDoneHandler done;
    TaskProgressHandler progress;
    TaskProgress shownProgress;
    std::chrono::steady_clock::time_point progressShownAt;
    std::uint32_t progressTimer = 0; // a report waits for its turn
    bool doneDelivered = false;
};

} // namespace task_internal

using task_internal::TaskState;

namespace {

using Work = std::function<void(TaskContext&)>;

// ----- the tasks alive, for the application's destructor

struct Registry {
    std::mutex mutex;
    std::unordered_map<const TaskState*, std::weak_ptr<TaskState>> tasks;
    std::vector<const TavixCanvasApplicationBase*> ending; // applications in their destructor
};

Registry& TheRegistry()
{
    static auto* registry = new Registry(); // never destroyed: workers may outlive static destruction
    return *registry;
}

// False when the task's application is going away.
bool Register(const std::shared_ptr<TaskState>& state)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (std::find(registry.ending.begin(), registry.ending.end(), state->app) != registry.ending.end()) {
        return false;
    }
    registry.tasks.emplace(state.get(), state);
    return true;
}

void RunHooks(TaskState& state)
{
    std::lock_guard<std::mutex> lock(state.hookMutex);
    if (state.hooksRan) {
        return;
    }
    state.hooksRan = true;
    for (auto& [id, hook] : state.hooks) {
        try {
            hook();
        } catch (...) {
            // a hook only wakes a wait; its failure must not stop the cancel
        }
    }
    state.hooks.clear();
}

void RequestCancel(TaskState& state)
{
    state.cancelled->store(true);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.cv.notify_all();
    }
    RunHooks(state);
}

// A progress display needs no more than 25 pictures a second: a report that
// comes sooner after the one shown before waits for the rest of that time, so
// work of many small steps does not keep the UI thread (and the display
// server) redrawing while the work waits for a core.
constexpr std::chrono::milliseconds kProgressInterval{40};

void ShowProgress(const std::shared_ptr<TaskState>& state)
{
    TaskProgress progress;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->progressPosted = false;
        progress = state->pendingProgress;
    }
    if (state->released || state->doneDelivered) {
        return;
    }
    state->shownProgress = progress;
    state->progressShownAt = std::chrono::steady_clock::now();
    auto handler = state->progress; // the handler may let go of the task
    if (handler) {
        ui_internal::RunGuarded([&] { handler(progress); });
    }
}

void DeliverProgress(const std::shared_ptr<TaskState>& state)
{
    const auto due = state->progressShownAt + kProgressInterval;
    const auto now = std::chrono::steady_clock::now();
    if (now < due && !state->released && !state->doneDelivered && state->progressTimer == 0) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
        state->progressTimer =
            state->app->StartTimer(static_cast<std::uint32_t>(wait.count()), false, [state](std::uint32_t) {
                state->progressTimer = 0;
                ShowProgress(state);
            });
        if (state->progressTimer != 0) {
            return;
        }
    }
    ShowProgress(state);
}

void DeliverDone(const std::shared_ptr<TaskState>& state, TaskEnd end, const std::string& error)
{
    if (state->released || state->doneDelivered) {
        return;
    }
    if (state->progressTimer != 0) { // the last report shows before the end
        state->app->StopTimer(state->progressTimer);
        state->progressTimer = 0;
        ShowProgress(state);
        if (state->released || state->doneDelivered) {
            return;
        }
    }
    state->doneDelivered = true;
    TaskDoneHandler done = std::move(state->done);
    state->done = nullptr;
    state->progress = nullptr;
    if (done) {
        ui_internal::RunGuarded([&] { done(end, error); });
    }
}

// The end of a work, from the thread it ran on (or the UI thread, for work
// that never ran): the worker's last act.
void Finish(const std::shared_ptr<TaskState>& state, TaskEnd end, const std::string& error, bool& wasAbandoned)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
    state->cv.notify_all();
    wasAbandoned = state->abandoned;
    if (!state->released) {
        state->app->PostToUIThread([state, end, error] { DeliverDone(state, end, error); });
    }
}

} // namespace

// ----- where the files of a path are

namespace {

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char here[4096];
    return std::string(::getcwd(here, sizeof here) ? here : "/") + "/" + path;
}

// The mounts, from /proc/self/mountinfo (read again when the kernel says it
// changed): which one holds a path is found from its name alone, without a
// call into any file system.
class MountTable {
public:
    std::string MountOf(const std::string& path)
    {
        const std::string full = std::filesystem::path(Absolute(path)).lexically_normal().string();
        std::lock_guard<std::mutex> lock(mutex_);
        Refresh();
        for (const std::string& point : points_) { // the longest first
            if (point == "/" ||
                (full.compare(0, point.size(), point) == 0 &&
                 (full.size() == point.size() || full[point.size()] == '/')))
                return point;
        }
        return "/";
    }

private:
    void Refresh()
    {
        const auto now = std::chrono::steady_clock::now();
        if (fd_ < 0) {
            fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        } else {
            pollfd changed{fd_, POLLPRI, 0};
            if (::poll(&changed, 1, 0) <= 0 || (changed.revents & (POLLPRI | POLLERR)) == 0) {
                if (now - readAt_ < std::chrono::seconds(5))
                    return;
            }
        }
        readAt_ = now;
        std::string text;
        char block[16384];
        for (off_t at = 0; fd_ >= 0;) {
            const ssize_t got = ::pread(fd_, block, sizeof block, at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || text.size() > (64u << 20))
                break;
            text.append(block, static_cast<std::size_t>(got));
            at += got;
        }
        points_.clear();
        std::size_t line = 0;
        while (line < text.size()) {
            std::size_t end = text.find('\n', line);
            if (end == std::string::npos)
                end = text.size();
            // Fields: id, parent, device, root, mount point, ...
            std::size_t field = line;
            for (int skip = 0; skip < 4 && field < end; ++skip) {
                const std::size_t space = text.find(' ', field);
                field = space == std::string::npos || space > end ? end : space + 1;
            }
            const std::size_t space = text.find(' ', field);
            const std::string point = Unescaped(text.substr(field, std::min(space, end) - field));
            if (!point.empty() && point.front() == '/')
                points_.push_back(point);
            line = end + 1;
        }
        std::sort(points_.begin(), points_.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }

    // Spaces, tabs, new lines and backslashes are written as \ooo.
    static std::string Unescaped(const std::string& field)
    {
        std::string out;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
                out.push_back(
                    static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
                i += 3;
            } else {
                out.push_back(field[i]);
            }
        }
        return out;
    }

    std::mutex mutex_;
    int fd_ = -1;
    std::chrono::steady_clock::time_point readAt_;
    std::vector<std::string> points_;
};

MountTable& TheMounts()
{
    static auto* mounts = new MountTable(); // used by pool threads that may outlive static destruction
    return *mounts;
}

// The parts of a path, without empty ones and ".", in reverse order (the
// first last) when `reversed`.
std::vector<std::string> PartsOf(const std::string& path, bool reversed)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > at && path.compare(at, slash - at, ".") != 0)
            parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    if (reversed)
        std::reverse(parts.begin(), parts.end());
    return parts;
}

} // namespace

namespace task_internal {

// A path followed part by part as the kernel does (lstat, readlink), each
// step on a thread of the pool of the mount that holds that part by name, so
// a mount that does not answer holds only its own threads.
struct PathWalk {
    static constexpr int kMostLinks = 40; // as the kernel: past this, ELOOP
    std::string reached; // followed so far: no link in it
    std::vector<std::string> ahead; // the parts still to follow, the next last
    int links = 0;
    bool ended = false; // a part is missing or no folder, or too many links: the rest is not followed
    bool Over() const { return ended || ahead.empty(); }
};

} // namespace task_internal

namespace {

using task_internal::PathWalk;

// The walk of `path`: from the deepest mount point its name begins with (the
// kernel names mount points without links), up to a first "..".
PathWalk WalkOf(const std::string& path)
{
    const std::vector<std::string> parts = PartsOf(Absolute(path), false);
    const auto up = std::find(parts.begin(), parts.end(), "..");
    std::string plain;
    for (auto part = parts.begin(); part != up; ++part)
        plain += "/" + *part;
    PathWalk walk;
    walk.reached = TheMounts().MountOf(plain.empty() ? "/" : plain);
    const std::size_t onMount = PartsOf(walk.reached, false).size();
    walk.ahead.assign(parts.rbegin(), parts.rend() - static_cast<std::ptrdiff_t>(std::min(onMount, parts.size())));
    return walk;
}

std::string LinkTarget(const std::string& path, const struct stat& st)
{
    std::string target(static_cast<std::size_t>(std::clamp<off_t>(st.st_size, 0, 4095)) + 1, '\0');
    const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= target.size())
        return {}; // gone, or changed since lstat
    target.resize(static_cast<std::size_t>(got));
    return target;
}

// Follows `walk` while its steps are on `mount`; returns the mount of the next
// step, or, once the walk is over, the mount whose pool runs the work.
std::string FollowOn(PathWalk& walk, const std::string& mount)
{
    while (!walk.Over()) {
        std::string part = std::move(walk.ahead.back());
        walk.ahead.pop_back();
        if (part == "..") {
            walk.reached = std::filesystem::path(walk.reached).parent_path().string();
            continue;
        }
        const std::string next = (walk.reached == "/" ? "/" : walk.reached + "/") + part;
        const std::string nextMount = TheMounts().MountOf(next);
        if (nextMount != mount) {
            walk.ahead.push_back(std::move(part));
            return nextMount;
        }
        struct stat st { };
        if (::lstat(next.c_str(), &st) != 0) {
            walk.ended = true; // the work's own calls say why
            return mount;
        }
        if (S_ISLNK(st.st_mode)) {
            const std::string target = LinkTarget(next, st);
            if (++walk.links > PathWalk::kMostLinks || target.empty()) {
                walk.ended = true;
                return mount;
            }
            if (target.front() == '/')
                walk.reached = "/";
            for (std::string& step : PartsOf(target, true))
                walk.ahead.push_back(std::move(step));
            continue;
        }
        walk.reached = next;
        if (!S_ISDIR(st.st_mode) && !walk.ahead.empty()) {
            walk.ended = true;
            return mount;
        }
    }
    return walk.ended ? mount : TheMounts().MountOf(walk.reached);
}

} // namespace

// ----- the pools

namespace task_internal {

TaskPool& PoolOfMount(const std::string& mount);

// The mount of the pool whose work the thread runs now.
thread_local const std::string* t_workMount = nullptr;

// Threads that serve a queue of tasks: at most `running` at work, and
// `most` in all, counting those whose work was let go of while stuck. A
// task whose path goes on to another mount moves to that mount's pool.
class TaskPool {
public:
    TaskPool(std::size_t running, std::size_t most, std::string mount = {})
        : running_(running), most_(most), mount_(std::move(mount))
    { }

    const std::string& Mount() const { return mount_; }

    void Submit(const std::shared_ptr<TaskState>& state, Work work)
    {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->pool = this;
            state->work = std::move(work);
            state->queued = true;
        }
        Enqueue(state);
    }

    // A task withdrawn (its state no longer queued here) leaves the queue.
    void Forget(const TaskState& state)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = std::find_if(queue_.begin(), queue_.end(), [&](const auto& s) { return s.get() == &state; });
        if (at != queue_.end()) {
            queue_.erase(at);
        }
    }

    // A thread whose task was let go of while it ran (+1), or that came back (-1).
    void Abandoned(int change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ += change;
        ended_.notify_all();
        SpawnLocked();
    }

    std::size_t Threads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

    // Ends the idle threads and joins them, and the threads that come back
    // from their work until `deadline`: what they hold for their lifetime
    // (a library's per-thread state) is cleaned up before this returns.
    // Threads whose work was let go of while stuck keep running.
    void EndIdleThreads(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++endIdle_;
        wake_.notify_all();
        ended_.wait_until(lock, deadline, [&] { return static_cast<long>(threads_) <= std::max(abandoned_, 0L); });
        --endIdle_;
        std::thread last = std::move(lastEnded_);
        lock.unlock();
        if (last.joinable()) {
            last.join();
        }
    }

private:
    static constexpr std::chrono::seconds kIdleEnd{5};

    void SpawnLocked()
    {
        while (queue_.size() > idle_ && threads_ < most_ &&
               static_cast<long>(threads_) - std::max(abandoned_, 0L) < static_cast<long>(running_)) {
            try {
                handles_.emplace_front();
                handles_.front() = std::thread([this, self = handles_.begin()] { Serve(self); });
            } catch (const std::exception&) {
                if (!handles_.empty() && !handles_.front().joinable()) {
                    handles_.pop_front();
                }
                return; // the tasks wait for a thread that is there
            }
            ++threads_;
            ++idle_; // it starts by looking at the queue
        }
    }

    void Serve(std::list<std::thread>::iterator self)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!wake_.wait_for(lock, kIdleEnd, [&] { return !queue_.empty() || endIdle_ > 0; }) || queue_.empty()) {
                break;
            }
            std::shared_ptr<TaskState> state = std::move(queue_.front());
            queue_.pop_front();
            --idle_;
            lock.unlock();
            Work work;
            {
                std::lock_guard<std::mutex> taking(state->mutex);
                if (state->queued && state->pool == this) { // else withdrawn meanwhile
                    state->queued = false;
                    work = std::move(state->work);
                }
            }
            if (work) {
                Run(state, std::move(work));
            }
            state.reset();
            lock.lock();
            ++idle_;
        }
        --idle_;
        --threads_;
        // The thread that ended before is joined here; this one by the next
        // to end, or by EndIdleThreads.
        std::thread previous = std::move(lastEnded_);
        lastEnded_ = std::move(*self);
        handles_.erase(self);
        ended_.notify_all();
        lock.unlock();
        if (previous.joinable()) {
            previous.join();
        }
    }

    void Enqueue(const std::shared_ptr<TaskState>& state)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(state);
        wake_.notify_one();
        SpawnLocked();
    }

    enum class Placed { Here, Moved, Cancelled };

    // Follows the task's path while its steps are on this mount; the task
    // moves to the pool of the mount of the next step, or of its files.
    Placed Place(const std::shared_ptr<TaskState>& state, Work& work)
    {
        if (state->cancelled->load()) {
            return Placed::Cancelled;
        }
        std::string next = mount_;
        try {
            next = FollowOn(*state->walk, mount_);
        } catch (const std::exception&) {
            state->walk->ended = true; // out of memory: placed here
        }
        if (state->walk->Over()) {
            state->walk.reset();
            if (next == mount_) {
                return Placed::Here;
            }
        }
        TaskPool& pool = PoolOfMount(next);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->cancelled->load() || state->released) {
                return Placed::Cancelled; // a cancel withdraws no task on its way
            }
            state->pool = &pool;
            state->work = std::move(work);
            state->queued = true;
        }
        pool.Enqueue(state);
        return Placed::Moved;
    }

    void Run(const std::shared_ptr<TaskState>& state, Work work)
    {
        TaskEnd end = TaskEnd::Finished;
        std::string error;
        const Placed placed = state->walk ? Place(state, work) : Placed::Here;
        if (placed == Placed::Moved) {
            return;
        }
        if (placed == Placed::Cancelled) {
            end = TaskEnd::Cancelled;
        } else {
            t_workMount = mount_.empty() ? nullptr : &mount_;
            TaskContext ctx(state);
            try {
                work(ctx);
            } catch (const std::exception& e) {
                end = TaskEnd::Failed;
                error = e.what();
            } catch (...) {
                end = TaskEnd::Failed;
                error = "unknown error";
            }
        }
        t_workMount = nullptr;
        if (end == TaskEnd::Finished && state->cancelled->load()) {
            end = TaskEnd::Cancelled;
        }
        work = nullptr; // what the work held goes here, on its own thread
        bool wasAbandoned = false;
        Finish(state, end, error, wasAbandoned);
        if (wasAbandoned) {
            Abandoned(-1);
        }
    }

    const std::size_t running_;
    const std::size_t most_;
    const std::string mount_; // empty for work of no file
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<TaskState>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    long abandoned_ = 0;
    int endIdle_ = 0; // EndIdleThreads calls under way
    std::condition_variable ended_; // a thread ended, or abandoned_ changed
    std::list<std::thread> handles_; // the threads running Serve
    std::thread lastEnded_; // the thread that ended last, not joined yet
};

} // namespace task_internal

namespace {

using task_internal::TaskPool;

// The pools: one for work of no file, one per mount for work on its files.
struct Pools {
    std::mutex mutex;
    TaskPool general{BackgroundTask::kPoolThreads, BackgroundTask::kMostThreads};
    std::map<std::string, TaskPool*> ofMounts; // never freed: stuck threads may come back at any time

    TaskPool& Of(const std::string& mount)
    {
        std::lock_guard<std::mutex> lock(mutex);
        TaskPool*& pool = ofMounts[mount];
        if (pool == nullptr)
            pool = new TaskPool(BackgroundTask::kDeviceThreads, BackgroundTask::kDeviceThreads, mount);
        return *pool;
    }
    std::vector<TaskPool*> All()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<TaskPool*> all{&general};
        for (const auto& [mount, pool] : ofMounts)
            all.push_back(pool);
        return all;
    }
};

Pools& ThePools()
{
    static auto* pools = new Pools(); // never destroyed: threads of stuck work may outlive static destruction
    return *pools;
}

} // namespace

TaskPool& task_internal::PoolOfMount(const std::string& mount)
{
    return ThePools().Of(mount);
}

namespace {

// The work of a task no thread has taken yet, out of its pool's queue; null
// when a thread has it.
Work Withdraw(TaskState& state)
{
    Work work;
    TaskPool* pool = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.queued) {
            return nullptr;
        }
        state.queued = false;
        work = std::move(state.work);
        pool = state.pool;
    }
    pool->Forget(state);
    return work;
}

// Cancels a task; one that no thread has taken yet ends now.
void CancelTask(const std::shared_ptr<TaskState>& state)
{
    RequestCancel(*state);
    if (Work work = Withdraw(*state)) {
        bool wasAbandoned = false;
        Finish(state, TaskEnd::Cancelled, {}, wasAbandoned);
    }
}

// Lets go of a task after cancelling it: waits until `deadline` for its work
// to end and silences it. True when it ended in time.
bool ReleaseState(const std::shared_ptr<TaskState>& state, std::chrono::steady_clock::time_point deadline)
{
    bool ended = false;
    bool abandon = false;
    TaskPool* pool = nullptr;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        // One the application let go of already is not waited for again.
        ended =
            state->released ? state->finished : state->cv.wait_until(lock, deadline, [&] { return state->finished; });
        if (!state->released) {
            state->released = true;
            abandon = state->abandoned = !state->finished;
        }
        pool = state->pool; // the one its thread is of
    }
    if (abandon && pool) {
        pool->Abandoned(1);
    }
    // The owner's functions go here, on the UI thread.
    state->done = nullptr;
    state->progress = nullptr;
    return ended;
}

// The start of `app`'s destructor: cancels every task of it, waits a short,
// bounded time for them and silences them (no handler runs and no worker
// reaches `app` afterwards); no task starts under `app` from now on.
void ReleaseTasksOf(TavixCanvasApplicationBase* app)
{
    std::vector<std::shared_ptr<TaskState>> states;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.ending.push_back(app);
        for (const auto& [key, weak] : registry.tasks) {
            if (std::shared_ptr<TaskState> state = weak.lock(); state && state->app == app) {
                states.push_back(std::move(state));
            }
        }
    }
    for (const auto& state : states) {
        CancelTask(state);
    }
    const auto deadline = std::chrono::steady_clock::now() + BackgroundTask::kDefaultGrace;
    for (const auto& state : states) {
        ReleaseState(state, deadline);
    }
    // No pool thread is left to end on its own while the process ends.
    const auto joinBy = std::chrono::steady_clock::now() + BackgroundTask::kDefaultGrace;
    for (TaskPool* pool : ThePools().All()) {
        pool->EndIdleThreads(joinBy);
    }
}

// The end of `app`'s destructor: the address may serve another application.
void ForgetApplication(TavixCanvasApplicationBase* app)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.ending.erase(std::remove(registry.ending.begin(), registry.ending.end(), app), registry.ending.end());
}

// Every application's end releases its tasks, from the library's start on.
const struct EndHookAdded {
    EndHookAdded()
    {
        // Closures of this file, not function pointers (which would export type information).
        ui_internal::AddApplicationEndHook([](TavixCanvasApplicationBase* app) { ReleaseTasksOf(app); },
                                           [](TavixCanvasApplicationBase* app) { ForgetApplication(app); });
    }
} g_endHookAdded;

} // namespace

task_internal::TaskState::~TaskState()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.tasks.erase(this);
}

// ----- CancelHook

CancelHook& CancelHook::operator=(CancelHook&& other) noexcept
{
    if (this != &other) {
        Disconnect();
        state_ = std::move(other.state_);
        id_ = other.id_;
    }
    return *this;
}

void CancelHook::Disconnect()
{
    if (!state_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state_->hookMutex); // waits for a run of the hooks
        state_->hooks.erase(id_);
    }
    state_.reset();
}

// ----- TaskContext

bool TaskContext::IsCancelled() const
{
    return state_->cancelled->load();
}

bool TaskContext::WaitForCancel(std::chrono::milliseconds ms) const
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->cv.wait_for(lock, ms, [&] { return state_->cancelled->load(); });
}

std::string TaskContext::Mount() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->pool ? state_->pool->Mount() : std::string();
}

std::function<bool()> TaskContext::CancelCheck() const
{
    return [flag = state_->cancelled] { return flag->load(); };
}

CancelHook TaskContext::OnCancel(std::function<void()> hook) const
{
    if (!hook) {
        return {};
    }
    {
        std::lock_guard<std::mutex> lock(state_->hookMutex);
        if (!state_->hooksRan) {
            const std::uint64_t id = state_->nextHook++;
            state_->hooks.emplace(id, std::move(hook));
            return CancelHook(state_, id);
        }
    }
    hook(); // cancelled already
    return {};
}

void TaskContext::Report(const TaskProgress& progress)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->released) {
        return;
    }
    state_->pendingProgress = progress;
    if (!state_->progressPosted) {
        state_->progressPosted = true;
        state_->app->PostToUIThread([state = state_] { DeliverProgress(state); });
    }
}

void TaskContext::Post(std::function<void()> fn)
{
    if (!fn) {
        return;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->released) {
        return;
    }
    state_->app->PostToUIThread([state = state_, fn = std::move(fn)] {
        if (!state->released && !state->doneDelivered) {
            ui_internal::RunGuarded(fn);
        }
    });
}

// ----- BackgroundTask

std::size_t BackgroundTask::PoolThreads()
{
    std::size_t threads = 0;
    for (TaskPool* pool : ThePools().All()) {
        threads += pool->Threads();
    }
    return threads;
}

std::size_t BackgroundTask::PoolThreadsOn(const std::string& path)
{
    return ThePools().Of(MountOf(path)).Threads();
}

std::string BackgroundTask::MountOf(const std::string& path)
{
    return TheMounts().MountOf(path);
}

std::string BackgroundTask::MountOfWorkOn(const std::string& path)
{
    return task_internal::t_workMount != nullptr ? *task_internal::t_workMount : MountOf(path);
}

bool BackgroundTask::ReachedOn(const std::string& path, const std::string& mount)
{
    PathWalk walk = WalkOf(path);
    return walk.reached == mount && FollowOn(walk, mount) == mount && walk.Over();
}

BackgroundTask BackgroundTask::Start(std::function<void(TaskContext&)> work, TaskDoneHandler done,
                                     TaskProgressHandler progress)
{
    return StartIn(nullptr, std::move(work), std::move(done), std::move(progress));
}

BackgroundTask BackgroundTask::StartOn(const std::string& path, std::function<void(TaskContext&)> work,
                                       TaskDoneHandler done, TaskProgressHandler progress)
{
    if (path.empty()) {
        return StartIn(nullptr, std::move(work), std::move(done), std::move(progress));
    }
    auto walk = std::make_unique<PathWalk>(WalkOf(path));
    return StartIn(walk.get(), std::move(work), std::move(done), std::move(progress));
}

BackgroundTask BackgroundTask::StartIn(task_internal::PathWalk* walk, std::function<void(TaskContext&)> work,
                                       TaskDoneHandler done, TaskProgressHandler progress)
{
    TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent();
    if (!app || !work) {
        return BackgroundTask();
    }
    auto state = std::make_shared<TaskState>();
    state->app = app;
    state->done = std::move(done);
    state->progress = std::move(progress);
    if (!Register(state)) {
        return BackgroundTask();
    }
    TaskPool& pool = walk ? ThePools().Of(walk->reached) : ThePools().general;
    if (walk && !walk->Over()) {
        state->walk = std::make_unique<PathWalk>(std::move(*walk)); // followed on the pools' threads
    }
    pool.Submit(state, std::move(work));
    return BackgroundTask(std::move(state));
}

BackgroundTask::~BackgroundTask()
{
    Release();
}

BackgroundTask::BackgroundTask(BackgroundTask&& other) noexcept : state_(std::move(other.state_))
{ }

BackgroundTask& BackgroundTask::operator=(BackgroundTask&& other) noexcept
{
    if (this != &other) {
        // Replacing a task lets go of the old one without waiting for it.
        ReleaseBy(std::chrono::steady_clock::now());
        state_ = std::move(other.state_);
    }
    return *this;
}

bool BackgroundTask::IsRunning() const
{
    return state_ && !state_->doneDelivered && !state_->released;
}

void BackgroundTask::Cancel()
{
    if (state_) {
        CancelTask(state_);
    }
}

TaskProgress BackgroundTask::Progress() const
{
    return state_ ? state_->shownProgress : TaskProgress{};
}

bool BackgroundTask::Release(std::chrono::milliseconds grace)
{
    return ReleaseBy(std::chrono::steady_clock::now() + grace);
}

bool BackgroundTask::ReleaseBy(std::chrono::steady_clock::time_point deadline)
{
    if (!state_) {
        return true;
    }
    std::shared_ptr<TaskState> state = std::move(state_);
    RequestCancel(*state);
    Work unstarted = Withdraw(*state);
    if (unstarted) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true; // it never runs
    }
    return ReleaseState(state, deadline);
}

// ----- TaskSet

TaskSet::~TaskSet()
{
    *alive_ = false;
    ReleaseAll();
}

std::uint64_t TaskSet::Start(std::string title, std::function<void(TaskContext&)> work, TaskDoneHandler done,
                             TaskProgressHandler progress)
{
    return StartAt(nullptr, std::move(title), std::move(work), std::move(done), std::move(progress));
}

std::uint64_t TaskSet::StartOn(const std::string& path, std::string title, std::function<void(TaskContext&)> work,
                               TaskDoneHandler done, TaskProgressHandler progress)
{
    return StartAt(&path, std::move(title), std::move(work), std::move(done), std::move(progress));
}

std::uint64_t TaskSet::StartAt(const std::string* path, std::string title, std::function<void(TaskContext&)> work,
                               TaskDoneHandler done, TaskProgressHandler progress)
{
    if (most_ != 0 && tasks_.size() >= most_) {
        return 0;
    }
    const std::uint64_t id = nextId_++;
    std::weak_ptr<bool> alive = alive_;
    TaskProgressHandler wrappedProgress = [this, alive, progress = std::move(progress)](const TaskProgress& p) {
        if (progress) {
            progress(p);
        }
        if (auto a = alive.lock(); a && *a) {
            NotifyChanged();
        }
    };
    TaskDoneHandler wrappedDone = [this, alive, id, done = std::move(done)](TaskEnd end, const std::string& error) {
        if (done) {
            done(end, error);
        }
        if (auto a = alive.lock(); a && *a) {
            Forget(id);
        }
    };
    BackgroundTask task = path
        ? BackgroundTask::StartOn(*path, std::move(work), std::move(wrappedDone), std::move(wrappedProgress))
        : BackgroundTask::Start(std::move(work), std::move(wrappedDone), std::move(wrappedProgress));
    if (!task.IsValid()) {
        return 0;
    }
    auto item = std::make_unique<Item>();
    item->id = id;
    item->title = std::move(title);
    item->task = std::move(task);
    tasks_.push_back(std::move(item));
    NotifyChanged();
    return id;
}

void TaskSet::Cancel(std::uint64_t id)
{
    for (auto& item : tasks_) {
        if (item->id == id) {
            item->task.Cancel();
        }
    }
}

void TaskSet::CancelAll()
{
    for (auto& item : tasks_) {
        item->task.Cancel();
    }
}

std::vector<TaskSet::Entry> TaskSet::Running() const
{
    std::vector<Entry> out;
    for (const auto& item : tasks_) {
        if (item->task.IsRunning()) {
            out.push_back(Entry{item->id, item->title, item->task.Progress()});
        }
    }
    return out;
}

bool TaskSet::ReleaseAll(std::chrono::milliseconds grace)
{
    return ReleaseAllBy(std::chrono::steady_clock::now() + grace);
}

bool TaskSet::ReleaseAllBy(std::chrono::steady_clock::time_point deadline)
{
    for (auto& item : tasks_) {
        item->task.Cancel(); // all of them stop at once, then the set waits once
    }
    bool allJoined = true;
    std::vector<std::unique_ptr<Item>> items = std::move(tasks_);
    tasks_.clear();
    for (auto& item : items) {
        allJoined = item->task.ReleaseBy(deadline) && allJoined;
    }
    return allJoined;
}

void TaskSet::Forget(std::uint64_t id)
{
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [id](const auto& item) { return item->id == id; });
    if (it == tasks_.end()) {
        return;
    }
    std::unique_ptr<Item> item = std::move(*it);
    tasks_.erase(it);
    NotifyChanged();
    // `item` ends here: its task has delivered its end, so nothing waits.
}

void TaskSet::NotifyChanged()
{
    if (changed_) {
        auto changed = changed_;
        ui_internal::RunGuarded(changed);
    }
}

} // namespace TavixCanvas

// Background tasks: one worker thread per task; everything the owner sees runs
// on the UI thread through the UI queue and only while the owner holds the task.
#include "TavixCanvas/BackgroundTask.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "TavixCanvas/Application.h"
#include "util/Guarded.h"

namespace TavixCanvas {

namespace task_internal {

struct TaskState {
    TavixCanvasApplicationBase* app = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

    // Shared with the worker, under `mutex`. Once `released` is set the worker
    // posts nothing more, so it never reaches the application again.
    std::mutex mutex;
    std::condition_variable cv; // cancel requests and the end of the work
    bool finished = false;
    bool released = false;
    bool progressPosted = false;
    TaskProgress pendingProgress;

    // UI thread only.
    TaskDoneHandler done;
    TaskProgressHandler progress;
    TaskProgress shownProgress;
    bool doneDelivered = false;
    std::thread thread;
};

} // namespace task_internal

using task_internal::TaskState;

namespace {

void RequestCancel(TaskState& state)
{
    state.cancelled->store(true);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.cv.notify_all();
}

void DeliverProgress(const std::shared_ptr<TaskState>& state)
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
    auto handler = state->progress; // the handler may let go of the task
    if (handler) {
        ui_internal::RunGuarded([&] { handler(progress); });
    }
}

void DeliverDone(const std::shared_ptr<TaskState>& state, TaskEnd end, const std::string& error)
{
    if (state->released || state->doneDelivered) {
        return;
    }
    state->doneDelivered = true;
    if (state->thread.joinable()) {
        state->thread.join(); // the worker has posted this as its last act
    }
    TaskDoneHandler done = std::move(state->done);
    state->done = nullptr;
    state->progress = nullptr;
    if (done) {
        ui_internal::RunGuarded([&] { done(end, error); });
    }
}

} // namespace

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

std::function<bool()> TaskContext::CancelCheck() const
{
    return [flag = state_->cancelled] { return flag->load(); };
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

BackgroundTask BackgroundTask::Start(std::function<void(TaskContext&)> work, TaskDoneHandler done,
                                     TaskProgressHandler progress)
{
    TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent();
    if (!app || !work) {
        return BackgroundTask();
    }
    auto state = std::make_shared<TaskState>();
    state->app = app;
    state->done = std::move(done);
    state->progress = std::move(progress);
    state->thread = std::thread([state, work = std::move(work)]() mutable {
        TaskEnd end = TaskEnd::Finished;
        std::string error;
        {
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
        if (end == TaskEnd::Finished && state->cancelled->load()) {
            end = TaskEnd::Cancelled;
        }
        work = nullptr; // what the work held goes here, on its own thread
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
        state->cv.notify_all();
        if (!state->released) {
            state->app->PostToUIThread([state, end, error] { DeliverDone(state, end, error); });
        }
    });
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
    return state_ && !state_->doneDelivered;
}

void BackgroundTask::Cancel()
{
    if (state_) {
        RequestCancel(*state_);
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
    state->cancelled->store(true);
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->cv.notify_all();
        ended = state->cv.wait_until(lock, deadline, [&] { return state->finished; });
        state->released = true;
    }
    // The owner's functions go here, on the UI thread.
    state->done = nullptr;
    state->progress = nullptr;
    if (!state->thread.joinable()) {
        return true;
    }
    if (ended) {
        state->thread.join();
        return true;
    }
    state->thread.detach(); // it holds only its own state now
    return false;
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
    BackgroundTask task = BackgroundTask::Start(std::move(work), std::move(wrappedDone), std::move(wrappedProgress));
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

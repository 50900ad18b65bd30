// Background tasks: the work runs off the UI thread; progress, posted results
// and the end arrive on the UI thread in order; cancel reaches the work, also
// through a hook that wakes a wait of its own; a queue worker serves its jobs
// and is woken by its owner letting go; stuck work does not make the pool grow
// without bound; and once the owner (or the application) goes nothing of it
// runs again, even when the work is stuck.
#include <gtest/gtest.h>
#include <glib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TavixCanvas/Application.h"
#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/Testing.h"

namespace {

using namespace std::chrono_literals;
using TavixCanvas::BackgroundTask;
using TavixCanvas::TaskContext;
using TavixCanvas::TaskEnd;
using TavixCanvas::TaskProgress;
using TavixCanvas::TaskQueue;
using TavixCanvas::TaskSet;

// Runs the UI loop until `done` or a generous limit.
template <typename F> bool PumpUntil(F done)
{
    return TavixCanvas::Testing::WaitUntil(done, 30s);
}

// A gate the work waits at, ignoring cancel: a read stuck in the kernel.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool reached = false;
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m);
        reached = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void WaitReached()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return reached; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

// Work stuck at `gate` (where cancel cannot reach it) that, once through,
// tries to reach its owner; it holds `workData` while it exists.
std::function<void(TaskContext&)> StuckThenPosting(std::shared_ptr<Gate> gate, std::shared_ptr<int> workData)
{
    return [gate, workData](TaskContext& ctx) {
        gate->Wait();
        ctx.Post([] { ADD_FAILURE() << "a task let go of posted to its old owner"; });
        ctx.Report(TaskProgress{});
    };
}

// Waits until the worker has dropped its work (it does so when the work
// ends), then runs what it may have posted.
void WaitUntilTheWorkIsGone(const std::shared_ptr<int>& workData)
{
    while (workData.use_count() > 1) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 20; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

TEST(BackgroundTask, ResultsProgressAndEndArriveOnTheUiThreadInOrder)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    const auto uiThread = std::this_thread::get_id();
    std::atomic<bool> workOnUiThread{false};
    std::vector<int> results;
    std::vector<std::string> events;
    std::optional<TaskEnd> end;
    TaskProgress lastProgress;
    bool handlersOffUi = false;

    BackgroundTask task = BackgroundTask::Start(
        [&](TaskContext& ctx) {
            workOnUiThread = std::this_thread::get_id() == uiThread;
            for (int i = 0; i < 100; ++i) {
                ctx.Report(TaskProgress{"step", i + 1, 100, (i + 1) * 10, 1000});
                ctx.Post([&, i] { results.push_back(i); });
            }
        },
        [&](TaskEnd e, const std::string&) {
            handlersOffUi = handlersOffUi || std::this_thread::get_id() != uiThread;
            events.push_back("done after " + std::to_string(results.size()));
            end = e;
        },
        [&](const TaskProgress& p) {
            handlersOffUi = handlersOffUi || std::this_thread::get_id() != uiThread;
            lastProgress = p;
        });
    ASSERT_TRUE(task.IsValid());
    EXPECT_TRUE(task.IsRunning());
    ASSERT_TRUE(PumpUntil([&] { return end.has_value(); }));
    EXPECT_FALSE(workOnUiThread.load());
    EXPECT_FALSE(handlersOffUi);
    EXPECT_EQ(*end, TaskEnd::Finished);
    ASSERT_EQ(results.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(events, std::vector<std::string>{"done after 100"});
    EXPECT_EQ(lastProgress.itemsDone, 100); // the latest report is the one that shows
    EXPECT_EQ(task.Progress().bytesDone, 1000);
    EXPECT_FALSE(task.IsRunning());
}

// Work of many small steps: its reports reach the UI no more than 25 times a
// second, the last one still before the end.
TEST(BackgroundTask, ProgressOfManySmallStepsShowsAtMost25TimesASecond)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    constexpr std::size_t kPictures = 6;
    std::atomic<std::size_t> pictures{0};
    std::atomic<int> steps{0};
    std::vector<std::chrono::steady_clock::time_point> shown;
    TaskProgress last;
    bool ended = false;
    BackgroundTask task = BackgroundTask::Start(
        [&](TaskContext& ctx) {
            // Reports as fast as it can until the UI has shown a few of them.
            const auto deadline = std::chrono::steady_clock::now() + 20s; // within PumpUntil's
            while (pictures.load() < kPictures && std::chrono::steady_clock::now() < deadline) {
                const int step = steps.load() + 1;
                ctx.Report(TaskProgress{"step", step, 0, 0, 0});
                steps.store(step);
                std::this_thread::yield();
            }
        },
        [&](TaskEnd, const std::string&) { ended = true; },
        [&](const TaskProgress& p) {
            shown.push_back(std::chrono::steady_clock::now());
            last = p;
            pictures.store(shown.size());
        });
    ASSERT_TRUE(task.IsValid());
    ASSERT_TRUE(PumpUntil([&] { return ended; }));
    ASSERT_GE(shown.size(), kPictures) << "the UI showed too few reports within 20 s";
    EXPECT_EQ(last.itemsDone, steps.load());
    // Every picture but the one flushed at the end came 40 ms or more after the one before.
    for (std::size_t i = 1; i + 1 < shown.size(); ++i)
        EXPECT_GE(shown[i] - shown[i - 1], 39ms) << "report " << i;
}

TEST(BackgroundTask, CancelWakesTheWorkAndEndsItAsCancelled)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    std::optional<TaskEnd> end;
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> waiting{false};
    BackgroundTask task = BackgroundTask::Start(
        [&sawCancel, &waiting](TaskContext& ctx) {
            auto check = ctx.CancelCheck();
            waiting = true;
            while (!ctx.WaitForCancel(10s)) {
            }
            sawCancel = check();
        },
        [&](TaskEnd e, const std::string&) { end = e; });
    ASSERT_TRUE(PumpUntil([&] { return waiting.load(); }));
    EXPECT_FALSE(end.has_value());
    task.Cancel();
    ASSERT_TRUE(PumpUntil([&] { return end.has_value(); }));
    EXPECT_EQ(*end, TaskEnd::Cancelled);
    EXPECT_TRUE(sawCancel.load());
}

TEST(BackgroundTask, WorkThatThrowsEndsAsFailedWithItsText)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    std::optional<TaskEnd> end;
    std::string error;
    BackgroundTask task = BackgroundTask::Start([](TaskContext&) { throw std::runtime_error("disk gone"); },
                                                [&](TaskEnd e, const std::string& text) {
                                                    end = e;
                                                    error = text;
                                                });
    ASSERT_TRUE(PumpUntil([&] { return end.has_value(); }));
    EXPECT_EQ(*end, TaskEnd::Failed);
    EXPECT_EQ(error, "disk gone");
}

TEST(BackgroundTask, NoApplicationNoTask)
{
    ASSERT_EQ(TavixCanvas::TavixCanvasApplicationBase::GetCurrent(), nullptr);
    bool ran = false;
    BackgroundTask task = BackgroundTask::Start([&ran](TaskContext&) { ran = true; });
    EXPECT_FALSE(task.IsValid());
    EXPECT_FALSE(task.IsRunning());
    EXPECT_FALSE(ran);
}

// The owner goes while the work runs: the work is cancelled and joined, its
// pending results and its end never reach the owner.
TEST(BackgroundTask, OwnerGoingAwayCancelsJoinsAndSilencesTheTask)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    auto owned = std::make_shared<int>(7); // something only the work holds
    bool handlerRan = false;
    std::atomic<bool> posted{false};
    {
        BackgroundTask task = BackgroundTask::Start(
            [owned, &posted](TaskContext& ctx) {
                ctx.Post([] { ADD_FAILURE() << "a posted result ran after its owner left"; });
                ctx.Report(TaskProgress{"x", 1, 2, 0, 0});
                posted = true;
                ctx.WaitForCancel(60s);
            },
            [&](TaskEnd, const std::string&) { handlerRan = true; }, [&](const TaskProgress&) { handlerRan = true; });
        while (!posted.load()) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(task.Release(30s)); // joined
    }
    EXPECT_EQ(owned.use_count(), 1); // the work's copy went with its thread
    for (int i = 0; i < 20; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_FALSE(handlerRan);
}

// A handler may drop the task that called it (a window closing itself).
TEST(BackgroundTask, DoneHandlerMayDestroyItsOwner)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    auto holder = std::make_unique<BackgroundTask>();
    bool done = false;
    *holder = BackgroundTask::Start([](TaskContext&) {},
                                    [&](TaskEnd, const std::string&) {
                                        holder.reset();
                                        done = true;
                                    });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_EQ(holder, nullptr);
}

// Work stuck where cancel cannot reach it: letting go returns after the grace
// time, the worker is detached and, once it comes back, touches nothing.
TEST(BackgroundTask, StuckWorkIsDetachedAfterTheGraceTime)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    auto gate = std::make_shared<Gate>();
    auto workData = std::make_shared<int>(0);
    bool handlerRan = false;
    BackgroundTask task = BackgroundTask::Start(StuckThenPosting(gate, workData),
                                                [&](TaskEnd, const std::string&) { handlerRan = true; });
    gate->WaitReached();
    EXPECT_FALSE(task.Release(20ms));
    EXPECT_FALSE(task.IsValid());
    gate->Open();
    WaitUntilTheWorkIsGone(workData);
    EXPECT_FALSE(handlerRan);
}

TEST(TaskSet, RunsSeveralAtOnceListsThemAndForgetsEachAtItsEnd)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    TaskSet set;
    int changes = 0;
    set.SetChangedCallback([&] { ++changes; });
    std::vector<std::string> ended;
    auto gateA = std::make_shared<Gate>();
    auto gateB = std::make_shared<Gate>();
    auto work = [](std::shared_ptr<Gate> gate) {
        return [gate](TaskContext& ctx) {
            ctx.Report(TaskProgress{"copying", 1, 3, 100, 300});
            gate->Wait();
        };
    };
    const auto a = set.Start("Copy A", work(gateA), [&](TaskEnd, const std::string&) { ended.push_back("A"); });
    const auto b = set.Start("Copy B", work(gateB), [&](TaskEnd, const std::string&) { ended.push_back("B"); });
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);
    gateA->WaitReached();
    gateB->WaitReached(); // both run at the same time
    ASSERT_TRUE(PumpUntil([&] {
        const auto running = set.Running();
        return running.size() == 2 && running[0].progress.bytesDone == 100 && running[1].progress.bytesDone == 100;
    }));
    EXPECT_EQ(set.Running()[0].title, "Copy A");
    EXPECT_EQ(set.Running()[1].title, "Copy B");
    EXPECT_GE(changes, 2);
    gateB->Open();
    ASSERT_TRUE(PumpUntil([&] { return ended.size() == 1; }));
    EXPECT_EQ(ended[0], "B");
    ASSERT_EQ(set.Running().size(), 1u);
    EXPECT_EQ(set.Running()[0].id, a);
    gateA->Open();
    ASSERT_TRUE(PumpUntil([&] { return set.Empty(); }));
    EXPECT_EQ(ended, (std::vector<std::string>{"B", "A"}));
}

// A set at its bound refuses one more task (its work never runs) and takes
// tasks again once one has ended.
TEST(TaskSet, AtItsBoundRefusesUntilATaskEnded)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    TaskSet set;
    set.SetMostTasks(1);
    auto gate = std::make_shared<Gate>();
    const auto first = set.Start("first", [gate](TaskContext&) { gate->Wait(); });
    ASSERT_NE(first, 0u);
    auto refusedRan = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(set.Start("refused", [refusedRan](TaskContext&) { *refusedRan = true; }), 0u);
    EXPECT_EQ(set.Running().size(), 1u);
    gate->Open();
    ASSERT_TRUE(PumpUntil([&] { return set.Empty(); }));
    EXPECT_FALSE(*refusedRan);
    EXPECT_NE(set.Start("later", [](TaskContext&) {}), 0u);
    ASSERT_TRUE(PumpUntil([&] { return set.Empty(); }));
}

// Closing with one task that stops on cancel and one that is stuck: the
// wait is bounded for both together, and neither calls back.
TEST(TaskSet, ReleaseAllIsBoundedEvenWithStuckWork)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    auto gate = std::make_shared<Gate>();
    auto stuckData = std::make_shared<int>(0);
    std::atomic<bool> politeStopped{false};
    bool handlerRan = false;
    auto set = std::make_unique<TaskSet>();
    set->Start(
        "polite",
        [&politeStopped](TaskContext& ctx) {
            ctx.WaitForCancel(60s);
            politeStopped = true;
        },
        [&](TaskEnd, const std::string&) { handlerRan = true; });
    set->Start("stuck", StuckThenPosting(gate, stuckData), [&](TaskEnd, const std::string&) { handlerRan = true; });
    gate->WaitReached();
    EXPECT_FALSE(set->ReleaseAll(50ms)); // the stuck one is detached
    EXPECT_TRUE(set->Empty());
    EXPECT_TRUE(politeStopped.load()); // the polite one was waited for and joined
    set.reset();
    gate->Open();
    WaitUntilTheWorkIsGone(stuckData);
    EXPECT_FALSE(handlerRan);
}

// A work waiting on a condition of its own: the cancel hook wakes it. A hook
// disconnected before the cancel never runs; one connected after it runs at once.
TEST(BackgroundTask, CancelHookWakesAWaitOfTheWorksOwn)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    struct Mailbox {
        std::mutex m;
        std::condition_variable cv;
        bool waiting = false;
    };
    auto box = std::make_shared<Mailbox>();
    auto runs = std::make_shared<std::array<std::atomic<int>, 3>>();
    std::optional<TaskEnd> end;
    BackgroundTask task = BackgroundTask::Start(
        [box, runs](TaskContext& ctx) {
            TavixCanvas::CancelHook gone = ctx.OnCancel([runs] { ++(*runs)[0]; });
            gone.Disconnect();
            const TavixCanvas::CancelHook wake = ctx.OnCancel([box, runs] {
                ++(*runs)[1];
                std::lock_guard<std::mutex> lock(box->m);
                box->cv.notify_all();
            });
            {
                std::unique_lock<std::mutex> lock(box->m);
                box->waiting = true;
                box->cv.notify_all();
                box->cv.wait(lock, [&] { return ctx.IsCancelled(); }); // no timeout: only the hook wakes it
            }
            const TavixCanvas::CancelHook late = ctx.OnCancel([runs] { ++(*runs)[2]; });
        },
        [&](TaskEnd e, const std::string&) { end = e; });
    {
        std::unique_lock<std::mutex> lock(box->m);
        box->cv.wait(lock, [&] { return box->waiting; });
    }
    task.Cancel();
    task.Cancel(); // the hooks run once
    ASSERT_TRUE(PumpUntil([&] { return end.has_value(); }));
    EXPECT_EQ(*end, TaskEnd::Cancelled);
    EXPECT_EQ((*runs)[0].load(), 0);
    EXPECT_EQ((*runs)[1].load(), 1);
    EXPECT_EQ((*runs)[2].load(), 1);
}

// A queue of jobs: served one at a time in queue order off the UI thread, the
// values reach the receiver on the UI thread in the same order; a job that
// throws gives no value and the next one is served.
TEST(TaskQueue, ServesJobsInOrderAndHandsTheValuesToTheReceiver)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    const auto uiThread = std::this_thread::get_id();
    auto gate = std::make_shared<Gate>();
    std::vector<std::string> received;
    bool receivedOffUi = false;
    TaskQueue<int, std::string> queue(
        [gate, uiThread](int& job, const std::function<bool()>&) -> std::optional<std::string> {
            if (std::this_thread::get_id() == uiThread) {
                return "on the UI thread";
            }
            if (job == 0) {
                gate->Wait();
            }
            if (job == 3) {
                throw std::runtime_error("unreadable");
            }
            if (job == 4) {
                return std::nullopt;
            }
            return std::to_string(job);
        },
        [&](std::string value) {
            receivedOffUi = receivedOffUi || std::this_thread::get_id() != uiThread;
            received.push_back(std::move(value));
        });
    ASSERT_TRUE(queue.Push(0));
    gate->WaitReached(); // the others wait behind it
    for (int job : {2, 3, 4, 5}) {
        ASSERT_TRUE(queue.Push(job));
    }
    ASSERT_TRUE(queue.PushFront(1));
    EXPECT_FALSE(queue.Idle());
    gate->Open();
    ASSERT_TRUE(PumpUntil([&] { return queue.Idle(); }));
    EXPECT_EQ(received, (std::vector<std::string>{"0", "1", "2", "5"}));
    EXPECT_FALSE(receivedOffUi);
}

// The owner wants other jobs now: the waiting ones are replaced, the one being
// served stops at its next cancel check unless it is still wanted, a job
// wanted again is not served twice, and one dropped while served and then
// wanted again is served again.
TEST(TaskQueue, ReplaceAndClearDropWhatIsNoLongerWanted)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    auto slowGate = std::make_shared<Gate>();
    auto keptGate = std::make_shared<Gate>();
    auto backGate = std::make_shared<Gate>();
    auto stopped = std::make_shared<std::atomic<int>>(0);
    std::vector<std::string> received;
    TaskQueue<std::string, std::string> queue(
        [slowGate, keptGate, backGate, stopped](std::string& job,
                                                const std::function<bool()>& cancelled) -> std::optional<std::string> {
            if (job == "kept") {
                keptGate->Wait();
            }
            if (job == "back") {
                backGate->Wait();
            }
            if (job == "slow") {
                slowGate->Wait();
                while (!cancelled()) { // a decode between two chunks
                    std::this_thread::yield();
                }
                ++*stopped;
            }
            return job;
        },
        [&](std::string value) { received.push_back(std::move(value)); });

    ASSERT_TRUE(queue.Replace({"slow", "old"}));
    slowGate->WaitReached();
    ASSERT_TRUE(queue.Replace({"a", "b"}));
    slowGate->Open();
    ASSERT_TRUE(PumpUntil([&] { return queue.Idle(); }));
    EXPECT_EQ(received, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*stopped, 1);

    received.clear();
    ASSERT_TRUE(queue.Push("kept"));
    keptGate->WaitReached();
    ASSERT_TRUE(queue.Replace({"c", "kept", "d"}));
    keptGate->Open();
    ASSERT_TRUE(PumpUntil([&] { return queue.Idle(); }));
    EXPECT_EQ(received, (std::vector<std::string>{"kept", "c", "d"}));

    // Stepping away and back while a picture decodes.
    received.clear();
    ASSERT_TRUE(queue.Push("back"));
    backGate->WaitReached();
    ASSERT_TRUE(queue.Replace({"away"}));
    ASSERT_TRUE(queue.Replace({"back", "away"}));
    backGate->Open();
    ASSERT_TRUE(PumpUntil([&] { return queue.Idle(); }));
    EXPECT_EQ(received, (std::vector<std::string>{"back", "away"}));

    received.clear();
    ASSERT_TRUE(queue.Push("slow"));
    ASSERT_TRUE(queue.Push("e"));
    queue.Clear();
    ASSERT_TRUE(PumpUntil([&] { return queue.Idle(); }));
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(queue.Release(30s));
}

// A worker waiting on its empty queue (for as long as a minute) is woken by
// its owner letting go: the wait ends within the grace time.
TEST(TaskQueue, LettingGoWakesTheWorkerWaitingForJobs)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    int received = 0;
    auto queue = std::make_unique<TaskQueue<int, int>>(
        [](int& job, const std::function<bool()>&) -> std::optional<int> { return job; }, [&](int) { ++received; },
        std::chrono::minutes(1));
    ASSERT_TRUE(queue->Push(1));
    ASSERT_TRUE(PumpUntil([&] { return received == 1; }));
    EXPECT_TRUE(queue->Release(30s)); // false if the worker slept its minute out
    EXPECT_FALSE(queue->Push(2));
    queue.reset();
}

// A worker that gives its thread back at once: every push after that starts
// another, and none is lost between a worker ending and the next push.
TEST(TaskQueue, AWorkerEndsWhenIdleAndTheNextPushStartsAnother)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    std::vector<int> received;
    TaskQueue<int, int> queue([](int& job, const std::function<bool()>&) -> std::optional<int> { return job; },
                              [&](int value) { received.push_back(value); }, std::chrono::milliseconds(0));
    std::vector<int> expected;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(queue.Push(i));
        expected.push_back(i);
        if (i % 3 == 0) {
            ASSERT_TRUE(PumpUntil([&] { return queue.Idle(); }));
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return queue.Idle(); }));
    EXPECT_EQ(received, expected);
}

// The owner goes with a value on its way to the receiver, a job stuck and
// jobs waiting: the receiver never runs and the waiting jobs are never served.
TEST(TaskQueue, NothingReachesAnOwnerThatIsGone)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    auto gate = std::make_shared<Gate>();
    auto served = std::make_shared<std::atomic<int>>(0);
    bool receiverRan = false;
    auto queue = std::make_unique<TaskQueue<int, int>>(
        [gate, served](int& job, const std::function<bool()>&) -> std::optional<int> {
            ++*served;
            if (job == 2) {
                gate->Wait(); // job 1's value is posted by now
            }
            return job;
        },
        [&](int) { receiverRan = true; });
    ASSERT_TRUE(queue->Push(1));
    ASSERT_TRUE(queue->Push(2));
    ASSERT_TRUE(queue->Push(3));
    gate->WaitReached();
    EXPECT_FALSE(queue->Release(20ms)); // job 2 is stuck
    queue.reset();
    gate->Open();
    ASSERT_TRUE(PumpUntil([&] { return served.use_count() == 1; })); // the worker has let go of its work
    EXPECT_FALSE(receiverRan);
    EXPECT_EQ(served->load(), 2);
}

int ThreadsOfTheProcess()
{
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

// Work stuck for good (a read on a dead mount): the pool has its bound; work
// the owner let go of frees its place for other tasks, up to the hard limit;
// beyond it a task waits, and its Cancel ends it at once; once the stuck work
// returns, the pool serves again.
TEST(BackgroundTask, StuckWorkDoesNotGrowThePoolWithoutBound)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    // Idle threads of earlier tests end on their own.
    ASSERT_TRUE(PumpUntil([] { return BackgroundTask::PoolThreads() <= BackgroundTask::kPoolThreads; }));
    const int threadsBefore = ThreadsOfTheProcess();
    auto gate = std::make_shared<Gate>();
    auto reached = std::make_shared<std::atomic<int>>(0);
    auto stuck = [gate, reached](TaskContext&) {
        ++*reached;
        gate->Wait();
    };
    // Run one task to its end: whether it ran or only waited for a thread.
    auto runsToItsEnd = [](bool cancel) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        std::optional<TaskEnd> end;
        BackgroundTask task = BackgroundTask::Start([ran](TaskContext&) { *ran = true; },
                                                    [&](TaskEnd e, const std::string&) { end = e; });
        if (cancel) {
            task.Cancel();
        }
        EXPECT_TRUE(PumpUntil([&] { return end.has_value(); }));
        return std::make_pair(ran->load(), end.value_or(TaskEnd::Failed));
    };

    // As many stuck tasks as the pool has places, all held: the next one waits.
    std::vector<BackgroundTask> held;
    for (std::size_t i = 0; i < BackgroundTask::kPoolThreads; ++i) {
        held.push_back(BackgroundTask::Start(stuck));
    }
    ASSERT_TRUE(PumpUntil([&] { return *reached == static_cast<int>(BackgroundTask::kPoolThreads); }));
    EXPECT_EQ(runsToItsEnd(true), std::make_pair(false, TaskEnd::Cancelled));

    // Let go of them (each click on a stuck folder): the next task runs.
    held.clear();
    EXPECT_EQ(runsToItsEnd(false), std::make_pair(true, TaskEnd::Finished));

    // Many more clicks, each let go of once its work is stuck (or waits for a
    // thread): the threads stop at the hard limit.
    for (std::size_t i = 0; i < 3 * BackgroundTask::kMostThreads; ++i) {
        BackgroundTask task = BackgroundTask::Start(stuck);
        const auto expected =
            static_cast<int>(std::min(BackgroundTask::kPoolThreads + i + 1, BackgroundTask::kMostThreads));
        ASSERT_TRUE(PumpUntil([&] { return *reached == expected; }));
        task.Release(std::chrono::milliseconds(0));
    }
    EXPECT_EQ(BackgroundTask::PoolThreads(), BackgroundTask::kMostThreads);
    EXPECT_LE(ThreadsOfTheProcess() - threadsBefore, static_cast<int>(BackgroundTask::kMostThreads));
    EXPECT_EQ(runsToItsEnd(true), std::make_pair(false, TaskEnd::Cancelled));

    gate->Open();
    EXPECT_EQ(runsToItsEnd(false), std::make_pair(true, TaskEnd::Finished));
    EXPECT_EQ(*reached, static_cast<int>(BackgroundTask::kMostThreads)); // the waiting ones never ran
}

// Work stuck for good on one mount holds only that mount's pool: past its
// few threads its further tasks wait, while work on other mounts and work of
// no file runs at once. The mounts are found by name alone.
TEST(BackgroundTask, AStuckMountHoldsOnlyItsOwnThreads)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    EXPECT_EQ(BackgroundTask::MountOf("/proc/self/status"), "/proc");
    EXPECT_EQ(BackgroundTask::MountOf("/proc/../proc/self"), "/proc");
    EXPECT_EQ(BackgroundTask::MountOf("/sys/kernel"), "/sys");
    EXPECT_NE(BackgroundTask::MountOf("/processes"), "/proc");
    auto gate = std::make_shared<Gate>();
    auto reached = std::make_shared<std::atomic<int>>(0);
    auto stuck = [gate, reached](TaskContext&) {
        ++*reached;
        gate->Wait();
    };
    auto runsOn = [](const std::string* path) {
        std::optional<TaskEnd> end;
        auto done = [&](TaskEnd e, const std::string&) { end = e; };
        BackgroundTask task = path ? BackgroundTask::StartOn(
                                         *path, [](TaskContext&) {}, done)
                                   : BackgroundTask::Start([](TaskContext&) {}, done);
        return PumpUntil([&] { return end.has_value(); }) && *end == TaskEnd::Finished;
    };

    // Each visit to the stuck folder is let go of; the mount's threads stop at their bound.
    const std::string dead = "/proc/self";
    std::vector<BackgroundTask> waiting;
    for (std::size_t i = 0; i < 100; ++i) {
        BackgroundTask task = BackgroundTask::StartOn(dead, stuck);
        if (i < BackgroundTask::kDeviceThreads) {
            ASSERT_TRUE(PumpUntil([&] { return *reached == static_cast<int>(i + 1); }));
        }
        task.Release(std::chrono::milliseconds(0));
    }
    waiting.push_back(BackgroundTask::StartOn(dead, stuck)); // held: it waits for a thread
    EXPECT_EQ(BackgroundTask::PoolThreadsOn(dead), BackgroundTask::kDeviceThreads);

    // Other mounts and work of no file go on.
    const std::string other = "/sys";
    EXPECT_TRUE(runsOn(&other));
    EXPECT_TRUE(runsOn(nullptr));
    EXPECT_EQ(*reached, static_cast<int>(BackgroundTask::kDeviceThreads));
    EXPECT_TRUE(waiting.front().IsRunning());

    // Once the mount answers, the one still wanted runs.
    gate->Open();
    ASSERT_TRUE(PumpUntil([&] { return !waiting.front().IsRunning(); }));
    EXPECT_EQ(*reached, static_cast<int>(BackgroundTask::kDeviceThreads) + 1);
}

// A queue of jobs on files: a job stuck on one mount and no longer wanted is
// left behind, and the jobs on another mount are served by a worker of that
// mount's pool.
TEST(TaskQueue, AJobStuckOnOneMountDoesNotHoldTheOthers)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    auto gate = std::make_shared<Gate>();
    std::vector<std::string> received;
    TaskQueue<std::string, std::string> queue(
        [gate](std::string& path, const std::function<bool()>&) -> std::optional<std::string> {
            if (path.rfind("/proc", 0) == 0) {
                gate->Wait();
            }
            return path;
        },
        [&](std::string value) { received.push_back(std::move(value)); });
    queue.SetPlaceOfJobs([](const std::string& path) { return path; });
    ASSERT_TRUE(queue.Push("/proc/self"));
    gate->WaitReached();
    ASSERT_TRUE(queue.Replace({"/sys/kernel", "/sys/block"}));
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<std::string>{"/sys/kernel", "/sys/block"}));
    gate->Open();
    ASSERT_TRUE(PumpUntil([&] { return queue.Idle(); }));
    EXPECT_EQ(received.size(), 2u); // the dropped job gave no value
}

// State a pool thread keeps for its lifetime (as a library's per-thread random
// generator): counted when its thread ends.
struct PerThreadState {
    std::shared_ptr<std::atomic<int>> ended;
    ~PerThreadState()
    {
        if (ended) {
            ++*ended;
        }
    }
};
thread_local PerThreadState t_state;

// The application going away ends the idle threads and joins them: their
// per-thread state is gone before the destructor returns, never while the
// process ends.
TEST(BackgroundTask, TheApplicationGoingAwayJoinsTheIdleThreads)
{
    auto app = std::make_unique<TavixCanvas::TavixCanvasWindowsApplication>();
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto used = std::make_shared<std::pair<std::mutex, std::set<std::thread::id>>>();
    int finished = 0;
    std::vector<BackgroundTask> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(BackgroundTask::Start(
            [ended, used](TaskContext&) {
                t_state.ended = ended;
                std::lock_guard<std::mutex> lock(used->first);
                used->second.insert(std::this_thread::get_id());
            },
            [&](TaskEnd, const std::string&) { ++finished; }));
    }
    ASSERT_TRUE(PumpUntil([&] { return finished == 4; }));
    app.reset();
    std::lock_guard<std::mutex> lock(used->first);
    EXPECT_EQ(ended->load(), static_cast<int>(used->second.size()));
}

// The application goes while a task is stuck and a queue has a value on its
// way: nothing of theirs runs, the stuck work comes back later without
// reaching the application, and no task starts without one.
TEST(BackgroundTask, NoTaskOutlivesTheApplication)
{
    auto app = std::make_unique<TavixCanvas::TavixCanvasWindowsApplication>();
    auto gate = std::make_shared<Gate>();
    auto workData = std::make_shared<int>(0);
    bool handlerRan = false;
    BackgroundTask task = BackgroundTask::Start(
        StuckThenPosting(gate, workData), [&](TaskEnd, const std::string&) { handlerRan = true; },
        [&](const TaskProgress&) { handlerRan = true; });
    auto queueGate = std::make_shared<Gate>();
    TaskQueue<int, int> queue(
        [queueGate](int& job, const std::function<bool()>&) -> std::optional<int> {
            if (job == 2) {
                queueGate->Wait();
            }
            return job;
        },
        [&](int) { handlerRan = true; });
    ASSERT_TRUE(queue.Push(1));
    ASSERT_TRUE(queue.Push(2));
    gate->WaitReached();
    queueGate->WaitReached();
    queueGate->Open();
    app.reset(); // waits a bounded time, the stuck task included
    EXPECT_FALSE(task.IsRunning());
    gate->Open();
    WaitUntilTheWorkIsGone(workData);
    EXPECT_FALSE(handlerRan);
    EXPECT_FALSE(BackgroundTask::Start([](TaskContext&) {}).IsValid());
    EXPECT_FALSE(queue.Push(3));
}

} // namespace

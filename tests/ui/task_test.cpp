// Background tasks: the work runs off the UI thread; progress, posted results
// and the end arrive on the UI thread in order; cancel reaches the work; and
// once the owner lets go nothing of it runs again, even when the work is stuck.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TavixCanvas/Application.h"
#include "TavixCanvas/BackgroundTask.h"

namespace {

using namespace std::chrono_literals;
using TavixCanvas::BackgroundTask;
using TavixCanvas::TaskContext;
using TavixCanvas::TaskEnd;
using TavixCanvas::TaskProgress;
using TavixCanvas::TaskSet;

// Runs the UI loop until `done` or a generous limit.
template <typename F> bool PumpUntil(F done)
{
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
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

TEST(BackgroundTask, CancelWakesTheWorkAndEndsItAsCancelled)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    std::optional<TaskEnd> end;
    std::atomic<bool> sawCancel{false};
    BackgroundTask task = BackgroundTask::Start(
        [&sawCancel](TaskContext& ctx) {
            auto check = ctx.CancelCheck();
            while (!ctx.WaitForCancel(10s)) {
            }
            sawCancel = check();
        },
        [&](TaskEnd e, const std::string&) { end = e; });
    g_main_context_iteration(nullptr, FALSE);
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
    BackgroundTask task = BackgroundTask::Start(
        [gate, workData](TaskContext& ctx) {
            gate->Wait();
            ctx.Post([] { ADD_FAILURE() << "a detached task posted to its old owner"; });
            ctx.Report(TaskProgress{});
        },
        [&](TaskEnd, const std::string&) { handlerRan = true; });
    gate->WaitReached();
    EXPECT_FALSE(task.Release(20ms));
    EXPECT_FALSE(task.IsValid());
    gate->Open();
    while (workData.use_count() > 1) { // the worker drops its work when it ends
        std::this_thread::yield();
    }
    for (int i = 0; i < 20; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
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
    set->Start(
        "stuck", [gate, stuckData](TaskContext&) { gate->Wait(); },
        [&](TaskEnd, const std::string&) { handlerRan = true; });
    gate->WaitReached();
    EXPECT_FALSE(set->ReleaseAll(50ms)); // the stuck one is detached
    EXPECT_TRUE(set->Empty());
    EXPECT_TRUE(politeStopped.load()); // the polite one was waited for and joined
    set.reset();
    gate->Open();
    while (stuckData.use_count() > 1) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 20; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_FALSE(handlerRan);
}

} // namespace

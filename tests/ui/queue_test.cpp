// The UI queue: functions posted from any thread run on the UI thread, in the
// order each thread posted them, none lost, and one that throws stops nothing.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TavixCanvas/Application.h"

namespace {

// Checks the queue by turning the default GLib main context by hand instead of calling Run. Each
// test makes its application on its own thread, posts closures that record into locals, and pumps
// until the record is full, or pumps nothing to see closures dropped.
TEST(UiQueue, FourThreadsKeepTheirOrderOnTheUiThread)
{
    TavixCanvas::TavixCanvasWindowsApplication app; // this thread is the UI thread
    constexpr int kThreads = 4;
    constexpr int kPerThread = 1000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offThread{0};
    std::atomic<int> started{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            ++started;
            while (started.load() < kThreads) {
                std::this_thread::yield(); // all threads post at the same time
            }
            for (int i = 0; i < kPerThread; ++i) {
                // The throwing function goes in just before value 500, so each thread still has
                // 500 values behind it that must arrive.
                if (i == 500) {
                    app.PostToUIThread([] { throw std::runtime_error("one bad function"); });
                }
                app.PostToUIThread([&, t, i] {
                    if (!app.IsUIThread()) {
                        ++offThread;
                    }
                    // No lock is needed: these functions run on the thread that also reads the
                    // vectors in total().
                    seen[static_cast<std::size_t>(t)].push_back(i);
                });
            }
        });
    }
    auto total = [&] {
        std::size_t n = 0;
        for (const auto& s : seen) {
            n += s.size();
        }
        return n;
    };
    // Waits for 4 * 1000 = 4000 values; throwing functions add none. TRUE blocks until a source is
    // ready, so a lost function shows as a hang here.
    while (total() < static_cast<std::size_t>(kThreads * kPerThread)) {
        g_main_context_iteration(nullptr, TRUE);
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(offThread.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        const auto& s = seen[static_cast<std::size_t>(t)];
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_EQ(s[static_cast<std::size_t>(i)], i) << "thread " << t;
        }
    }
}

TEST(UiQueue, FunctionsLeftAtTheEndAreDestroyedUnrun)
{
    auto marker = std::make_shared<int>(0);
    bool ran = false;
    {
        TavixCanvas::TavixCanvasWindowsApplication app;
        app.PostToUIThread([marker, &ran] { ran = true; });
        // One count is the local, the other the copy inside the waiting function.
        EXPECT_EQ(marker.use_count(), 2);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(marker.use_count(), 1);
    EXPECT_EQ(TavixCanvas::TavixCanvasApplicationBase::GetCurrent(), nullptr);
}

TEST(UiQueue, AFunctionPostedByAPostedFunctionRunsLater)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    std::vector<int> order;
    // The nested post happens only when this function runs, with 2 already queued; running it
    // inline would give 1, 3, 2.
    app.PostToUIThread([&] {
        order.push_back(1);
        app.PostToUIThread([&] { order.push_back(3); });
    });
    app.PostToUIThread([&] { order.push_back(2); });
    while (order.size() < 3) {
        g_main_context_iteration(nullptr, TRUE);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace

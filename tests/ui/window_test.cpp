// Windows: closing however it happens, key events through filters and event
// callbacks, focus, timers and the end of the event loop.
#include "UiTestUtil.h"

#include <gdk/gdkkeysyms.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tavix_test_ui/RealInput.h"

namespace {

using namespace tc_test;

// The default values are checked on an untouched WindowConfig before any field is set. The size is
// read only after WaitForLayout, once the window has been laid out.
TEST(UiWindow, CreatedFromItsConfiguration)
{
    tavix_test_ui::App();
    T::WindowConfig config;
    EXPECT_EQ(config.title, "TavixCanvas Window");
    EXPECT_EQ(config.width, 800);
    EXPECT_EQ(config.minWidth, 200);
    EXPECT_EQ(config.maxWidth, -1);
    EXPECT_EQ(config.backgroundColor, T::Colors::WindowBackground);
    config.title = "Config";
    config.width = 420;
    config.height = 260;
    config.type = T::WindowType::Secondary;
    auto window = T::CreateWindow(config);
    ASSERT_TRUE(window && window->IsCreated());
    window->Show();
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    EXPECT_EQ(window->GetWidth(), 420);
    EXPECT_EQ(window->GetHeight(), 260);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window->GetGtkWindow())), "Config");
    window->SetTitle("Renamed");
    EXPECT_EQ(window->GetTitle(), "Renamed");
    // The root element is found by its id, and its GTK widget must carry that same id as its name.
    EXPECT_STREQ(gtk_widget_get_name(T::Testing::FindElement(*window, "window-root")->GetWidget()), "window-root");
    Dispose(window);
}

// Each way of closing gets a fresh window and its own counter, so a second run of the callback in
// one case can't be hidden by another case.
TEST(UiWindow, CloseCallbackRunsOnceHoweverClosed)
{
    enum class How { Code, CodeTwice, WindowManager, EscapeHandler };
    for (How how : {How::Code, How::CodeTwice, How::WindowManager, How::EscapeHandler}) {
        auto window = ShowWindow(300, 200);
        ASSERT_TRUE(window);
        int closed = 0;
        window->SetCloseCallback([&] { ++closed; });
        window->SetEventCallback([w = window.get()](const T::TCEvent& e) {
            // The escape handler closes on the release of the key, not the press; 27 is the key
            // code the event carries for GDK_KEY_Escape. The callback is set in all four cases but
            // only the last one presses a key.
            if (e.type == T::TCEventType::KeyUp && e.keyCode == 27) {
                // The event holds its window weakly, so it has to be locked first and gives null
                // once the window is gone.
                if (auto target = e.window.lock()) {
                    target->Close();
                }
                return true;
            }
            return false;
        });
        switch (how) {
        case How::Code: window->Close(); break;
        case How::CodeTwice:
            window->Close();
            window->Close();
            break;
        case How::WindowManager: tavix_test_ui::RequestCloseAsWindowManager(*window); break;
        case How::EscapeHandler: T::Testing::PressKey(*window, GDK_KEY_Escape); break;
        }
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return closed > 0; })) << static_cast<int>(how);
        // The wait above ends at the first callback. Running the events still pending gives a late
        // second one the chance to show before the count is compared.
        T::Testing::ProcessEvents();
        EXPECT_EQ(closed, 1) << static_cast<int>(how);
        EXPECT_FALSE(window->IsOpen());
        EXPECT_FALSE(gtk_widget_get_visible(window->GetGtkWindow()));
        // Closing a window that is closed already must do nothing: the count stays at 1.
        window->Close();
        EXPECT_EQ(closed, 1);
    }
}

TEST(UiWindow, FiltersSeeKeysFirstAndCanConsumeThem)
{
    auto window = ShowWindow(300, 200);
    ASSERT_TRUE(window);
    auto input = std::make_shared<T::TavixCanvasTextInput>("input", 0, 0, 200, 26);
    auto row = std::make_shared<T::TavixCanvasContainer>("row", 0, 0, 0, 40);
    row->AddChild(input);
    window->AddChild(row);
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    input->Focus();
    EXPECT_EQ(window->GetFocusedElement(), input);

    std::vector<std::string> seen;
    bool consume = true;
    // The filter is installed for KeyDown alone, so the lists below have no "filter" entry for a
    // release.
    window->InstallEventFilter("escape",
                               [&](const T::TCEvent& e) {
                                   seen.push_back("filter " + std::to_string(e.keyCode));
                                   return e.keyCode == 27 && consume;
                               },
                               {T::TCEventType::KeyDown});
    input->SetEventCallback([&](const T::TCEvent& e) {
        seen.push_back("input " + std::to_string(static_cast<int>(e.type)) + " " + std::to_string(e.keyCode));
        return false;
    });
    row->SetEventCallback([&](const T::TCEvent& e) {
        seen.push_back("row " + std::to_string(static_cast<int>(e.type)));
        return e.type == T::TCEventType::KeyUp; // the root never sees key releases
    });
    window->SetEventCallback([&](const T::TCEvent& e) {
        seen.push_back("root " + std::to_string(static_cast<int>(e.type)));
        return false;
    });
    T::Testing::PressKey(*window, GDK_KEY_Escape);
    // In these lists 9 is KeyDown and 10 is KeyUp. The filter returns true for the press, so no
    // element sees a 9. The release goes from the input up to the row, which returns true, so the
    // root gets no 10.
    EXPECT_EQ(seen, (std::vector<std::string>{"filter 27", "input 10 27", "row 10"}));

    seen.clear();
    consume = false;
    T::Testing::PressKey(*window, GDK_KEY_Escape);
    // With the filter letting it through, the press climbs from the input to the row and the root,
    // since each callback returns false. The release stops at the row as before.
    EXPECT_EQ(seen, (std::vector<std::string>{"filter 27", "input 9 27", "row 9", "root 9", "input 10 27", "row 10"}));

    seen.clear();
    // The first removal finds the filter by its name; the second finds nothing left and returns
    // false.
    EXPECT_TRUE(window->RemoveEventFilter("escape"));
    EXPECT_FALSE(window->RemoveEventFilter("escape"));
    T::Testing::PressKey(*window, GDK_KEY_a);
    ASSERT_FALSE(seen.empty());
    // The letter a comes with key code 65, that of the capital. The input's entry being first also
    // shows that the removed filter no longer runs.
    EXPECT_EQ(seen.front(), "input 9 65");
    EXPECT_EQ(input->GetText(), "a"); // not consumed: the entry typed it
    Dispose(window);
}

TEST(UiWindow, MousePressesReachEventCallbacksBeforeTheWidget)
{
    auto window = ShowWindow(300, 200);
    ASSERT_TRUE(window);
    auto row = std::make_shared<T::TavixCanvasContainer>("row", 0, 0, 0, 40);
    auto button = std::make_shared<T::TavixCanvasButton>("button", 0, 0, 100, 28, "Press");
    int clicks = 0;
    button->onClick = [&] { ++clicks; };
    row->AddChild(button);
    window->AddChild(row);
    ASSERT_TRUE(T::Testing::WaitForLayout(*window));
    std::vector<std::string> seen;
    bool consume = false;
    // The callback sits on the button's parent, so it is told of a press on the button before the
    // button itself and can withhold it by returning true.
    row->SetEventCallback([&](const T::TCEvent& e) {
        if (e.type == T::TCEventType::MouseDown || e.type == T::TCEventType::MouseUp) {
            seen.push_back((e.type == T::TCEventType::MouseDown ? "down " : "up ") +
                           std::to_string(static_cast<int>(e.button)) + " " + std::to_string(static_cast<int>(e.x)));
        }
        return consume;
    });
    ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*button));
    T::Testing::WaitUntil([&] { return clicks == 1; });
    EXPECT_EQ(clicks, 1);
    // Mouse button 1 at x 50: the middle of a button that starts at 0 and is 100 wide.
    EXPECT_EQ(seen, (std::vector<std::string>{"down 1 50", "up 1 50"}));
    consume = true; // the row takes the presses: the button sees none
    tavix_test_ui::ClickWithMouse(*button);
    T::Testing::ProcessEvents();
    EXPECT_EQ(clicks, 1);
    Dispose(window);
}

TEST(UiWindow, TimersRepeatStopAndSurviveExceptions)
{
    auto& app = tavix_test_ui::App();
    int once = 0;
    int repeated = 0;
    std::uint32_t seenId = 0;
    const std::uint32_t onceId = app.StartTimer(5, false, [&](std::uint32_t id) {
        seenId = id;
        ++once;
    });
    // Declared ahead of the call so that the callback, which holds it by reference, can stop its
    // own timer with the id StartTimer returned.
    std::uint32_t repeatId = 0;
    repeatId = app.StartTimer(2, true, [&](std::uint32_t) {
        // The count goes up before the throw, so the third tick still counts, and reaching 5 needs
        // two more ticks after the exception.
        if (++repeated == 3) {
            throw std::runtime_error("timer failure"); // reported, the timer goes on
        }
        if (repeated == 5) {
            app.StopTimer(repeatId);
        }
    });
    ASSERT_NE(onceId, 0u);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return repeated >= 5 && once == 1; }));
    // The condition is never true, so this just runs the event loop for 30 ms. A 2 ms timer that
    // had not really stopped would tick several more times and push the count past 5.
    T::Testing::WaitUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(repeated, 5);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(seenId, onceId);
    EXPECT_FALSE(app.StopTimer(onceId)); // done already
    EXPECT_EQ(T::TavixCanvasApplicationBase::GetCurrent(), &app);
}

TEST(UiWindow, RunEndsWhenTheLastMainWindowCloses)
{
    auto& app = tavix_test_ui::App();
    auto main1 = ShowWindow(200, 150, "one");
    auto main2 = ShowWindow(200, 150, "two");
    ASSERT_TRUE(main1 && main2);
    int step = 0;
    // The second timer starts only after the first window has closed. Run must therefore keep
    // going with one main window left, or step would be 1 instead of 2 when it returns.
    app.StartTimer(10, false, [&](std::uint32_t) {
        ++step;
        main1->Close();
        app.StartTimer(10, false, [&](std::uint32_t) {
            ++step;
            main2->Close();
        });
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(step, 2);
    EXPECT_FALSE(app.IsRunning());
}

TEST(UiWindow, PostedFunctionsRunOnTheUiThreadDuringRun)
{
    auto& app = tavix_test_ui::App();
    auto window = ShowWindow(200, 150);
    std::vector<int> order;
    // The worker may post before Run has started or while it runs; functions from either moment
    // must be kept and run in order.
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            app.PostToUIThread([&order, i] { order.push_back(i); });
        }
        // This exception falls between the hundredth number and the close. If it stopped the
        // posted functions, the window would stay open and Run would not return.
        app.PostToUIThread([] { throw std::runtime_error("posted failure"); });
        // Posted last, because closing the only window ends Run: by then all that was posted
        // before it must have run.
        app.PostToUIThread([&] { window->Close(); });
    });
    EXPECT_EQ(app.Run(), 0);
    worker.join();
    // The vector needs no lock: the worker only posts, while the functions that fill it run on the
    // UI thread, which reads it here after Run.
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

// Libraries hand GTK work to the UI thread by g_main_context_invoke (a video
// sink starting on its player's thread). It runs on the UI thread, also while
// that thread is outside the event loop (a program's end, a test's body).
TEST(UiWindow, WorkInvokedFromAnotherThreadWaitsForTheUiThread)
{
    tavix_test_ui::App();
    // Static: it outlives the test should the work never run.
    static std::atomic<int> ranOn{0}; // 1: the UI thread, 2: another
    // Being static, the value would otherwise carry over from an earlier run of this test in the
    // same process.
    ranOn = 0;
    std::thread other([] {
        // A null context means GLib's default one. GLib calls the function at once, on the calling
        // thread, if that thread can acquire the context. So the UI thread has to own the context
        // even outside its loop for the work to be queued instead.
        g_main_context_invoke(
            nullptr,
            +[](gpointer) -> gboolean {
                // The plus turns the lambda into the plain function pointer GLib takes. That
                // allows no captures, and a static variable needs none.
                ranOn = T::TavixCanvasApplicationBase::GetCurrent()->IsUIThread() ? 1 : 2;
                return G_SOURCE_REMOVE;
            },
            nullptr);
    });
    other.join(); // this thread stays out of the loop meanwhile
    EXPECT_EQ(ranOn.load(), 0) << "the other thread ran it itself";
    // Only here does the UI thread enter its event loop, where the queued function gets its turn.
    ASSERT_TRUE(T::Testing::WaitUntil([] { return ranOn.load() != 0; }));
    EXPECT_EQ(ranOn.load(), 1);
}

} // namespace

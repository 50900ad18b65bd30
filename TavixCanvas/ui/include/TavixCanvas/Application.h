// The application object: starts GTK, runs the event loop, timers and the queue
// of functions handed to the UI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

class TavixCanvasWindowBase;

class TAVIXCANVAS_UI_API TavixCanvasApplicationBase {
public:
    TavixCanvasApplicationBase();
    virtual ~TavixCanvasApplicationBase();
    TavixCanvasApplicationBase(const TavixCanvasApplicationBase&) = delete;
    TavixCanvasApplicationBase& operator=(const TavixCanvasApplicationBase&) = delete;

    // Starts the framework under the program name; false when no display can
    // be opened. The calling thread becomes the UI thread.
    bool Initialize(const std::string& name);
    bool IsInitialized() const { return initialized_; }
    const std::string& GetName() const { return name_; }
    // Runs the event loop until Quit or until the last main window closes.
    int Run();
    void Quit();
    bool IsRunning() const { return running_; }
    // From now on SIGTERM closes every open window as its close button does,
    // takes them off the screen at once and ends the loop, so that work stuck
    // on a disk keeps no window up while the process ends.
    void CloseWindowsOnTermination();

    // The application object that exists now, or null.
    static TavixCanvasApplicationBase* GetCurrent();

    // Calls `callback` with the timer's id on the UI thread after `ms`
    // milliseconds, again every `ms` when `repeat`. Returns the id (0: failed).
    std::uint32_t StartTimer(std::uint32_t ms, bool repeat, std::function<void(std::uint32_t)> callback);
    bool StopTimer(std::uint32_t id);

    // Runs `fn` later on the UI thread. Callable from any thread; the functions
    // of one thread run in the order they were posted, none is lost, and one
    // that throws does not stop the others.
    void PostToUIThread(std::function<void()> fn);
    bool IsUIThread() const { return std::this_thread::get_id() == uiThread_; }

    // Icon of the program's windows (a PNG or SVG file).
    std::string iconPath;

    // ----- used by the layer itself
    void WindowOpened(TavixCanvasWindowBase* window, bool mainWindow);
    void WindowClosed(TavixCanvasWindowBase* window, bool mainWindow);
    void DrainPosted();
    bool FireTimer(std::uint32_t id);
    void CloseWindowsForTermination();

private:
    struct Timer {
        std::function<void(std::uint32_t)> callback;
        bool repeat = false;
    };

    std::string name_;
    bool initialized_ = false;
    bool running_ = false;
    void* loop_ = nullptr; // GMainLoop of Run
    unsigned termSource_ = 0; // GLib source of SIGTERM
    std::thread::id uiThread_;
    int openMainWindows_ = 0;
    std::vector<TavixCanvasWindowBase*> openWindows_;

    // Posting threads never call into GLib: they wake the UI thread through an
    // eventfd that a main-loop source of the UI thread watches.
    std::mutex postMutex_;
    std::deque<std::function<void()>> posted_;
    bool wakePending_ = false;
    int wakeFd_ = -1;
    void* wakeSource_ = nullptr; // GSource

    std::map<std::uint32_t, std::shared_ptr<Timer>> timers_;
};

// The application of a desktop program.
class TAVIXCANVAS_UI_API TavixCanvasWindowsApplication : public TavixCanvasApplicationBase {
public:
    TavixCanvasWindowsApplication() = default;
    ~TavixCanvasWindowsApplication() override = default;
};

} // namespace TavixCanvas

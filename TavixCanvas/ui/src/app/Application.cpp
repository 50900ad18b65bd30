// The application object: GTK start, event loop, timers and the queue of
// functions handed to the UI thread.
#include "TavixCanvas/Application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/Window.h"
#include "app/ApplicationEnd.h"
#include "app/Theme.h"
#include "gtk/AccessGuards.h"
#include "util/Guarded.h"
#include "util/WidgetGraveyard.h"

namespace TavixCanvas {

using ui_internal::RunGuarded;

namespace {

std::atomic<TavixCanvasApplicationBase*> g_current{nullptr};

// GTK can be started once per process; a failed start is final too.
enum class GtkStart { NotTried, Started, Failed };
GtkStart g_gtkStart = GtkStart::NotTried;

gboolean OnWake(gint fd, GIOCondition, gpointer app)
{
    eventfd_t value = 0;
    eventfd_read(fd, &value); // non-blocking: empties the counter
    static_cast<TavixCanvasApplicationBase*>(app)->DrainPosted();
    return G_SOURCE_CONTINUE;
}

struct TimerRef {
    TavixCanvasApplicationBase* app;
    std::uint32_t id;
};

gboolean TimerTrampoline(gpointer data)
{
    auto* ref = static_cast<TimerRef*>(data);
    return ref->app->FireTimer(ref->id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

struct EndHooks {
    std::mutex mutex;
    std::vector<std::pair<ui_internal::ApplicationHook, ui_internal::ApplicationHook>> hooks; // ending, ended
};

EndHooks& TheEndHooks()
{
    static auto* hooks = new EndHooks(); // never destroyed: an application may end during static destruction
    return *hooks;
}

// The hooks of one phase of an application's end, the last added first.
std::vector<ui_internal::ApplicationHook> EndHooksOf(bool ending)
{
    EndHooks& all = TheEndHooks();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::vector<ui_internal::ApplicationHook> phase;
    for (auto hook = all.hooks.rbegin(); hook != all.hooks.rend(); ++hook) {
        phase.push_back(ending ? hook->first : hook->second);
    }
    return phase;
}

} // namespace

void ui_internal::AddApplicationEndHook(ApplicationHook ending, ApplicationHook ended)
{
    EndHooks& all = TheEndHooks();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.hooks.emplace_back(std::move(ending), std::move(ended));
}

TavixCanvasApplicationBase::TavixCanvasApplicationBase() : uiThread_(std::this_thread::get_id())
{
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) {
        GSource* source = g_unix_fd_source_new(wakeFd_, G_IO_IN);
        g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnWake)), this,
                              nullptr);
        g_source_attach(source, nullptr);
        wakeSource_ = source;
    }
    g_current.store(this);
}

TavixCanvasApplicationBase::~TavixCanvasApplicationBase()
{
    if (initialized_) {
        g_main_context_release(g_main_context_default()); // as before Initialize
    }
    for (const auto& hook : EndHooksOf(true)) {
        hook(this); // no task outlives the application
    }
    // Windows still open close now (their close callbacks run once).
    while (!openWindows_.empty()) {
        TavixCanvasWindowBase* w = openWindows_.back();
        w->Close();
        openWindows_.erase(std::remove(openWindows_.begin(), openWindows_.end(), w), openWindows_.end());
    }
    for (const auto& [id, timer] : timers_) {
        g_source_remove(id);
    }
    timers_.clear();
    if (termSource_ != 0) {
        g_source_remove(termSource_);
        termSource_ = 0;
    }
    if (wakeSource_) {
        g_source_destroy(static_cast<GSource*>(wakeSource_));
        g_source_unref(static_cast<GSource*>(wakeSource_));
        wakeSource_ = nullptr;
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
        wakeFd_ = -1;
    }
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        posted_.clear(); // functions that never ran are destroyed unrun
    }
    ui_internal::FlushGraveyard();
    TavixCanvasApplicationBase* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    for (const auto& hook : EndHooksOf(false)) {
        hook(this);
    }
}

TavixCanvasApplicationBase* TavixCanvasApplicationBase::GetCurrent()
{
    return g_current.load();
}

bool TavixCanvasApplicationBase::Initialize(const std::string& name)
{
    if (initialized_) {
        return true;
    }
    if (g_gtkStart == GtkStart::NotTried) {
        // No fast bins: a small block freed is merged at once. Kept in fast
        // bins, the blocks of a list of a million entries were all merged by
        // a worker's next large request, for seconds under its arena's lock,
        // and the UI thread waited that long for the lock.
        mallopt(M_MXFAST, 0);
        if (!name.empty() && g_get_prgname() == nullptr) {
            g_set_prgname(name.c_str());
        }
        g_gtkStart = gtk_init_check(nullptr, nullptr) ? GtkStart::Started : GtkStart::Failed;
        if (g_gtkStart == GtkStart::Started) {
            ui_internal::InstallTheme();
            ui_internal::GuardGtkAccessibles();
        }
    }
    if (g_gtkStart != GtkStart::Started) {
        return false;
    }
    if (!name.empty()) {
        g_set_application_name(name.c_str());
    }
    name_ = name;
    uiThread_ = std::this_thread::get_id();
    // The UI thread owns the default main context while the application
    // lives. Otherwise a g_main_context_invoke from another thread (a video
    // sink's start) runs GTK on that thread whenever this one is outside its loop.
    g_main_context_acquire(g_main_context_default());
    initialized_ = true;
    g_current.store(this);
    return true;
}

int TavixCanvasApplicationBase::Run()
{
    if (!initialized_ || running_) {
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    running_ = true;
    g_main_loop_run(loop);
    running_ = false;
    loop_ = nullptr;
    g_main_loop_unref(loop);
    return 0;
}

void TavixCanvasApplicationBase::Quit()
{
    if (!IsUIThread()) {
        PostToUIThread([this] { Quit(); });
        return;
    }
    if (loop_) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop_));
    }
}

void TavixCanvasApplicationBase::CloseWindowsOnTermination()
{
    if (termSource_ != 0) {
        return;
    }
    termSource_ = g_unix_signal_add(
        SIGTERM,
        +[](gpointer app) -> gboolean {
            static_cast<TavixCanvasApplicationBase*>(app)->CloseWindowsForTermination();
            return G_SOURCE_CONTINUE; // a window opened after (a last one of work going on) goes on the next
        },
        this);
}

void TavixCanvasApplicationBase::CloseWindowsForTermination()
{
    const std::vector<TavixCanvasWindowBase*> open = openWindows_;
    for (TavixCanvasWindowBase* window : open) {
        if (std::find(openWindows_.begin(), openWindows_.end(), window) != openWindows_.end()) {
            window->Close(); // a close callback may close others
        }
    }
    // Off the screen now: what comes after the loop may wait on a stuck disk.
    if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_display_flush(display);
    }
    Quit();
}

void TavixCanvasApplicationBase::WindowOpened(TavixCanvasWindowBase* window, bool mainWindow)
{
    if (std::find(openWindows_.begin(), openWindows_.end(), window) != openWindows_.end()) {
        return;
    }
    openWindows_.push_back(window);
    if (mainWindow) {
        ++openMainWindows_;
    }
}

void TavixCanvasApplicationBase::WindowClosed(TavixCanvasWindowBase* window, bool mainWindow)
{
    auto it = std::find(openWindows_.begin(), openWindows_.end(), window);
    if (it == openWindows_.end()) {
        return;
    }
    openWindows_.erase(it);
    if (mainWindow && --openMainWindows_ == 0 && running_) {
        Quit();
    }
}

// ----- timers

std::uint32_t TavixCanvasApplicationBase::StartTimer(std::uint32_t ms, bool repeat,
                                                     std::function<void(std::uint32_t)> callback)
{
    if (!callback) {
        return 0;
    }
    auto* ref = new TimerRef{this, 0};
    const guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, TimerTrampoline, ref,
                                        [](gpointer data) { delete static_cast<TimerRef*>(data); });
    ref->id = id;
    timers_[id] = std::make_shared<Timer>(Timer{std::move(callback), repeat});
    return id;
}

bool TavixCanvasApplicationBase::StopTimer(std::uint32_t id)
{
    auto it = timers_.find(id);
    if (it == timers_.end()) {
        return false;
    }
    timers_.erase(it);
    g_source_remove(id);
    return true;
}

bool TavixCanvasApplicationBase::FireTimer(std::uint32_t id)
{
    auto it = timers_.find(id);
    if (it == timers_.end()) {
        return false;
    }
    std::shared_ptr<Timer> timer = it->second; // the callback may stop the timer
    if (!timer->repeat) {
        timers_.erase(it);
    }
    RunGuarded([&] { timer->callback(id); });
    return timer->repeat && timers_.count(id) != 0;
}

// ----- the UI queue

void TavixCanvasApplicationBase::PostToUIThread(std::function<void()> fn)
{
    if (!fn) {
        return;
    }
    std::lock_guard<std::mutex> lock(postMutex_);
    posted_.push_back(std::move(fn));
    if (!wakePending_ && wakeFd_ >= 0) {
        wakePending_ = true;
        eventfd_write(wakeFd_, 1);
    }
}

void TavixCanvasApplicationBase::DrainPosted()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        batch.swap(posted_);
        wakePending_ = false; // functions posted from now on wake the loop again
    }
    for (auto& fn : batch) {
        RunGuarded(fn);
        fn = nullptr; // captured state goes as soon as the function has run
    }
}

} // namespace TavixCanvas

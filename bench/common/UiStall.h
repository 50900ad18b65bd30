// The UI thread's heartbeat for the desktop benchmarks: a 10 ms GLib timer
// noting the longest gap between its ticks while counting, i.e. the longest
// time the UI thread did not get back to its loop.
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>

namespace tavix_bench {

class UiStall {
public:
    UiStall()
    {
        source_ = g_timeout_add(
            10,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<UiStall*>(data);
                const auto now = std::chrono::steady_clock::now();
                if (self->counting_) {
                    self->longest_ =
                        std::max(self->longest_, std::chrono::duration<double, std::milli>(now - self->last_).count());
                }
                self->last_ = now;
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~UiStall() { g_source_remove(source_); }
    UiStall(const UiStall&) = delete;
    UiStall& operator=(const UiStall&) = delete;

    void Start()
    {
        last_ = std::chrono::steady_clock::now();
        counting_ = true;
    }
    void Stop() { counting_ = false; }
    // Milliseconds, of the ticks counted so far.
    double Longest() const { return longest_; }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    double longest_ = 0.0;
    bool counting_ = false;
    guint source_ = 0;
};

} // namespace tavix_bench

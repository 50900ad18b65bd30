// Lets a wait that went on too long go, so that a case stuck in the kernel
// (a read of a share that does not answer, an open of a named pipe) fails
// instead of hanging. Header only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace tavix_test {

// Calls `rescue` after `after`, unless stopped first; Rescued() tells whether
// it was called and said it let something go.
class Watchdog {
public:
    Watchdog(std::chrono::seconds after, std::function<bool()> rescue)
        : rescue_(std::move(rescue)), thread_([this, after] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!changed_.wait_for(lock, after, [&] { return stopped_; })) {
                  rescued_ = true; // before what the rescue lets go can ask
                  rescued_ = rescue_();
              }
          })
    { }
    ~Watchdog() { Stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Rescued() const { return rescued_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::atomic<bool> rescued_{false};
    std::function<bool()> rescue_;
    std::thread thread_;
};

} // namespace tavix_test

// The main of every GoogleTest program of tavix_add_gtest. Its output is not
// buffered, so a program that ctest stops at its time limit has shown all
// it wrote; a case that runs long is named on the standard error once a minute,
// and once more, with the time used, shortly before that limit
// (TAVIX_TEST_TIME_LIMIT, in seconds, set by tavix_add_gtest).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class SlowCaseNotes : public testing::EmptyTestEventListener {
public:
    explicit SlowCaseNotes(std::chrono::seconds limit) : limit_(limit), programStart_(Clock::now())
    {
        watcher_ = std::thread([this] { Watch(); });
    }

    ~SlowCaseNotes() override
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watcher_.join();
    }

    SlowCaseNotes(const SlowCaseNotes&) = delete;
    SlowCaseNotes& operator=(const SlowCaseNotes&) = delete;

    void OnTestStart(const testing::TestInfo& info) override
    {
        std::lock_guard lock(mutex_);
        running_ = std::string(info.test_suite_name()) + "." + info.name();
        caseStart_ = Clock::now();
        notes_ = 0;
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        std::lock_guard lock(mutex_);
        running_.clear();
    }

private:
    static long long Seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

    void Watch()
    {
        constexpr std::chrono::seconds kNoteEvery{60};
        // Ahead of ctest's stop, with room for the note to reach its pipe.
        const auto warnAt = programStart_ + limit_ -
            std::clamp<std::chrono::seconds>(limit_ / 10, std::chrono::seconds(1), std::chrono::seconds(30));
        bool warned = limit_.count() <= 0;
        std::unique_lock lock(mutex_);
        while (!done_) {
            wake_.wait_for(lock, std::chrono::seconds(1));
            if (done_)
                break;
            const auto now = Clock::now();
            if (!running_.empty() && now - caseStart_ >= kNoteEvery * (notes_ + 1)) {
                ++notes_;
                std::fprintf(stderr, "[ STILL RUNNING ] %s after %lld s\n", running_.c_str(),
                             Seconds(now - caseStart_));
            }
            if (!warned && now >= warnAt) {
                warned = true;
                std::fprintf(stderr, "[ NEAR TIME LIMIT ] %lld s of %lld s used; running: %s (for %lld s)\n",
                             Seconds(now - programStart_), static_cast<long long>(limit_.count()),
                             running_.empty() ? "no case" : running_.c_str(),
                             running_.empty() ? 0LL : Seconds(now - caseStart_));
            }
        }
    }

    const std::chrono::seconds limit_;
    const Clock::time_point programStart_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::string running_;
    Clock::time_point caseStart_;
    int notes_ = 0;
    std::thread watcher_;
};

} // namespace

int main(int argc, char** argv)
{
    // A pipe (ctest) would otherwise hold what a stopped program wrote.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    long long limit = 0;
    if (const char* value = std::getenv("TAVIX_TEST_TIME_LIMIT"))
        limit = std::strtoll(value, nullptr, 10);
    if (limit < 0 || limit > 24 * 3600)
        limit = 0;
    auto* notes = new SlowCaseNotes(std::chrono::seconds(limit));
    // The listeners list owns and deletes it when the program ends; released
    // here first so its thread is gone before the exit-time checks.
    testing::UnitTest::GetInstance()->listeners().Append(notes);
    const int result = RUN_ALL_TESTS();
    delete testing::UnitTest::GetInstance()->listeners().Release(notes);
    return result;
}

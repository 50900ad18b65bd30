// Timing helpers for benchmarks: processor time of the calling thread, medians,
// and the wall and processor time of single runs.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace tavix_bench {

// Processor time (user and system) of the calling thread only.
inline double ThreadCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Milliseconds from `a` to `b`.
inline double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Seconds of single runs: wall time each, processor time summed.
struct Samples {
    std::vector<double> seconds;
    double cpuSeconds = 0;

    template <typename Body> void Time(Body&& body)
    {
        const double cpuStart = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::forward<Body>(body)();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpuSeconds += ThreadCpuSeconds() - cpuStart;
    }
    void Add(const Samples& other)
    {
        seconds.insert(seconds.end(), other.seconds.begin(), other.seconds.end());
        cpuSeconds += other.cpuSeconds;
    }
    double MedianSeconds() const { return Median(seconds); }
    double BestSeconds() const { return seconds.empty() ? 0.0 : *std::min_element(seconds.begin(), seconds.end()); }
    double MeanCpuSeconds() const { return seconds.empty() ? 0.0 : cpuSeconds / static_cast<double>(seconds.size()); }
};

} // namespace tavix_bench

// Ratios of two ways of doing the same work, measured so that the verdict holds
// from one run to the next: the two sides take turns in many short blocks (the
// first to go changing every turn), each block gives one ratio, and the result
// is the median of the block ratios with a distribution-free 95 % interval.
// A goal is "met" only when the whole interval is on its right side.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tavix_bench {

struct RatioResult {
    std::vector<double> ratios; // one per block: seconds of `ours` over seconds of the anchor
    std::vector<double> ours; // seconds of every run of each side
    std::vector<double> anchor;
    // Each run's context switches of the process: waits (a thread slept until
    // woken: hand-offs, I/O) and preemptions (the scheduler took the core); and
    // the seconds its threads stood ready to run while others held the cores.
    std::vector<double> oursWaits, oursPreempted, oursQueued;
    std::vector<double> anchorWaits, anchorPreempted, anchorQueued;
    double median = 0;
    double low = 0; // 95 % interval of the median
    double high = 0;
};

enum class Goal { AtMost, AtLeast };

inline double MedianOf(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Median and its 95 % interval from order statistics (binomial, normal
// approximation): ranks n/2 -+ 0.98 sqrt(n), so no assumption about the shape
// of the ratios' spread.
inline void Summarise(RatioResult& r)
{
    std::vector<double> v = r.ratios;
    std::sort(v.begin(), v.end());
    const double n = static_cast<double>(v.size());
    if (v.empty())
        return;
    r.median = MedianOf(v);
    const double half = 0.98 * std::sqrt(n);
    const long lo = std::max(0L, static_cast<long>(std::floor(n / 2.0 - half)) - 1);
    const long hi = std::min(static_cast<long>(v.size()) - 1, static_cast<long>(std::ceil(n / 2.0 + half)) - 1);
    r.low = v[static_cast<std::size_t>(lo)];
    r.high = v[static_cast<std::size_t>(hi)];
}

// Median and 95 % interval of plain samples (a figure with no anchor).
inline RatioResult SummariseSamples(std::vector<double> samples)
{
    RatioResult r;
    r.ratios = std::move(samples);
    Summarise(r);
    return r;
}

struct Switches {
    long waits = 0;
    long preempted = 0;
    double queued = 0; // seconds, summed over the threads alive now
};

inline Switches ProcessSwitches()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    Switches s{u.ru_nvcsw, u.ru_nivcsw, 0.0};
    // /proc/self/task/<tid>/schedstat: on-CPU ns, ready-but-waiting ns, slices.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long onCpu = 0, waiting = 0;
        if (in >> onCpu >> waiting)
            s.queued += static_cast<double>(waiting) * 1e-9;
    }
    return s;
}

// One run of `side`: its seconds; its switches and queued seconds added to
// the three lists.
template <typename Side>
double CountedRun(Side& side, std::vector<double>& waits, std::vector<double>& preempted, std::vector<double>& queued)
{
    const Switches before = ProcessSwitches();
    const double seconds = side();
    const Switches after = ProcessSwitches();
    waits.push_back(static_cast<double>(after.waits - before.waits));
    preempted.push_back(static_cast<double>(after.preempted - before.preempted));
    queued.push_back(std::max(0.0, after.queued - before.queued));
    return seconds;
}

// `ours` and `anchor` each do one run of the work and return the seconds it
// took (so set-up can stay outside the figure). `perBlock` turns of each make
// a block; a block's ratio is the sum of its `ours` seconds over the sum of its
// anchor seconds.
template <typename Ours, typename Anchor>
RatioResult CompareAlternating(int blocks, int perBlock, Ours&& ours, Anchor&& anchor)
{
    RatioResult r;
    for (int b = 0; b < blocks; ++b) {
        double sumOurs = 0, sumAnchor = 0;
        for (int i = 0; i < perBlock; ++i) {
            const bool oursFirst = (b * perBlock + i) % 2 == 0;
            double o = 0, a = 0;
            if (oursFirst) {
                o = CountedRun(ours, r.oursWaits, r.oursPreempted, r.oursQueued);
                a = CountedRun(anchor, r.anchorWaits, r.anchorPreempted, r.anchorQueued);
            } else {
                a = CountedRun(anchor, r.anchorWaits, r.anchorPreempted, r.anchorQueued);
                o = CountedRun(ours, r.oursWaits, r.oursPreempted, r.oursQueued);
            }
            sumOurs += o;
            sumAnchor += a;
            r.ours.push_back(o);
            r.anchor.push_back(a);
        }
        if (sumAnchor > 0)
            r.ratios.push_back(sumOurs / sumAnchor);
    }
    Summarise(r);
    return r;
}

// The same comparison as speeds: ours over the anchor's (the inverse of each
// block's time ratio), for goals stated as "at least x times as fast".
inline RatioResult AsSpeed(const RatioResult& times)
{
    RatioResult r = times;
    for (double& x : r.ratios)
        x = 1.0 / x;
    Summarise(r);
    return r;
}

// "load 0.42 0.51 0.60 on 8 cores", from /proc/loadavg.
inline std::string MachineLoad()
{
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[96];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f on %u cores", one, five, fifteen,
                  std::thread::hardware_concurrency());
    return text;
}

// "met" when the whole interval meets the goal, "MISSED" when the whole
// interval misses it, otherwise "undecided" (the noise reaches the goal).
inline const char* Verdict(const RatioResult& r, double goal, Goal kind)
{
    if (kind == Goal::AtMost)
        return r.high <= goal ? "met" : r.low > goal ? "MISSED" : "undecided";
    return r.low >= goal ? "met" : r.high < goal ? "MISSED" : "undecided";
}

// One line: the median ratio, its interval, the goal and the verdict, then the
// absolute medians of both sides and the machine's load, then how each side's
// runs met the scheduler (where a busy machine costs one side more).
inline void PrintRatio(const char* label, const RatioResult& r, double goal, Goal kind, const char* unit = "ms",
                       double scale = 1e3)
{
    std::printf("  %-40s median %.3fx  95%% [%.3f, %.3f] over %zu blocks  (goal %s %.2fx: %s)\n", label, r.median,
                r.low, r.high, r.ratios.size(), kind == Goal::AtMost ? "<=" : ">=", goal, Verdict(r, goal, kind));
    std::printf("  %-40s ours %.3f %s, anchor %.3f %s (medians of single runs); %s\n", "", MedianOf(r.ours) * scale,
                unit, MedianOf(r.anchor) * scale, unit, MachineLoad().c_str());
    if (!r.oursWaits.empty())
        std::printf("  %-40s a run sleeps %.0f times, is preempted %.0f times and stands %.3f %s ready without a "
                    "core; the anchor's %.0f, %.0f, %.3f %s (medians)\n",
                    "", MedianOf(r.oursWaits), MedianOf(r.oursPreempted), MedianOf(r.oursQueued) * scale, unit,
                    MedianOf(r.anchorWaits), MedianOf(r.anchorPreempted), MedianOf(r.anchorQueued) * scale, unit);
}

} // namespace tavix_bench

// Figures of the format code: Base64 of 1 MiB, and parsing a 25 MB message
// with Base64 attachments (time and peak memory).
#include "TavixCanvas/Base64.h"
#include "TavixNetMime.h"

#include "HeapCounter.h"
#include "WorkDone.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Best throughput in MB/s (10^6 bytes) over several timed rounds of fn on bytes.
template <typename Fn> double BestMBps(std::size_t bytes, Fn fn)
{
    // The count doubles until one batch takes more than 50 ms, so that the two clock reads weigh
    // little in the rates below.
    int repeat = 1;
    // Find a repeat count that runs for about 50 ms.
    while (true) {
        const auto start = Clock::now();
        for (int i = 0; i < repeat; ++i)
            fn();
        // The second test bounds the search for a very fast fn: 2^20 itself does not exceed the
        // cap, so the count stops at 2^21 at the latest.
        if (Seconds(Clock::now() - start) > 0.05 || repeat > (1 << 20))
            break;
        repeat *= 2;
    }
    double best = 0;
    // The rounds share one count and the highest rate wins, as other work on the machine mostly
    // slows a round down. 64 calls on 1,048,576 bytes in 0.05 s come to 1342 MB/s.
    for (int round = 0; round < 7; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < repeat; ++i)
            fn();
        const double s = Seconds(Clock::now() - start);
        best = std::max(best, static_cast<double>(bytes) * repeat / s / 1e6);
    }
    return best;
}

// Results are added into a volatile, whose reads and writes the compiler must keep, so the timed
// calls are not dropped as unused.
volatile std::size_t g_sink = 0;

void BenchBase64()
{
    constexpr std::size_t kSize = 1 << 20;
    std::vector<std::uint8_t> data(kSize);
    std::mt19937 rng(1);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    const std::string flat = TavixCanvas::Base64Encode(data, false);
    const std::string wrapped = TavixCanvas::Base64Encode(data, true);
    tavix_bench::Require(TavixCanvas::Base64Decode(flat) == data && TavixCanvas::Base64Decode(wrapped) == data,
                         "the Base64 round trip changed the data");

    std::printf("Base64 of 1 MiB of random bytes (MB/s of binary data, 1 MB = 10^6 bytes; best of 7 rounds)\n");
    std::printf("  %-34s %10s\n", "operation", "MB/s");
    // The rate counts the kSize binary bytes in both directions, not the text: on one line,
    // 1,048,576 bytes become 1,398,104 characters.
    std::printf("  %-34s %10.0f\n", "encode, one line",
                BestMBps(kSize, [&] { g_sink = g_sink + TavixCanvas::Base64Encode(data, false).size(); }));
    std::printf("  %-34s %10.0f\n", "encode, 76-character lines",
                BestMBps(kSize, [&] { g_sink = g_sink + TavixCanvas::Base64Encode(data, true).size(); }));
    std::printf("  %-34s %10.0f\n", "decode, one line",
                BestMBps(kSize, [&] { g_sink = g_sink + TavixCanvas::Base64Decode(flat).size(); }));
    std::printf("  %-34s %10.0f\n", "decode, 76-character lines",
                BestMBps(kSize, [&] { g_sink = g_sink + TavixCanvas::Base64Decode(wrapped).size(); }));
    std::printf("  (goal: at least 1000 MB/s each)\n\n");
}

// Peak resident set size since the last reset, in bytes (0 when unknown).
std::size_t PeakRss()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number follows the 6-character label in kB; strtoull skips the blanks and stops at
        // the unit, so 2048 kB gives 2,097,152 bytes.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

// Writing 5 sets the kernel's peak back to the current resident size. The flush makes the write
// happen here, so a refusal, like a failed open, shows in the stream state; the caller then leaves
// the resident figure out.
bool ResetPeakRss()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

std::string MakeMessage(std::size_t targetSize)
{
    TavixNetMimeBuildInput in;
    in.from = "sender@example.com";
    in.to = {"reader@example.com"};
    in.subject = "quarterly figures";
    in.bodyText = "The files are attached.\r\n";
    in.date = "Tue, 01 Jan 2026 00:00:00 +0000";
    in.messageId = "<bench@tavixnet.invalid>";
    in.boundary = "bench-boundary";
    constexpr int kFiles = 5;
    // Works back from text to binary size: 3/4 for Base64, 76/78 for a CRLF after each 76
    // characters. For 25,000,000 that is 5,000,000 per file, then 3,750,000, then 3,653,846 bytes.
    // Headers come on top, so the message ends slightly above the target.
    const std::size_t perFile = targetSize / kFiles * 3 / 4 * 76 / 78;
    std::mt19937 rng(2);
    for (int i = 0; i < kFiles; ++i) {
        TavixNetMimeBuildAttachment a;
        a.filename = "file" + std::to_string(i) + ".bin";
        a.data.resize(perFile);
        for (auto& b : a.data)
            b = static_cast<std::uint8_t>(rng());
        in.attachments.push_back(std::move(a));
    }
    return TavixNet_MimeBuild(in);
}

void BenchParse()
{
    const std::string raw = MakeMessage(25'000'000);
    const double mb = static_cast<double>(raw.size()) / 1e6;
    // Hands the memory freed while building the message back to the kernel. This has to come
    // before the reset, which starts the peak from what is resident at that moment.
    malloc_trim(0);

    // One measured parse: heap peak and resident peak, both counting the message
    // text itself, which is in memory throughout.
    const bool rssReset = ResetPeakRss();
    tavix_bench::ResetHeapPeak();
    // Taken while the message text exists but msg does not, so the peak minus this value is what
    // the parse added.
    const auto heapBefore = static_cast<std::size_t>(tavix_bench::HeapInUse());
    std::size_t attachments = 0;
    double firstSeconds = 0;
    {
        TavixNetMimeMessage msg;
        const auto start = Clock::now();
        const bool parsed = TavixNet_MimeParse(raw, msg);
        firstSeconds = Seconds(Clock::now() - start);
        // Six parts are the body text and the five attachments; hence the minus one below.
        tavix_bench::Require(parsed && msg.root.children.size() == 6, "the message did not parse into its 6 parts");
        attachments = msg.root.children.size() - 1;
    }
    // Both peaks are read after msg is gone, which does not lower a high-water mark, but before
    // the repeats below, so they describe a single parse.
    const auto heapPeak = static_cast<std::size_t>(tavix_bench::HeapPeak());
    const std::size_t rssPeak = PeakRss();

    // The measured parse counts as the first of seven samples. After sorting, the front is the
    // best and index 3 the median.
    std::vector<double> times{firstSeconds};
    for (int i = 0; i < 6; ++i) {
        TavixNetMimeMessage msg;
        const auto start = Clock::now();
        const bool parsed = TavixNet_MimeParse(raw, msg);
        times.push_back(Seconds(Clock::now() - start));
        tavix_bench::Require(parsed && msg.root.children.size() == 6, "the message did not parse into its 6 parts");
    }
    std::sort(times.begin(), times.end());

    std::printf("Parsing a %.1f MB message with %zu Base64 attachments\n", mb, attachments);
    std::printf("  %-44s %10.1f ms\n", "time, best of 7", times.front() * 1e3);
    std::printf("  %-44s %10.1f ms\n", "time, median of 7", times[times.size() / 2] * 1e3);
    std::printf("  %-44s %10.0f MB/s\n", "throughput (best)", mb / times.front());
    std::printf("  %-44s %10.1f MB  (%.2f x message)\n", "heap peak during parse, message included", heapPeak / 1e6,
                heapPeak / static_cast<double>(raw.size()));
    std::printf("  %-44s %10.1f MB  (%.2f x message)\n", "of which added by the parse", (heapPeak - heapBefore) / 1e6,
                (heapPeak - heapBefore) / static_cast<double>(raw.size()));
    if (rssReset && rssPeak != 0)
        std::printf("  %-44s %10.1f MB  (%.2f x message)\n", "resident peak during parse, whole process", rssPeak / 1e6,
                    rssPeak / static_cast<double>(raw.size()));
    std::printf("  (goal: peak memory under 3 x the message size)\n");
}

} // namespace

int main()
{
    tavix_bench::SetHeapCounting(true); // every operator new from here on, the libraries' too
    BenchBase64();
    BenchParse();
    return static_cast<int>(g_sink & 0);
}

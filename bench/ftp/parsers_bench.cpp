// Listing parsers: one million LIST lines and one million MLSD lines, cut into
// lines and parsed as a directory listing does it.
#include "TavixNetFtp.h"
#include "ftp/FtpListing.h"
#include "WorkDone.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kLines = 1000000;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string UnixListing()
{
    // This line is no entry. The text thus has one line more than kLines, and the count checked in
    // ParseListing comes out right only if the parser turns this one down.
    std::string text = "total 123456\r\n";
    char line[160];
    for (int i = 0; i < kLines; ++i) {
        const bool dir = i % 7 == 0;
        const bool recent = i % 3 == 0;
        char when[16];
        if (recent)
            std::snprintf(when, sizeof when, "%02d:%02d", i % 24, i % 60);
        else
            std::snprintf(when, sizeof when, "%d", 2000 + i % 25);
        // The size is computed in long long because 7919 * i passes the int range well before the
        // last line; the remainder fits again: i = 20000 gives 158,380,000, then 58,380,000. Days
        // stay within 1 to 28, valid in every month, and file names hold a space.
        std::snprintf(line, sizeof line, "%s 1 user%d staff %10d %s %2d %5s %s_%07d%s\r\n",
                      dir ? "drwxr-xr-x" : "-rw-r--r--", i % 50, static_cast<int>(7919LL * i % 100000000),
                      kMonths[i % 12], 1 + i % 28, when, dir ? "folder" : "report file", i, dir ? "" : ".txt");
        text += line;
    }
    return text;
}

std::string MlsdListing()
{
    std::string text;
    char line[200];
    for (int i = 0; i < kLines; ++i) {
        const bool dir = i % 7 == 0;
        // The time is 14 digits, year to second: i = 100 gives 20230517044001. A space ends the
        // facts, and a file name has a space of its own.
        std::snprintf(line, sizeof line,
                      "type=%s;size=%d;modify=2023%02d%02d%02d%02d%02d;perm=%s;unix.mode=0%o;"
                      "unix.owner=user%d;unix.group=staff; %s_%07d\r\n",
                      dir ? "dir" : "file", static_cast<int>(7919LL * i % 100000000), 1 + i % 12, 1 + i % 28, i % 24,
                      i % 60, (i / 60) % 60, dir ? "flcdmpe" : "adfrw", dir ? 0755 : 0644, i % 50,
                      dir ? "folder" : "data file", i);
        text += line;
    }
    return text;
}

template <typename Parse> void ParseListing(benchmark::State& state, const std::string& text, Parse parse)
{
    std::size_t accepted = 0;
    for (auto _ : state) {
        // Starts again for each pass, so the check after the loop sees the count of the last pass
        // alone.
        accepted = 0;
        // Cutting the text into lines is part of the timed work, and each line gets a fresh entry,
        // so no field carries over.
        for (const std::string& line : tavixnet_internal::ftp::SplitLines(text)) {
            TavixNetFtpEntry entry;
            if (parse(line, entry))
                ++accepted;
        }
        benchmark::DoNotOptimize(accepted);
    }
    tavix_bench::Require(accepted == static_cast<std::size_t>(kLines),
                         std::to_string(kLines - static_cast<int>(accepted)) + " lines were not accepted");
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ListLines1M(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count; the text is built once, before the timed loop.
    static const std::string text = UnixListing();
    ParseListing(state, text, [](const std::string& line, TavixNetFtpEntry& entry) {
        return tavixnet_internal::ftp::ParseUnixLine(line, entry);
    });
}

void BM_MlsdLines1M(benchmark::State& state)
{
    static const std::string text = MlsdListing();
    ParseListing(state, text, [](const std::string& line, TavixNetFtpEntry& entry) {
        return tavixnet_internal::ftp::ParseMlsdLine(line, entry);
    });
}

} // namespace

// Each iteration is one million lines: its time is the figure to hold against one second.
BENCHMARK(BM_ListLines1M)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MlsdLines1M)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();

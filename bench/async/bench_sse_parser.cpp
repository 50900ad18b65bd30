// Event parser throughput: 1 KiB events fed in 1-byte, 64-byte and 64-KiB
// chunks, and one 1 MiB line fed in 64-byte chunks (cost must stay linear in
// the line's length).
#include "TavixNetSse.h"
#include "WorkDone.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Events of exactly 1024 bytes each ("data: " + payload + "\n\n").
std::string MakeStream(std::size_t bytes)
{
    const std::string event = "data: " + std::string(1024 - 8, 'e') + "\n\n";
    std::string stream;
    stream.reserve(bytes + event.size());
    while (stream.size() < bytes)
        stream += event;
    return stream;
}

// Best MB/s of three passes; `expected` events must arrive each time.
double Throughput(const std::string& stream, std::size_t chunkSize, std::size_t expected)
{
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        TavixNetSseParser parser;
        std::size_t events = 0;
        std::size_t bytes = 0;
        const TavixNetSseEventCallback onEvent = [&](const TavixNetSseEvent& e) {
            ++events;
            bytes += e.data.size();
        };
        TavixNetBytes chunk;
        const auto start = Clock::now();
        for (std::size_t at = 0; at < stream.size(); at += chunkSize) {
            const std::size_t n = std::min(chunkSize, stream.size() - at);
            chunk.assign(stream.data() + at, stream.data() + at + n);
            parser.Feed(chunk, onEvent);
        }
        parser.Flush(onEvent);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        tavix_bench::Require(events == expected && bytes != 0,
                             "expected " + std::to_string(expected) + " events, got " + std::to_string(events));
        best = std::max(best, static_cast<double>(stream.size()) / seconds / 1e6);
    }
    return best;
}

} // namespace

int main()
{
    const std::string large = MakeStream(64u << 20);
    const std::string small = MakeStream(4u << 20);
    std::printf("event parser, 1 KiB events\n");
    std::printf("  64-KiB chunks (64 MiB): %8.1f MB/s (goal: at least 200)\n",
                Throughput(large, 65536, large.size() / 1024));
    std::printf("  64-byte chunks (64 MiB): %7.1f MB/s\n", Throughput(large, 64, large.size() / 1024));
    std::printf("  1-byte chunks (4 MiB):   %7.1f MB/s\n", Throughput(small, 1, small.size() / 1024));

    // One line as long as the cap allows, and one a quarter of that: the same
    // rate for both means the scan does not start over at every chunk.
    for (std::size_t length : {TavixNetSseParser::kMaxLineBytes / 4, TavixNetSseParser::kMaxLineBytes}) {
        const std::string line = "data: " + std::string(length - 6, 'l') + "\n\n";
        std::printf("  one %4zu-KiB line, 64-byte chunks: %7.1f MB/s\n", length / 1024, Throughput(line, 64, 1));
    }
    return 0;
}

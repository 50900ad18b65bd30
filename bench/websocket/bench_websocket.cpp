// WebSocket figures against the loopback echo server: latency of 100-byte round
// trips (median with its 95 % interval, 99th percentile) and throughput of
// 1 MiB messages in blocks (median with its interval); a goal is met only
// when the whole interval meets it.
#include "tavix_test/WebSocketServer.h"

#include "TavixNet.h"
#include "Ratio.h"
#include "WorkDone.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The callbacks add to this while the benchmark waits on it. The totals are never reset, so a
// waiter asks for a cumulative count, not for a number of new echoes.
struct Echoes {
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t count = 0;
    std::size_t bytes = 0;

    void Add(std::size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        bytes += size;
        arrived.notify_all();
    }
    // Returns false if the count has not reached `total` within 30 seconds. The predicate is
    // tested before sleeping, so echoes that arrived before the call still count and no wake-up is
    // lost.
    bool WaitFor(std::size_t total)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return count >= total; });
    }
};

double Percentile(std::vector<double>& sorted, double p)
{
    const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

} // namespace

int main()
{
    tavixnet_test::WsServerOptions options;
    options.logFrames = false;
    tavixnet_test::WsTestServer server(options);
    tavix_bench::Require(server.Start(), "cannot start the loopback server");
    Echoes echoes;
    TavixNetWebSocketCallbacks cb;
    cb.onText = [&](std::uint64_t, const std::string& t) { echoes.Add(t.size()); };
    cb.onBinary = [&](std::uint64_t, const TavixNetBytes& b) { echoes.Add(b.size()); };
    TavixNet_WebSocketSetCallbacks(cb);
    const std::uint64_t ws = TavixNet_WebSocketConnect(server.Url(), {});
    tavix_bench::Require(ws != 0, "cannot connect");

    // Latency: one 100-byte text message at a time.
    const std::string message(100, 'x');
    constexpr int kWarmUp = 500;
    constexpr int kRounds = 10000;
    std::vector<double> micros;
    micros.reserve(kRounds);
    for (int i = 0; i < kWarmUp + kRounds; ++i) {
        // Taken before the send because the echo may arrive before the send call returns; read
        // afterwards, the count could already include it and the wait would be for one echo too
        // many.
        const std::size_t expected = echoes.count + 1;
        const auto start = Clock::now();
        tavix_bench::Require(TavixNet_WebSocketSendText(ws, message).ok && echoes.WaitFor(expected),
                             "round trip " + std::to_string(i) + " failed");
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        // The first 500 trips run in full but are not recorded, which leaves exactly the 10,000
        // samples reserved above.
        if (i >= kWarmUp)
            micros.push_back(took);
    }
    const auto latency = tavix_bench::SummariseSamples(micros);
    std::sort(micros.begin(), micros.end());
    // The verdict looks at the interval, not the median: [150, 190] is met, [200, 220] is missed,
    // and [190, 210] is undecided because it straddles the goal.
    std::printf("websocket echo, 100-byte text: %d round trips, median %.1f us 95%% [%.1f, %.1f], p99 %.1f us "
                "(goal: median under 200 us: %s); %s\n",
                kRounds, latency.median, latency.low, latency.high, Percentile(micros, 0.99),
                latency.high < 200       ? "met"
                    : latency.low >= 200 ? "MISSED"
                                         : "undecided",
                tavix_bench::MachineLoad().c_str());

    // Throughput: blocks of 1 MiB binary messages, sent back to back, every echo received.
    constexpr std::size_t kMiB = 1 << 20;
    constexpr int kMessages = 32;
    constexpr int kBlocks = 12;
    const TavixNetBytes big(kMiB, 0xA5);
    std::vector<double> rates;
    for (int block = 0; block < kBlocks; ++block) {
        // The count carries on from the latency trips and earlier blocks, so each block waits for
        // its own 32 echoes on top of this base.
        const std::size_t base = echoes.count;
        const auto start = Clock::now();
        for (int i = 0; i < kMessages; ++i) {
            tavix_bench::Require(TavixNet_WebSocketSendBinary(ws, big).ok, "send " + std::to_string(i) + " failed");
        }
        tavix_bench::Require(echoes.WaitFor(base + kMessages), "echoes missing");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Payload is counted once although it travels both ways, in decimal megabytes: 32 messages
        // are 33.55 MB, so a block of 0.1 s gives about 336 MB/s.
        rates.push_back(static_cast<double>(kMessages * kMiB) / 1e6 / seconds);
    }
    const auto rate = tavix_bench::SummariseSamples(rates);
    std::printf("websocket 1 MiB binary messages: %d blocks of %d sent and echoed, median %.0f MB/s 95%% [%.0f, %.0f] "
                "each way (goal: at least 200 MB/s: %s); %s\n",
                kBlocks, kMessages, rate.median, rate.low, rate.high,
                rate.low >= 200       ? "met"
                    : rate.high < 200 ? "MISSED"
                                      : "undecided",
                tavix_bench::MachineLoad().c_str());
    TavixNet_WebSocketClose(ws, 1000, "done");
    // The callbacks refer to the local `echoes`, so they are replaced with empty ones before it
    // goes out of scope.
    TavixNet_WebSocketSetCallbacks({});
    return 0;
}

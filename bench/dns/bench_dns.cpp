// DNS figures: a cache hit, and 1,000 asynchronous lookups against a loopback
// responder through TavixNet and through raw c-ares, in one run. Both sides
// run each block with the same placement (Placement.h): the thread that drives
// the lookups (the resolver's event thread; the c-ares loop's own) on one
// processor, the responder on another; our submitting thread, which only waits
// for the resolver, beside the responder.
#include "DnsResponder.h"
#include "TavixNet.h"
#include "Placement.h"
#include "Ratio.h"
#include "WorkDone.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using tavix_test::DnsResponder;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLookups = 1000;
// Lookups in flight at once: a burst of 1,000 overflows a default UDP receive
// buffer on loopback, and then both sides would only measure retry time-outs.
constexpr int kWindow = 100;
constexpr int kBlocks = 30;
constexpr int kPerBlock = 2;

// The resolver's event thread, as its answers show it.
tavix_bench::SeenThread g_resolver;

// "n<i>.bench.test", one of the responder's names (appended piece by piece:
// g++ 12 warns falsely about a literal added to a temporary string).
std::string HostName(int i)
{
    std::string name = "n";
    name += std::to_string(i);
    name += ".bench.test";
    return name;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Seconds for kLookups lookups through TavixNet.
double TavixNetSeconds()
{
    std::mutex m;
    std::condition_variable cv;
    int done = 0, answered = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return i - done < kWindow; });
        }
        TavixNet_DnsResolveAsync(HostName(i % 100), TavixNetDnsType::A, [&](const std::vector<std::string>& r) {
            g_resolver.Note();
            std::lock_guard<std::mutex> lock(m);
            ++done;
            answered += !r.empty();
            cv.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done == kLookups; });
    const double s = Seconds(Clock::now() - start);
    tavix_bench::Require(answered == kLookups,
                         std::to_string(kLookups - answered) + " of " + std::to_string(kLookups) +
                             " TavixNet lookups unanswered");
    return s;
}

// Seconds for kLookups lookups with a hand-written c-ares loop.
double RawCaresSeconds(const std::string& servers)
{
    ares_channel ch = nullptr;
    ares_options opts{};
    ares_init_options(&ch, &opts, 0);
    ares_set_servers_ports_csv(ch, servers.c_str());
    struct State {
        int done = 0, answered = 0;
    } state;
    const auto start = Clock::now();
    int started = 0;
    auto startOne = [&](int i) {
        const std::string name = HostName(i % 100);
        ares_gethostbyname(
            ch, name.c_str(), AF_INET,
            [](void* arg, int status, int, hostent* host) {
                auto* s = static_cast<State*>(arg);
                ++s->done;
                if (status == ARES_SUCCESS && host && host->h_addr_list[0]) {
                    char buf[65] = {};
                    inet_ntop(host->h_addrtype, host->h_addr_list[0], buf, sizeof buf);
                    s->answered += buf[0] != 0;
                }
            },
            &state);
    };
    while (state.done < kLookups) {
        while (started < kLookups && started - state.done < kWindow)
            startOne(started++);
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
        std::vector<pollfd> fds;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short ev = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                ev |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                ev |= POLLOUT;
            if (ev)
                fds.push_back(pollfd{socks[i], ev, 0});
        }
        timeval max{1, 0}, tv{};
        timeval* t = ares_timeout(ch, &max, &tv);
        poll(fds.data(), fds.size(), static_cast<int>(t->tv_sec * 1000 + t->tv_usec / 1000));
        for (const auto& f : fds) {
            ares_process_fd(ch, (f.revents & POLLIN) ? f.fd : ARES_SOCKET_BAD,
                            (f.revents & POLLOUT) ? f.fd : ARES_SOCKET_BAD);
        }
        ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
    const double s = Seconds(Clock::now() - start);
    tavix_bench::Require(state.answered == kLookups,
                         std::to_string(kLookups - state.answered) + " of " + std::to_string(kLookups) +
                             " raw lookups unanswered");
    ares_destroy(ch);
    return s;
}

} // namespace

int main()
{
    DnsResponder server;
    for (int i = 0; i < 100; ++i) {
        DnsResponder::Entry e;
        std::string address = "192.0.2.";
        address += std::to_string(i + 1);
        e.records = {DnsResponder::A(address)};
        server.Add(HostName(i), 1, e);
    }
    tavix_bench::Require(server.Start(), "cannot start the responder");
    TavixNet_DnsSetServers({server.ServerText()});

    std::vector<std::string> out;
    TavixNet_DnsResolve("n1.bench.test", out, TavixNetDnsType::A, 3000);
    tavix_bench::Require(out.size() == 1 && out[0] == "192.0.2.2", "the first lookup was not answered");
    constexpr int kHits = 1000000;
    const auto start = Clock::now();
    for (int i = 0; i < kHits; ++i)
        TavixNet_DnsResolve("n1.bench.test", out, TavixNetDnsType::A, 3000);
    const double hitNs = Seconds(Clock::now() - start) * 1e9 / kHits;
    tavix_bench::Require(out.size() == 1 && out[0] == "192.0.2.2", "the cached lookup lost its answer");
    std::printf("DNS cache hit: %.0f ns per lookup (goal: under 1000 ns)\n", hitNs);

    ares_library_init(ARES_LIB_INIT_ALL);
    // Warm both paths once, then let them take turns in blocks.
    TavixNetSeconds();
    RawCaresSeconds(server.ServerText());
    const std::string servers = server.ServerText();
    tavix_bench::Require(g_resolver.Known(), "the resolver's event thread did not answer");
    tavix_bench::BlockPlacement placement(2 * kPerBlock);
    const pthread_t responder = server.AnsweringThread();
    const auto times = tavix_bench::CompareAlternating(
        kBlocks, kPerBlock,
        [&] {
            placement.Place({g_resolver.Thread()}, responder, true);
            const double s = TavixNetSeconds();
            placement.Done(true, s);
            return s;
        },
        [&] {
            placement.Place({}, responder);
            const double s = RawCaresSeconds(servers);
            placement.Done(false, s);
            return s;
        });
    const auto speed = tavix_bench::AsSpeed(times);
    std::printf("  queries received: %d\n", server.QueriesReceived());
    std::printf("%d asynchronous lookups (%d in flight), TavixNet against raw c-ares, %d blocks of %d turns:\n",
                kLookups, kWindow, kBlocks, kPerBlock);
    tavix_bench::PrintRatio("speed TavixNet / raw c-ares", speed, 0.80, tavix_bench::Goal::AtLeast);
    std::printf("  %-40s TavixNet %.0f/s, raw c-ares %.0f/s (from the median times)\n", "",
                kLookups / tavix_bench::MedianOf(times.ours), kLookups / tavix_bench::MedianOf(times.anchor));
    placement.PrintPerCpu("lookups driven", "TavixNet", "raw c-ares");
    return 0;
}

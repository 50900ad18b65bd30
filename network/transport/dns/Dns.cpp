// DNS front end: the answer cache, reverse lookups, asynchronous lookups and
// the custom server list.
#include "transport/dns/DnsInternal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// Blocking lookups look in a cache keyed by type and name, and on a miss call the c-ares backend
// and store a successful answer. PTR requests bypass the cache and end in getnameinfo, which
// blocks, so their asynchronous form runs on a small worker pool. Other asynchronous lookups go
// straight to the backend, neither reading nor filling the cache. One mutex guards the cache, its
// sweep threshold and its clock, and it is never held during a network query.
constexpr std::int32_t kDefaultTimeoutMs = 5000;
constexpr auto kCacheLifetime = std::chrono::seconds(60);

struct CacheEntry {
    std::vector<std::string> texts;
    std::chrono::steady_clock::time_point expires;
};

std::mutex g_cacheMutex;
std::unordered_map<std::string, CacheEntry> g_cache;
std::size_t g_sweepAt = 64; // size at which the next insert drops expired entries
// Called with g_cacheMutex held, so a replacement clock must not call back into the cache
// functions, or it would deadlock.
tavixnet_internal::DnsClock g_clock;

std::mutex g_serversMutex;
std::vector<std::string> g_customServers;

// Gives the type part of a cache key, so the listed types need distinct texts. PTR has no case
// because it is answered before a key is built.
const char* TypeText(TavixNetDnsType type)
{
    switch (type) {
    case TavixNetDnsType::A: return "A";
    case TavixNetDnsType::AAAA: return "AAAA";
    case TavixNetDnsType::MX: return "MX";
    case TavixNetDnsType::TXT: return "TXT";
    case TavixNetDnsType::SRV: return "SRV";
    case TavixNetDnsType::NS: return "NS";
    case TavixNetDnsType::CNAME: return "CNAME";
    case TavixNetDnsType::SOA: return "SOA";
    default: return "?";
    }
}

// Caller holds g_cacheMutex.
std::chrono::steady_clock::time_point NowLocked()
{
    return g_clock ? g_clock() : std::chrono::steady_clock::now();
}

// Caller holds g_cacheMutex. Expired entries go when the cache has doubled since
// the last sweep, so it stays within twice its live entries at linear cost.
void StoreLocked(const std::string& key, const std::vector<std::string>& texts,
                 std::chrono::steady_clock::time_point now)
{
    if (g_cache.size() >= g_sweepAt) {
        std::erase_if(g_cache, [&](const auto& kv) { return kv.second.expires < now; });
        // With 50 entries left after a sweep the next one comes at 100; with 20 left the floor of
        // 64 applies.
        g_sweepAt = std::max<std::size_t>(64, g_cache.size() * 2);
    }
    // Two threads that missed the same key may both arrive here; the later answer replaces the
    // earlier and restarts its lifetime.
    g_cache[key] = CacheEntry{texts, now + kCacheLifetime};
}

// Reverse lookups for asynchronous PTR requests: a few joinable workers, so
// their number is bounded and none outlives the program's static state.
class ReverseWorkers {
public:
    // Blocks until jobs already running have finished. The flag is set under the mutex so that a
    // worker between its check and its wait cannot miss the wake-up.
    ~ReverseWorkers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            queue_.clear(); // callbacks of requests not started never run
        }
        cv_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

    void Submit(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
        // A new worker finds the job already queued and takes it without waiting, so it needs no
        // notification. Once four threads exist, jobs wait in the queue until a worker is free.
        if (idle_ == 0 && threads_.size() < kMaxThreads)
            threads_.emplace_back([this] { Run(); });
        else
            cv_.notify_one();
    }

private:
    static constexpr std::size_t kMaxThreads = 4;

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            --idle_;
            if (stop_)
                return;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            // The job runs unlocked so that other workers can proceed and a callback can submit
            // another PTR request without deadlocking on mutex_.
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A throwing callback must not end the worker.
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    // Workers inside the wait, counted under mutex_; Submit reads it to choose between starting a
    // thread and waking one.
    std::size_t idle_ = 0;
    bool stop_ = false;
};

ReverseWorkers& Reverse()
{
    static ReverseWorkers workers;
    return workers;
}

} // namespace

TavixNetResult TavixNet_DnsResolve(const std::string& hostname, std::vector<std::string>& records, TavixNetDnsType type,
                                   std::int32_t timeoutMs)
{
    records.clear();
    if (hostname.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "hostname is empty");
    if (type == TavixNetDnsType::PTR) {
        std::string name;
        TavixNetResult r = TavixNet_DnsReverseLookup(hostname, name, kDefaultTimeoutMs);
        if (r)
            records.push_back(name);
        return r;
    }
    // An MX lookup of example.com gets the key "MX|example.com", so answers of different types for
    // one name stay apart.
    const std::string key = std::string(TypeText(type)) + "|" + hostname;
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_cache.find(key);
        if (it != g_cache.end()) {
            // An entry is still served at exactly 60 seconds and dropped on the first lookup after
            // that.
            if (it->second.expires < NowLocked()) {
                g_cache.erase(it);
            } else {
                records = it->second.texts;
                return TavixNetResult::Success();
            }
        }
    }
    // The cache lock is released by now, so a slow query does not hold up other lookups. A timeout
    // of 0 or less becomes 5000 ms.
    TavixNetResult r =
        tavixnet_dns_platform::Resolve(hostname, type, records, timeoutMs < 1 ? kDefaultTimeoutMs : timeoutMs);
    // Failures are not cached, so the next call asks again. The clock is read anew, so the
    // lifetime counts from the answer, not from the start of the query.
    if (r) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        StoreLocked(key, records, NowLocked());
    }
    return r;
}

TavixNetResult TavixNet_DnsReverseLookup(const std::string& ipAddress, std::string& hostname,
                                         std::int32_t /*timeoutMs*/)
{
    hostname.clear();
    if (ipAddress.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "ipAddress is empty");
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, ipAddress.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, ipAddress.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "not a valid IPv4/IPv6 address");
    }
    char host[1025] = {};
    // NI_NAMEREQD turns a missing name into an error; without it the numeric address would come
    // back as if it were the host name.
    const int rc =
        getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0)
        return TavixNetResult::Error(TavixNetResultCode::ResolveFailed, gai_strerror(rc));
    hostname = host;
    return TavixNetResult::Success();
}

void TavixNet_DnsClearCache()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache.clear();
    // A threshold left high by a large cache would delay the next sweep of the now empty one.
    g_sweepAt = 64;
}

TavixNetResult TavixNet_DnsResolveAsync(const std::string& hostname, TavixNetDnsType type, TavixNetDnsCallback onResult)
{
    if (!onResult)
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "onResult callback is required");
    if (type == TavixNetDnsType::PTR) {
        // The name and callback are captured by value because the caller may have returned before
        // a worker runs this. A failed lookup reaches the callback as an empty list.
        Reverse().Submit([hostname, cb = std::move(onResult)]() {
            std::vector<std::string> records;
            (void)TavixNet_DnsResolve(hostname, records, TavixNetDnsType::PTR, kDefaultTimeoutMs);
            cb(records);
        });
        return TavixNetResult::Success();
    }
    // A numeric address of the requested family is answered inside this call, so the callback can
    // run on the caller's thread before it returns.
    return tavixnet_dns_platform::ResolveAsyncCares(hostname, type, std::move(onResult));
}

void TavixNet_DnsSetServers(const std::vector<std::string>& servers)
{
    {
        std::lock_guard<std::mutex> lock(g_serversMutex);
        g_customServers = servers;
    }
    tavixnet_dns_platform::SetCustomServersCares(servers);
}

namespace tavixnet_internal {

void DnsSetClockForTesting(DnsClock clock)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_clock = std::move(clock);
}

std::size_t DnsCacheEntryCount()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return g_cache.size();
}

} // namespace tavixnet_internal

// The c-ares backend: one resolver channel for the process, driven by an event
// thread of our own. Callers hand queries over through a queue that the event
// thread drains in batches (one wake-up per batch, none while it is busy);
// query records come from a pool, so a lookup allocates nothing of its own
// once the pool has grown. Only the event thread calls into c-ares (apart
// from replacing the servers and the final tear-down, under the same mutex);
// user callbacks run on it after that mutex is released.
#include "transport/dns/DnsInternal.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavixnet_dns_platform {
namespace {

// A blocking caller waiting for its answer. Shared with the query, so a caller
// that gave up leaves the late answer somewhere harmless.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> texts;
};

class Resolver;

// One lookup from its submission to its answer; recycled through the pool.
struct Query {
    Resolver* resolver = nullptr;
    std::string host;
    TavixNetDnsType type = TavixNetDnsType::A;
    TavixNetDnsCallback onResult; // asynchronous lookups
    std::shared_ptr<Waiter> waiter; // blocking lookups
    ares_channel channel = nullptr; // where it runs: bound when started, or at a server change
    int status = ARES_SUCCESS;
    std::vector<std::string> texts;
};

TavixNetResultCode MapStatus(int status)
{
    switch (status) {
    case ARES_SUCCESS: return TavixNetResultCode::Ok;
    case ARES_ENODATA:
    case ARES_ENOTFOUND: return TavixNetResultCode::ResolveFailed;
    case ARES_EREFUSED: return TavixNetResultCode::ConnectFailed;
    case ARES_EBADNAME: return TavixNetResultCode::InvalidUrl;
    case ARES_ETIMEOUT: return TavixNetResultCode::Timeout;
    case ARES_ENOMEM: return TavixNetResultCode::OutOfResources;
    case ARES_ECANCELLED: return TavixNetResultCode::Cancelled;
    default: return TavixNetResultCode::Unknown;
    }
}

std::string Name(const char* s)
{
    return s ? std::string(s) : std::string();
}

} // namespace

std::vector<std::string> ParseReply(TavixNetDnsType type, const unsigned char* reply, int length)
{
    std::vector<std::string> texts;
    switch (type) {
    case TavixNetDnsType::MX: {
        ares_mx_reply* mx = nullptr;
        if (ares_parse_mx_reply(reply, length, &mx) == ARES_SUCCESS) {
            for (ares_mx_reply* r = mx; r; r = r->next)
                texts.push_back(std::to_string(r->priority) + " " + Name(r->host));
        }
        if (mx)
            ares_free_data(mx);
        break;
    }
    case TavixNetDnsType::TXT: {
        ares_txt_reply* txt = nullptr;
        if (ares_parse_txt_reply(reply, length, &txt) == ARES_SUCCESS) {
            for (ares_txt_reply* r = txt; r; r = r->next)
                texts.emplace_back(reinterpret_cast<const char*>(r->txt), r->length);
        }
        if (txt)
            ares_free_data(txt);
        break;
    }
    case TavixNetDnsType::SRV: {
        ares_srv_reply* srv = nullptr;
        if (ares_parse_srv_reply(reply, length, &srv) == ARES_SUCCESS) {
            for (ares_srv_reply* r = srv; r; r = r->next) {
                texts.push_back(std::to_string(r->priority) + " " + std::to_string(r->weight) + " " +
                                std::to_string(r->port) + " " + Name(r->host));
            }
        }
        if (srv)
            ares_free_data(srv);
        break;
    }
    case TavixNetDnsType::PTR: {
        hostent* host = nullptr;
        if (ares_parse_ptr_reply(reply, length, nullptr, 0, AF_INET, &host) == ARES_SUCCESS && host && host->h_name)
            texts.emplace_back(host->h_name);
        if (host)
            ares_free_hostent(host);
        break;
    }
    case TavixNetDnsType::NS: {
        hostent* host = nullptr;
        if (ares_parse_ns_reply(reply, length, &host) == ARES_SUCCESS && host && host->h_aliases) {
            for (char** a = host->h_aliases; *a; ++a)
                texts.emplace_back(*a);
        }
        if (host)
            ares_free_hostent(host);
        break;
    }
    case TavixNetDnsType::CNAME: {
        hostent* host = nullptr;
        if (ares_parse_a_reply(reply, length, &host, nullptr, nullptr) == ARES_SUCCESS && host && host->h_name)
            texts.emplace_back(host->h_name);
        if (host)
            ares_free_hostent(host);
        break;
    }
    case TavixNetDnsType::SOA: {
        ares_soa_reply* soa = nullptr;
        if (ares_parse_soa_reply(reply, length, &soa) == ARES_SUCCESS && soa) {
            texts.push_back(Name(soa->nsname) + " " + Name(soa->hostmaster) + " " + std::to_string(soa->serial) + " " +
                            std::to_string(soa->refresh) + " " + std::to_string(soa->retry) + " " +
                            std::to_string(soa->expire) + " " + std::to_string(soa->minttl));
        }
        if (soa)
            ares_free_data(soa);
        break;
    }
    default: break;
    }
    return texts;
}

namespace {

// DNS record type numbers of the query for each type.
int QueryType(TavixNetDnsType type)
{
    switch (type) {
    case TavixNetDnsType::MX: return 15;
    case TavixNetDnsType::TXT: return 16;
    case TavixNetDnsType::SRV: return 33;
    case TavixNetDnsType::PTR: return 12;
    case TavixNetDnsType::NS: return 2;
    case TavixNetDnsType::CNAME: return 5;
    case TavixNetDnsType::SOA: return 6;
    default: return 1;
    }
}

class Resolver {
public:
    Resolver();
    ~Resolver();

    bool Ready() const { return ready_; }
    // A cleared record from the pool.
    Query* Acquire();
    // Hands the query to the event thread.
    void Submit(Query* query);
    void SetServers(const std::string& csv);

    // Completion of a query on its channel; runs with mutex_ held.
    void Completed(Query* query, int status);

private:
    ares_channel NewChannel();
    void Wake();
    // Starts every submitted query; caller holds mutex_.
    void StartQueuedLocked();
    void StartLocked(Query* query);
    // The channels' sockets into watched_ and the next time-out; caller holds mutex_.
    int WatchLocked();
    // Answers the completed queries and returns their records to the pool;
    // called without mutex_.
    void Deliver();
    void Release(Query* query);
    void Loop();
    void RetireIdleChannelsLocked();

    struct WatchedSocket {
        ares_channel channel;
        ares_socket_t fd;
        short events;
    };

    // mutex_: the channels, their counters and everything c-ares touches.
    std::mutex mutex_;
    bool libraryReady_ = false;
    bool ready_ = false;
    ares_channel current_ = nullptr;
    std::vector<ares_channel> retiring_; // replaced, still answering queries
    std::unordered_map<ares_channel, int> outstanding_; // queries in flight per channel
    bool stop_ = false;

    // queueMutex_: submissions not yet started.
    std::mutex queueMutex_;
    std::vector<Query*> queue_;
    // Event thread only (and the tear-down after it ended).
    std::vector<Query*> starting_;
    std::vector<Query*> completed_; // filled under mutex_, answered after it
    std::vector<Query*> answering_;
    std::vector<WatchedSocket> watched_;
    std::vector<pollfd> fds_;
    std::vector<ares_channel> channels_;

    std::mutex poolMutex_;
    std::vector<Query*> pool_;

    int wakeFd_ = -1;
    std::thread thread_;
};

void OnHostCallback(void* arg, int status, int /*timeouts*/, struct hostent* host)
{
    auto* query = static_cast<Query*>(arg);
    query->texts.clear();
    if (status == ARES_SUCCESS && host && host->h_addr_list) {
        for (char** a = host->h_addr_list; *a; ++a) {
            char buf[INET6_ADDRSTRLEN] = {};
            inet_ntop(host->h_addrtype, *a, buf, sizeof buf);
            query->texts.emplace_back(buf);
        }
    }
    query->resolver->Completed(query, status);
}

void OnQueryCallback(void* arg, int status, int /*timeouts*/, unsigned char* reply, int length)
{
    auto* query = static_cast<Query*>(arg);
    const auto t = static_cast<std::int32_t>(query->type);
    query->texts.clear();
    if (reply && length > 0 && status == ARES_SUCCESS && t >= 2 && t <= 8)
        query->texts = ParseReply(query->type, reply, length);
    query->resolver->Completed(query, status);
}

Resolver::Resolver()
{
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS)
        return;
    libraryReady_ = true;
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        return;
    current_ = NewChannel();
    if (!current_)
        return;
    ready_ = true;
    thread_ = std::thread([this] { Loop(); });
}

Resolver::~Resolver()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    Wake();
    if (thread_.joinable())
        thread_.join();
    {
        // Queries not started and queries in flight end with the cancellation status.
        std::lock_guard<std::mutex> lock(mutex_);
        {
            std::lock_guard<std::mutex> queued(queueMutex_);
            for (Query* q : queue_) {
                q->texts.clear();
                q->status = ARES_ECANCELLED;
                completed_.push_back(q);
            }
            queue_.clear();
        }
        for (ares_channel ch : retiring_)
            ares_destroy(ch);
        retiring_.clear();
        if (current_)
            ares_destroy(current_);
        current_ = nullptr;
    }
    Deliver();
    for (Query* q : pool_)
        delete q;
    if (wakeFd_ >= 0)
        close(wakeFd_);
    if (libraryReady_)
        ares_library_cleanup();
}

ares_channel Resolver::NewChannel()
{
    ares_channel ch = nullptr;
    ares_options options{};
    if (ares_init_options(&ch, &options, 0) != ARES_SUCCESS)
        return nullptr;
    outstanding_[ch] = 0;
    return ch;
}

void Resolver::Wake()
{
    if (wakeFd_ < 0)
        return;
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = write(wakeFd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

Query* Resolver::Acquire()
{
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        if (!pool_.empty()) {
            Query* q = pool_.back();
            pool_.pop_back();
            return q;
        }
    }
    auto* q = new Query;
    q->resolver = this;
    return q;
}

void Resolver::Release(Query* query)
{
    query->onResult = nullptr;
    query->waiter.reset();
    query->texts.clear();
    query->channel = nullptr;
    std::lock_guard<std::mutex> lock(poolMutex_);
    pool_.push_back(query);
}

void Resolver::Submit(Query* query)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // A queue that was not empty has a wake-up on its way already.
        wake = queue_.empty();
        queue_.push_back(query);
    }
    if (wake)
        Wake();
}

void Resolver::StartLocked(Query* query)
{
    // A query submitted before a server change is already bound (SetServers).
    if (!query->channel) {
        query->channel = current_;
        ++outstanding_[current_];
    }
    ares_channel ch = query->channel;
    if (query->type == TavixNetDnsType::A || query->type == TavixNetDnsType::AAAA) {
        ares_gethostbyname(ch, query->host.c_str(), query->type == TavixNetDnsType::A ? AF_INET : AF_INET6,
                           OnHostCallback, query);
    } else {
        ares_query(ch, query->host.c_str(), 1 /* IN */, QueryType(query->type), OnQueryCallback, query);
    }
}

void Resolver::StartQueuedLocked()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        starting_.swap(queue_);
    }
    for (Query* q : starting_)
        StartLocked(q);
    starting_.clear();
}

void Resolver::Completed(Query* query, int status)
{
    query->status = status;
    auto it = outstanding_.find(query->channel);
    if (it != outstanding_.end() && it->second > 0)
        --it->second;
    completed_.push_back(query);
}

void Resolver::Deliver()
{
    answering_.swap(completed_);
    for (Query* q : answering_) {
        if (q->status != ARES_SUCCESS)
            q->texts.clear();
        if (q->waiter) {
            std::lock_guard<std::mutex> lock(q->waiter->mutex);
            q->waiter->status = q->status;
            q->waiter->texts = std::move(q->texts);
            q->waiter->done = true;
            q->waiter->cv.notify_all();
        } else if (q->onResult) {
            try {
                q->onResult(q->texts);
            } catch (...) {
                // A throwing callback must not take the resolver down.
            }
        }
        Release(q);
    }
    answering_.clear();
}

int Resolver::WatchLocked()
{
    watched_.clear();
    channels_ = retiring_;
    channels_.push_back(current_);
    int timeoutMs = 1000;
    for (ares_channel ch : channels_) {
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                events |= POLLOUT;
            if (events)
                watched_.push_back(WatchedSocket{ch, socks[i], events});
        }
        timeval max{1, 0}, tv{};
        if (timeval* t = ares_timeout(ch, &max, &tv)) {
            const int ms = static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
            timeoutMs = std::min(timeoutMs, ms);
        }
    }
    return timeoutMs;
}

void Resolver::SetServers(const std::string& csv)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ares_channel fresh = NewChannel();
        if (!fresh)
            return;
        if (ares_set_servers_ports_csv(fresh, csv.c_str()) != ARES_SUCCESS) {
            outstanding_.erase(fresh);
            ares_destroy(fresh);
            return;
        }
        // Queries submitted before the change and not started yet by the event
        // thread go to the servers of their time, like those in flight.
        {
            std::lock_guard<std::mutex> queueLock(queueMutex_);
            for (Query* q : queue_) {
                q->channel = current_;
                ++outstanding_[current_];
            }
        }
        retiring_.push_back(current_);
        current_ = fresh;
        RetireIdleChannelsLocked();
    }
    Wake();
}

void Resolver::RetireIdleChannelsLocked()
{
    for (auto it = retiring_.begin(); it != retiring_.end();) {
        if (outstanding_[*it] == 0) {
            outstanding_.erase(*it);
            ares_destroy(*it);
            it = retiring_.erase(it);
        } else {
            ++it;
        }
    }
}

void Resolver::Loop()
{
    for (;;) {
        int timeoutMs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            StartQueuedLocked();
            timeoutMs = WatchLocked();
        }
        Deliver(); // lookups that failed at once
        fds_.clear();
        fds_.push_back(pollfd{wakeFd_, POLLIN, 0});
        for (const WatchedSocket& w : watched_)
            fds_.push_back(pollfd{w.fd, w.events, 0});
        // Submissions that came after the queue was drained have woken the
        // descriptor, so poll returns at once for them.
        const int n = poll(fds_.data(), fds_.size(), timeoutMs);
        if (n < 0 && errno != EINTR)
            continue;
        if (fds_[0].revents & POLLIN) {
            std::uint64_t count;
            (void)!read(wakeFd_, &count, sizeof count);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            for (std::size_t i = 1; n > 0 && i < fds_.size(); ++i) {
                const short r = fds_[i].revents;
                if (!r)
                    continue;
                // Only channels still alive: one replaced meanwhile may have been retired.
                ares_channel ch = watched_[i - 1].channel;
                if (ch != current_ && std::find(retiring_.begin(), retiring_.end(), ch) == retiring_.end())
                    continue;
                const bool readable = r & (POLLIN | POLLERR | POLLHUP);
                const bool writable = r & POLLOUT;
                ares_process_fd(ch, readable ? watched_[i - 1].fd : ARES_SOCKET_BAD,
                                writable ? watched_[i - 1].fd : ARES_SOCKET_BAD);
            }
            // Time-outs and retries.
            for (ares_channel ch : retiring_)
                ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            ares_process_fd(current_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            RetireIdleChannelsLocked();
        }
        Deliver();
    }
}

Resolver& Chan()
{
    static Resolver resolver;
    return resolver;
}

TavixNetResult NotReady()
{
    return TavixNetResult::Error(TavixNetResultCode::Unknown, "c-ares channel not initialised");
}

} // namespace

TavixNetResult Resolve(const std::string& host, TavixNetDnsType type, std::vector<std::string>& out,
                       std::int32_t timeoutMs)
{
    out.clear();
    Resolver& resolver = Chan();
    if (!resolver.Ready())
        return NotReady();
    auto waiter = std::make_shared<Waiter>();
    Query* query = resolver.Acquire();
    query->host = host;
    query->type = type;
    query->waiter = waiter;
    resolver.Submit(query);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 1 ? 5000 : timeoutMs);
    std::unique_lock<std::mutex> lock(waiter->mutex);
    if (!waiter->cv.wait_until(lock, deadline, [&] { return waiter->done; })) {
        // The query is abandoned, not cancelled: others on the channel go on, and
        // its late answer only fills the waiter it shares.
        return TavixNetResult::Error(TavixNetResultCode::Timeout, "DNS query timed out");
    }
    if (waiter->status != ARES_SUCCESS)
        return TavixNetResult::Error(MapStatus(waiter->status), ares_strerror(waiter->status));
    if (waiter->texts.empty())
        return TavixNetResult::Error(TavixNetResultCode::ResolveFailed, "no records of requested type");
    out = std::move(waiter->texts);
    return TavixNetResult::Success();
}

// The answer of a numeric address of the asked family, as c-ares would give
// it without a query; false for anything that needs a lookup.
bool NumericAnswer(const std::string& host, TavixNetDnsType type, std::vector<std::string>& texts)
{
    const int family = type == TavixNetDnsType::A ? AF_INET : type == TavixNetDnsType::AAAA ? AF_INET6 : 0;
    unsigned char address[sizeof(in6_addr)];
    char text[INET6_ADDRSTRLEN] = {};
    if (family == 0 || inet_pton(family, host.c_str(), address) != 1 ||
        inet_ntop(family, address, text, sizeof text) == nullptr)
        return false;
    texts.assign(1, text);
    return true;
}

TavixNetResult ResolveAsyncCares(const std::string& host, TavixNetDnsType type, TavixNetDnsCallback onResult)
{
    if (!onResult)
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "onResult callback is required");
    Resolver& resolver = Chan();
    if (!resolver.Ready())
        return NotReady();
    // Nothing to hand over: a numeric address is answered inside the call.
    std::vector<std::string> numeric;
    if (NumericAnswer(host, type, numeric)) {
        try {
            onResult(numeric);
        } catch (...) {
            // As on the event thread: a throwing callback ends only itself.
        }
        return TavixNetResult::Success();
    }
    Query* query = resolver.Acquire();
    query->host = host;
    query->type = type;
    query->onResult = std::move(onResult);
    resolver.Submit(query);
    return TavixNetResult::Success();
}

void SetCustomServersCares(const std::vector<std::string>& servers)
{
    Resolver& resolver = Chan();
    if (!resolver.Ready() || servers.empty())
        return;
    std::string csv;
    for (const auto& s : servers) {
        if (!csv.empty())
            csv += ',';
        csv += s;
    }
    resolver.SetServers(csv);
}

} // namespace tavixnet_dns_platform

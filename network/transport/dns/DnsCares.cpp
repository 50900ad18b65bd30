// The c-ares backend: one resolver channel for the process, driven by an event
// thread of our own (poll over the channel's sockets and a wake-up pipe). All
// calls into c-ares hold one channel mutex; user callbacks run after it is released.
#include "transport/dns/DnsInternal.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavixnet_dns_platform {
namespace {

using Delivery = std::function<void()>;

// Callbacks of user code gathered while the channel mutex is held.
thread_local std::vector<Delivery>* tl_deliveries = nullptr;

struct QueryContext {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> texts;
    TavixNetDnsType type = TavixNetDnsType::A;
    TavixNetDnsCallback onResult;
};

class Resolver;

// The argument c-ares hands back to a completion; freed by it.
struct PendingQuery {
    std::shared_ptr<QueryContext> context;
    Resolver* resolver = nullptr;
    ares_channel channel = nullptr;
};

class Resolver {
public:
    Resolver();
    ~Resolver();

    bool Ready() const { return ready_; }
    TavixNetResult Start(const std::string& host, TavixNetDnsType type,
                         const std::shared_ptr<QueryContext>& context);
    void SetServers(const std::string& csv);
    void QueryFinished(ares_channel channel);

private:
    // Holds the channel mutex; user callbacks queued meanwhile run after unlock.
    class Lock {
    public:
        explicit Lock(std::mutex& m) : lock_(m), previous_(tl_deliveries) { tl_deliveries = &queued_; }
        ~Lock()
        {
            tl_deliveries = previous_;
            lock_.unlock();
            for (auto& d : queued_) {
                try {
                    d();
                } catch (...) {
                    // A throwing callback must not take the resolver down.
                }
            }
        }

    private:
        std::unique_lock<std::mutex> lock_;
        std::vector<Delivery>* previous_;
        std::vector<Delivery> queued_;
    };

    ares_channel NewChannel();
    void Wake();
    struct WatchedSocket {
        ares_channel channel;
        ares_socket_t fd;
        short events;
        bool operator==(const WatchedSocket& o) const { return fd == o.fd && events == o.events; }
    };
    // The channels' sockets and the events they wait for; caller holds mutex_.
    std::vector<WatchedSocket> SocketsLocked();
    void Loop();
    void RetireIdleChannelsLocked();

    std::mutex mutex_;
    bool libraryReady_ = false;
    bool ready_ = false;
    ares_channel current_ = nullptr;
    std::vector<ares_channel> retiring_;                // replaced, still answering queries
    std::unordered_map<ares_channel, int> outstanding_; // queries in flight per channel
    int wakePipe_[2] = {-1, -1};
    std::vector<WatchedSocket> watched_; // what the event thread polls
    bool stop_ = false;
    std::thread thread_;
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

// Records the outcome, wakes a waiter, and queues an asynchronous callback.
void Complete(void* arg, int status, std::vector<std::string> texts)
{
    std::unique_ptr<PendingQuery> pending(static_cast<PendingQuery*>(arg));
    std::shared_ptr<QueryContext> ctx = pending->context;
    TavixNetDnsCallback callback;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        ctx->status = status;
        ctx->texts = texts;
        callback = std::move(ctx->onResult);
        ctx->onResult = nullptr;
        ctx->done = true;
        ctx->cv.notify_all();
    }
    pending->resolver->QueryFinished(pending->channel);
    if (callback) {
        if (status != ARES_SUCCESS)
            texts.clear();
        auto deliver = [cb = std::move(callback), t = std::move(texts)]() { cb(t); };
        if (tl_deliveries)
            tl_deliveries->push_back(std::move(deliver));
        else
            deliver();
    }
}

void OnHostCallback(void* arg, int status, int /*timeouts*/, struct hostent* host)
{
    std::vector<std::string> texts;
    if (status == ARES_SUCCESS && host && host->h_addr_list) {
        for (char** a = host->h_addr_list; *a; ++a) {
            char buf[65] = {};
            inet_ntop(host->h_addrtype, *a, buf, sizeof buf);
            texts.emplace_back(buf);
        }
    }
    Complete(arg, status, std::move(texts));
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
        if (ares_parse_ptr_reply(reply, length, nullptr, 0, AF_INET, &host) == ARES_SUCCESS && host &&
            host->h_name)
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
        if (ares_parse_a_reply(reply, length, &host, nullptr, nullptr) == ARES_SUCCESS && host &&
            host->h_name)
            texts.emplace_back(host->h_name);
        if (host)
            ares_free_hostent(host);
        break;
    }
    case TavixNetDnsType::SOA: {
        ares_soa_reply* soa = nullptr;
        if (ares_parse_soa_reply(reply, length, &soa) == ARES_SUCCESS && soa) {
            texts.push_back(Name(soa->nsname) + " " + Name(soa->hostmaster) + " " +
                            std::to_string(soa->serial) + " " + std::to_string(soa->refresh) + " " +
                            std::to_string(soa->retry) + " " + std::to_string(soa->expire) + " " +
                            std::to_string(soa->minttl));
        }
        if (soa)
            ares_free_data(soa);
        break;
    }
    default:
        break;
    }
    return texts;
}

namespace {

void OnQueryCallback(void* arg, int status, int /*timeouts*/, unsigned char* reply, int length)
{
    auto* pending = static_cast<PendingQuery*>(arg);
    const TavixNetDnsType type = pending->context->type; // fixed at start, read without lock
    const auto t = static_cast<std::int32_t>(type);
    std::vector<std::string> texts;
    if (reply && length > 0 && status == ARES_SUCCESS && t >= 2 && t <= 8)
        texts = ParseReply(type, reply, length);
    Complete(arg, status, std::move(texts));
}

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

Resolver::Resolver()
{
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS)
        return;
    libraryReady_ = true;
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)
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
        // Queries still in flight complete with the destruction status.
        Lock lock(mutex_);
        for (ares_channel ch : retiring_)
            ares_destroy(ch);
        retiring_.clear();
        if (current_)
            ares_destroy(current_);
        current_ = nullptr;
    }
    for (int fd : wakePipe_) {
        if (fd >= 0)
            close(fd);
    }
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
    if (wakePipe_[1] < 0)
        return;
    const char byte = 1;
    ssize_t n;
    do {
        n = write(wakePipe_[1], &byte, 1);
    } while (n < 0 && errno == EINTR);
}

TavixNetResult Resolver::Start(const std::string& host, TavixNetDnsType type,
                               const std::shared_ptr<QueryContext>& context)
{
    bool wake = false;
    {
        Lock lock(mutex_);
        auto* pending = new PendingQuery{context, this, current_};
        ++outstanding_[current_];
        if (type == TavixNetDnsType::A || type == TavixNetDnsType::AAAA) {
            ares_gethostbyname(current_, host.c_str(), type == TavixNetDnsType::A ? AF_INET : AF_INET6,
                               OnHostCallback, pending);
        } else {
            ares_query(current_, host.c_str(), 1 /* IN */, QueryType(type), OnQueryCallback, pending);
        }
        // A new socket, or a new event to wait for, needs the event thread to look
        // again; otherwise the poll it runs already covers the query's answer.
        wake = SocketsLocked() != watched_;
    }
    if (wake)
        Wake();
    return TavixNetResult::Success();
}

std::vector<Resolver::WatchedSocket> Resolver::SocketsLocked()
{
    std::vector<WatchedSocket> sockets;
    std::vector<ares_channel> channels = retiring_;
    channels.push_back(current_);
    for (ares_channel ch : channels) {
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                events |= POLLOUT;
            if (events)
                sockets.push_back(WatchedSocket{ch, socks[i], events});
        }
    }
    return sockets;
}

void Resolver::QueryFinished(ares_channel channel)
{
    // Called from completions, which run with mutex_ held.
    auto it = outstanding_.find(channel);
    if (it != outstanding_.end() && it->second > 0)
        --it->second;
}

void Resolver::SetServers(const std::string& csv)
{
    {
        Lock lock(mutex_);
        ares_channel fresh = NewChannel();
        if (!fresh)
            return;
        if (ares_set_servers_ports_csv(fresh, csv.c_str()) != ARES_SUCCESS) {
            outstanding_.erase(fresh);
            ares_destroy(fresh);
            return;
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
    std::vector<pollfd> fds;
    for (;;) {
        int timeoutMs = 1000;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            watched_ = SocketsLocked();
            std::vector<ares_channel> channels = retiring_;
            channels.push_back(current_);
            for (ares_channel ch : channels) {
                timeval max{1, 0}, tv{};
                if (timeval* t = ares_timeout(ch, &max, &tv)) {
                    const int ms = static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
                    if (ms < timeoutMs)
                        timeoutMs = ms;
                }
            }
        }
        // Only this thread writes watched_, so it reads its own copy without the lock.
        const std::vector<WatchedSocket> owners = watched_;
        fds.clear();
        fds.push_back(pollfd{wakePipe_[0], POLLIN, 0});
        for (const WatchedSocket& w : owners)
            fds.push_back(pollfd{w.fd, w.events, 0});
        int n = poll(fds.data(), fds.size(), timeoutMs);
        if (n < 0 && errno != EINTR)
            continue;
        if (fds[0].revents & POLLIN) {
            char buf[64];
            while (read(wakePipe_[0], buf, sizeof buf) > 0) {
            }
        }
        Lock lock(mutex_);
        if (stop_)
            return;
        for (std::size_t i = 1; n > 0 && i < fds.size(); ++i) {
            const short r = fds[i].revents;
            if (!r)
                continue;
            // Only channels still alive: one replaced meanwhile may have been retired.
            ares_channel ch = owners[i - 1].channel;
            if (ch != current_ && std::find(retiring_.begin(), retiring_.end(), ch) == retiring_.end())
                continue;
            const bool readable = r & (POLLIN | POLLERR | POLLHUP);
            const bool writable = r & POLLOUT;
            ares_process_fd(ch, readable ? owners[i - 1].fd : ARES_SOCKET_BAD,
                            writable ? owners[i - 1].fd : ARES_SOCKET_BAD);
        }
        // Time-outs and retries.
        for (ares_channel ch : retiring_)
            ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        ares_process_fd(current_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        RetireIdleChannelsLocked();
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
    auto ctx = std::make_shared<QueryContext>();
    ctx->type = type;
    resolver.Start(host, type, ctx);

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeoutMs < 1 ? 5000 : timeoutMs);
    std::unique_lock<std::mutex> lock(ctx->mutex);
    if (!ctx->cv.wait_until(lock, deadline, [&] { return ctx->done; })) {
        // The query is abandoned, not cancelled: others on the channel go on, and
        // its late completion only fills the context it shares.
        return TavixNetResult::Error(TavixNetResultCode::Timeout, "DNS query timed out");
    }
    if (ctx->status != ARES_SUCCESS)
        return TavixNetResult::Error(MapStatus(ctx->status), ares_strerror(ctx->status));
    if (ctx->texts.empty())
        return TavixNetResult::Error(TavixNetResultCode::ResolveFailed, "no records of requested type");
    out = std::move(ctx->texts);
    return TavixNetResult::Success();
}

TavixNetResult ResolveAsyncCares(const std::string& host, TavixNetDnsType type, TavixNetDnsCallback onResult)
{
    if (!onResult)
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "onResult callback is required");
    Resolver& resolver = Chan();
    if (!resolver.Ready())
        return NotReady();
    auto ctx = std::make_shared<QueryContext>();
    ctx->type = type;
    ctx->onResult = std::move(onResult);
    return resolver.Start(host, type, ctx);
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

// Asynchronous transfer worker: one thread drives one libcurl multi handle for
// every asynchronous request of the process. It waits in epoll on the sockets
// libcurl names and drives only the transfers whose sockets or timers are due,
// so a wake-up costs what happened, not a pass over every transfer in flight.
#include "async/AsyncInternal.h"
#include "core/CurlHandles.h"
#include "core/Internal.h"
#include "TavixNetAsync.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using tavixnet_internal::AsyncAnswer;
using tavixnet_internal::CurlEasyPtr;
using tavixnet_internal::CurlMultiPtr;
using tavixnet_internal::CurlSlistPtr;
using tavixnet_internal::WriteSink;
using Clock = std::chrono::steady_clock;

// How often the worker publishes the figures of running transfers.
constexpr auto kStatsInterval = std::chrono::milliseconds(20);
// Longest wait while transfers run, so the published figures (their elapsed
// time) stay current for a transfer on which nothing arrives.
constexpr int kRunningWaitMs = 200;
// Transfers the worker starts in one pass before it serves the sockets again.
constexpr std::size_t kStartsPerPass = 32;
// Socket events taken from one epoll wait.
constexpr int kEventBatch = 256;

constexpr const char* kCancelled = "Cancelled";
constexpr const char* kStopping = "transfer worker is stopping";
constexpr const char* kMultiInitFailed = "curl_multi_init() failed";
constexpr const char* kAddHandleFailed = "curl_multi_add_handle() failed";
constexpr const char* kThreadFailed = "cannot start the transfer worker";

#ifdef CURL_WRITEFUNC_ERROR
constexpr std::size_t kWriteAbort = CURL_WRITEFUNC_ERROR;
#else
constexpr std::size_t kWriteAbort = 0;
#endif

struct AsyncRequest {
    TavixNetHandle id = 0;
    CurlEasyPtr easy;
    CurlSlistPtr headerList; // freed before the handle
    TavixNetBytes body;
    std::string url;
    TavixNetResponse response;
    WriteSink sink;
    AsyncAnswer onComplete;
    // The request itself, kept when a 303 answer may have to be followed by
    // the worker (a method the backend would repeat); otherwise empty.
    std::unique_ptr<TavixNetHttpRequest> followable;
    // Guarded by the worker's mutex:
    bool cancelled = false; // cancelled before the worker added it
    bool running = false; // added to the multi handle
    TavixNetTransferStats stats; // last figures the worker published
    // Worker thread only: what a data or progress callback threw.
    std::string callbackError;
};

using RequestPtr = std::unique_ptr<AsyncRequest>;

// Body receiver of asynchronous transfers: the shared receiver, with an
// exception from the request's data callback stopping the transfer instead of
// unwinding through libcurl.
std::size_t GuardedWrite(char* data, std::size_t size, std::size_t count, void* userdata)
{
    auto* request = static_cast<AsyncRequest*>(userdata);
    try {
        return tavixnet_internal::WriteCallback(data, size, count, &request->sink);
    } catch (...) {
        request->callbackError = tavixnet_internal::DescribeCallbackException(std::current_exception());
        return kWriteAbort;
    }
}

int GuardedProgress(void* userdata, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                    curl_off_t uploadNow)
{
    auto* request = static_cast<AsyncRequest*>(userdata);
    try {
        return tavixnet_internal::ProgressCallback(&request->sink, downloadTotal, downloadNow, uploadTotal, uploadNow);
    } catch (...) {
        request->callbackError = tavixnet_internal::DescribeCallbackException(std::current_exception());
        return 1; // stops the transfer
    }
}

// Calls an answer; an exception it throws is dropped so the worker goes on.
void CallAnswer(AsyncAnswer& answer, TavixNetResponse& response, const TavixNetResult& result)
{
    if (!answer)
        return;
    try {
        answer(response, result);
    } catch (...) {
    }
}

// An answer on the calling thread for a request that was not accepted.
void AnswerNow(AsyncAnswer& answer, const char* text, TavixNetResultCode code)
{
    if (!answer)
        return;
    TavixNetResponse response;
    response.statusText = text;
    answer(response, TavixNetResult::Error(code, text));
}

class MultiWorker {
public:
    static MultiWorker& Instance()
    {
        static MultiWorker worker;
        return worker;
    }

    ~MultiWorker();

    TavixNetHandle Submit(const TavixNetHttpRequest& request, AsyncAnswer answer);
    TavixNetResult Cancel(TavixNetHandle handle);
    bool IsActive(TavixNetHandle handle);
    TavixNetTransferStats Stats(TavixNetHandle handle);
    void Stop();

private:
    // The worker exists from the first asynchronous call; from then on the
    // library's stop stops it first.
    MultiWorker()
    {
        // A closure of this file, not a function pointer: a function pointer in
        // std::function would export type information for void (*)().
        tavixnet_internal::AddShutdownHook([] { tavixnet_internal::StopAsyncWorker(); });
    }

    void Loop();
    bool OnWorkerLocked() const { return loopActive && std::this_thread::get_id() == workerId; }
    // Worker: takes the record out of `requests` and answers it; frees it after.
    void Answer(TavixNetHandle id, TavixNetResponse* response, const TavixNetResult& result);
    void Complete(CURL* easy, CURLcode code);
    void PublishStats();
    void KeepConnectionsFor(std::size_t running);
    // Under the lock: the multi handle, the epoll set and the wake-up
    // descriptor exist (made on first use); false when one cannot be made.
    bool PrepareLocked();
    // Under the lock: ends the worker's wait, if it waits.
    void WakeLocked();
    static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int OnTimer(CURLM* multi, long timeoutMs, void* self);
    static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int OnCloseSocket(void* self, curl_socket_t socket);
    // The worker's callbacks on a request's easy handle (again after a reset).
    void Hook(AsyncRequest& record);
    // The state of a descriptor number, made on first use.
    struct Watch;
    Watch& WatchOf(curl_socket_t socket);
    void StopWatching(curl_socket_t socket, Watch& watch);
    // Worker: runs libcurl's due timers; then answers what finished.
    void RunTimers();
    void EndHungTransfers();
    void CollectFinished();
    // Worker: milliseconds to wait for events (-1: until woken).
    int WaitMs() const;
    // Worker, one pass of the loop: takes a few pending requests and the
    // cancels, starts the requests, applies the cancels, then waits for the
    // sockets and serves them. TakePending answers those cancelled before
    // their start; WaitFor is false when the worker ends.
    void TakePending(std::vector<AsyncRequest*>& taken, std::vector<TavixNetHandle>& cancels);
    void StartTaken(std::vector<AsyncRequest*>& taken);
    void ApplyCancels(std::vector<TavixNetHandle>& cancels);
    bool WaitFor(int& wait);
    void Serve(std::vector<epoll_event>& events, int wait);

    CurlMultiPtr multiHandle;
    int epollFd = -1; // the sockets libcurl asks to watch, and wakeFd
    int wakeFd = -1; // eventfd: new work, a cancel or a stop
    // Guarded by the mutex: the worker waits (or is about to) and has not been woken.
    bool waiting = false;
    // Worker only: when libcurl's timer is due (timerSet false: none).
    bool timerSet = false;
    Clock::time_point timerDue;
    std::vector<std::pair<CURL*, CURLcode>> finished;
    // Worker only (and a stop after the worker ended), by descriptor number.
    // A connection socket libcurl lets go of stays in the epoll set until it
    // reports something (the peer closed it) or is watched again: a kept
    // connection costs no epoll change per request. Such sockets are opened
    // and closed through OnOpenSocket and OnCloseSocket, which takes them out
    // of the set before the number is free for another thread's open().
    struct Watch {
        std::uint64_t changed = 0; // the wait after which libcurl last changed or closed it
        bool inSet = false; // in the epoll set
        bool letGo = false; // in the set, but libcurl no longer watches it
        bool ours = false; // opened by OnOpenSocket: its close comes to OnCloseSocket
    };
    std::vector<Watch> watches;
    // Worker only: counts the epoll waits. An event of a wait is stale when
    // its descriptor changed after that wait: libcurl may have closed it while
    // an earlier event of the same wait was handled, and the number may now
    // be another thread's file.
    std::uint64_t waits = 0;
    std::thread workerThread;
    std::thread::id workerId;
    std::mutex mutex;
    std::condition_variable stopDone;
    bool running = false; // accepting work; cleared by a stop
    bool loopActive = false; // the worker's loop has not decided to end
    bool stopping = false; // a stop waits for the worker
    std::atomic<std::uint64_t> nextId{1};
    // Every accepted request from submission until it is answered.
    std::unordered_map<TavixNetHandle, RequestPtr> requests;
    std::unordered_map<CURL*, TavixNetHandle> requestIdByEasy;
    std::deque<AsyncRequest*> pendingRequests;
    std::vector<TavixNetHandle> pendingCancels;
    // Worker only: the figures of one publication, before they are stored.
    std::vector<std::pair<TavixNetHandle, TavixNetTransferStats>> publishing;
    std::vector<CURL*> hung; // transfers EndHungTransfers ends, reused between turns
    // Worker only: the most transfers running at once, and the connection
    // cache size last set on the multi handle (0: none set).
    std::size_t peakRunning = 0;
    long connectionCache = 0;
};

MultiWorker::~MultiWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (OnWorkerLocked())
            return; // the process ends inside a callback: leave everything as it is
    }
    Stop();
    std::lock_guard<std::mutex> lock(mutex);
    requestIdByEasy.clear();
    pendingRequests.clear();
    pendingCancels.clear();
    requests.clear();
    multiHandle.reset();
    if (epollFd >= 0)
        ::close(epollFd);
    if (wakeFd >= 0)
        ::close(wakeFd);
}

bool MultiWorker::PrepareLocked()
{
    if (wakeFd < 0)
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd < 0 && wakeFd >= 0) {
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeFd;
        if (epollFd >= 0 && ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event) != 0) {
            ::close(epollFd);
            epollFd = -1;
        }
    }
    if (epollFd < 0)
        return false;
    if (multiHandle == nullptr) {
        multiHandle.reset(curl_multi_init());
        if (multiHandle == nullptr)
            return false;
        CURLM* multi = multiHandle.get();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &MultiWorker::OnSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &MultiWorker::OnTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        timerSet = false;
    }
    return true;
}

void MultiWorker::WakeLocked()
{
    if (!waiting)
        return;
    waiting = false;
    const std::uint64_t one = 1;
    // A full counter (never in practice) is still readable: the wait ends either way.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

MultiWorker::Watch& MultiWorker::WatchOf(curl_socket_t socket)
{
    const auto index = static_cast<std::size_t>(socket);
    if (index >= watches.size())
        watches.resize(index + 1);
    return watches[index];
}

void MultiWorker::StopWatching(curl_socket_t socket, Watch& watch)
{
    if (watch.inSet)
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, socket, nullptr);
    watch.inSet = false;
    watch.letGo = false;
}

// libcurl names a socket to watch, changes what to watch on it, or lets it go.
int MultiWorker::OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
{
    auto* worker = static_cast<MultiWorker*>(self);
    Watch& watch = worker->WatchOf(socket);
    watch.changed = worker->waits;
    if (what == CURL_POLL_REMOVE || what == CURL_POLL_NONE) {
        // A socket closed behind our back (a resolver's) leaves the set now,
        // while the number is still its own.
        if (watch.ours)
            watch.letGo = watch.inSet;
        else
            worker->StopWatching(socket, watch);
        return 0;
    }
    watch.letGo = false;
    epoll_event event{};
    event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.fd = socket;
    const int op = watch.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(worker->epollFd, op, socket, &event) != 0) {
        if (errno == EEXIST)
            ::epoll_ctl(worker->epollFd, EPOLL_CTL_MOD, socket, &event);
        else if (errno == ENOENT)
            ::epoll_ctl(worker->epollFd, EPOLL_CTL_ADD, socket, &event);
    }
    watch.inSet = true;
    return 0;
}

// The connection sockets of the worker's transfers, made as every transfer's
// are (OpenConnectionSocket), and watched from then on.
curl_socket_t MultiWorker::OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* worker = static_cast<MultiWorker*>(self);
    const curl_socket_t fd = tavixnet_internal::OpenConnectionSocket(address);
    if (fd == CURL_SOCKET_BAD)
        return CURL_SOCKET_BAD;
    Watch& watch = worker->WatchOf(fd);
    watch = Watch{};
    watch.changed = worker->waits;
    watch.ours = true;
    return fd;
}

// libcurl closes a connection socket: out of the epoll set while the number
// is still this socket's.
int MultiWorker::OnCloseSocket(void* self, curl_socket_t socket)
{
    auto* worker = static_cast<MultiWorker*>(self);
    Watch& watch = worker->WatchOf(socket);
    worker->StopWatching(socket, watch);
    watch.ours = false;
    watch.changed = worker->waits;
    return tavixnet_internal::CloseConnectionSocket(socket);
}

void MultiWorker::Hook(AsyncRequest& record)
{
    CURL* easy = record.easy.get();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &GuardedWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &record);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &GuardedProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &record);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &MultiWorker::OnOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &MultiWorker::OnCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

int MultiWorker::OnTimer(CURLM*, long timeoutMs, void* self)
{
    auto* worker = static_cast<MultiWorker*>(self);
    worker->timerSet = timeoutMs >= 0;
    if (worker->timerSet)
        worker->timerDue = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

TavixNetHandle MultiWorker::Submit(const TavixNetHttpRequest& request, AsyncAnswer answer)
{
    (void)tavixnet_internal::EnsureStarted();
    TavixNetResult safe = tavixnet_internal::CheckHeaderSafety(request);
    if (!safe) {
        AnswerNow(answer, safe.message.c_str(), safe.code);
        return TavixNetInvalidHandle;
    }

    auto record = std::make_unique<AsyncRequest>();
    record->id = nextId.fetch_add(1);
    record->easy.reset(curl_easy_init());
    if (record->easy == nullptr) {
        // Event streams report this refusal as an HTTP error, like an empty URL.
        AnswerNow(answer, tavixnet_internal::kEasyInitFailed, TavixNetResultCode::HttpError);
        return TavixNetInvalidHandle;
    }
    record->url = request.url;
    record->onComplete = std::move(answer);
    record->body = request.body;
    record->sink.body = &record->response.body;

    const TavixNetConfig config = TavixNet_GetConfig();
    record->headerList.reset(
        tavixnet_internal::ConfigureEasyHandle(record->easy.get(), request, config, &record->sink, &record->response));
    if (record->sink.stopAtSeeOther)
        record->followable = std::make_unique<TavixNetHttpRequest>(request);
    Hook(*record);
    CURL* easy = record->easy.get();
    tavixnet_internal::SetRequestBody(easy, request, &record->body, record->sink);

    const TavixNetHandle id = record->id;
    const char* refusal = nullptr;
    TavixNetResultCode refusalCode = TavixNetResultCode::OutOfResources;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) {
            refusal = kStopping;
            refusalCode = TavixNetResultCode::Cancelled;
        } else if (!running && !loopActive) {
            // A worker that ended after a stop from its own callback is
            // finished with the lock and only returns: joining is quick.
            if (workerThread.joinable())
                workerThread.join();
            if (!PrepareLocked()) {
                refusal = kMultiInitFailed;
            } else {
                try {
                    peakRunning = 0;
                    connectionCache = 0;
                    waiting = false;
                    workerThread = std::thread(&MultiWorker::Loop, this);
                    workerId = workerThread.get_id();
                    loopActive = true;
                } catch (const std::system_error&) {
                    refusal = kThreadFailed;
                }
            }
        }
        if (refusal == nullptr) {
            running = true;
            // One wake-up per wait: the worker then takes the queue pass by pass.
            WakeLocked();
            pendingRequests.push_back(record.get());
            requests.emplace(id, std::move(record));
        }
    }
    if (refusal != nullptr) {
        AnswerNow(record->onComplete, refusal, refusalCode);
        return TavixNetInvalidHandle;
    }
    return id;
}

TavixNetResult MultiWorker::Cancel(TavixNetHandle handle)
{
    if (handle == TavixNetInvalidHandle)
        return TavixNetResult::Error(TavixNetResultCode::InvalidHandle, "invalid handle");
    std::lock_guard<std::mutex> lock(mutex);
    auto it = requests.find(handle);
    if (it == requests.end())
        return TavixNetResult::Error(TavixNetResultCode::InvalidHandle, "no such request handle");
    AsyncRequest& request = *it->second;
    if (request.running) {
        pendingCancels.push_back(handle);
        WakeLocked();
    } else {
        // Queued: the worker checks the flag under this lock when it takes
        // the request.
        request.cancelled = true;
    }
    return TavixNetResult::Success();
}

bool MultiWorker::IsActive(TavixNetHandle handle)
{
    if (handle == TavixNetInvalidHandle)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    return requests.count(handle) != 0;
}

TavixNetTransferStats MultiWorker::Stats(TavixNetHandle handle)
{
    if (handle == TavixNetInvalidHandle)
        return {};
    std::lock_guard<std::mutex> lock(mutex);
    auto it = requests.find(handle);
    if (it == requests.end() || !it->second->running)
        return {};
    return it->second->stats;
}

void MultiWorker::Stop()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (OnWorkerLocked()) {
        // Called from a callback: the worker cannot wait for itself. It ends by
        // itself once everything is answered; the next start or stop joins it.
        running = false;
        return;
    }
    if (stopping) {
        stopDone.wait(lock, [this] { return !stopping; });
        return;
    }
    if (!running && !workerThread.joinable())
        return;
    running = false;
    stopping = true;
    std::thread worker = std::move(workerThread);
    WakeLocked();
    lock.unlock();
    if (worker.joinable())
        worker.join();
    lock.lock();
    multiHandle.reset();
    workerId = {};
    stopping = false;
    stopDone.notify_all();
}

void MultiWorker::Answer(TavixNetHandle id, TavixNetResponse* response, const TavixNetResult& result)
{
    RequestPtr record;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = requests.find(id);
        if (it == requests.end())
            return;
        record = std::move(it->second);
        requests.erase(it);
    }
    if (response != nullptr) {
        CallAnswer(record->onComplete, *response, result);
    } else {
        TavixNetResponse fresh;
        fresh.statusText = result.message;
        CallAnswer(record->onComplete, fresh, result);
    }
    // The record (easy handle, callbacks and their captures) goes here, outside the lock.
}

void MultiWorker::Complete(CURL* easy, CURLcode code)
{
    AsyncRequest* record = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = requestIdByEasy.find(easy);
        if (it == requestIdByEasy.end())
            return;
        record = requests.at(it->second).get();
        requestIdByEasy.erase(it);
        record->running = false;
    }
    TavixNetResult result =
        tavixnet_internal::FinalizeFromEasy(easy, code, record->url, record->response, record->sink);
    if (record->sink.stoppedAtSeeOther && record->followable && record->callbackError.empty()) {
        // A 303 after a method the backend would repeat: the same handle goes
        // on as a GET to its Location.
        curl_multi_remove_handle(multiHandle.get(), easy);
        const TavixNetConfig config = TavixNet_GetConfig();
        TavixNetHttpRequest next;
        result = tavixnet_internal::NextAfterSeeOther(easy, *record->followable, config, record->response, next);
        if (result.ok) {
            tavixnet_internal::ResetForFollowUp(record->sink, record->response);
            curl_easy_reset(easy);
            record->body.clear();
            record->headerList.reset(
                tavixnet_internal::ConfigureEasyHandle(easy, next, config, &record->sink, &record->response));
            Hook(*record);
            record->followable.reset();
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!record->cancelled && curl_multi_add_handle(multiHandle.get(), easy) == CURLM_OK) {
                    requestIdByEasy[easy] = record->id;
                    record->running = true;
                    return;
                }
            }
            // Answer takes the lock itself.
            Answer(record->id, nullptr, TavixNetResult::Error(TavixNetResultCode::Cancelled, kCancelled));
            return;
        }
        Answer(record->id, &record->response, result);
        return;
    }
    if (!record->callbackError.empty()) {
        TavixNetResult failed = TavixNetResult::Error(TavixNetResultCode::Unknown, record->callbackError);
        failed.context = result.context;
        failed.httpStatus = result.httpStatus;
        failed.seconds = result.seconds;
        result = failed;
    }
    curl_multi_remove_handle(multiHandle.get(), easy);
    Answer(record->id, &record->response, result);
}

void MultiWorker::PublishStats()
{
    // Only the worker changes requestIdByEasy and uses the handles: the
    // figures are read without the lock, which is held only to store them.
    publishing.clear();
    for (const auto& [easy, id] : requestIdByEasy)
        publishing.emplace_back(id, tavixnet_internal::ReadTransferStats(easy));
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [id, stats] : publishing)
        requests.at(id)->stats = stats;
}

// libcurl keeps four connections per transfer still added, so the end of a
// burst closes most of the connections the next burst then opens again. The
// cache keeps as many as the most transfers that ran at once (no more file
// descriptors than the process already held); idle ones still age out.
void MultiWorker::KeepConnectionsFor(std::size_t running)
{
    peakRunning = std::max(peakRunning, running);
    const long wanted = static_cast<long>(std::max(peakRunning, 4 * running));
    if (wanted == connectionCache)
        return;
    connectionCache = wanted;
    curl_multi_setopt(multiHandle.get(), CURLMOPT_MAXCONNECTS, connectionCache);
}

void MultiWorker::RunTimers()
{
    if (timerSet && Clock::now() >= timerDue) {
        timerSet = false;
        int active = 0;
        curl_multi_socket_action(multiHandle.get(), CURL_SOCKET_TIMEOUT, 0, &active);
    }
    CollectFinished();
    EndHungTransfers();
}

// libcurl calls a transfer's progress receiver only when it serves it: one
// whose connection or handshake hangs is served at none of its sockets, so
// its stall bound is checked here, on every turn of the loop.
void MultiWorker::EndHungTransfers()
{
    hung.clear();
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [easy, id] : requestIdByEasy) {
            if (tavixnet_internal::StalledBeforeRequest(requests.at(id)->sink))
                hung.push_back(easy);
        }
    }
    for (CURL* easy : hung)
        Complete(easy, CURLE_ABORTED_BY_CALLBACK);
}

void MultiWorker::CollectFinished()
{
    // Every message is read (and copied: it does not outlive the removal
    // of its handle) before any handle is removed, since libcurl looks for
    // a removed handle's message among those still unread: one at a time,
    // a burst's completions would cost the square of its size.
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multiHandle.get(), &left)) {
        if (message->msg == CURLMSG_DONE)
            finished.emplace_back(message->easy_handle, message->data.result);
    }
    for (const auto& [easy, code] : finished)
        Complete(easy, code);
    finished.clear();
}

int MultiWorker::WaitMs() const
{
    int wait = requestIdByEasy.empty() ? -1 : kRunningWaitMs;
    if (timerSet) {
        const auto left = timerDue - Clock::now();
        // Rounded up: a wait that ends before the timer is due would only wait again.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const int due = static_cast<int>(std::clamp<std::int64_t>(ms, 0, kRunningWaitMs));
        wait = wait < 0 ? due : std::min(wait, due);
    }
    return wait;
}

void MultiWorker::TakePending(std::vector<AsyncRequest*>& taken, std::vector<TavixNetHandle>& cancels)
{
    std::vector<AsyncRequest*> cancelledBeforeStart;
    {
        // The batch is taken and marked under one lock, not one per request.
        std::lock_guard<std::mutex> lock(mutex);
        waiting = false;
        // A few starts per pass, with the sockets served between passes:
        // the connections of answered transfers are free again for the
        // next starts, which libcurl finds only by walking past every
        // connection still busy (a burst started at once costs the
        // square of its size), and the first answers do not wait for
        // the whole burst to be sent.
        const auto start = pendingRequests.begin();
        const auto end = start + static_cast<std::ptrdiff_t>(std::min(kStartsPerPass, pendingRequests.size()));
        taken.assign(start, end);
        pendingRequests.erase(start, end);
        cancels.swap(pendingCancels);
        for (AsyncRequest*& record : taken) {
            if (record->cancelled) {
                cancelledBeforeStart.push_back(record);
                record = nullptr;
            } else {
                record->running = true;
                requestIdByEasy.emplace(record->easy.get(), record->id);
            }
        }
    }
    for (AsyncRequest* record : cancelledBeforeStart)
        Answer(record->id, nullptr, TavixNetResult::Error(TavixNetResultCode::Cancelled, kCancelled));
}

void MultiWorker::StartTaken(std::vector<AsyncRequest*>& taken)
{
    for (AsyncRequest* record : taken) {
        if (record == nullptr)
            continue;
        if (curl_multi_add_handle(multiHandle.get(), record->easy.get()) != CURLM_OK) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                requestIdByEasy.erase(record->easy.get());
                record->running = false;
            }
            Answer(record->id, nullptr, TavixNetResult::Error(TavixNetResultCode::OutOfResources, kAddHandleFailed));
        }
    }
    taken.clear();
    KeepConnectionsFor(requestIdByEasy.size());
}

void MultiWorker::ApplyCancels(std::vector<TavixNetHandle>& cancels)
{
    for (TavixNetHandle id : cancels) {
        CURL* easy = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = requests.find(id);
            if (it == requests.end() || !it->second->running)
                continue; // completed first
            easy = it->second->easy.get();
            requestIdByEasy.erase(easy);
            it->second->running = false;
        }
        curl_multi_remove_handle(multiHandle.get(), easy);
        Answer(id, nullptr, TavixNetResult::Error(TavixNetResultCode::Cancelled, kCancelled));
    }
    cancels.clear();
}

bool MultiWorker::WaitFor(int& wait)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!running && requests.empty() && pendingRequests.empty() && pendingCancels.empty()) {
        loopActive = false;
        return false;
    }
    // New work goes round again at once; otherwise the next submission
    // wakes the wait (and only the first after the wait began).
    wait = 0;
    if (pendingRequests.empty() && pendingCancels.empty()) {
        waiting = true;
        wait = WaitMs();
    }
    return true;
}

void MultiWorker::Serve(std::vector<epoll_event>& events, int wait)
{
    const int count = ::epoll_wait(epollFd, events.data(), kEventBatch, wait);
    ++waits;
    for (int i = 0; i < count; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
        if (fd == wakeFd) {
            std::uint64_t value = 0;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd, &value, sizeof value);
            continue;
        }
        Watch& watch = WatchOf(fd);
        // Changed or closed since the wait: dropped. A socket still
        // watched reports again at the next wait (level-triggered).
        if (watch.changed == waits)
            continue;
        if (watch.letGo) {
            StopWatching(fd, watch);
            continue;
        }
        const int mask = ((what & EPOLLIN) ? CURL_CSELECT_IN : 0) | ((what & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
            ((what & (EPOLLERR | EPOLLHUP)) ? CURL_CSELECT_ERR : 0);
        int active = 0;
        curl_multi_socket_action(multiHandle.get(), fd, mask, &active);
    }
    RunTimers();
}

void MultiWorker::Loop()
{
    std::vector<AsyncRequest*> taken;
    std::vector<TavixNetHandle> cancels;
    std::vector<epoll_event> events(kEventBatch);
    auto lastPublish = Clock::now();
    for (;;) {
        TakePending(taken, cancels);
        StartTaken(taken);
        ApplyCancels(cancels);
        // Added transfers start from a timer that is due at once.
        RunTimers();
        const auto now = Clock::now();
        if (!requestIdByEasy.empty() && now - lastPublish >= kStatsInterval) {
            PublishStats();
            lastPublish = now;
        }
        int wait = 0;
        if (!WaitFor(wait))
            return;
        Serve(events, wait);
    }
}

// What the public callback sees of a failure: a transfer that did not complete
// never looks like a finished answer, whatever status line had arrived.
void PresentOutcome(TavixNetResponse& response, const TavixNetResult& result)
{
    if (result.ok)
        return;
    if (result.code == TavixNetResultCode::HttpError) {
        if (response.statusText.empty())
            response.statusText = result.message;
        return;
    }
    response.statusCode = 0;
    response.statusText = result.message;
}

} // namespace

namespace tavixnet_internal {

std::string DescribeCallbackException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string("callback threw an exception: ") + e.what();
    } catch (...) {
        return "callback threw an exception";
    }
}

TavixNetHandle SubmitAsync(const TavixNetHttpRequest& request, AsyncAnswer answer)
{
    if (request.url.empty()) {
        // Event streams report an empty URL as an HTTP error.
        AnswerNow(answer, kUrlEmpty, TavixNetResultCode::HttpError);
        return TavixNetInvalidHandle;
    }
    return MultiWorker::Instance().Submit(request, std::move(answer));
}

void StopAsyncWorker()
{
    MultiWorker::Instance().Stop();
}

} // namespace tavixnet_internal

TavixNetHandle TavixNet_HttpRequestAsync(const TavixNetHttpRequest& request, TavixNetCompletionCallback onComplete)
{
    AsyncAnswer answer;
    if (onComplete) {
        answer = [callback = std::move(onComplete)](TavixNetResponse& response, const TavixNetResult& result) {
            PresentOutcome(response, result);
            callback(response);
        };
    }
    return tavixnet_internal::SubmitAsync(request, std::move(answer));
}

TavixNetResult TavixNet_CancelRequest(TavixNetHandle handle)
{
    return MultiWorker::Instance().Cancel(handle);
}

bool TavixNet_IsRequestActive(TavixNetHandle handle)
{
    return MultiWorker::Instance().IsActive(handle);
}

TavixNetTransferStats TavixNet_GetTransferStats(TavixNetHandle handle)
{
    return MultiWorker::Instance().Stats(handle);
}

// Pictures, animation frames, videos' frames and stream probes decoded in a helper process:
// whatever a file makes a decoder do, the window's process gets finished
// frames or a reason. What the user waits for and background work (DecodeFor)
// have helpers of their own: each class a warm spare, started once a request
// is sent, and a bound on its helpers at work at once. A helper that does not
// answer in time, or is no longer wanted, is killed.
#include "DecodeHelper.h"

#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/MediaRead.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace TavixCanvas::decode_helper {

namespace {

namespace W = decode_wire;
using Clock = std::chrono::steady_clock;

constexpr const char* kHelperName = "TavixDecode";
// Megabytes, kept as text because it goes straight into the helper's argument list.
constexpr const char* kMemoryMb = "1200"; // the helper's address space
constexpr std::size_t kWarmHelpers = 2; // of a class, kept waiting at most
// Helpers of a class at work at once on one mount; the others wait for a turn.
constexpr std::size_t kUserAtWork = 4;
// Counted per mount and per class, so a disk that hangs can hold up only work on its own mount,
// and background work cannot use up the turns of what the user waits for.
constexpr std::size_t kBackgroundAtWork = 4;
constexpr const char* kTooLong = "took too long to decode";

// "/usr/bin/app" gives "/usr/bin" and a bare "app" gives ".". A file directly under the root gives
// an empty string, which still works because the callers add a "/" after it.
std::string DirOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Beside the program; else beside the programs of the library's install.
std::string FindHelper()
{
    std::vector<std::string> places;
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        places.push_back(DirOf(std::string(self, static_cast<std::size_t>(length))));
    }
    // dladdr on a function of this code names the binary that holds it. From /usr/lib the first
    // place below leads to /usr/bin; from a deeper folder such as /usr/lib/x86_64-linux-gnu the
    // second one does.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&FindHelper), &info) != 0 && info.dli_fname) {
        const std::string lib = DirOf(info.dli_fname);
        places.push_back(lib + "/../bin");
        places.push_back(lib + "/../../bin");
    }
    for (const std::string& place : places) {
        const std::string candidate = place + "/" + kHelperName;
        struct stat st { };
        // A directory can pass the X_OK test as well, hence the check for a regular file.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Searched once per process, and a failed search is remembered too: a helper installed while the
// program runs is found only after a restart.
const std::string& HelperPath()
{
    static const std::string path = FindHelper();
    return path;
}

// Killed helpers are reaped here, without waiting on any of them: one in a
// read of a disk that does not answer dies only when the read returns.
class Reaper {
public:
    // Takes over a child that was killed but not yet collected. At most one sweeping thread runs:
    // running_ changes only under the mutex, so a pid added while the thread is about to stop is
    // either seen by its last sweep or starts a new thread.
    void Add(pid_t pid)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pids_.push_back(pid);
        if (!running_) {
            running_ = true;
            std::thread([this] { Run(); }).detach();
        }
    }

private:
    void Run()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // waitpid gives 0 only while the child still lives. A collected child, or an error
                // because there is no such child, takes the pid off the list, so the sweep cannot
                // go on for ever over a pid that is not ours.
                pids_.erase(std::remove_if(pids_.begin(), pids_.end(),
                                           [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }),
                            pids_.end());
                if (pids_.empty()) {
                    running_ = false;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::mutex mutex_;
    std::vector<pid_t> pids_;
    bool running_ = false;
};

Reaper& Reap()
{
    // The detached thread keeps using this object, so it is allocated once and never deleted.
    static auto* reaper = new Reaper(); // may outlive static destruction
    return *reaper;
}

// The helpers of one class: those waiting warm, and how many are at work on each mount.
struct HelperPool {
    explicit HelperPool(std::size_t most) : mostAtWork(most) { }
    const std::size_t mostAtWork;
    std::mutex mutex;
    std::condition_variable turnFree;
    std::vector<std::unique_ptr<Helper>> idle;
    std::map<std::string, std::size_t> atWorkOn;
    bool startingSpare = false;
};

// Gives back one of `mount`'s turns (or only forgets a mount none holds).
void GiveTurnLocked(HelperPool& pool, const std::string& mount, bool held = true)
{
    const auto on = pool.atWorkOn.find(mount);
    if (on == pool.atWorkOn.end()) {
        return;
    }
    if (held && on->second > 0) {
        --on->second;
    }
    if (on->second == 0) {
        pool.atWorkOn.erase(on);
    }
    pool.turnFree.notify_all(); // waiters may wait on other mounts
}

// Both pools are never deleted, so a thread still decoding while the program exits finds a live
// mutex and condition variable.
HelperPool& PoolOf(DecodeFor decodeFor)
{
    // Their helpers end with the program (their sockets close).
    static auto* user = new HelperPool(kUserAtWork);
    static auto* background = new HelperPool(kBackgroundAtWork);
    return decodeFor == DecodeFor::User ? *user : *background;
}

// The pixbuf's destroy function for pixels that Receive allocated with g_try_malloc; the two must
// stay a matching pair.
void Free(guchar* pixels, gpointer)
{
    g_free(pixels);
}

// munmap needs the length as well as the address, and a GBytes free function gets a single
// pointer, so both travel together in this small heap object.
struct Mapping {
    void* at;
    std::size_t bytes;
};

void Unmap(gpointer data)
{
    auto* mapping = static_cast<Mapping*>(data);
    ::munmap(mapping->at, mapping->bytes);
    delete mapping;
}

// A memfd of exactly `bytes`, sealed against any change, mapped read-only with
// its pages in at once, as the pixbuf's own pixels (no copy).
GdkPixbuf* MappedPixels(int fd, const W::Reply& reply)
{
    struct stat st { };
    const int seals = ::fcntl(fd, F_GET_SEALS);
    constexpr int kNeeded = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    // The size must match exactly: pages past the end of a shorter file would raise SIGBUS when
    // the picture is painted. The seals keep it so, as the helper can then neither shrink the file
    // nor rewrite pixels already in use here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != reply.pixelBytes ||
        seals < 0 || (seals & kNeeded) != kNeeded) {
        return nullptr;
    }
    void* map = ::mmap(nullptr, reply.pixelBytes, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) {
        return nullptr;
    }
    // Read-only pixels: a pixbuf asked for writable ones copies them first.
    GBytes* bytes = g_bytes_new_with_free_func(map, reply.pixelBytes, Unmap, new Mapping{map, reply.pixelBytes});
    // Rows are packed without padding, so the row stride is width times channels: 100 pixels of
    // RGB take 300 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, reply.channels == 4, 8, reply.width,
                                                  reply.height, reply.width * static_cast<int>(reply.channels));
    // The pixbuf holds its own reference to the bytes, so the mapping lasts as long as the pixbuf
    // and Unmap runs when the last reference goes.
    g_bytes_unref(bytes);
    return pixbuf;
}

// Whether a frame's numbers are within what the window takes.
bool FrameFits(const W::Reply& reply)
{
    constexpr std::int32_t kWidest = 1 << 20;
    if (reply.width <= 0 || reply.height <= 0 || reply.width > kWidest || reply.height > kWidest ||
        (reply.channels != 3 && reply.channels != 4)) {
        return false;
    }
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(reply.width) * static_cast<std::uint64_t>(reply.height) * reply.channels;
    // The announced byte count must equal the one computed from the dimensions, or rows would be
    // read past the end of the buffer. Pixels sent through the socket have a lower bound of their
    // own than those in a memfd.
    return bytes == reply.pixelBytes && bytes <= kMostDecodedBytes &&
        ((reply.flags & W::kInMemfd) != 0 || bytes <= W::kMostInline);
}

} // namespace

// The environment may set 1 to 600 seconds. Text without a leading number reads as 0, and values
// out of range are not clamped: both 0 and 900 give the default.
std::chrono::seconds DecodeTime()
{
    const char* text = std::getenv("TAVIX_DECODE_SECONDS");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return seconds >= 1 && seconds <= 600 ? std::chrono::seconds(seconds) : kMostDecodeTime;
}

// Returns a running helper that has not been asked anything yet, or null with `error` set.
// AskHelper relies on that text being there: a null helper with an empty error means cancelled to
// it.
std::unique_ptr<Helper> Helper::Start(std::string& error)
{
    const std::string& program = HelperPath();
    if (program.empty()) {
        error = std::string("its decoder ") + kHelperName + " is missing beside the program";
        return nullptr;
    }
    int ends[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile. A copy of an end held
    // by a stranger would hide the closing of the connection.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: input from /dev/null, the socket as descriptor
    // 3, then everything from 4 up closed. Closing first would take away ends[1] before it is
    // copied, and without the closing the helper would inherit descriptors of the program.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    const std::string perRequest = std::to_string(DecodeTime().count());
    // The third argument is ten times the time per request but at least 600: 30 seconds a request
    // give 600, 90 give 900.
    const std::string life = std::to_string(std::max<long>(600, DecodeTime().count() * 10));
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kMemoryMb),
                    const_cast<char*>(perRequest.c_str()), const_cast<char*>(life.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno. The child's end is closed
    // here in either case: as long as this process held a copy, the helper's death would not show
    // as the end of the stream in ReadFully.
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        error = std::string("its decoder could not start: ") + std::strerror(failed);
        return nullptr;
    }
    return std::unique_ptr<Helper>(new Helper(pid, ends[0]));
}

// May be called more than once: turn_ is cleared first, so a turn goes back a single time whether
// GiveBack, an animation or the destructor comes first. It locks the pool's mutex, so the caller
// must not hold it.
void Helper::EndTurn()
{
    if (!turn_) {
        return;
    }
    turn_ = false;
    HelperPool& pool = PoolOf(class_);
    std::lock_guard<std::mutex> lock(pool.mutex);
    GiveTurnLocked(pool, mount_);
}

Helper::~Helper()
{
    EndTurn();
    // A negative status_ means that no exit status was collected. Once EndReason has collected it,
    // the pid may belong to another process and must not be killed. A helper that does not die at
    // once goes to the reaper, so this destructor does not wait.
    if (status_ < 0) {
        ::kill(pid_, SIGKILL);
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            Reap().Add(pid_);
        }
    }
    ::close(socket_);
}

// Sends the request and the path's bytes right behind it as one message. False means that the
// helper is gone or did not take the bytes; part of the request may have been sent, so the helper
// cannot be asked again.
bool Helper::Ask(const W::Request& request, const std::string& path)
{
    W::Request sent = request;
    sent.pathBytes = static_cast<std::uint32_t>(std::min<std::size_t>(path.size(), W::kMostPath));
    std::string bytes(reinterpret_cast<const char*>(&sent), sizeof sent);
    bytes.append(path, 0, sent.pathBytes);
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a helper that has ended would raise SIGPIPE, which by
        // default ends the whole program. MSG_DONTWAIT leaves the waiting to the poll below, which
        // has a limit.
        const ssize_t n = ::send(socket_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{socket_, POLLOUT, 0};
            if (::poll(&ready, 1, 5000) <= 0) {
                return false; // a helper that takes nothing is as good as gone
            }
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Fills exactly `size` bytes, over as many reads as it takes, or returns false with the reason in
// `got`; on success `got` is left as it was. A size of zero succeeds at once, as for a reply
// without text. `fd`, where given, must come in as -1 and receives the first descriptor passed
// along.
bool Helper::ReadFully(void* data, std::size_t size, int* fd, const std::function<bool()>& cancelled,
                       Clock::time_point deadline, Got& got)
{
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        if (cancelled && cancelled()) {
            got = Got::Cancelled;
            return false;
        }
        // Counted in whole milliseconds, so less than one left is already a timeout. The wait
        // below is the shorter of the rest and 50 ms: with 20 left it waits 20, with 3000 left it
        // waits 50 and then asks `cancelled` again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            got = Got::TimedOut;
            return false;
        }
        iovec part{at, size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EAGAIN) {
            // Nothing yet: waits a little, asking again whether it is still wanted.
            pollfd ready{socket_, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 50)));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Descriptors arrive beside the first bytes they were sent with, and each one received is
        // open in this process. The first goes to the caller that wants one; the others are
        // closed, or a helper could use up the program's descriptors.
        for (cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&message) : nullptr; c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
                continue;
            }
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int passed = -1;
                // Copied out with memcpy because the control data need not be aligned for an int.
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                if (fd && *fd < 0) {
                    *fd = passed;
                } else {
                    ::close(passed);
                }
            }
        }
        if (n <= 0) {
            got = Got::Ended;
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one message: the fixed reply, its text, its options, then for a frame the pixels, either
// from the socket or in a memfd that came with the reply. On Got::Answer the caller owns
// answer.pixbuf, which is null unless the message is a frame.
Helper::Got Helper::Receive(Answer& answer, const std::function<bool()>& cancelled, Clock::time_point deadline)
{
    answer = Answer{};
    W::Reply& reply = answer.reply;
    int fd = -1;
    Got got = Got::Answer;
    // Used for success as well: the descriptor is closed on every way out, and a mapping made from
    // it stays valid after that.
    const auto fail = [&](Got why) {
        if (fd >= 0) {
            ::close(fd);
        }
        return why;
    };
    if (!ReadFully(&reply, sizeof reply, &fd, cancelled, deadline, got)) {
        return fail(got);
    }
    // Nothing of a reply is believed before it is checked.
    if (reply.magic != W::kMagic || reply.textBytes > W::kMostText || reply.optionBytes > W::kMostOptions ||
        (reply.says == W::Says::Frame && !FrameFits(reply))) {
        return fail(Got::Ended);
    }
    // These sizes were held to their limits above, so the helper cannot make this process allocate
    // without bound.
    answer.text.resize(reply.textBytes);
    answer.options.resize(reply.optionBytes);
    if (!ReadFully(answer.text.data(), answer.text.size(), nullptr, cancelled, deadline, got) ||
        !ReadFully(answer.options.data(), answer.options.size(), nullptr, cancelled, deadline, got)) {
        return fail(got);
    }
    if (reply.says != W::Says::Frame) {
        return fail(Got::Answer);
    }
    if ((reply.flags & W::kInMemfd) != 0) {
        answer.pixbuf = fd >= 0 ? MappedPixels(fd, reply) : nullptr;
        return fail(answer.pixbuf ? Got::Answer : Got::Ended);
    }
    // g_try_malloc returns null where g_malloc would abort the program, so a lack of memory costs
    // only this picture.
    auto* pixels = static_cast<guchar*>(g_try_malloc(reply.pixelBytes));
    if (!pixels) {
        return fail(Got::Ended);
    }
    if (!ReadFully(pixels, reply.pixelBytes, nullptr, cancelled, deadline, got)) {
        g_free(pixels);
        return fail(got);
    }
    answer.pixbuf =
        gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, reply.channels == 4, 8, reply.width, reply.height,
                                 reply.width * static_cast<int>(reply.channels), Free, nullptr);
    return fail(Got::Answer);
}

// Turns the way the helper ended into words for the user. The stored size, zero where it is not
// known, is added to the text and helps to tell lack of memory from a plain crash. AskForPicture
// looks for "too large" at the start of the text, so that wording must stay.
std::string Helper::EndReason(int storedWidth, int storedHeight)
{
    // It closed its end: it is ending, or will be made to.
    int status = 0;
    pid_t reaped = 0;
    // Waits at most about half a second, 50 times 10 ms, for the exit status.
    for (int i = 0; i < 50 && (reaped = ::waitpid(pid_, &status, WNOHANG)) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reaped != pid_) {
        return "could not be read (its decoder stopped answering)"; // killed and reaped by the destructor
    }
    // Tells the destructor that the process is already collected, so it is not killed again.
    status_ = status;
    const std::string size = storedWidth > 0 && storedHeight > 0
        ? " (" + std::to_string(storedWidth) + " x " + std::to_string(storedHeight) + ")"
        : std::string();
    if (!WIFSIGNALED(status)) {
        return "could not be read (its decoder ended)";
    }
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU || signal == SIGKILL) {
        return kTooLong; // its CPU time ran out
    }
    // At four bytes a pixel, a picture that needs more than a quarter of kMostDecodedBytes counts
    // as large, and any crash left over from the checks above is then put down to its size.
    const bool large =
        static_cast<std::uint64_t>(storedWidth) * static_cast<std::uint64_t>(storedHeight) * 4 > kMostDecodedBytes / 4;
    if (signal == SIGABRT || large) {
        return "too large to show" + size; // its memory ran out
    }
    return "could not be read (its decoder failed)";
}

// Waits for a turn on the path's mount, then hands out a warm helper or starts one. Null with an
// empty `error` means cancelled; null with a text means that no helper could be started.
std::unique_ptr<Helper> Take(DecodeFor decodeFor, const std::string& path, std::string& error,
                             const std::function<bool()>& cancelled)
{
    HelperPool& pool = PoolOf(decodeFor);
    const std::string mount = BackgroundTask::MountOfWorkOn(path); // where its links lead
    std::unique_ptr<Helper> helper;
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        while (pool.atWorkOn[mount] >= pool.mostAtWork) {
            // Asked with the pool's mutex held, so `cancelled` must not itself take or give back a
            // helper. A waiter that gives up has no turn yet, hence the false: nobody else's turn
            // is given away.
            if (cancelled && cancelled()) {
                GiveTurnLocked(pool, mount, false);
                return nullptr;
            }
            // The time limit is there for `cancelled`, which does not notify anyone; a freed turn
            // wakes the waiter sooner.
            pool.turnFree.wait_for(lock, std::chrono::milliseconds(50));
        }
        ++pool.atWorkOn[mount];
        if (!pool.idle.empty()) {
            helper = std::move(pool.idle.back());
            pool.idle.pop_back();
        }
    }
    if (!helper) {
        // Started outside the lock, so that others can take and give back meanwhile. The turn is
        // already counted, which keeps the bound.
        helper = Helper::Start(error);
    }
    if (!helper) {
        std::lock_guard<std::mutex> lock(pool.mutex);
        // No helper exists to give the turn back in its destructor, so it is done by hand.
        GiveTurnLocked(pool, mount);
        return nullptr;
    }
    helper->class_ = decodeFor;
    // From here the turn belongs to the helper and goes back with it on every path, even when it
    // is killed.
    helper->turn_ = true;
    helper->mount_ = mount;
    return helper;
}

// Starts a helper for the next request if none waits. startingSpare keeps several threads from
// each starting one, as the start itself runs outside the lock. A failure is dropped here: the
// next Take finds no warm helper, starts one itself and reports the reason.
void KeepSpare(DecodeFor decodeFor)
{
    HelperPool& pool = PoolOf(decodeFor);
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.idle.empty() || pool.startingSpare) {
            return;
        }
        pool.startingSpare = true;
    }
    std::string ignored;
    std::unique_ptr<Helper> spare = Helper::Start(ignored);
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.startingSpare = false;
    if (spare) {
        spare->class_ = decodeFor;
        pool.idle.push_back(std::move(spare)); // warm for the next picture
    }
}

// Only for a helper that has answered its request in full: bytes left in its socket would be read
// as the answer to the next one. The turn goes back before the pool is locked, since EndTurn locks
// the same mutex.
void GiveBack(std::unique_ptr<Helper> helper)
{
    helper->EndTurn();
    helper->reused = true;
    HelperPool& pool = PoolOf(helper->class_);
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (pool.idle.size() < kWarmHelpers) {
        pool.idle.push_back(std::move(helper));
        return;
    }
    lock.unlock(); // one too many: it ends here
}

} // namespace TavixCanvas::decode_helper

// ----- pictures and probes through the helper

namespace TavixCanvas {

namespace {

namespace H = decode_helper;

constexpr std::chrono::seconds kProbeTime{15}; // the probe itself gives up after 10 s

// A Frame or Failed answer into the picture.
void TakeAnswer(LoadedPicture& picture, H::Helper::Answer& answer)
{
    const decode_wire::Reply& reply = answer.reply;
    picture.storedWidth = reply.storedWidth;
    picture.storedHeight = reply.storedHeight;
    picture.scalable = (reply.flags & decode_wire::kScalable) != 0;
    picture.reduced = (reply.flags & decode_wire::kReduced) != 0;
    picture.tooLarge = (reply.flags & decode_wire::kTooLarge) != 0;
    picture.complete = (reply.flags & decode_wire::kComplete) != 0;
    picture.firstFrameOnly = (reply.flags & decode_wire::kFirstFrameOnly) != 0;
    picture.turned = (reply.flags & decode_wire::kTurned) != 0;
    picture.frameDelay = reply.delay;
    picture.pixbuf = std::exchange(answer.pixbuf, nullptr);
    // Its text fields (a thumbnail's URI and time), as "key\0value\0" pairs.
    for (std::size_t at = 0; picture.pixbuf && at < answer.options.size();) {
        const std::size_t keyEnd = answer.options.find('\0', at);
        const std::size_t valueEnd = keyEnd == std::string::npos ? keyEnd : answer.options.find('\0', keyEnd + 1);
        if (valueEnd == std::string::npos) {
            break;
        }
        const std::string key = answer.options.substr(at, keyEnd - at);
        const std::string value = answer.options.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        gdk_pixbuf_set_option(picture.pixbuf, key.c_str(), value.c_str());
        at = valueEnd + 1;
    }
    picture.error = answer.text;
    if (reply.says == decode_wire::Says::Failed && picture.error.empty()) {
        picture.error = "could not be read";
    }
}

// Retry asks AskHelper for another helper; Done means that `picture` holds the result, be it a
// frame, an error or a cancellation.
enum class Outcome { Done, Retry };

// What a picture's decode asks, and of which class of helpers.
struct Asking {
    decode_wire::Request request;
    std::string path;
    DecodeFor decodeFor = DecodeFor::User;
    std::uint64_t mostPixels = 0; // stored; 0: any
};

bool OverPixels(const Asking& asking, const LoadedPicture& picture)
{
    // Multiplied in 64 bits: 50000 x 50000 is 2500000000, more than an int holds. Negative sizes
    // count as 0, and a picture of exactly mostPixels still passes.
    return asking.mostPixels != 0 &&
        static_cast<std::uint64_t>(std::max(picture.storedWidth, 0)) *
            static_cast<std::uint64_t>(std::max(picture.storedHeight, 0)) >
        asking.mostPixels;
}

// One try with `helper`: Retry when a warm helper had ended on its own before answering.
Outcome AskForPicture(std::unique_ptr<H::Helper> helper, const Asking& asking, const std::function<bool()>& cancelled,
                      LoadedPicture& picture)
{
    const decode_wire::Request& request = asking.request;
    const bool reused = helper->reused;
    if (!helper->Ask(request, asking.path)) {
        picture.error = "could not be read (its decoder does not answer)";
        // A helper used before may have ended while it waited, which says nothing about this file.
        // With a new one the failure is reported.
        return reused ? Outcome::Retry : Outcome::Done;
    }
    H::KeepSpare(asking.decodeFor); // while this one decodes
    // One deadline for the whole exchange: a Size message does not give the frame after it more
    // time.
    const auto deadline = std::chrono::steady_clock::now() + H::DecodeTime();
    bool heard = false;
    for (;;) {
        H::Helper::Answer answer;
        const H::Helper::Got got = helper->Receive(answer, cancelled, deadline);
        if (got == H::Helper::Got::Cancelled) {
            picture.cancelled = true;
            return Outcome::Done;
        }
        if (got == H::Helper::Got::TimedOut) {
            picture.error = "took too long to decode";
            return Outcome::Done;
        }
        if (got == H::Helper::Got::Ended) {
            // Once the helper has sent anything, it was at work on this file, and its end is the
            // file's result: another try would likely end the same way.
            if (!heard && reused) {
                return Outcome::Retry;
            }
            picture.error = helper->EndReason(picture.storedWidth, picture.storedHeight);
            picture.tooLarge = picture.error.rfind("too large", 0) == 0;
            return Outcome::Done;
        }
        heard = true;
        // The size comes ahead of the pixels, so a picture over the limit is refused before the
        // time and memory for decoding it are spent. It also stays in `picture` for EndReason,
        // should the helper die later.
        if (answer.reply.says == decode_wire::Says::Size) {
            picture.storedWidth = answer.reply.storedWidth;
            picture.storedHeight = answer.reply.storedHeight;
            if (OverPixels(asking, picture)) {
                // Not decoded: the helper, busy with it, ends here.
                picture.tooLarge = true;
                picture.error = "too large to show (" + std::to_string(picture.storedWidth) + " x " +
                    std::to_string(picture.storedHeight) + ")";
                return Outcome::Done;
            }
            continue;
        }
        if (answer.reply.says != decode_wire::Says::Frame && answer.reply.says != decode_wire::Says::Failed) {
            picture.error = "could not be read";
            return Outcome::Done;
        }
        TakeAnswer(picture, answer);
        // Checked again, because a frame can arrive without a Size message before it, and its
        // reply carries the stored size as well.
        if (picture.pixbuf && OverPixels(asking, picture)) {
            g_object_unref(std::exchange(picture.pixbuf, nullptr));
            picture.tooLarge = true;
            picture.complete = false;
            picture.error = "too large to show";
        }
        if (picture.pixbuf && request.animate && (answer.reply.flags & decode_wire::kAnimated) != 0) {
            // An animation may stay on screen for long; if it kept its turn, four of them would
            // block every other decode of that class on the mount.
            helper->EndTurn(); // its further frames come at the viewer's pace
            picture.frames = std::make_shared<PictureFrames>(std::move(helper));
        } else {
            H::GiveBack(std::move(helper));
        }
        return Outcome::Done;
    }
}

} // namespace

LoadedPicture::LoadedPicture(LoadedPicture&& other) noexcept
{
    *this = std::move(other);
}

// Lists the fields by hand: a new field must be added here, or it is lost on each move, the move
// constructor's included. The source's pixbuf becomes null, so its destructor does not drop the
// reference that now belongs here.
LoadedPicture& LoadedPicture::operator=(LoadedPicture&& other) noexcept
{
    if (this != &other) {
        if (pixbuf) {
            g_object_unref(pixbuf);
        }
        pixbuf = std::exchange(other.pixbuf, nullptr);
        frames = std::move(other.frames);
        frameDelay = other.frameDelay;
        storedWidth = other.storedWidth;
        storedHeight = other.storedHeight;
        turned = other.turned;
        scalable = other.scalable;
        reduced = other.reduced;
        tooLarge = other.tooLarge;
        cancelled = other.cancelled;
        complete = other.complete;
        firstFrameOnly = other.firstFrameOnly;
        error = std::move(other.error);
    }
    return *this;
}

LoadedPicture::~LoadedPicture()
{
    if (pixbuf) {
        g_object_unref(pixbuf);
    }
}

PictureFrames::PictureFrames(std::unique_ptr<decode_helper::Helper> helper) : helper_(std::move(helper))
{ }

PictureFrames::~PictureFrames() = default;

// Returns the next frame, owned by the caller, with its delay. Null is final: a failure, a timeout
// and a cancellation all drop the helper, and later calls return null at once. `delay` is then
// left as it was.
GdkPixbuf* PictureFrames::Next(int& delay, const std::function<bool()>& cancelled)
{
    if (!helper_) {
        return nullptr;
    }
    decode_wire::Request request;
    request.ask = decode_wire::Ask::NextFrame;
    H::Helper::Answer answer;
    // The path is empty because the helper already has the file open from the request that began
    // the animation.
    if (!helper_->Ask(request, {}) ||
        helper_->Receive(answer, cancelled, std::chrono::steady_clock::now() + H::DecodeTime()) !=
            H::Helper::Got::Answer ||
        !answer.pixbuf) {
        if (answer.pixbuf) {
            g_object_unref(answer.pixbuf);
        }
        helper_.reset(); // no more frames: the animation stops where it is
        return nullptr;
    }
    delay = answer.reply.delay;
    return answer.pixbuf;
}

namespace decode_helper {

namespace {

// `asking` answered by a warm helper of its class, or by a new one when the warm one had ended.
LoadedPicture AskHelper(const Asking& asking, const std::function<bool()>& cancelled)
{
    LoadedPicture picture;
    const DecodeFor decodeFor = asking.decodeFor;
    // Two tries at most, so helpers that keep ending cannot hold the caller in a loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string error;
        std::unique_ptr<H::Helper> helper = H::Take(decodeFor, asking.path, error, cancelled);
        if (!helper) {
            picture.error = error.empty() ? std::string() : "could not be read (" + error + ")";
            // Take leaves `error` empty only when the wait for a turn was cancelled.
            picture.cancelled = error.empty();
            return picture;
        }
        // Clears what an earlier try left behind, such as its error text, before the next one
        // fills the picture.
        picture = LoadedPicture();
        if (AskForPicture(std::move(helper), asking, cancelled, picture) == Outcome::Done) {
            break;
        }
    }
    // Asked once more at the end, so a result that came just as it stopped being wanted is marked
    // too; a pixbuf that did arrive stays in the picture.
    picture.cancelled = picture.cancelled || (cancelled && cancelled());
    return picture;
}

} // namespace

// Fills in the request for AskHelper. `mostPixels` limits the stored size and is checked on this
// side; it is not part of what the helper is sent. 0 sets no limit, which is what LoadPicture
// passes.
LoadedPicture LoadPictureWithin(const std::string& path, int boxWidth, int boxHeight,
                                const std::function<bool()>& cancelled, std::uint64_t most, DecodeFor decodeFor,
                                std::uint64_t mostPixels, bool animate)
{
    Asking asking;
    asking.request.ask = decode_wire::Ask::Picture;
    asking.request.boxWidth = boxWidth;
    asking.request.boxHeight = boxHeight;
    asking.request.most = most;
    asking.request.animate = animate ? 1 : 0;
    asking.path = path;
    asking.decodeFor = decodeFor;
    asking.mostPixels = mostPixels;
    return AskHelper(asking, cancelled);
}

} // namespace decode_helper

LoadedPicture LoadPicture(const std::string& path, int boxWidth, int boxHeight, const std::function<bool()>& cancelled,
                          std::uint64_t most, bool animate, DecodeFor decodeFor)
{
    return H::LoadPictureWithin(path, boxWidth, boxHeight, cancelled, most, decodeFor, 0, animate);
}

LoadedPicture LoadVideoFrame(const std::string& path, int boxWidth, int boxHeight,
                             const std::function<bool()>& cancelled)
{
    Asking asking;
    asking.request.ask = decode_wire::Ask::VideoFrame;
    asking.request.boxWidth = boxWidth;
    asking.request.boxHeight = boxHeight;
    asking.path = path;
    // Always background work, so video frames cannot take the turns of pictures the user waits
    // for.
    asking.decodeFor = DecodeFor::Background;
    return H::AskHelper(asking, cancelled);
}

// Uses a helper of its own, outside the pools: it waits for no turn, and the process ends with
// this call. The result is the helper's verdict, a sentence saying why there is none, or an empty
// string when cancelled.
std::string ProbeStreamsApart(const std::string& path, const std::function<bool()>& cancelled)
{
    std::string error;
    std::unique_ptr<H::Helper> helper = H::Helper::Start(error);
    decode_wire::Request request;
    request.ask = decode_wire::Ask::Probe;
    if (!helper || !helper->Ask(request, path)) {
        return "its streams could not be counted (" + (error.empty() ? std::string("no decoder") : error) + ")";
    }
    H::Helper::Answer answer;
    const auto deadline = std::chrono::steady_clock::now() + kProbeTime;
    switch (helper->Receive(answer, cancelled, deadline)) {
    case H::Helper::Got::Answer:
        // Any other kind of message is no verdict, so its text is not passed on as one.
        return answer.reply.says == decode_wire::Says::Verdict ? answer.text : "its streams could not be counted";
    case H::Helper::Got::Cancelled: return {};
    case H::Helper::Got::TimedOut: return "its streams could not be counted in time";
    default: return "its streams could not be counted (" + helper->EndReason(0, 0) + ")";
    }
}

} // namespace TavixCanvas

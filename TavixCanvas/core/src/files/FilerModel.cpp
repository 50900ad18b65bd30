// Folder listings and the orders of a file list.
#include "TavixCanvas/FilerModel.h"
#include "TavixCanvas/LargePages.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "BaseLetters.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/Utf8.h"

namespace TavixCanvas {

namespace {

// Key bytes. A dot sorts before anything but the end of the name; a run of
// digits is kDigits, its length without leading zeros, then those digits; all
// other characters are their folded code point in UTF-8, which compares in code
// point order. Control characters and bytes that are not UTF-8 get markers that
// keep them apart from the rest.
constexpr char kDot = '\x01';
constexpr char kControl = '\x02';
constexpr char kDigits = '0';
constexpr char kRawByte = '\xF8';

locale_t FoldLocale()
{
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char32_t BaseLetter(char32_t cp)
{
    using files_internal::BaseLetter;
    using files_internal::kBaseLetters;
    if (cp < 0xC0 || cp > 0x4FF)
        return cp;
    const auto* end = std::end(kBaseLetters);
    const auto* it = std::lower_bound(std::begin(kBaseLetters), end, cp,
                                      [](const BaseLetter& entry, char32_t value) { return entry.letter < value; });
    return (it != end && it->letter == cp) ? it->base : cp;
}

char32_t Lower(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const locale_t locale = FoldLocale();
    return locale != static_cast<locale_t>(nullptr)
        ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), locale))
        : cp;
}

int Compare3(std::int64_t a, std::int64_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

void FillFromStatus(FilerEntry& entry, const struct statx& sx)
{
    entry.mode = sx.stx_mode;
    entry.isDirectory = S_ISDIR(sx.stx_mode);
    entry.size = entry.isDirectory ? 0 : sx.stx_size;
    entry.modified = sx.stx_mtime.tv_sec;
    entry.created = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec : 0;
}

constexpr unsigned kStatusMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

// Status of `name` in the folder `dirFd`, links followed; a dangling link gives
// the link's own status.
void ReadStatus(int dirFd, const char* name, FilerEntry& entry)
{
    struct statx sx { };
    if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, kStatusMask, &sx) == 0) {
        FillFromStatus(entry, sx);
        return;
    }
    if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, kStatusMask, &sx) == 0) {
        FillFromStatus(entry, sx);
        entry.isSymlink = S_ISLNK(sx.stx_mode);
        entry.isBrokenLink = entry.isSymlink;
        if (entry.isBrokenLink)
            entry.size = 0; // not the length of the link's text
    }
}

// Where the link `name` in the folder `dirFd` points, as written in the link.
void ReadLinkTarget(int dirFd, const char* name, FilerEntry& entry)
{
    char target[4096];
    const ssize_t length = ::readlinkat(dirFd, name, target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target)
        entry.linkTarget.assign(target, static_cast<std::size_t>(length));
}

} // namespace

namespace {

void AppendNaturalSortKey(std::string& key, std::string_view name)
{
    std::size_t i = 0;
    while (i < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= '0' && c <= '9') {
            std::size_t end = i;
            while (end < name.size() && name[end] >= '0' && name[end] <= '9')
                ++end;
            std::size_t first = i;
            while (first < end && name[first] == '0')
                ++first;
            const std::size_t digits = end - first;
            key += kDigits;
            key += static_cast<char>(std::min<std::size_t>(digits, 255));
            key.append(name.substr(first, digits));
            i = end;
            continue;
        }
        if (c == '.') {
            key += kDot;
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            key += kControl;
            key += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            key += static_cast<char>(Lower(c));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(name, i, cp);
        if (length == 0) {
            key += kRawByte;
            key += static_cast<char>(c);
            ++i;
            continue;
        }
        i += length;
        switch (cp) {
        case U'\u00DF': key += "ss"; continue; // sharp s
        case U'\u00C6':
        case U'\u00E6': key += "ae"; continue; // ae ligature
        case U'\u0152':
        case U'\u0153': key += "oe"; continue; // oe ligature
        default: break;
        }
        AppendUtf8(key, Lower(BaseLetter(cp)));
    }
}

} // namespace

std::string NaturalSortKey(std::string_view name)
{
    std::string key;
    key.reserve(name.size() + 4);
    AppendNaturalSortKey(key, name);
    return key;
}

int CompareNames(std::string_view a, std::string_view b)
{
    const int byKey = NaturalSortKey(a).compare(NaturalSortKey(b));
    if (byKey != 0)
        return byKey;
    const int byBytes = a.compare(b);
    return byBytes < 0 ? -1 : (byBytes > 0 ? 1 : 0);
}

namespace {

// Reads the status of entries[begin, end) (names read from `fd`).
void ReadStatusRange(int fd, const std::string& folder, std::vector<FilerEntry>& entries,
                     const std::vector<char>& unknown, std::size_t begin, std::size_t end)
{
    for (std::size_t i = begin; i < end; ++i) {
        FilerEntry& entry = entries[i];
        const char* name = entry.name.c_str();
        entry.path = JoinPath(folder, entry.name);
        ReadStatus(fd, name, entry);
        if (unknown[i]) {
            // The listing could not say whether this is a link: look once more.
            struct stat own { };
            entry.isSymlink = ::fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
        }
        if (entry.isSymlink)
            ReadLinkTarget(fd, name, entry);
        if (!entry.isDirectory)
            entry.extension = std::string(ExtensionOfName(entry.name));
    }
}

// Reads the status of the entries of a folder's batches, as the time goes
// into one system call per entry: a large batch is shared, in small pieces
// taken in turn, with up to three helper threads that live as long as the
// read (made at its first shared batch), so a batch costs one wake of each
// and no thread is made or ended per batch. The reading thread takes pieces
// too and waits only for pieces still being read. A batch can also be left
// to the helpers (Start) while the reading thread reads the next names, and
// taken up again later (Finish).
class StatusReaders {
public:
    StatusReaders(int fd, const std::string& folder) : fd_(fd), folder_(folder) { }
    ~StatusReaders()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        wake_.notify_all();
        for (std::thread& helper : helpers_)
            helper.join();
    }
    StatusReaders(const StatusReaders&) = delete;
    StatusReaders& operator=(const StatusReaders&) = delete;

    // Whether the helpers take part in a batch of `count` entries (smaller
    // ones are read by the reading thread alone).
    static bool Shared(std::size_t count) { return count >= kShared; }

    // False when `cancelled` stopped it.
    bool Read(std::vector<FilerEntry>& entries, const std::vector<char>& unknown,
              const std::function<bool()>& cancelled)
    {
        const std::size_t count = entries.size();
        if (!Shared(count)) {
            for (std::size_t begin = 0; begin < count; begin += kPiece) {
                if (cancelled && cancelled())
                    return false;
                ReadStatusRange(fd_, folder_, entries, unknown, begin, std::min(count, begin + kPiece));
            }
            return true;
        }
        Start(entries, unknown);
        return Finish(cancelled);
    }

    // The helpers read the batch's status (they must not be touched until
    // Finish); the reading thread goes on. Without helpers Finish reads it.
    void Start(std::vector<FilerEntry>& entries, const std::vector<char>& unknown)
    {
        StartHelpers();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_ = &entries;
            unknown_ = &unknown;
            count_ = entries.size();
            next_.store(0);
            finished_ = 0;
            stop_.store(false);
            ++batch_;
            open_ = true;
        }
        wake_.notify_all();
    }

    // Whether the helpers read all of the batch started.
    bool Done()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_ == count_ && active_ == 0;
    }

    // The pieces of the batch started not read yet are left unread.
    void Stop() { stop_.store(true); }

    // The reading thread takes the pieces left, then waits for those still
    // being read. False when stopped or `cancelled`.
    bool Finish(const std::function<bool()>& cancelled)
    {
        while (TakePiece()) {
            if (cancelled && cancelled())
                stop_.store(true);
        }
        // No helper touches the batch once it is closed.
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return finished_ == count_ && active_ == 0; });
        open_ = false;
        entries_ = nullptr;
        unknown_ = nullptr;
        return !stop_.load();
    }

private:
    static constexpr std::size_t kPiece = 256;
    static constexpr std::size_t kShared = kLargeFolderBatch / 2; // smaller batches: on the reading thread

    void StartHelpers()
    {
        if (started_)
            return;
        started_ = true;
        // Helpers beyond the processors there are would only queue behind the
        // reading thread and the window's thread.
        const unsigned helpers = std::min(3u, UsableProcessors() - 1);
        for (unsigned i = 0; i < helpers; ++i) {
            try {
                helpers_.emplace_back([this] { Help(); });
            } catch (const std::system_error&) {
                break; // the pieces are read by those there are
            }
        }
    }

    // One piece of the batch, or false when none is left; a stopped batch
    // counts its pieces as finished without reading them.
    bool TakePiece()
    {
        const std::size_t begin = next_.fetch_add(kPiece);
        if (begin >= count_)
            return false;
        const std::size_t end = std::min(count_, begin + kPiece);
        if (!stop_.load())
            ReadStatusRange(fd_, folder_, *entries_, *unknown_, begin, end);
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ += end - begin;
            last = finished_ == count_ && active_ == 0;
        }
        if (last)
            done_.notify_one();
        return true;
    }

    void Help()
    {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return ended_ || (open_ && batch_ != seen); });
                if (ended_)
                    return;
                seen = batch_;
                ++active_;
            }
            while (TakePiece()) {
            }
            bool last = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --active_;
                last = finished_ == count_ && active_ == 0;
            }
            if (last)
                done_.notify_one();
        }
    }

    const int fd_;
    const std::string& folder_;
    std::mutex mutex_;
    std::condition_variable wake_; // a new batch, or the end
    std::condition_variable done_; // every piece of the batch finished
    std::vector<std::thread> helpers_;
    bool started_ = false;
    bool ended_ = false;
    std::uint64_t batch_ = 0;
    bool open_ = false; // helpers may join the batch
    unsigned active_ = 0; // helpers in the batch
    std::vector<FilerEntry>* entries_ = nullptr;
    const std::vector<char>* unknown_ = nullptr;
    std::size_t count_ = 0;
    std::size_t finished_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
};

// How the names of one batch are read.
struct BatchNaming {
    const std::unordered_set<std::string>& hiddenNames;
    bool includeHidden;
    std::size_t want; // the batch is full with this many entries
    std::chrono::steady_clock::duration wait; // once there is one entry, the batch ends after this
    bool timed;
};

// Reads the next batch's names into entries until there are `want` of them,
// the time is up or the folder ends (then false). `check` runs every 16 names;
// when it says false the batch ends with error "cancelled". A read error ends
// the folder with its text.
bool ReadBatchNames(DIR* dir, const BatchNaming& naming, std::vector<FilerEntry>& entries, std::vector<char>& unknown,
                    std::string& error, const std::function<bool()>& check)
{
    const auto since = std::chrono::steady_clock::now();
    for (std::size_t seen = 0; entries.size() < naming.want; ++seen) {
        if (seen % 16 == 0) {
            if (!check()) {
                error = "cancelled";
                return true;
            }
            if (naming.timed && !entries.empty() && std::chrono::steady_clock::now() - since >= naming.wait)
                return true;
        }
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (item == nullptr) {
            if (errno != 0)
                error = std::strerror(errno);
            return false;
        }
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        FilerEntry entry;
        entry.name = name;
        entry.isHidden = name[0] == '.' || (!naming.hiddenNames.empty() && naming.hiddenNames.count(entry.name) != 0);
        if (entry.isHidden && !naming.includeHidden)
            continue;
        entry.isSymlink = item->d_type == DT_LNK;
        unknown.push_back(item->d_type == DT_UNKNOWN ? 1 : 0);
        entries.push_back(std::move(entry));
    }
    return true;
}

// The names of a batch are read until there are `want` of them or, once
// there is one, `wait` has passed; then their status.
FilerListing ReadFolder(const std::string& folder, bool includeHidden, const std::function<bool()>& cancelled,
                        const std::function<void(std::vector<FilerEntry>)>& batch, bool progressive,
                        const std::function<std::vector<FilerEntry>()>& block = {},
                        const std::function<void(std::size_t)>& named = {})
{
    using Clock = std::chrono::steady_clock;
    FilerListing listing;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        listing.error = std::strerror(errno);
        return listing;
    }
    const int fd = ::dirfd(dir);
    std::unordered_set<std::string> hiddenNames;
    for (std::string& hidden : ReadHiddenNameList(folder))
        hiddenNames.insert(std::move(hidden));

    // A batch whose status the helpers read while the next batch's names are
    // read (the names take about a fifth of the time of the status, on one
    // thread: the helpers would wait meanwhile). Before `statuses`, which
    // lets its helpers go first.
    struct Pending {
        std::vector<FilerEntry> entries;
        std::vector<char> unknown;
        bool open = false;
    } pending;
    StatusReaders statuses(fd, folder);
    std::vector<char> unknown; // entries of a batch the listing gave no type for
    std::size_t want = progressive ? kFirstFolderBatch : SIZE_MAX;
    std::size_t namedSoFar = 0; // entries named so far
    Clock::duration wait = progressive ? Clock::duration(std::chrono::milliseconds(50)) : Clock::duration::max();
    // Hands the batch the helpers read once they are done; false when cancelled.
    const auto handPending = [&] {
        if (!pending.open)
            return true;
        pending.open = false;
        if (!statuses.Finish(cancelled))
            return false;
        batch(std::move(pending.entries));
        pending.entries = {};
        return true;
    };
    for (bool more = true; more;) {
        std::vector<FilerEntry> entries = block ? block() : std::vector<FilerEntry>();
        entries.clear();
        if (progressive)
            ReserveFilerEntries(entries, std::min<std::size_t>(want, 65536));
        unknown.clear();
        // The batch before comes as soon as its status is read.
        more = ReadBatchNames(dir, BatchNaming{hiddenNames, includeHidden, want, wait, progressive}, entries, unknown,
                              listing.error, [&] {
                                  if (cancelled && cancelled())
                                      return false;
                                  return !(pending.open && statuses.Done() && !handPending());
                              });
        namedSoFar += entries.size();
        if (named && !entries.empty() && listing.error.empty())
            named(namedSoFar);
        if (listing.error == "cancelled" || !handPending()) {
            listing.error = "cancelled";
            break;
        }
        const bool full = entries.size() >= want;
        if (!entries.empty()) {
            if (progressive && more && listing.error.empty() && StatusReaders::Shared(entries.size())) {
                // Read by the helpers while the next names are read (a
                // small batch, as the first, and the last are read at once).
                pending.entries = std::move(entries);
                std::swap(pending.unknown, unknown);
                pending.open = true;
                statuses.Start(pending.entries, pending.unknown);
            } else if (statuses.Read(entries, unknown, cancelled)) {
                batch(std::move(entries));
            } else {
                listing.error = "cancelled";
                break;
            }
        }
        if (!listing.error.empty())
            break;
        // A batch cut short by the time does not grow the next (on a slow
        // folder the size would otherwise double without end). Past
        // kLargeFolderBatch a batch grows with the entries read, slowly: what
        // is done with the last batch comes after the whole folder was read.
        if (full)
            want = std::min(want > SIZE_MAX / 2 ? SIZE_MAX : want * 2, std::max(kLargeFolderBatch, namedSoFar / 8));
        wait = std::chrono::milliseconds(500);
    }
    if (pending.open) {
        // Cancelled: the helpers let go of the batch unread.
        statuses.Stop();
        statuses.Finish({});
        pending.open = false;
    }
    ::closedir(dir);
    listing.ok = listing.error.empty();
    return listing;
}

} // namespace

FilerListing ListFolder(const std::string& folder, bool includeHidden, const std::function<bool()>& cancelled)
{
    std::vector<FilerEntry> all;
    FilerListing listing = ReadFolder(
        folder, includeHidden, cancelled,
        [&all](std::vector<FilerEntry> entries) {
            if (all.empty())
                all = std::move(entries);
            else
                all.insert(all.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
        },
        false);
    listing.entries = std::move(all);
    return listing;
}

unsigned UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// A page fault per 4 KiB is what a fresh block of a large folder costs most,
// on a virtual machine above all: the block asks for large pages.
void ReserveFilerEntries(std::vector<FilerEntry>& entries, std::size_t count)
{
    if (count <= entries.capacity())
        return;
    std::vector<FilerEntry> block;
    block.reserve(count);
    AdviseLargePages(block.data(), block.capacity() * sizeof(FilerEntry));
    block.insert(block.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    entries = std::move(block);
}

void PermuteFilerEntries(std::vector<FilerEntry>& entries, std::vector<std::uint32_t>& from)
{
    constexpr std::uint32_t kPlaced = UINT32_MAX;
    for (std::size_t start = 0; start < from.size(); ++start) {
        if (from[start] == kPlaced || from[start] == start) {
            continue;
        }
        FilerEntry first = std::move(entries[start]);
        std::size_t at = start;
        while (from[at] != start) {
            const std::size_t next = from[at];
            entries[at] = std::move(entries[next]);
            from[at] = kPlaced;
            at = next;
        }
        entries[at] = std::move(first);
        from[at] = kPlaced;
    }
}

FilerListing ListFolderInBatches(const std::string& folder, bool includeHidden, const std::function<bool()>& cancelled,
                                 const std::function<void(std::vector<FilerEntry>)>& batch,
                                 const std::function<std::vector<FilerEntry>()>& block,
                                 const std::function<void(std::size_t)>& named)
{
    return ReadFolder(folder, includeHidden, cancelled, batch, true, block, named);
}

bool MakeFilerEntry(const std::string& path, FilerEntry& entry)
{
    entry = FilerEntry{};
    struct statx sx { };
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, kStatusMask, &sx) == 0) {
        FillFromStatus(entry, sx);
    } else {
        ReadStatus(AT_FDCWD, path.c_str(), entry); // a broken link, or nothing
        if (entry.mode == 0)
            return false;
    }
    struct stat own { };
    entry.isSymlink = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    if (entry.isSymlink)
        ReadLinkTarget(AT_FDCWD, path.c_str(), entry);
    const std::string_view name = FileNameOfPath(path);
    entry.name = name.empty() ? path : std::string(name);
    entry.path = path;
    entry.isHidden = IsHiddenFileSystemEntry(path);
    if (!entry.isDirectory)
        entry.extension = std::string(ExtensionOfName(entry.name));
    return true;
}

namespace {

// What one comparison of the sort needs, packed so that a sort of many entries
// stays in the cache: the start of the name key as a number (most comparisons
// end there), the rest of the keys in one shared buffer.
struct SortItem {
    std::uint64_t prefix = 0;
    std::int64_t number = 0; // the sort key's number
    std::uint32_t key = 0; // offset and length of the name key
    std::uint32_t keyLength = 0;
    std::uint32_t text = 0; // offset and length of the sort key's text
    std::uint32_t textLength = 0;
    std::uint32_t index = 0;
    bool directory = false;
};

std::uint64_t PrefixOf(std::string_view key)
{
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
        prefix = (prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return prefix;
}

int CompareBytes(std::string_view a, std::string_view b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The item of `e`, its keys appended to `keys`.
SortItem MakeSortItem(const FilerEntry& e, const FilerSortKey& sortKey, std::string& keys)
{
    SortItem item;
    item.directory = e.isDirectory;
    item.key = static_cast<std::uint32_t>(keys.size());
    AppendNaturalSortKey(keys, e.name);
    item.keyLength = static_cast<std::uint32_t>(keys.size() - item.key);
    item.prefix = PrefixOf(std::string_view(keys).substr(item.key, item.keyLength));
    if (e.isDirectory && sortKey.foldersByName)
        return item;
    if (sortKey.number)
        item.number = sortKey.number(e);
    if (sortKey.text) {
        item.text = static_cast<std::uint32_t>(keys.size());
        AppendNaturalSortKey(keys, sortKey.text(e));
        item.textLength = static_cast<std::uint32_t>(keys.size() - item.text);
    }
    return item;
}

// <0, 0, >0 in ascending order by the keys: folders first, then the sort key,
// then the name key. `tie` breaks what the keys leave equal.
template <typename Tie> int CompareItems(const SortItem& a, const SortItem& b, std::string_view all, const Tie& tie)
{
    if (a.directory != b.directory)
        return a.directory ? -1 : 1;
    // Keys without a number or text leave these zero (empty).
    int c = Compare3(a.number, b.number);
    if (c == 0 && (a.textLength != 0 || b.textLength != 0))
        c = CompareBytes(all.substr(a.text, a.textLength), all.substr(b.text, b.textLength));
    if (c == 0 && a.prefix != b.prefix)
        c = a.prefix < b.prefix ? -1 : 1;
    if (c == 0)
        c = CompareBytes(all.substr(a.key, a.keyLength), all.substr(b.key, b.keyLength));
    return c != 0 ? c : tie(a, b);
}

// Folders stay first whichever the direction.
bool ItemBefore(int c, const SortItem& a, const SortItem& b, bool ascending)
{
    if (a.directory != b.directory)
        return a.directory;
    return ascending ? c < 0 : c > 0;
}

// Appends the items of `entries` to `items` in their sorted order, `index`
// the place of each in `entries`; their keys appended to `keys`.
void AppendSortedItems(const std::vector<FilerEntry>& entries, const FilerSortKey& sortKey, bool ascending,
                       std::string& keys, std::vector<SortItem>& items)
{
    const std::size_t count = entries.size();
    const std::size_t first = items.size();
    keys.reserve(keys.size() + count * 24);
    if (first + count > items.capacity())
        items.reserve(std::max(first + count, 2 * items.capacity()));
    for (std::size_t i = 0; i < count; ++i) {
        items.push_back(MakeSortItem(entries[i], sortKey, keys));
        items.back().index = static_cast<std::uint32_t>(i);
    }
    const std::string_view all(keys);
    const auto tie = [&entries](const SortItem& a, const SortItem& b) {
        int c = CompareBytes(entries[a.index].name, entries[b.index].name);
        if (c == 0)
            c = CompareBytes(entries[a.index].path, entries[b.index].path);
        return c;
    };
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(first), items.end(),
              [&](const SortItem& a, const SortItem& b) {
                  const int c = CompareItems(a, b, all, tie);
                  if (c != 0 || a.directory != b.directory)
                      return ItemBefore(c, a, b, ascending);
                  return a.index < b.index;
              });
}

// Sorts `entries` and hands back their items in the new order, indices
// pointing to where each entry was.
std::vector<SortItem> SortWithItems(std::vector<FilerEntry>& entries, const FilerSortKey& sortKey, bool ascending,
                                    std::string& keys, std::uint32_t firstIndex)
{
    const std::size_t count = entries.size();
    std::vector<SortItem> items;
    AppendSortedItems(entries, sortKey, ascending, keys, items);
    // In place: a second block of a large batch costs a page fault per page.
    std::vector<std::uint32_t> from(count);
    for (std::size_t i = 0; i < count; ++i) {
        from[i] = items[i].index;
        items[i].index = firstIndex + static_cast<std::uint32_t>(i);
    }
    PermuteFilerEntries(entries, from);
    return items;
}

} // namespace

void SortFilerEntries(std::vector<FilerEntry>& entries, const FilerSortKey& key, bool ascending)
{
    if (entries.size() < 2)
        return;
    std::string keys;
    SortWithItems(entries, key, ascending, keys, 0);
}

struct FilerBatchOrder::Keys {
    std::string keys; // name keys, type keys and names, appended
    std::vector<SortItem> items; // of every entry added, in order; `index` points into `names`
    std::vector<std::uint32_t> names; // offset and length of each entry's name in `keys`, by index
    std::vector<SortItem> spare; // the block `items` was merged from; the copy of a run being merged
    // Where each sorted run of `items` not merged yet begins (the first, at
    // 0, not listed): AddUnshown's batches.
    std::vector<std::size_t> runs;

    // The names of two items' entries compared: a tie of the keys.
    int CompareNamesOf(const SortItem& a, const SortItem& b) const
    {
        const std::string_view all(keys);
        return CompareBytes(all.substr(names[2 * a.index], names[2 * a.index + 1]),
                            all.substr(names[2 * b.index], names[2 * b.index + 1]));
    }

    // Their names, for the ties of the order.
    void AddNames(const std::vector<FilerEntry>& batch)
    {
        for (const FilerEntry& entry : batch) {
            names.push_back(static_cast<std::uint32_t>(keys.size()));
            names.push_back(static_cast<std::uint32_t>(entry.name.size()));
            keys += entry.name;
        }
    }

    // Merges the runs items[begin, middle) and items[middle, end) in place
    // through `spare`, which takes the smaller of the two; entries the order
    // leaves equal keep the order they came in.
    void MergeRuns(std::size_t begin, std::size_t middle, std::size_t end, const FilerBatchOrder& order)
    {
        const std::string_view all(keys);
        const auto tie = [this](const SortItem& a, const SortItem& b) { return CompareNamesOf(a, b); };
        const auto before = [&](const SortItem& a, const SortItem& b) {
            return ItemBefore(CompareItems(a, b, all, tie), a, b, order.ascending_);
        };
        const auto at = [this](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(i); };
        if (middle - begin <= end - middle) {
            spare.assign(at(begin), at(middle));
            std::size_t out = begin;
            std::size_t left = 0;
            std::size_t right = middle;
            while (left < spare.size() && right < end)
                items[out++] = before(items[right], spare[left]) ? items[right++] : spare[left++];
            std::copy(spare.begin() + static_cast<std::ptrdiff_t>(left), spare.end(), at(out));
        } else {
            spare.assign(at(middle), at(end));
            std::size_t out = end;
            std::size_t left = middle;
            std::size_t right = spare.size();
            while (left > begin && right > 0)
                items[--out] = before(spare[right - 1], items[left - 1]) ? items[--left] : spare[--right];
            std::copy(spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(right), at(begin));
        }
    }

    // One run of every item.
    void Collapse(const FilerBatchOrder& order)
    {
        while (!runs.empty()) {
            const std::size_t last = runs.back();
            runs.pop_back();
            MergeRuns(runs.empty() ? 0 : runs.back(), last, items.size(), order);
        }
    }
};

FilerBatchOrder::FilerBatchOrder(const FilerSortKey& key, bool ascending)
    : key_(key), ascending_(ascending), keys_(std::make_unique<Keys>())
{ }

FilerBatchOrder::~FilerBatchOrder() = default;

void FilerBatchOrder::Reserve(std::size_t count)
{
    Keys& k = *keys_;
    for (std::vector<SortItem>* block : {&k.items, &k.spare}) {
        if (count > block->capacity()) {
            std::vector<SortItem> larger;
            larger.reserve(count);
            AdviseLargePages(larger.data(), larger.capacity() * sizeof(SortItem));
            larger.insert(larger.end(), block->begin(), block->end());
            *block = std::move(larger);
        }
    }
    k.names.reserve(2 * count);
}

std::vector<std::uint32_t> FilerBatchOrder::Add(std::vector<FilerEntry>& batch)
{
    Keys& k = *keys_;
    k.Collapse(*this);
    const auto first = static_cast<std::uint32_t>(k.names.size() / 2);
    std::vector<SortItem> added = SortWithItems(batch, key_, ascending_, k.keys, first);
    k.AddNames(batch);
    const std::string_view all(k.keys);
    const auto tie = [&k](const SortItem& a, const SortItem& b) { return k.CompareNamesOf(a, b); };
    // Entries the order leaves equal stay in the order they came. The merge
    // goes into the block of the one before, kept for that.
    std::vector<SortItem> merged = std::move(k.spare);
    merged.clear();
    // Both blocks grow by much at a time: a merge into fresh memory pays a
    // page fault per page.
    if (k.items.size() + added.size() > merged.capacity()) {
        merged.reserve(std::max(k.items.size() + added.size(), 2 * merged.capacity()));
    }
    std::vector<std::uint32_t> positions;
    positions.reserve(added.size());
    std::size_t old = 0;
    for (const SortItem& item : added) {
        while (old < k.items.size()) {
            const SortItem& before = k.items[old];
            const int c = CompareItems(item, before, all, tie);
            if (!ItemBefore(c, item, before, ascending_))
                merged.push_back(k.items[old++]);
            else
                break;
        }
        positions.push_back(static_cast<std::uint32_t>(merged.size()));
        merged.push_back(item);
    }
    merged.insert(merged.end(), k.items.begin() + static_cast<std::ptrdiff_t>(old), k.items.end());
    k.spare = std::move(k.items);
    k.items = std::move(merged);
    return positions;
}

void FilerBatchOrder::AddUnshown(const std::vector<FilerEntry>& batch)
{
    Keys& k = *keys_;
    const auto first = static_cast<std::uint32_t>(k.names.size() / 2);
    const std::size_t start = k.items.size();
    AppendSortedItems(batch, key_, ascending_, k.keys, k.items);
    for (std::size_t i = start; i < k.items.size(); ++i)
        k.items[i].index += first;
    k.AddNames(batch);
    k.runs.push_back(start);
    // A run merges with the one before once it is as large: every item is
    // merged a few times in all, and the end has about one pass left.
    while (!k.runs.empty()) {
        const std::size_t last = k.runs.back();
        const std::size_t before = k.runs.size() > 1 ? k.runs[k.runs.size() - 2] : 0;
        if (k.items.size() - last < last - before)
            break;
        k.runs.pop_back();
        k.MergeRuns(before, last, k.items.size(), *this);
    }
}

std::vector<std::uint32_t> FilerBatchOrder::MergedOrder() const
{
    keys_->Collapse(*this);
    std::vector<std::uint32_t> order;
    order.reserve(keys_->items.size());
    for (const SortItem& item : keys_->items)
        order.push_back(item.index);
    return order;
}

} // namespace TavixCanvas

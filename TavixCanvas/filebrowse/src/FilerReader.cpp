// The reading of a folder or a file list's paths, on a worker: nothing here
// touches the list.
#include "FilerReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "TavixCanvas/FileTypes.h"

namespace TavixCanvas {

namespace {

std::mutex batchHookMutex;
std::shared_ptr<const std::function<void(std::size_t, const std::function<bool()>&)>> batchHook;
std::atomic<std::size_t> rowsShownWhileReading{TavixCanvasFilerWidget::kRowsShownWhileReading};

} // namespace

namespace {

using ListingRequest = TavixCanvasFilerWidget::Impl::ListingRequest;
using ListingBatch = TavixCanvasFilerWidget::Impl::ListingBatch;

// A folder read in batches, each sorted and handed to `batch` with the places
// of its rows among all the rows handed before. Merging a batch into the rows
// shown moves every row after its first, so once the rows shown would pass
// rowsShownWhileReading the rest are kept here (with copies of those handed)
// and put in order at the end: the whole folder goes over in one swap.
//
// Two threads: the reading thread reads the batches (ListFolderInBatches);
// the ordering thread, started with the second batch, takes them in turn
// while the next ones are read. The first batch is taken as it is read (its
// rows come soonest; a small folder needs no second thread).
class FolderBatchRead {
public:
    FolderBatchRead(const ListingRequest& request, const std::function<bool()>& cancelled, const ListingBatch& batch);
    ~FolderBatchRead();
    FilerListing Run();

private:
    bool Cancelled() const { return cancelled_ && cancelled_(); }

    // ----- the reading thread
    void Read(std::vector<FilerEntry> entries); // a batch read: taken now or queued for the ordering thread
    std::vector<FilerEntry> SpareBlock(); // an emptied block of a batch kept, for the next batch
    void Named(std::size_t names); // the entries named so far
    void StopOrdering(); // the ordering thread takes what waits, then ends

    // ----- the ordering thread (the reading thread before it starts, and after it ends)
    void OrderWaiting(); // its loop
    void Take(std::vector<FilerEntry> entries); // take a batch: keep it or hand it over
    void Keep(std::vector<FilerEntry> entries); // past the rows shown: only sorted now
    void HandOver(std::vector<FilerEntry> entries, std::vector<std::uint32_t> positions);
    void Swap(); // every row in order, handed over in one swap

    const ListingRequest& request_;
    const std::function<bool()>& cancelled_;
    const ListingBatch& batch_;
    const TavixCanvasFilerWidget::Impl::SortOrder order_;
    const std::size_t shownAtMost_;
    std::shared_ptr<const std::function<void(std::size_t, const std::function<bool()>&)>> hook_;
    // About as many entries as the folder's size suggests (a folder takes
    // some tens of bytes an entry), room made for them from the second batch
    // on: untouched room costs nothing, growing moves every entry.
    std::size_t expected_ = 0;

    // Taken batches (the thread that takes them).
    FilerBatchOrder sorted_;
    std::vector<FilerEntry> all_; // every entry read, in the order sorted_.Add left them
    std::size_t read_ = 0;
    std::size_t handed_ = 0;
    std::size_t shownCapacity_ = 0; // of the block of the rows shown
    std::size_t reservedKeys_ = 0; // room made in sorted_
    bool keeping_ = false;

    // Shared by the two threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<FilerEntry>> waiting_; // batches read, not taken yet
    std::vector<std::vector<FilerEntry>> spareBlocks_; // emptied blocks of batches kept
    bool ended_ = false;
    std::exception_ptr failure_;

    // The reading thread's.
    std::thread orderer_;
    bool first_ = true;
    bool noThread_ = false;
};

FolderBatchRead::FolderBatchRead(const ListingRequest& request, const std::function<bool()>& cancelled,
                                 const ListingBatch& batch)
    : request_(request), cancelled_(cancelled), batch_(batch),
      order_(request.order.value_or(TavixCanvasFilerWidget::Impl::SortOrder{FilerSortField::Name, true})),
      shownAtMost_(rowsShownWhileReading.load()), sorted_(FilerSortKeyOf(order_.field), order_.ascending)
{
    struct stat status { };
    if (::stat(request.folder.c_str(), &status) == 0 && status.st_size > 0) {
        expected_ = std::min<std::size_t>(static_cast<std::size_t>(status.st_size) / 16, 1u << 24);
    }
    std::lock_guard<std::mutex> lock(batchHookMutex);
    hook_ = batchHook;
}

FolderBatchRead::~FolderBatchRead()
{
    StopOrdering();
}

FilerListing FolderBatchRead::Run()
{
    FilerListing listing;
    try {
        listing = ListFolderInBatches(
            request_.folder, request_.hidden, cancelled_,
            [this](std::vector<FilerEntry> entries) { Read(std::move(entries)); }, [this] { return SpareBlock(); },
            [this](std::size_t names) { Named(names); });
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
    }
    StopOrdering();
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    if (keeping_ && !Cancelled()) {
        Swap();
    }
    return listing;
}

void FolderBatchRead::Read(std::vector<FilerEntry> entries)
{
    if (!first_ && !orderer_.joinable() && !noThread_) {
        try {
            orderer_ = std::thread([this] { OrderWaiting(); });
        } catch (const std::system_error&) {
            noThread_ = true; // each batch is taken as it is read
        }
    }
    first_ = false;
    if (!orderer_.joinable()) {
        Take(std::move(entries));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(entries));
    ready_.notify_one();
}

std::vector<FilerEntry> FolderBatchRead::SpareBlock()
{
    std::vector<FilerEntry> block;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spareBlocks_.empty()) {
        block = std::move(spareBlocks_.back());
        spareBlocks_.pop_back();
    }
    return block;
}

void FolderBatchRead::Named(std::size_t names)
{
    // Past the rows shown while reading, the rows to come are told before
    // their status is read: a tree view adds them meanwhile (drawn empty
    // until they come). The rows shown are added as they are merged, after
    // the first rows are on the screen.
    if (names > shownAtMost_ && !Cancelled()) {
        batch_({}, {}, false, names);
    }
}

void FolderBatchRead::StopOrdering()
{
    if (!orderer_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        ready_.notify_one();
    }
    orderer_.join();
}

void FolderBatchRead::OrderWaiting()
{
    try {
        for (;;) {
            std::vector<FilerEntry> next;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return ended_ || !waiting_.empty(); });
                if (waiting_.empty()) {
                    return;
                }
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            Take(std::move(next));
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
    }
}

void FolderBatchRead::Take(std::vector<FilerEntry> entries)
{
    if (Cancelled()) {
        return;
    }
    if (order_.field == FilerSortField::Type) {
        FillTypeNames(entries);
    }
    if (read_ != 0 && read_ + entries.size() > reservedKeys_) {
        reservedKeys_ = std::max({read_ + entries.size(), 2 * reservedKeys_, expected_});
        sorted_.Reserve(reservedKeys_);
    }
    keeping_ = keeping_ || (handed_ != 0 && handed_ + entries.size() > shownAtMost_);
    std::vector<std::uint32_t> positions;
    if (!keeping_) {
        positions = sorted_.Add(entries);
    }
    read_ += entries.size();
    if (all_.size() + entries.size() > all_.capacity()) {
        ReserveFilerEntries(
            all_, std::max({all_.size() + entries.size(), all_.capacity() * 2, all_.empty() ? 0 : expected_}));
    }
    if (keeping_) {
        Keep(std::move(entries));
    } else {
        HandOver(std::move(entries), std::move(positions));
    }
    if (hook_) {
        (*hook_)(read_, cancelled_);
    }
}

void FolderBatchRead::Keep(std::vector<FilerEntry> entries)
{
    // Rows kept here are put in order once, at the end: only sorted now.
    sorted_.AddUnshown(entries);
    all_.insert(all_.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    entries.clear();
    // The block goes back to the reading thread for a next batch (two at
    // most wait there) instead of fresh memory.
    std::lock_guard<std::mutex> lock(mutex_);
    if (spareBlocks_.size() < 2) {
        spareBlocks_.push_back(std::move(entries));
    }
}

void FolderBatchRead::HandOver(std::vector<FilerEntry> entries, std::vector<std::uint32_t> positions)
{
    all_.insert(all_.end(), entries.begin(), entries.end());
    handed_ += entries.size();
    if (handed_ > shownCapacity_) {
        // The rows shown grow into a block made here (eight times the rows
        // handed, up to the rows shown while reading), its memory touched, so
        // the UI thread neither moves its rows to a new block nor waits for
        // fresh pages.
        std::vector<FilerEntry> block;
        ReserveFilerEntries(block, std::max(handed_, std::min(shownAtMost_, handed_ * 8)));
        block.resize(block.capacity());
        block.resize(entries.size());
        std::move(entries.begin(), entries.end(), block.begin());
        shownCapacity_ = block.capacity();
        entries = std::move(block);
    }
    batch_(std::move(entries), std::move(positions), false, read_);
}

void FolderBatchRead::Swap()
{
    // The rows put in order where they are (each cycle of the order in
    // turn: no new block to fill), and where each row shown went.
    std::vector<std::uint32_t> merged = sorted_.MergedOrder();
    std::vector<std::uint32_t> movedTo;
    movedTo.reserve(handed_);
    for (std::size_t at = 0; at < merged.size(); ++at) {
        if (merged[at] < handed_) {
            movedTo.push_back(static_cast<std::uint32_t>(at));
        }
    }
    PermuteFilerEntries(all_, merged);
    std::vector<FilerEntry> rows = std::move(all_);
    batch_(std::move(rows), std::move(movedTo), true, read_);
}

} // namespace

FilerListing ReadListingInBatches(const TavixCanvasFilerWidget::Impl::ListingRequest& request,
                                  const std::function<bool()>& cancelled,
                                  const TavixCanvasFilerWidget::Impl::ListingBatch& batch)
{
    return FolderBatchRead(request, cancelled, batch).Run();
}

// Runs on a worker: nothing here touches the list.
FilerListing ReadListing(const TavixCanvasFilerWidget::Impl::ListingRequest& request,
                         const std::function<bool()>& cancelled)
{
    FilerListing read;
    if (request.paths) {
        read.ok = true;
        for (const std::string& path : *request.paths) {
            if (cancelled && cancelled()) {
                return read;
            }
            FilerEntry entry;
            if (MakeFilerEntry(path, entry) && (request.hidden || !entry.isHidden)) {
                read.entries.push_back(std::move(entry));
            }
        }
    } else if (!request.folder.empty()) {
        read = ListFolder(request.folder, request.hidden, cancelled);
    } else {
        read.ok = true; // nothing shown, nothing to read
    }
    if (request.order && !(cancelled && cancelled())) {
        if (request.order->field == FilerSortField::Type) {
            FillTypeNames(read.entries);
        }
        SortFilerEntries(read.entries, request.order->field, request.order->ascending);
    }
    return read;
}

void TavixCanvasFilerWidget::SetListingBatchHook(std::function<void(std::size_t, const std::function<bool()>&)> hook)
{
    std::lock_guard<std::mutex> lock(batchHookMutex);
    batchHook = hook
        ? std::make_shared<const std::function<void(std::size_t, const std::function<bool()>&)>>(std::move(hook))
        : nullptr;
}

void TavixCanvasFilerWidget::SetRowsShownWhileReading(std::size_t rows)
{
    rowsShownWhileReading = rows;
}

} // namespace TavixCanvas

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

// Runs on a worker: reads the folder in batches, each sorted and handed to
// `batch` with the places of its rows among all the rows handed before.
// Merging a batch into the rows shown moves every row after its first, so
// once the rows shown would pass rowsShownWhileReading the rest are kept
// here (with copies of those handed) and put in order at the end: the whole
// folder goes over in one swap. Batches are ordered on a second thread while
// the next ones are read.
FilerListing ReadListingInBatches(const TavixCanvasFilerWidget::Impl::ListingRequest& request,
                                  const std::function<bool()>& cancelled,
                                  const TavixCanvasFilerWidget::Impl::ListingBatch& batch)
{
    const auto order = request.order.value_or(TavixCanvasFilerWidget::Impl::SortOrder{FilerSortField::Name, true});
    FilerBatchOrder sorted(FilerSortKeyOf(order.field), order.ascending);
    const std::size_t shownAtMost = rowsShownWhileReading.load();
    std::size_t read = 0;
    std::size_t handed = 0;
    std::size_t shownCapacity = 0; // of the block of the rows shown
    std::size_t reservedKeys = 0; // room made in `sorted`
    bool keeping = false;
    std::vector<FilerEntry> all; // every entry read, in the order sorted.Add left them
    // About as many entries as the folder's size suggests (a folder takes
    // some tens of bytes an entry), room made for them from the second batch
    // on: untouched room costs nothing, growing moves every entry.
    std::size_t expected = 0;
    {
        struct stat status { };
        if (::stat(request.folder.c_str(), &status) == 0 && status.st_size > 0) {
            expected = std::min<std::size_t>(static_cast<std::size_t>(status.st_size) / 16, 1u << 24);
        }
    }
    decltype(batchHook) hook;
    {
        std::lock_guard<std::mutex> lock(batchHookMutex);
        hook = batchHook;
    }
    std::mutex mutex; // of what the reading and the ordering thread share below
    std::vector<std::vector<FilerEntry>> spareBlocks; // emptied blocks of batches kept here
    const auto take = [&](std::vector<FilerEntry> entries) {
        if (cancelled && cancelled()) {
            return;
        }
        if (order.field == FilerSortField::Type) {
            FillTypeNames(entries);
        }
        if (read != 0 && read + entries.size() > reservedKeys) {
            reservedKeys = std::max({read + entries.size(), 2 * reservedKeys, expected});
            sorted.Reserve(reservedKeys);
        }
        keeping = keeping || (handed != 0 && handed + entries.size() > shownAtMost);
        // Rows kept here are put in order once, at the end: only sorted now.
        std::vector<std::uint32_t> positions;
        if (keeping) {
            sorted.AddUnshown(entries);
        } else {
            positions = sorted.Add(entries);
        }
        read += entries.size();
        if (all.size() + entries.size() > all.capacity()) {
            ReserveFilerEntries(
                all, std::max({all.size() + entries.size(), all.capacity() * 2, all.empty() ? 0 : expected}));
        }
        if (keeping) {
            all.insert(all.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
            entries.clear();
            {
                // The block goes back to the reading thread for a next batch.
                std::lock_guard<std::mutex> lock(mutex);
                if (spareBlocks.size() < 2) {
                    spareBlocks.push_back(std::move(entries));
                }
            }
        } else {
            all.insert(all.end(), entries.begin(), entries.end());
            handed += entries.size();
            if (handed > shownCapacity) {
                // The rows shown grow into a block made here, its memory
                // touched, so the UI thread neither moves its rows to a new
                // block nor waits for fresh pages.
                std::vector<FilerEntry> block;
                ReserveFilerEntries(block, std::max(handed, std::min(shownAtMost, handed * 8)));
                block.resize(block.capacity());
                block.resize(entries.size());
                std::move(entries.begin(), entries.end(), block.begin());
                shownCapacity = block.capacity();
                entries = std::move(block);
            }
            batch(std::move(entries), std::move(positions), false, read);
        }
        if (hook) {
            (*hook)(read, cancelled);
        }
    };

    // The batches read, waiting for the ordering thread. The first batch is
    // ordered as it is read (its rows come soonest; a small folder needs no
    // second thread), the thread starts with the second.
    std::condition_variable ready;
    std::deque<std::vector<FilerEntry>> waiting;
    bool ended = false;
    std::exception_ptr failure;
    const auto orderWaiting = [&] {
        try {
            for (;;) {
                std::vector<FilerEntry> next;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ready.wait(lock, [&] { return ended || !waiting.empty(); });
                    if (waiting.empty()) {
                        return;
                    }
                    next = std::move(waiting.front());
                    waiting.pop_front();
                }
                take(std::move(next));
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            failure = std::current_exception();
        }
    };
    std::thread orderer;
    bool first = true;
    bool noThread = false;
    FilerListing listing;
    try {
        listing = ListFolderInBatches(
            request.folder, request.hidden, cancelled,
            [&](std::vector<FilerEntry> entries) {
                if (!first && !orderer.joinable() && !noThread) {
                    try {
                        orderer = std::thread(orderWaiting);
                    } catch (const std::system_error&) {
                        noThread = true; // each batch is ordered as it is read
                    }
                }
                first = false;
                if (!orderer.joinable()) {
                    take(std::move(entries));
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex);
                waiting.push_back(std::move(entries));
                ready.notify_one();
            },
            [&] {
                std::vector<FilerEntry> block;
                std::lock_guard<std::mutex> lock(mutex);
                if (!spareBlocks.empty()) {
                    block = std::move(spareBlocks.back());
                    spareBlocks.pop_back();
                }
                return block;
            },
            [&](std::size_t names) {
                // Past the rows shown while reading, the rows to come are told
                // before their status is read: a tree view adds them meanwhile
                // (drawn empty until they come). The rows shown are added as
                // they are merged, after the first rows are on the screen.
                if (names > shownAtMost && !(cancelled && cancelled())) {
                    batch({}, {}, false, names);
                }
            });
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        failure = std::current_exception();
    }
    if (orderer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            ready.notify_one();
        }
        orderer.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (keeping && !(cancelled && cancelled())) {
        // The rows put in order where they are (each cycle of the order in
        // turn: no new block to fill), and where each row shown went.
        std::vector<std::uint32_t> merged = sorted.MergedOrder();
        std::vector<std::uint32_t> movedTo;
        movedTo.reserve(handed);
        for (std::size_t at = 0; at < merged.size(); ++at) {
            if (merged[at] < handed) {
                movedTo.push_back(static_cast<std::uint32_t>(at));
            }
        }
        PermuteFilerEntries(all, merged);
        std::vector<FilerEntry> rows = std::move(all);
        batch(std::move(rows), std::move(movedTo), true, read);
    }
    return listing;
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

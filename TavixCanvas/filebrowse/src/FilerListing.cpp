// The reads of the list on the UI thread: started, their batches merged or
// swapped in, held while a row is renamed, and finished.
#include <climits>
#include <algorithm>
#include <tuple>
#include <utility>

#include "FilerImpl.h"
#include "FilerReader.h"

namespace TavixCanvas {

namespace {

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

// Every read of the list - a folder, the list again, a file list's paths -
// runs on a worker; the UI thread only swaps the rows in, so a folder of any
// size or on a mount that does not answer never holds the window.
void TavixCanvasFilerWidget::Impl::StartListing(ListingKind kind, ListingRequest request, ListingDone done,
                                                ListingFinish finish, ListingBatch batch)
{
    CancelListing();
    if (folderSizes) {
        folderSizes->Forget(); // measured again as the rows come
    }
    batchesShown = false;
    rowsComing = 0;
    listingKind = kind;
    if (kind == ListingKind::Folder) {
        listingPath = request.folder;
    } else if (kind == ListingKind::FileList && request.paths) {
        listingPaths = *request.paths;
    }
    listingDone = std::move(done);
    const std::optional<SortOrder> order = request.order;
    auto result = std::make_shared<FilerListing>();
    if (!batch) {
        request.inBatches = false;
    }
    // On the pool of the folder's mount: one that does not answer holds only its own threads.
    const std::string place = !request.folder.empty() ? request.folder
        : request.paths && !request.paths->empty()    ? request.paths->front()
                                                      : std::string();
    listing = BackgroundTask::StartOn(
        place,
        [request, result, batch](TaskContext& ctx) {
            FilerListing read;
            if (request.inBatches) {
                // A batch posted after the read was let go of never runs.
                read = ReadListingInBatches(
                    request, ctx.CancelCheck(),
                    [&ctx, &batch](std::vector<FilerEntry> rows, std::vector<std::uint32_t> at, bool whole,
                                   std::size_t read) {
                        auto posted = std::make_shared<std::pair<std::vector<FilerEntry>, std::vector<std::uint32_t>>>(
                            std::move(rows), std::move(at));
                        ctx.Post([batch, posted, whole, read] {
                            batch(std::move(posted->first), std::move(posted->second), whole, read);
                        });
                    });
            } else {
                read = ReadListing(request, ctx.CancelCheck());
            }
            if (!ctx.IsCancelled()) {
                *result = std::move(read);
            }
        },
        [this, result, order, finish](TaskEnd end, const std::string& error) {
            ListingDone callbacks = EndListing();
            if (end == TaskEnd::Cancelled) {
                return;
            }
            if (end == TaskEnd::Failed) {
                result->entries.clear();
                result->ok = false;
                result->error = error;
            }
            finish(std::move(*result), order, std::move(callbacks));
        });
    if (listing.IsValid()) {
        WatchListingSilence(kind == ListingKind::FileList ? std::string("the files") : "folder \"" + place + "\"");
    } else {
        // No application loop to hand the result back through: read here.
        ListingDone callbacks = EndListing();
        request.inBatches = false;
        finish(ReadListing(request, {}), order, std::move(callbacks));
    }
}

// A read with no rows after this long: its disk may be gone (a share, a
// sleeping disk); the list says so, and stays usable (another folder, or
// this one again) while the read waits.
constexpr guint kListingSilence = 1500;

void TavixCanvasFilerWidget::Impl::WatchListingSilence(const std::string& what)
{
    if (listingSilence != 0) {
        g_source_remove(listingSilence);
    }
    struct Watch {
        Impl* impl;
        std::string what;
    };
    listingSilence = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kListingSilence,
        +[](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            Impl* impl = watch->impl;
            impl->listingSilence = 0;
            if (impl->listing.IsRunning() && !impl->batchesShown) {
                impl->Error(watch->what +
                            " does not answer (its disk may be gone or asleep); go to another folder, or try again "
                            "later");
            }
            return G_SOURCE_REMOVE;
        },
        new Watch{this, what}, +[](gpointer data) { delete static_cast<Watch*>(data); });
}

void TavixCanvasFilerWidget::Impl::ListFolderOf(const std::string& path, ListingDone done, bool again)
{
    ListingRequest request;
    request.folder = path;
    request.hidden = self->showHidden_;
    request.order = SortOrder{self->sortField_, self->sortAscending_};
    request.inBatches = true;
    StartListing(
        ListingKind::Folder, std::move(request), std::move(done),
        [this, path](FilerListing read, std::optional<SortOrder> sortedBy, ListingDone callbacks) {
            if (!heldListing.empty()) {
                auto held = std::make_shared<std::tuple<FilerListing, std::optional<SortOrder>, ListingDone>>(
                    std::move(read), sortedBy, std::move(callbacks));
                HoldListing([this, path, held] {
                    FinishListing(path, std::move(std::get<0>(*held)), std::get<1>(*held),
                                  std::move(std::get<2>(*held)));
                });
                return;
            }
            FinishListing(path, std::move(read), sortedBy, std::move(callbacks));
        },
        [this, path](std::vector<FilerEntry> batch, std::vector<std::uint32_t> positions, bool whole,
                     std::size_t read) { TakeBatch(path, std::move(batch), positions, read, whole); });
    listingAgain = again;
}

void TavixCanvasFilerWidget::Impl::TakeBatch(const std::string& path, std::vector<FilerEntry> batch,
                                             const std::vector<std::uint32_t>& positions, std::size_t read, bool whole)
{
    if (listingKind != ListingKind::Folder || (!whole && positions.size() != batch.size())) {
        return;
    }
    if ((batchesShown || listingAgain) && HoldsListing()) { // a new folder ends the rename
        auto rows = std::make_shared<std::vector<FilerEntry>>(std::move(batch));
        HoldListing(
            [this, path, rows, positions, read, whole] { ApplyBatch(path, std::move(*rows), positions, read, whole); });
        return;
    }
    ApplyBatch(path, std::move(batch), positions, read, whole);
}

void TavixCanvasFilerWidget::Impl::ApplyBatch(const std::string& path, std::vector<FilerEntry> batch,
                                              const std::vector<std::uint32_t>& positions, std::size_t read, bool whole)
{
    if (!whole && batch.empty()) {
        // The rows named so far: a tree view is told of them meanwhile
        // (empty until they come), so the rows and the swap need no long walk.
        rowsComing = std::max(rowsComing, std::min(read, static_cast<std::size_t>(INT_MAX)));
        if (batchesShown && rowsComing > self->entries_.size()) {
            SetViewRows(static_cast<int>(rowsComing));
        }
        return;
    }
    if (whole) {
        if (!batchesShown || positions.size() != self->entries_.size()) {
            return;
        }
        ReplaceRows(std::move(batch), positions);
    } else if (batchesShown) {
        MergeRows(std::move(batch), positions);
    } else {
        // The first rows: the folder is shown from now on.
        batchesShown = true;
        std::vector<std::string> selected;
        double scroll = 0.0;
        if (listingAgain) {
            for (const FilerEntry& entry : self->GetSelectedEntries()) {
                selected.push_back(entry.path);
            }
            scroll = self->GetScrollPosition();
        }
        batchesMerged = false;
        ShowFolderRows(path, std::move(batch), selected, SortOrder{self->sortField_, self->sortAscending_},
                       listingAgain, scroll);
    }
    ReportListingProgress();
}

void TavixCanvasFilerWidget::Impl::ShowFolderRows(const std::string& path, std::vector<FilerEntry> rows,
                                                  const std::vector<std::string>& keepSelected,
                                                  std::optional<SortOrder> sortedBy, bool again, double scroll)
{
    CancelRename();
    self->currentPath_ = WithoutTrailingSlashes(path);
    StopRenameHolds(self->currentPath_);
    self->showingFileList_ = false;
    self->readError_.clear();
    fileList.clear();
    SetEntries(std::move(rows), keepSelected, sortedBy, again);
    self->ScrollTo(scroll);
    if (!again) {
        const std::string reported = self->currentPath_;
        self->Notify([this, reported] {
            if (self->onPathChanged) {
                auto callback = self->onPathChanged;
                callback(reported);
            }
        });
    }
    ReportContentsChanged();
    ReportSelection();
}

void TavixCanvasFilerWidget::Impl::ReportListingProgress()
{
    self->Notify([this] {
        if (self->onListingProgress) {
            auto callback = self->onListingProgress;
            callback();
        }
    });
}

// The rows shown keep their entries, selection and scrolling; those of the
// batch go between them, at the places FilerBatchOrder gave them on the
// worker: the UI thread only moves rows, never compares or sorts them.
void TavixCanvasFilerWidget::Impl::MergeRows(std::vector<FilerEntry> batch, const std::vector<std::uint32_t>& positions)
{
    std::vector<FilerEntry>& rows = self->entries_;
    const std::size_t total = rows.size() + batch.size();
    if (!positions.empty() && positions.back() >= total) {
        return;
    }
    CancelRename();
    // From the end backwards, in place: a row moves once, to its new place.
    // The rows go into the batch's block when that holds them all (it was
    // made for that), else into the rows' own block.
    const std::size_t shown = rows.size();
    const bool intoBatch = total > rows.capacity() && total <= batch.capacity();
    if (!intoBatch && total > rows.capacity()) {
        // Growing by much at a time: each move to a larger block touches
        // every row shown (and fresh memory), which held the window.
        rows.reserve(std::max(total, rows.capacity() * 8));
    }
    std::vector<FilerEntry>& into = intoBatch ? batch : rows;
    into.resize(total);
    std::size_t out = total;
    std::size_t old = shown;
    for (std::size_t b = positions.size(); b-- > 0;) {
        while (out > positions[b] + 1) {
            into[--out] = std::move(rows[--old]);
        }
        --out;
        if (intoBatch) {
            if (out != b) {
                into[out] = std::move(batch[b]);
            }
        } else {
            into[out] = std::move(batch[b]);
        }
    }
    if (intoBatch) {
        // The rows before the batch's first keep their places.
        std::move(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(old), batch.begin());
        std::swap(rows, batch);
    }
    batch = {};
    // A shown row moves down by the rows of the batch that go before it:
    // batch row b goes before shown row i when positions[b] - b <= i.
    auto moved = [&positions](int index) {
        if (index < 0) {
            return index;
        }
        std::size_t low = 0;
        std::size_t high = positions.size();
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (positions[middle] - middle <= static_cast<std::size_t>(index)) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return index + static_cast<int>(low);
    };
    for (int& index : self->selectedIndices_) {
        index = moved(index);
    }
    anchor = moved(anchor);
    cursor = moved(cursor);
    const double scroll = self->GetScrollPosition();
    ResetTypes();
    ShowModel(true);
    if (!positions.empty()) {
        AccessibleRowsChanged(static_cast<int>(positions.front()), static_cast<int>(total)); // moved down
    }
    PushSelection(false);
    self->ScrollTo(scroll);
    batchesMerged = true;
}

void TavixCanvasFilerWidget::Impl::ReplaceRows(std::vector<FilerEntry> rows, const std::vector<std::uint32_t>& movedTo)
{
    if (!movedTo.empty() && *std::max_element(movedTo.begin(), movedTo.end()) >= rows.size()) {
        return;
    }
    CancelRename();
    auto moved = [&movedTo](int index) {
        return index < 0 || static_cast<std::size_t>(index) >= movedTo.size()
            ? index
            : static_cast<int>(movedTo[static_cast<std::size_t>(index)]);
    };
    for (int& index : self->selectedIndices_) {
        index = moved(index);
    }
    anchor = moved(anchor);
    cursor = moved(cursor);
    const double scroll = self->GetScrollPosition();
    std::swap(self->entries_, rows);
    ResetTypes();
    ShowModel(true);
    AccessibleRowsReplaced(rows);
    // The rows shown before are many small blocks: freed on a worker.
    auto before = std::make_shared<std::vector<FilerEntry>>(std::move(rows));
    retiring = BackgroundTask::Start([before](TaskContext&) { before->clear(); });
    PushSelection(false);
    self->ScrollTo(scroll);
    batchesMerged = true;
}

void TavixCanvasFilerWidget::Impl::ListFiles(const std::vector<std::string>& paths, ListingDone done)
{
    ListingRequest request;
    request.paths = paths;
    request.hidden = self->showHidden_;
    if (!self->orderPreserved_) {
        request.order = SortOrder{self->sortField_, self->sortAscending_};
    }
    StartListing(ListingKind::FileList, std::move(request), std::move(done),
                 [this, paths](FilerListing read, std::optional<SortOrder> sortedBy, ListingDone callbacks) {
                     FinishFileList(paths, std::move(read), sortedBy, std::move(callbacks));
                 });
}

void TavixCanvasFilerWidget::Impl::ListAgain(ListingDone done)
{
    ListingRequest request;
    if (self->showingFileList_) {
        request.paths = fileList;
    } else {
        request.folder = self->currentPath_;
    }
    request.hidden = self->showHidden_;
    if (!(self->showingFileList_ && self->orderPreserved_)) {
        request.order = SortOrder{self->sortField_, self->sortAscending_};
    }
    const std::string folder = request.folder;
    StartListing(ListingKind::Refresh, std::move(request), std::move(done),
                 [this, folder](FilerListing read, std::optional<SortOrder> sortedBy, ListingDone callbacks) {
                     FinishRefresh(folder, std::move(read), sortedBy, std::move(callbacks));
                 });
}

void TavixCanvasFilerWidget::Impl::RunListingDone(ListingDone& done, bool opened)
{
    if (done.opened) {
        self->Notify([&done, opened] { done.opened(opened); });
    }
    for (const std::function<void()>& after : done.after) {
        self->Notify([&after] { after(); });
    }
}

bool TavixCanvasFilerWidget::SetPath(const std::string& path, std::function<void(bool opened)> done)
{
    if (path.empty()) {
        impl_->Error("no folder given");
        return false;
    }
    impl_->ListFolderOf(path, Impl::ListingDone{std::move(done), {}});
    return true;
}

bool TavixCanvasFilerWidget::IsListing() const
{
    return impl_->listing.IsRunning() || impl_->viewRowsStep != 0 || !impl_->heldListing.empty();
}

std::string TavixCanvasFilerWidget::ListingPath() const
{
    return impl_->listing.IsRunning() ? impl_->listingPath : std::string();
}

bool TavixCanvasFilerWidget::IsListingFileList() const
{
    return impl_->listing.IsRunning() && impl_->listingKind == Impl::ListingKind::FileList;
}

bool TavixCanvasFilerWidget::IsLoadingRows() const
{
    return (impl_->listing.IsRunning() && impl_->listingKind == Impl::ListingKind::Folder && impl_->batchesShown) ||
        impl_->viewRowsStep != 0 || !impl_->heldListing.empty();
}

void TavixCanvasFilerWidget::StopListing()
{
    impl_->CancelListing();
}

// A read that no longer matters is let go of without waiting: one stuck in
// the kernel keeps its pool thread until it returns (the pool is bounded, so
// clicks on a stuck mount do not add threads without end).
void TavixCanvasFilerWidget::Impl::CancelListing()
{
    listing.Release(std::chrono::milliseconds(0));
    EndListing();
    DropHeldListing();
    DropUnreadRows();
}

void TavixCanvasFilerWidget::Impl::HoldListing(std::function<void()> step)
{
    heldListing.push_back(std::move(step));
    if (heldListingCheck == 0) {
        // A rename ends in many ways (Return, Escape, a click away, the
        // focus leaving): whether it is over is looked at now and then.
        heldListingCheck = g_timeout_add(
            20,
            +[](gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                if (impl->self->renaming_ || impl->renamesFinishing > 0) {
                    return G_SOURCE_CONTINUE;
                }
                impl->heldListingCheck = 0;
                impl->ReleaseHeldListing();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void TavixCanvasFilerWidget::Impl::ReleaseHeldListing()
{
    std::vector<std::function<void()>> held = std::exchange(heldListing, {});
    DropHeldListing();
    for (const std::function<void()>& step : held) {
        step();
    }
}

void TavixCanvasFilerWidget::Impl::DropHeldListing()
{
    if (heldListingCheck != 0) {
        g_source_remove(heldListingCheck);
        heldListingCheck = 0;
    }
    heldListing.clear();
}

void TavixCanvasFilerWidget::Impl::DropUnreadRows()
{
    if (static_cast<std::size_t>(viewRows) > self->entries_.size()) {
        ShowModel(true);
    }
}

TavixCanvasFilerWidget::Impl::ListingDone TavixCanvasFilerWidget::Impl::EndListing()
{
    if (listingSilence != 0) {
        g_source_remove(listingSilence);
        listingSilence = 0;
    }
    rowsComing = 0;
    listingKind = ListingKind::None;
    listingAgain = false;
    listingPath.clear();
    listingPaths.clear();
    return std::exchange(listingDone, {});
}

void TavixCanvasFilerWidget::Impl::FinishListing(const std::string& path, FilerListing read,
                                                 std::optional<SortOrder> sortedBy, ListingDone done)
{
    if (std::exchange(batchesShown, false)) {
        // Shown batch by batch; a read that broke off keeps what it read, and says so.
        if (!read.ok) {
            self->readError_ = "cannot read all of folder \"" + path + "\": " + read.error;
            Error(self->readError_);
            batchesMerged = true;
        }
        DropUnreadRows();
        if (std::exchange(batchesMerged, false)) {
            ReportContentsChanged();
        }
        ReportListingProgress(); // no more rows to come
        RunListingDone(done, true);
        return;
    }
    if (!read.ok && read.entries.empty()) {
        Error("cannot open folder \"" + path + "\": " + read.error);
        RunListingDone(done, false);
        return;
    }
    ShowFolderRows(path, std::move(read.entries), {}, sortedBy, false, 0.0);
    RunListingDone(done, true);
}

// A Refresh while a read is under way reads that again from the start (the
// folder being opened, the paths being shown); the callbacks waiting on it
// stay, and this one's runs after them.
void TavixCanvasFilerWidget::Refresh(std::function<void()> done)
{
    const Impl::ListingKind under = impl_->listing.IsRunning() ? impl_->listingKind : Impl::ListingKind::None;
    Impl::ListingDone callbacks;
    if (under != Impl::ListingKind::None) {
        callbacks = std::exchange(impl_->listingDone, {});
    }
    if (done) {
        callbacks.after.push_back(std::move(done));
    }
    if (under == Impl::ListingKind::Folder) {
        const std::string path = impl_->listingPath;
        impl_->ListFolderOf(path, std::move(callbacks), impl_->batchesShown || impl_->listingAgain);
        return;
    }
    if (under == Impl::ListingKind::FileList) {
        const std::vector<std::string> paths = impl_->listingPaths;
        impl_->ListFiles(paths, std::move(callbacks));
        return;
    }
    impl_->CancelRename();
    impl_->ListAgain(std::move(callbacks));
}

// The selection and scroll position are taken when the rows are swapped, so
// that a click made while the folder was read is kept.
void TavixCanvasFilerWidget::Impl::FinishRefresh(const std::string& folder, FilerListing read,
                                                 std::optional<SortOrder> sortedBy, ListingDone done)
{
    std::vector<std::string> selected;
    for (const FilerEntry& entry : self->GetSelectedEntries()) {
        selected.push_back(entry.path);
    }
    const double scroll = self->GetScrollPosition();
    CancelRename();
    self->readError_.clear();
    if (!read.ok && read.entries.empty()) {
        self->readError_ = "cannot open folder \"" + folder + "\": " + read.error;
        Error(self->readError_);
    }
    const std::vector<int> before = self->selectedIndices_;
    SetEntries(std::move(read.entries), selected, sortedBy, true);
    self->ScrollTo(scroll);
    ReportContentsChanged();
    if (before != self->selectedIndices_ || selected.size() != self->selectedIndices_.size()) {
        ReportSelection();
    }
    RunListingDone(done, true);
}

void TavixCanvasFilerWidget::ShowFileList(const std::vector<std::string>& paths, std::function<void()> done)
{
    Impl::ListingDone callbacks;
    if (done) {
        callbacks.after.push_back(std::move(done));
    }
    impl_->ListFiles(paths, std::move(callbacks));
}

void TavixCanvasFilerWidget::Impl::FinishFileList(const std::vector<std::string>& paths, FilerListing read,
                                                  std::optional<SortOrder> sortedBy, ListingDone done)
{
    CancelRename();
    StopRenameHolds({});
    fileList = paths;
    self->showingFileList_ = true;
    self->readError_.clear();
    SetEntries(std::move(read.entries), {}, sortedBy);
    self->ScrollTo(0.0);
    ReportContentsChanged();
    ReportSelection();
    RunListingDone(done, true);
}

} // namespace TavixCanvas

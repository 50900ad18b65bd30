// The file list: what it shows, its selection, and the commands on the disk.
#include "TavixCanvas/FilerWidget.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <tuple>
#include <thread>
#include <unordered_set>
#include <utility>

#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/FileTrash.h"
#include "TavixCanvas/FileTypes.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/WidgetStyle.h"
#include "FilerImpl.h"
#include "FilerThumbnails.h"

namespace TavixCanvas {

namespace {

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Content types that are programs: opening one would run it, so it is never
// handed to an application from the list.
bool IsProgramType(const std::string& type)
{
    static const char* const kPrograms[] = {
        "application/x-executable", "application/x-pie-executable",    "application/x-sharedlib",
        "application/x-desktop",    "application/x-ms-dos-executable", "application/x-msdownload",
        "application/x-msi",        "application/vnd.appimage",        "application/x-shellscript",
        "application/x-bat",        "application/x-ms-shortcut",       "application/x-executable-script",
    };
    for (const char* program : kPrograms) {
        if (g_content_type_is_a(type.c_str(), program)) {
            return true;
        }
    }
    return false;
}

} // namespace

// ----- type cache

const TavixCanvasFilerWidget::Impl::TypeRecord& TavixCanvasFilerWidget::Impl::TypeOf(int index)
{
    if (typedRows != self->entries.size()) {
        ForgetTypes();
    }
    std::unique_ptr<int[]>& page = entryTypes[static_cast<std::size_t>(index) / kTypesPerPage];
    if (!page) {
        page = std::make_unique<int[]>(kTypesPerPage);
        std::fill_n(page.get(), kTypesPerPage, -1);
    }
    int& id = page[static_cast<std::size_t>(index) % kTypesPerPage];
    if (id < 0) {
        const FilerEntry& entry = self->entries[static_cast<std::size_t>(index)];
        const std::string type = GuessContentTypeOfEntry(entry);
        auto it = typeIds.find(type);
        if (it == typeIds.end()) {
            TypeRecord record;
            record.contentType = type;
            record.description = DescribeEntryType(type);
            record.thumbnailable = IsThumbnailableType(type);
            std::vector<std::string> names = ContentTypeIconNames(type);
            names.push_back(entry.isDirectory ? "folder" : "text-x-generic");
            std::vector<const char*> raw;
            for (const std::string& name : names) {
                raw.push_back(name.c_str());
            }
            record.icon = g_themed_icon_new_from_names(const_cast<char**>(raw.data()), static_cast<int>(raw.size()));
            types.push_back(std::move(record));
            it = typeIds.emplace(type, static_cast<int>(types.size() - 1)).first;
        }
        id = it->second;
    }
    return types[static_cast<std::size_t>(id)];
}

void TavixCanvasFilerWidget::Impl::ForgetTypes()
{
    typedRows = self->entries.size();
    entryTypes.clear();
    entryTypes.resize((typedRows + kTypesPerPage - 1) / kTypesPerPage);
}

void TavixCanvasFilerWidget::Impl::ResetTypes()
{
    ForgetTypes();
    for (TextSlot& slot : textSlots) {
        slot.index = -1;
    }
}

const std::string& TavixCanvasFilerWidget::Impl::CellText(int index, int column)
{
    constexpr std::size_t kSlots = 512; // more rows than any screen shows
    const std::vector<FilerColumn>& columns = FilerColumns();
    if (textSlots.empty()) {
        textSlots.resize(kSlots);
    }
    TextSlot& slot = textSlots[static_cast<std::size_t>(index) % kSlots];
    if (slot.index != index) {
        slot.index = index;
        slot.texts.resize(columns.size());
        slot.known.assign(columns.size(), 0);
    }
    std::string& text = slot.texts[static_cast<std::size_t>(column)];
    if (!slot.known[static_cast<std::size_t>(column)]) {
        slot.known[static_cast<std::size_t>(column)] = 1;
        columns[static_cast<std::size_t>(column)].text(self->entries[static_cast<std::size_t>(index)],
                                                       TypeOf(index).description, text);
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            text = ValidUtf8(text); // a name in another encoding
        }
    }
    return text;
}

GdkPixbuf* TavixCanvasFilerWidget::Impl::RowIcon(int index, int size)
{
    const TypeRecord& type = TypeOf(index);
    if (type.pixbufSize != size) {
        type.pixbuf = FilerThemeIcon(type.icon, size);
        type.pixbufSize = size;
    }
    const FilerEntry& entry = self->entries[static_cast<std::size_t>(index)];
    if (entry.isSymlink && type.pixbuf) {
        return FilerEmblemed(type.pixbuf, entry.isBrokenLink);
    }
    return type.pixbuf;
}

cairo_surface_t* TavixCanvasFilerWidget::Impl::Thumbnail(int index, int size)
{
    if (size < 32 || !TypeOf(index).thumbnailable) {
        return nullptr;
    }
    if (!thumbnails) {
        thumbnails = FilerThumbnailer::Shared();
        std::weak_ptr<bool> weak = alive;
        GtkWidget* grid = icons;
        thumbnailListener = thumbnails->AddListener([weak, grid] {
            if (!weak.expired()) {
                gtk_widget_queue_draw(grid);
            }
        });
    }
    const FilerEntry& entry = self->entries[static_cast<std::size_t>(index)];
    return thumbnails->Find(entry.path, entry.modified, size, IsVideoType(TypeOf(index).contentType));
}

bool TavixCanvasFilerWidget::Impl::IsCut(int index)
{
    RefreshCutPaths();
    return !cutPaths.empty() && cutPaths.count(self->entries[static_cast<std::size_t>(index)].path) != 0;
}

float TavixCanvasFilerWidget::Impl::EntryAlpha(int index)
{
    const FilerEntry& entry = self->entries[static_cast<std::size_t>(index)];
    const float alpha = entry.isHidden ? self->GetStyle().hiddenOpacity : 1.0f;
    return IsCut(index) ? alpha * 0.5f : alpha; // cut entries, until pasted
}

void TavixCanvasFilerWidget::Impl::RefreshCutPaths()
{
    TavixCanvasClipboard* clipboard = GetClipboard();
    const unsigned long generation = clipboard ? clipboard->OwnFilesGeneration() : 0;
    if (generation == cutGeneration) {
        return;
    }
    cutGeneration = generation;
    cutPaths.clear();
    for (const std::string& path : clipboard->OwnCutFiles()) {
        cutPaths.insert(path);
    }
}

TavixCanvasFilerWidget::Impl::~Impl()
{
    ForgetAccessibles();
    // The GTK widgets may outlive the element for a moment, and the program's
    // file tasks the list: they must not call back into it any more.
    *alive = false;
    StopViewRowsStep();
    DropHeldListing();
    listing.Release();
    ownTasks->ReleaseAll(); // their handlers point here
    std::vector<gpointer> instances = {details, list, icons, drawn, detailsName, listName, gridEntry};
    for (GtkWidget* view : {details, list}) {
        if (view) {
            instances.push_back(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)));
        }
    }
    for (GtkTreeViewColumn* column : detailsColumns) {
        instances.push_back(column);
    }
    instances.push_back(renamePopover);
    instances.push_back(renameEntry);
    for (gpointer instance : instances) {
        if (instance) {
            g_signal_handlers_disconnect_by_data(instance, this);
        }
    }
    if (thumbnails) {
        thumbnails->RemoveListener(thumbnailListener);
    }
    if (TavixCanvasClipboard* clipboard = clipboardListener ? GetClipboard() : nullptr) {
        clipboard->RemoveOwnFilesListener(clipboardListener);
    }
    for (TypeRecord& record : types) {
        if (record.icon) {
            g_object_unref(record.icon);
        }
    }
    if (model) {
        g_object_unref(model);
    }
    if (gridNameLayout) {
        g_object_unref(gridNameLayout);
    }
}

// ----- life

TavixCanvasFilerWidget::TavixCanvasFilerWidget(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h), impl_(std::make_unique<Impl>(this))
{
    impl_->BuildViews();
    impl_->RegisterCommands();
    impl_->ownTasks->SetChangedCallback([this] {
        if (onTasksChanged) {
            auto callback = onTasksChanged;
            callback();
        }
    });
    AttachWidget(impl_->stack);
    if (TavixCanvasClipboard* clipboard = GetClipboard()) {
        std::weak_ptr<bool> alive = impl_->alive;
        Impl* impl = impl_.get();
        impl_->clipboardListener = clipboard->AddOwnFilesListener([alive, impl] {
            if (!alive.expired()) {
                gtk_widget_queue_draw(impl->ActiveView()); // cut entries dim, pasted ones come back
            }
        });
    }
    impl_->ApplyStyle();
    SetViewType(viewType);
}

TavixCanvasFilerWidget::~TavixCanvasFilerWidget()
{
    if (impl_->contextMenu) {
        impl_->contextMenu->onClosed = nullptr;
        impl_->contextMenu->CloseMenu();
    }
}

void TavixCanvasFilerWidget::Impl::Error(const std::string& message)
{
    self->Notify([this, message] {
        if (self->onError) {
            auto callback = self->onError;
            callback(message);
        }
    });
}

// ----- what is shown

void TavixCanvasFilerWidget::Impl::SetEntries(std::vector<FilerEntry> newEntries,
                                              const std::vector<std::string>& keepSelected,
                                              std::optional<SortOrder> sortedBy, bool sameList)
{
    const bool sorted = sortedBy && *sortedBy == SortOrder{self->sortField, self->sortAscending};
    if (!(self->showingFileList && self->orderPreserved_) && !sorted) {
        if (self->sortField == FilerSortField::Type) {
            FillTypeNames(newEntries);
        }
        SortFilerEntries(newEntries, self->sortField, self->sortAscending);
    }
    self->entries = std::move(newEntries);
    ResetTypes();
    // The selection follows the paths it held, in its order.
    std::vector<int> selected;
    if (!keepSelected.empty()) {
        std::unordered_map<std::string, int> where;
        for (std::size_t i = 0; i < self->entries.size(); ++i) {
            where.emplace(self->entries[i].path, static_cast<int>(i));
        }
        for (const std::string& path : keepSelected) {
            const auto it = where.find(path);
            if (it != where.end()) {
                selected.push_back(it->second);
            }
        }
    }
    self->selectedIndices = selected;
    anchor = selected.empty() ? -1 : selected.back();
    ShowModel(sameList);
    PushSelection();
}

void TavixCanvasFilerWidget::Impl::ReportContentsChanged()
{
    self->Notify([this] {
        if (self->onContentsChanged) {
            auto callback = self->onContentsChanged;
            callback();
        }
    });
}

void TavixCanvasFilerWidget::Impl::ReportSelection()
{
    AccessibleSelectionMoved();
    const std::vector<FilerEntry> selection = self->GetSelectedEntries();
    self->Notify([this, selection] {
        if (self->onSelectionChanged) {
            auto callback = self->onSelectionChanged;
            callback(selection);
        }
    });
}

namespace {

std::mutex batchHookMutex;
std::shared_ptr<const std::function<void(std::size_t, const std::function<bool()>&)>> batchHook;
std::atomic<std::size_t> rowsShownWhileReading{TavixCanvasFilerWidget::kRowsShownWhileReading};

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
    listing = BackgroundTask::Start(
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
    if (!listing.IsValid()) {
        // No application loop to hand the result back through: read here.
        ListingDone callbacks = EndListing();
        request.inBatches = false;
        finish(ReadListing(request, {}), order, std::move(callbacks));
    }
}

void TavixCanvasFilerWidget::Impl::ListFolderOf(const std::string& path, ListingDone done, bool again)
{
    ListingRequest request;
    request.folder = path;
    request.hidden = self->showHidden_;
    request.order = SortOrder{self->sortField, self->sortAscending};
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
        if (batchesShown && rowsComing > self->entries.size()) {
            SetViewRows(static_cast<int>(rowsComing));
        }
        return;
    }
    if (whole) {
        if (!batchesShown || positions.size() != self->entries.size()) {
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
        ShowFolderRows(path, std::move(batch), selected, SortOrder{self->sortField, self->sortAscending}, listingAgain,
                       scroll);
    }
    ReportListingProgress();
}

void TavixCanvasFilerWidget::Impl::ShowFolderRows(const std::string& path, std::vector<FilerEntry> rows,
                                                  const std::vector<std::string>& keepSelected,
                                                  std::optional<SortOrder> sortedBy, bool again, double scroll)
{
    CancelRename();
    self->currentPath = WithoutTrailingSlashes(path);
    self->showingFileList = false;
    self->readError.clear();
    fileList.clear();
    SetEntries(std::move(rows), keepSelected, sortedBy, again);
    self->ScrollTo(scroll);
    if (!again) {
        const std::string reported = self->currentPath;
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
// batch go between them.
void TavixCanvasFilerWidget::Impl::MergeRows(std::vector<FilerEntry> batch, const std::vector<std::uint32_t>& positions)
{
    std::vector<FilerEntry>& rows = self->entries;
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
    for (int& index : self->selectedIndices) {
        index = moved(index);
    }
    anchor = moved(anchor);
    cursor = moved(cursor);
    const double scroll = self->GetScrollPosition();
    ResetTypes();
    ShowModel(true);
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
    for (int& index : self->selectedIndices) {
        index = moved(index);
    }
    anchor = moved(anchor);
    cursor = moved(cursor);
    const double scroll = self->GetScrollPosition();
    std::swap(self->entries, rows);
    // The rows shown before are many small blocks: freed on a worker.
    auto before = std::make_shared<std::vector<FilerEntry>>(std::move(rows));
    retiring = BackgroundTask::Start([before](TaskContext&) { before->clear(); });
    ResetTypes();
    ShowModel(true);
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
        request.order = SortOrder{self->sortField, self->sortAscending};
    }
    StartListing(ListingKind::FileList, std::move(request), std::move(done),
                 [this, paths](FilerListing read, std::optional<SortOrder> sortedBy, ListingDone callbacks) {
                     FinishFileList(paths, std::move(read), sortedBy, std::move(callbacks));
                 });
}

void TavixCanvasFilerWidget::Impl::ListAgain(ListingDone done)
{
    ListingRequest request;
    if (self->showingFileList) {
        request.paths = fileList;
    } else {
        request.folder = self->currentPath;
    }
    request.hidden = self->showHidden_;
    if (!(self->showingFileList && self->orderPreserved_)) {
        request.order = SortOrder{self->sortField, self->sortAscending};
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
    if (static_cast<std::size_t>(viewRows) > self->entries.size()) {
        ShowModel(true);
    }
}

TavixCanvasFilerWidget::Impl::ListingDone TavixCanvasFilerWidget::Impl::EndListing()
{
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
            self->readError = "cannot read all of folder \"" + path + "\": " + read.error;
            Error(self->readError);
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
    self->readError.clear();
    if (!read.ok && read.entries.empty()) {
        self->readError = "cannot open folder \"" + folder + "\": " + read.error;
        Error(self->readError);
    }
    const std::vector<int> before = self->selectedIndices;
    SetEntries(std::move(read.entries), selected, sortedBy, true);
    self->ScrollTo(scroll);
    ReportContentsChanged();
    if (before != self->selectedIndices || selected.size() != self->selectedIndices.size()) {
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
    fileList = paths;
    self->showingFileList = true;
    self->readError.clear();
    SetEntries(std::move(read.entries), {}, sortedBy);
    self->ScrollTo(0.0);
    ReportContentsChanged();
    ReportSelection();
    RunListingDone(done, true);
}

void TavixCanvasFilerWidget::SetFileListOrderPreserved(bool preserved)
{
    orderPreserved_ = preserved;
}

void TavixCanvasFilerWidget::SetSort(FilerSortField field, bool ascending)
{
    const int value = static_cast<int>(field);
    if (value < 0 || static_cast<std::size_t>(value) >= FilerSortColumns().size()) {
        return;
    }
    const bool changed = field != sortField || ascending != sortAscending;
    sortField = field;
    sortAscending = ascending;
    if (!(showingFileList && orderPreserved_)) {
        std::vector<std::string> selected;
        for (const FilerEntry& entry : GetSelectedEntries()) {
            selected.push_back(entry.path);
        }
        impl_->SetEntries(std::move(entries), selected);
    }
    // The batches still to come are in the old order: the folder is read again.
    if (changed && impl_->listing.IsRunning() && impl_->listingKind == Impl::ListingKind::Folder) {
        Refresh();
    }
    impl_->UpdateSortIndicators();
    Notify([this, field, ascending] {
        if (onSortChanged) {
            auto callback = onSortChanged;
            callback(field, ascending);
        }
    });
}

void TavixCanvasFilerWidget::SetShowHiddenFiles(bool show)
{
    if (show == showHidden_) {
        return;
    }
    showHidden_ = show;
    if (showingFileList || !currentPath.empty()) {
        Refresh();
    }
}

void TavixCanvasFilerWidget::SetStyle(const FilerStyle& style)
{
    style_ = style;
    impl_->ApplyStyle();
}

void TavixCanvasFilerWidget::ThemeChanged()
{
    ApplyLook();
    impl_->ApplyStyle();
}

// ----- selection

std::vector<FilerEntry> TavixCanvasFilerWidget::GetSelectedEntries() const
{
    std::vector<FilerEntry> out;
    for (const int index : selectedIndices) {
        if (index >= 0 && static_cast<std::size_t>(index) < entries.size()) {
            out.push_back(entries[static_cast<std::size_t>(index)]);
        }
    }
    return out;
}

bool TavixCanvasFilerWidget::SelectIndex(int index, bool add)
{
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) {
        return false;
    }
    if (!add) {
        selectedIndices.clear();
    }
    if (std::find(selectedIndices.begin(), selectedIndices.end(), index) == selectedIndices.end()) {
        selectedIndices.push_back(index);
    }
    impl_->anchor = index;
    impl_->cursor = index;
    impl_->PushSelection();
    impl_->ScrollToIndex(index);
    impl_->ReportSelection();
    return true;
}

bool TavixCanvasFilerWidget::SelectPath(const std::string& path)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].path == path) {
            return SelectIndex(static_cast<int>(i), false);
        }
    }
    return false;
}

void TavixCanvasFilerWidget::SelectAll()
{
    selectedIndices.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        selectedIndices.push_back(static_cast<int>(i));
    }
    impl_->PushSelection();
    impl_->ReportSelection();
}

void TavixCanvasFilerWidget::ClearSelection()
{
    if (selectedIndices.empty()) {
        return;
    }
    selectedIndices.clear();
    impl_->PushSelection();
    impl_->ReportSelection();
}

void TavixCanvasFilerWidget::EnsureSelectionVisible()
{
    if (!selectedIndices.empty()) {
        impl_->ScrollToIndex(selectedIndices.front());
    }
}

// ----- commands

bool TavixCanvasFilerWidget::StartRename(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) {
        return false;
    }
    SelectIndex(index, false);
    return impl_->BeginRename(index);
}

void TavixCanvasFilerWidget::Impl::FinishRename(int index, const std::string& newName)
{
    self->renaming_ = false;
    renameIndex = -1;
    if (index < 0 || static_cast<std::size_t>(index) >= self->entries.size()) {
        ReleaseHeldListing();
        return;
    }
    // The rows held while the rename went on have not moved the entry.
    const FilerEntry entry = self->entries[static_cast<std::size_t>(index)];
    if (newName == entry.name) {
        ReleaseHeldListing();
        return;
    }
    std::string newPath;
    std::string error;
    const bool renamed = RenameFileSystemEntry(entry.path, newName, &newPath, &error);
    ReleaseHeldListing();
    if (!renamed) {
        Error("cannot rename \"" + entry.name + "\": " + error);
        return;
    }
    if (self->showingFileList) {
        std::replace(fileList.begin(), fileList.end(), entry.path, newPath);
    }
    self->Refresh([this, newPath] { self->SelectPath(newPath); });
}

bool TavixCanvasFilerWidget::CreateNewDocument(const FilerNewDocumentType& type)
{
    if (currentPath.empty() || showingFileList) {
        impl_->Error("cannot create a document here");
        return false;
    }
    std::string created;
    std::string error;
    if (!TavixCanvas::CreateNewDocument(currentPath, type, &created, &error)) {
        impl_->Error("cannot create a document: " + error);
        return false;
    }
    Refresh([this, created] {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].path == created) {
                StartRename(static_cast<int>(i));
                break;
            }
        }
    });
    return true;
}

void TavixCanvasFilerWidget::Impl::ToClipboard(bool cut)
{
    std::vector<std::string> paths;
    for (const FilerEntry& entry : self->GetSelectedEntries()) {
        paths.push_back(entry.path);
    }
    if (TavixCanvasClipboard* clipboard = GetClipboard(); clipboard && !paths.empty()) {
        clipboard->SetFiles(paths, cut);
    }
}

void TavixCanvasFilerWidget::CutSelection()
{
    impl_->ToClipboard(true);
}

void TavixCanvasFilerWidget::CopySelection()
{
    impl_->ToClipboard(false);
}

void TavixCanvasFilerWidget::Paste()
{
    if (currentPath.empty() || showingFileList) {
        return;
    }
    TavixCanvasClipboard* clipboard = GetClipboard();
    std::vector<std::string> files;
    bool cut = false;
    if (!clipboard || !clipboard->GetFiles(files, cut)) {
        return;
    }
    impl_->StartOperation(PasteOperation(std::move(files), currentPath, cut),
                          [this](const FilerOperationOutcome& outcome) {
                              if (outcome.done.empty() || currentPath != outcome.folder || showingFileList) {
                                  return;
                              }
                              Refresh([this, created = outcome.done] {
                                  std::unordered_map<std::string, int> where;
                                  for (std::size_t i = 0; i < entries.size(); ++i) {
                                      where.emplace(entries[i].path, static_cast<int>(i));
                                  }
                                  selectedIndices.clear();
                                  for (const std::string& path : created) {
                                      if (const auto it = where.find(path); it != where.end()) {
                                          selectedIndices.push_back(it->second);
                                      }
                                  }
                                  impl_->PushSelection();
                                  EnsureSelectionVisible();
                                  impl_->ReportSelection();
                              });
                          });
}

void TavixCanvasFilerWidget::DeleteSelection(bool permanent)
{
    const std::vector<FilerEntry> selection = GetSelectedEntries();
    if (selection.empty()) {
        return;
    }
    std::vector<FilerEntry> items(selection.begin(), selection.end());
    impl_->StartOperation(RemoveOperation(std::move(items), permanent, showingFileList ? std::string() : currentPath),
                          [this](const FilerOperationOutcome& outcome) {
                              if (outcome.done.empty()) {
                                  return;
                              }
                              if (showingFileList) {
                                  for (const std::string& path : outcome.done) {
                                      impl_->fileList.erase(
                                          std::remove(impl_->fileList.begin(), impl_->fileList.end(), path),
                                          impl_->fileList.end());
                                  }
                              }
                              Refresh();
                          });
}

// The outcome goes to onOperationEnded as it was when the task started (the
// program's report outlives the list); the list's own part runs only while
// the list exists.
void TavixCanvasFilerWidget::Impl::StartOperation(FilerOperation operation,
                                                  std::function<void(const FilerOperationOutcome&)> then)
{
    const std::string title = operation.outcome.title;
    std::function<void(TaskContext&)> work = std::move(operation.work); // before the operation moves
    auto report = self->onOperationEnded;
    std::weak_ptr<bool> living = alive;
    const std::uint64_t id = tasks->Start(title, std::move(work),
                                          [this, living, report, operation = std::move(operation),
                                           then = std::move(then)](TaskEnd end, const std::string& failure) mutable {
                                              const FilerOperationOutcome& outcome = operation.Finish(end, failure);
                                              const auto here = living.lock();
                                              const bool listExists = here && *here;
                                              if (report) {
                                                  report(outcome);
                                              } else if (listExists) {
                                                  for (const std::string& error : outcome.failures) {
                                                      Error(error);
                                                  }
                                              }
                                              if (listExists) {
                                                  then(outcome);
                                              }
                                          });
    if (id == 0) {
        FilerOperationOutcome failed;
        failed.title = title;
        failed.failures.push_back("the task could not be started");
        if (report) {
            report(failed);
        } else {
            Error(title + ": the task could not be started");
        }
    }
}

void TavixCanvasFilerWidget::SetOperationTasks(std::shared_ptr<TaskSet> tasks)
{
    impl_->tasks = tasks ? std::move(tasks) : impl_->ownTasks;
}

std::vector<TaskSet::Entry> TavixCanvasFilerWidget::GetRunningTasks() const
{
    return impl_->tasks->Running();
}

bool TavixCanvasFilerWidget::HasRunningTasks() const
{
    return !impl_->tasks->Empty();
}

void TavixCanvasFilerWidget::CancelTask(std::uint64_t id)
{
    impl_->tasks->Cancel(id);
}

void TavixCanvasFilerWidget::ReleaseTasks(std::chrono::steady_clock::time_point deadline)
{
    impl_->listing.ReleaseBy(deadline);
    impl_->ownTasks->ReleaseAllBy(deadline);
}

void TavixCanvasFilerWidget::Impl::LaunchDocument(const FilerEntry& entry)
{
    GFile* file = g_file_new_for_path(entry.path.c_str());
    std::string type;
    if (GFileInfo* info =
            g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr)) {
        if (const char* detected = g_file_info_get_content_type(info)) {
            type = detected;
        }
        g_object_unref(info);
    }
    if (type.empty()) {
        type = GuessContentTypeOfName(entry.name, false);
    }
    if (IsProgramType(type) || IsProgramType(GuessContentTypeOfName(entry.name, false))) {
        g_object_unref(file);
        Error("\"" + entry.name + "\" is a program; the file list does not start programs");
        return;
    }
    GAppInfo* app = g_app_info_get_default_for_type(type.c_str(), FALSE);
    if (!app) {
        OfferOpenWith(file, entry.name);
        g_object_unref(file);
        return;
    }
    GList* files = g_list_append(nullptr, file);
    GError* failure = nullptr;
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    if (!g_app_info_launch(app, files, G_APP_LAUNCH_CONTEXT(context), &failure)) {
        Error("cannot open \"" + entry.name + "\": " + (failure ? failure->message : "unknown reason"));
    }
    if (failure) {
        g_error_free(failure);
    }
    g_object_unref(context);
    g_list_free(files);
    g_object_unref(app);
    g_object_unref(file);
}

namespace {

// What an open "Open with" chooser needs once it is answered.
struct OpenWithRequest {
    GFile* file = nullptr;
    std::string name;
    std::weak_ptr<TavixCanvasUIElement> list;
    ~OpenWithRequest()
    {
        if (file) {
            g_object_unref(file);
        }
    }
};

} // namespace

// No default application for the type: the desktop's application chooser
// offers those that take it; the chosen one opens the file as a document.
void TavixCanvasFilerWidget::Impl::OfferOpenWith(GFile* file, const std::string& name)
{
    GtkWidget* view = self->GetViewWidget();
    GtkWidget* top = view ? gtk_widget_get_toplevel(view) : nullptr;
    GtkWidget* dialog = gtk_app_chooser_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                                   static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT), file);
    gtk_window_set_title(GTK_WINDOW(dialog), "Open with");
    gtk_app_chooser_dialog_set_heading(GTK_APP_CHOOSER_DIALOG(dialog),
                                       ("No application is set to open \"" + name + "\". Choose one:").c_str());
    auto* request = new OpenWithRequest{G_FILE(g_object_ref(file)), name, self->weak_from_this()};
    g_object_set_data_full(
        G_OBJECT(dialog), "tc-open-with", request, +[](gpointer data) { delete static_cast<OpenWithRequest*>(data); });
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkDialog* chooser, gint response, gpointer) {
            auto* request = static_cast<OpenWithRequest*>(g_object_get_data(G_OBJECT(chooser), "tc-open-with"));
            GAppInfo* app =
                response == GTK_RESPONSE_OK ? gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(chooser)) : nullptr;
            std::string failure;
            if (app && request) {
                GList* files = g_list_append(nullptr, request->file);
                GError* error = nullptr;
                GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
                if (!g_app_info_launch(app, files, G_APP_LAUNCH_CONTEXT(context), &error)) {
                    failure = "cannot open \"" + request->name + "\": " + (error ? error->message : "unknown reason");
                }
                if (error) {
                    g_error_free(error);
                }
                g_object_unref(context);
                g_list_free(files);
            }
            if (app) {
                g_object_unref(app);
            }
            if (!failure.empty() && request) {
                if (auto list = std::static_pointer_cast<TavixCanvasFilerWidget>(request->list.lock())) {
                    list->impl_->Error(failure);
                }
            }
            gtk_widget_destroy(GTK_WIDGET(chooser));
        }),
        nullptr);
    gtk_widget_show(dialog);
}

bool TavixCanvasFilerWidget::OpenEntry(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) {
        return false;
    }
    const FilerEntry entry = entries[static_cast<std::size_t>(index)];
    if (entry.isDirectory) {
        SetPath(entry.path, [this, entry](bool opened) {
            if (opened && onFolderOpened) {
                auto callback = onFolderOpened;
                callback(entry.path);
            }
        });
        return true;
    }
    Notify([this, entry] {
        if (onEntryOpened) {
            auto callback = onEntryOpened;
            callback(entry);
        }
    });
    const bool previewed = previewSelectionPolicy && IsSupportedMediaPath(entry.path);
    if (openFilesWithDefaultApp && !previewed) {
        impl_->LaunchDocument(entry);
    }
    return true;
}

bool TavixCanvasFilerWidget::IsBusy() const
{
    return renaming_ || impl_->menuOpen;
}

} // namespace TavixCanvas

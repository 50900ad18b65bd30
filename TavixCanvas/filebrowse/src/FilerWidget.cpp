// The file list: what it shows, its selection, and the commands on the disk.
#include "TavixCanvas/FilerWidget.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/FileTrash.h"
#include "TavixCanvas/FileTypes.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/Helpers.h"
#include "TavixCanvas/WidgetStyle.h"
#include "FilerImpl.h"
#include "FilerThumbnails.h"

namespace TavixCanvas {

namespace {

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
    if (typedRows != self->entries_.size()) {
        ForgetTypes();
    }
    std::unique_ptr<int[]>& page = entryTypes[static_cast<std::size_t>(index) / kTypesPerPage];
    if (!page) {
        page = std::make_unique<int[]>(kTypesPerPage);
        std::fill_n(page.get(), kTypesPerPage, -1);
    }
    int& id = page[static_cast<std::size_t>(index) % kTypesPerPage];
    if (id < 0) {
        const FilerEntry& entry = self->entries_[static_cast<std::size_t>(index)];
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
    typedRows = self->entries_.size();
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
        columns[static_cast<std::size_t>(column)].text(self->entries_[static_cast<std::size_t>(index)],
                                                       TypeOf(index).description, text);
        // A name in another encoding, or with a line break or another control
        // character: shown on one line, each control character as its symbol.
        const bool control = std::any_of(text.begin(), text.end(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
        if (control || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            text = OneLineText(text);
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
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(index)];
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
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(index)];
    return thumbnails->Find(entry.path, entry.modified, size, IsVideoType(TypeOf(index).contentType));
}

std::string TavixCanvasFilerWidget::Impl::NoThumbnailText(int index)
{
    const int size = IconSize();
    if (!thumbnails || size < 32 || !EntryAt(index) || !TypeOf(index).thumbnailable) {
        return {};
    }
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(index)];
    const std::string why = thumbnails->Why(entry.path, entry.modified, size);
    return why.empty() ? why : "No thumbnail: " + why;
}

bool TavixCanvasFilerWidget::Impl::IsCut(int index)
{
    RefreshCutPaths();
    return !cutPaths.empty() && cutPaths.count(self->entries_[static_cast<std::size_t>(index)].path) != 0;
}

float TavixCanvasFilerWidget::Impl::EntryAlpha(int index)
{
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(index)];
    const float alpha = entry.isHidden ? self->GetStyle().hiddenOpacity : 1.0f;
    return IsCut(index) ? alpha * 0.5f : alpha; // cut entries, until pasted
}

Color TavixCanvasFilerWidget::Impl::EntryInk(int index, Color ink, Color under)
{
    return InkWithContrast(ColorOver(ink, EntryAlpha(index), under), under, 4.5);
}

void TavixCanvasFilerWidget::Impl::DrawFocusMark(cairo_t* cr, double x, double y, double width, double height) const
{
    if (width < 4.0 || height < 4.0) {
        return;
    }
    cairo_save(cr);
    cairo_set_source_rgb(cr, look.text.r / 255.0, look.text.g / 255.0, look.text.b / 255.0);
    cairo_set_line_width(cr, 1.0);
    const double dashes[] = {2.0, 2.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
    // On the middle of whole device pixels (a line between two would be drawn
    // half as strong), inside the selection's edge.
    double left = x;
    double top = y;
    double right = x + width;
    double bottom = y + height;
    cairo_user_to_device(cr, &left, &top);
    cairo_user_to_device(cr, &right, &bottom);
    left = std::floor(left) + 2.5;
    top = std::floor(top) + 2.5;
    right = std::floor(right) - 2.5;
    bottom = std::floor(bottom) - 2.5;
    cairo_device_to_user(cr, &left, &top);
    cairo_device_to_user(cr, &right, &bottom);
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_stroke(cr);
    cairo_restore(cr);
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
    if (listingSilence != 0) {
        g_source_remove(listingSilence);
    }
    listing.Release(std::chrono::milliseconds(0)); // its work holds values only; a stuck read is left behind
    ReleaseDiskRenames();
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
    SetViewType(viewType_);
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
    const bool sorted = sortedBy && *sortedBy == SortOrder{self->sortField_, self->sortAscending_};
    if (!(self->showingFileList_ && self->orderPreserved_) && !sorted) {
        if (self->sortField_ == FilerSortField::Type) {
            FillTypeNames(newEntries);
        }
        SortFilerEntries(newEntries, self->sortField_, self->sortAscending_);
    }
    const std::vector<FilerEntry> before = std::exchange(self->entries_, std::move(newEntries));
    ResetTypes();
    // The selection follows the paths it held, in its order.
    std::vector<int> selected;
    if (!keepSelected.empty()) {
        std::unordered_map<std::string, int> where;
        for (std::size_t i = 0; i < self->entries_.size(); ++i) {
            where.emplace(self->entries_[i].path, static_cast<int>(i));
        }
        for (const std::string& path : keepSelected) {
            const auto it = where.find(path);
            if (it != where.end()) {
                selected.push_back(it->second);
            }
        }
    }
    self->selectedIndices_ = selected;
    anchor = selected.empty() ? -1 : selected.back();
    ShowModel(sameList);
    if (sameList) {
        AccessibleRowsReplaced(before);
    }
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
    const bool changed = field != sortField_ || ascending != sortAscending_;
    sortField_ = field;
    sortAscending_ = ascending;
    if (!(showingFileList_ && orderPreserved_)) {
        std::vector<std::string> selected;
        for (const FilerEntry& entry : GetSelectedEntries()) {
            selected.push_back(entry.path);
        }
        impl_->SetEntries(std::move(entries_), selected);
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
    if (showingFileList_ || !currentPath_.empty()) {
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
    for (const int index : selectedIndices_) {
        if (index >= 0 && static_cast<std::size_t>(index) < entries_.size()) {
            out.push_back(entries_[static_cast<std::size_t>(index)]);
        }
    }
    return out;
}

bool TavixCanvasFilerWidget::SelectIndex(int index, bool add)
{
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) {
        return false;
    }
    if (!add) {
        selectedIndices_.clear();
    }
    if (std::find(selectedIndices_.begin(), selectedIndices_.end(), index) == selectedIndices_.end()) {
        selectedIndices_.push_back(index);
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
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].path == path) {
            return SelectIndex(static_cast<int>(i), false);
        }
    }
    return false;
}

void TavixCanvasFilerWidget::SelectAll()
{
    selectedIndices_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        selectedIndices_.push_back(static_cast<int>(i));
    }
    impl_->PushSelection();
    impl_->ReportSelection();
}

void TavixCanvasFilerWidget::ClearSelection()
{
    if (selectedIndices_.empty()) {
        return;
    }
    selectedIndices_.clear();
    impl_->PushSelection();
    impl_->ReportSelection();
}

void TavixCanvasFilerWidget::EnsureSelectionVisible()
{
    if (!selectedIndices_.empty()) {
        impl_->ScrollToIndex(selectedIndices_.front());
    }
}

// ----- commands

bool TavixCanvasFilerWidget::StartRename(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) {
        return false;
    }
    SelectIndex(index, false);
    // Its disk has a rename of it to answer first: nothing is renamed twice.
    if (impl_->RenameAskedOf(entries_[static_cast<std::size_t>(index)].path)) {
        impl_->Error("cannot rename \"" + entries_[static_cast<std::size_t>(index)].name +
                     "\" again yet: its disk has not answered the rename asked before (it may be gone or asleep)");
        return false;
    }
    return impl_->BeginRename(index);
}

void TavixCanvasFilerWidget::Impl::FinishRename(int index, const std::string& newName)
{
    // The editor that gave the name is gone; one open now was started since
    // (F2 right after Return) and stays a rename.
    if (index < 0 || static_cast<std::size_t>(index) >= self->entries_.size()) {
        ReleaseHeldListingIfFree();
        return;
    }
    // The rows held while the rename went on have not moved the entry.
    const FilerEntry entry = self->entries_[static_cast<std::size_t>(index)];
    if (newName == entry.name) {
        ReleaseHeldListingIfFree();
        return;
    }
    if (RenameAskedOf(entry.path)) {
        ReleaseHeldListingIfFree();
        Error("cannot rename \"" + entry.name + "\" again yet: its disk has not answered the rename asked before (it " +
              "may be gone or asleep)");
        return;
    }
    AskRename(entry, newName);
}

const TavixCanvasFilerWidget::Impl::DiskRename*
TavixCanvasFilerWidget::Impl::RenameAskedOf(const std::string& path) const
{
    for (const std::shared_ptr<DiskRename>& asked : diskRenames) {
        if (!asked->answered && asked->entry.path == path) {
            return asked.get();
        }
    }
    return nullptr;
}

void TavixCanvasFilerWidget::Impl::ReleaseHeldListingIfFree()
{
    if (renamesFinishing == 0) {
        ReleaseHeldListing();
    }
}

// On a worker of the entry's disk: one that does not answer holds only its
// own pool's thread, the rows stay as they are, and the list says so.
void TavixCanvasFilerWidget::Impl::AskRename(const FilerEntry& entry, const std::string& newName)
{
    diskRenames.erase(std::remove_if(diskRenames.begin(), diskRenames.end(),
                                     [](const std::shared_ptr<DiskRename>& asked) { return asked->answered; }),
                      diskRenames.end());
    struct Answer {
        bool renamed = false;
        std::string newPath;
        std::string error;
    };
    auto answer = std::make_shared<Answer>();
    auto asked = std::make_shared<DiskRename>();
    asked->entry = entry;
    asked->folder = self->showingFileList_ ? std::string() : self->currentPath_;
    const std::string from = entry.path;
    ++renamesFinishing;
    asked->task = BackgroundTask::StartOn(
        from,
        [from, newName, answer](TaskContext&) {
            answer->renamed = RenameFileSystemEntry(from, newName, &answer->newPath, &answer->error);
        },
        [this, at = asked.get(), answer](TaskEnd end, const std::string& failure) {
            if (end == TaskEnd::Failed) {
                answer->renamed = false;
                answer->error = failure;
            }
            if (end != TaskEnd::Cancelled) {
                RenameAnswered(*at, answer->renamed, answer->newPath, answer->error);
            }
        });
    if (!asked->task.IsValid()) {
        // No application loop to hand the answer back through: renamed here.
        answer->renamed = RenameFileSystemEntry(from, newName, &answer->newPath, &answer->error);
        RenameAnswered(*asked, answer->renamed, answer->newPath, answer->error);
        return;
    }
    diskRenames.push_back(asked);
    WatchRenameSilence(asked);
}

// A rename not answered after this long: its disk may be gone or asleep.
constexpr guint kRenameSilence = 1500;

void TavixCanvasFilerWidget::Impl::WatchRenameSilence(const std::shared_ptr<DiskRename>& asked)
{
    struct Watch {
        Impl* impl;
        std::weak_ptr<DiskRename> asked; // gone with the list
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kRenameSilence,
        +[](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            if (const auto asked = watch->asked.lock(); asked && !asked->answered) {
                watch->impl->Error("cannot rename \"" + asked->entry.name +
                                   "\" yet: its disk does not answer (it may be gone or asleep); the rename is done "
                                   "when it answers");
            }
            return G_SOURCE_REMOVE;
        },
        new Watch{this, asked}, +[](gpointer data) { delete static_cast<Watch*>(data); });
}

// Rows of another folder (or a file list) are shown: the renames asked in the
// folder shown before hold them no more.
void TavixCanvasFilerWidget::Impl::StopRenameHolds(const std::string& shown)
{
    for (const std::shared_ptr<DiskRename>& asked : diskRenames) {
        if (asked->holding && (shown.empty() || asked->folder != shown)) {
            asked->holding = false;
            --renamesFinishing;
        }
    }
}

void TavixCanvasFilerWidget::Impl::ReleaseDiskRenames()
{
    for (const std::shared_ptr<DiskRename>& asked : diskRenames) {
        asked->task.Release(std::chrono::milliseconds(0)); // its work holds values only: a stuck one is left behind
        if (std::exchange(asked->holding, false)) {
            --renamesFinishing;
        }
    }
    diskRenames.clear();
}

// The same as a rename done at once: the list read again, the entry selected
// under its new name, a rename started meanwhile started again on its entry.
void TavixCanvasFilerWidget::Impl::RenameAnswered(DiskRename& asked, bool renamed, const std::string& newPath,
                                                  const std::string& error)
{
    asked.answered = true;
    if (std::exchange(asked.holding, false)) {
        --renamesFinishing;
    }
    const FilerEntry entry = asked.entry;
    const bool shown = self->showingFileList_
        ? asked.folder.empty() && std::find(fileList.begin(), fileList.end(), entry.path) != fileList.end()
        : !asked.folder.empty() && asked.folder == self->currentPath_;
    ReleaseHeldListingIfFree();
    if (!renamed) {
        Error("cannot rename \"" + entry.name + "\": " + error);
        return;
    }
    if (!shown) {
        return; // the list shows another folder now
    }
    if (self->showingFileList_) {
        std::replace(fileList.begin(), fileList.end(), entry.path, newPath);
    }
    // The refresh ends a rename started meanwhile: it is started again on its
    // entry once the rows are read.
    std::string again;
    if (self->renaming_ && renameIndex >= 0 && static_cast<std::size_t>(renameIndex) < self->entries_.size()) {
        again = self->entries_[static_cast<std::size_t>(renameIndex)].path;
        again = again == entry.path ? newPath : again;
    }
    self->Refresh([this, newPath, again] {
        self->SelectPath(newPath);
        for (std::size_t i = 0; i < self->entries_.size() && !again.empty(); ++i) {
            if (self->entries_[i].path == again) {
                self->StartRename(static_cast<int>(i));
                break;
            }
        }
    });
}

// Made on a worker of the folder's disk; renaming it starts once the folder
// has been read again, if the list still shows it.
bool TavixCanvasFilerWidget::CreateNewDocument(const FilerNewDocumentType& type)
{
    if (currentPath_.empty() || showingFileList_) {
        impl_->Error("cannot create a document here");
        return false;
    }
    impl_->MakeNewDocument(currentPath_, type);
    return true;
}

void TavixCanvasFilerWidget::Impl::MakeNewDocument(const std::string& folder, const FilerNewDocumentType& type)
{
    struct Made {
        std::string path;
        std::string error;
    };
    auto made = std::make_shared<Made>();
    auto then = [this, folder, made] {
        if (made->path.empty()) {
            Error("cannot create a document: " + made->error);
            return;
        }
        if (self->showingFileList_ || self->currentPath_ != folder) {
            return;
        }
        const std::string created = made->path;
        self->Refresh([this, created] {
            for (std::size_t i = 0; i < self->entries_.size(); ++i) {
                if (self->entries_[i].path == created) {
                    self->StartRename(static_cast<int>(i));
                    break;
                }
            }
        });
    };
    auto work = [folder, type, made] {
        if (!TavixCanvas::CreateNewDocument(folder, type, &made->path, &made->error)) {
            made->path.clear();
        }
    };
    std::weak_ptr<bool> living = alive;
    const std::uint64_t id = ownTasks->StartOn(
        folder, "Creating a document in \"" + folder + "\"", [work](TaskContext&) { work(); },
        [then, living, made](TaskEnd end, const std::string& failure) {
            const auto here = living.lock();
            if (!here || !*here || end == TaskEnd::Cancelled) {
                return;
            }
            if (end == TaskEnd::Failed) {
                made->path.clear();
                made->error = failure;
            }
            then();
        });
    if (id == 0) {
        work(); // no application loop to hand the answer back through
        then();
    }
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
    if (currentPath_.empty() || showingFileList_) {
        return;
    }
    TavixCanvasClipboard* clipboard = GetClipboard();
    std::vector<std::string> files;
    bool cut = false;
    if (!clipboard || !clipboard->GetFiles(files, cut)) {
        return;
    }
    impl_->StartOperation(PasteOperation(std::move(files), currentPath_, cut),
                          [this](const FilerOperationOutcome& outcome) {
                              if (outcome.done.empty() || currentPath_ != outcome.folder || showingFileList_) {
                                  return;
                              }
                              Refresh([this, created = outcome.done] {
                                  std::unordered_map<std::string, int> where;
                                  for (std::size_t i = 0; i < entries_.size(); ++i) {
                                      where.emplace(entries_[i].path, static_cast<int>(i));
                                  }
                                  selectedIndices_.clear();
                                  for (const std::string& path : created) {
                                      if (const auto it = where.find(path); it != where.end()) {
                                          selectedIndices_.push_back(it->second);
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
    impl_->StartOperation(RemoveOperation(std::move(items), permanent, showingFileList_ ? std::string() : currentPath_),
                          [this](const FilerOperationOutcome& outcome) {
                              if (outcome.done.empty()) {
                                  return;
                              }
                              if (showingFileList_) {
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
    const std::string place = operation.outcome.folder;
    const std::uint64_t id = tasks->StartOn(place, title, std::move(work),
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
    impl_->listing.Release(std::chrono::milliseconds(0)); // values only: a stuck read is left behind
    impl_->ReleaseDiskRenames();
    impl_->ownTasks->ReleaseAllBy(deadline);
}

// The content type is read on a worker of the file's disk (it reads the
// file); a disk that does not answer leaves a task "Opening ..." that can be
// cancelled, and the list goes on.
void TavixCanvasFilerWidget::Impl::LaunchDocument(const FilerEntry& entry)
{
    auto type = std::make_shared<std::string>();
    const std::string path = entry.path;
    const std::uint64_t id = ownTasks->StartOn(
        path, "Opening \"" + entry.name + "\"",
        [path, type](TaskContext&) {
            GFile* file = g_file_new_for_path(path.c_str());
            if (GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                    G_FILE_QUERY_INFO_NONE, nullptr, nullptr)) {
                if (const char* detected = g_file_info_get_content_type(info)) {
                    *type = detected;
                }
                g_object_unref(info);
            }
            g_object_unref(file);
        },
        [this, entry, type](TaskEnd end, const std::string&) {
            if (end == TaskEnd::Finished) {
                LaunchDocumentOfType(entry, *type);
            }
        });
    if (id == 0) {
        LaunchDocumentOfType(entry, {});
    }
}

void TavixCanvasFilerWidget::Impl::LaunchDocumentOfType(const FilerEntry& entry, std::string type)
{
    GFile* file = g_file_new_for_path(entry.path.c_str());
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
        OfferOpenWith(file, entry.name, type);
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
// offers those that take it; the chosen one opens the file as a document. The
// chooser is given the type already read: it does not look at the disk again.
void TavixCanvasFilerWidget::Impl::OfferOpenWith(GFile* file, const std::string& name, const std::string& type)
{
    GtkWidget* view = self->GetViewWidget();
    GtkWidget* top = view ? gtk_widget_get_toplevel(view) : nullptr;
    GtkWidget* dialog = gtk_app_chooser_dialog_new_for_content_type(
        GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT),
        type.c_str());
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
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) {
        return false;
    }
    const FilerEntry entry = entries_[static_cast<std::size_t>(index)];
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

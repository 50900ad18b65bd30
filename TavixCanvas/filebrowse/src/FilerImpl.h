// Inside the file list: the GTK views, the per-entry type cache and the drawn
// views, shared by the list's sources (each part names its file).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/Command.h"
#include "TavixCanvas/FilerColumns.h"
#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/Menu.h"
#include "FilerFolderSizes.h"

namespace TavixCanvas {

// Cairo's source colour from a style colour, its alpha scaled by `alpha`.
inline void SetSource(cairo_t* cr, Color c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha * c.a / 255.0);
}

class FilerThumbnailer;
class FilerTextBatch;
struct FilerDetailsFrame;

// `icon` with the link emblem (or the broken link's) in its lower corner;
// made once per icon and kind, kept for the process.
GdkPixbuf* FilerEmblemed(GdkPixbuf* icon, bool broken);
// A long-lived icon (the theme's, or FilerEmblemed's) ready to paint; made once.
cairo_surface_t* FilerIconSurface(GdkPixbuf* icon);
// The link emblem itself, for an icon of `size` pixels at (x, y): a curved
// arrow on a white disc, or a red disc with a cross for a broken link.
void DrawLinkEmblem(cairo_t* cr, double x, double y, int size, bool broken);

// The icon theme's picture of `icon` at `size` pixels, cached for the process.
GdkPixbuf* FilerThemeIcon(GIcon* icon, int size);
// Selects the name in a rename entry without its extension, once the entry has
// taken the focus (and selected all of its text).
void SelectStemLater(GtkEntry* entry, const std::string& name, bool folder);

// A drawn view's widget (the icon grid's GtkLayout when `grid`, else the size
// bars' and treemap's drawing area) whose accessible exposes the list's
// entries as its children (FilerAccess.cpp).
GtkWidget* FilerAccessibleView(bool grid, TavixCanvasFilerWidget::Impl* impl);
// A tree view (details or list) whose accessible also exposes the rename
// editor while it is shown; whether its accessible was made (GTK keeps the
// cells a screen reader asked about from then on).
GtkWidget* FilerAccessibleTreeView(TavixCanvasFilerWidget::Impl* impl);
bool FilerTreeAccessibleMade(GtkWidget* view);

// A scrolled window around a view of the list (FilerViews.cpp).
GtkWidget* FilerScrolled(GtkWidget* child, GtkAdjustment* vertical = nullptr);

// The style's colours as drawn under the current theme (WidgetStyle.h).
FilerStyle ThemedFilerStyle(const FilerStyle& style);

struct TavixCanvasFilerWidget::Impl {
    explicit Impl(TavixCanvasFilerWidget* owner) : self(owner) { }
    ~Impl();

    TavixCanvasFilerWidget* self;
    // The entry at `index` of the list (null: none there), and how many there
    // are: what the views' callbacks read of the list's state.
    const FilerEntry* EntryAt(int index) const
    {
        const std::vector<FilerEntry>& entries = self->entries_;
        return index >= 0 && static_cast<std::size_t>(index) < entries.size()
            ? &entries[static_cast<std::size_t>(index)]
            : nullptr;
    }
    int EntryCount() const { return static_cast<int>(self->entries_.size()); }
    GtkWidget* stack = nullptr;
    GtkWidget* detailsScroll = nullptr;
    GtkWidget* details = nullptr;
    GtkWidget* listScroll = nullptr;
    GtkWidget* list = nullptr;
    GtkWidget* iconScroll = nullptr;
    GtkWidget* icons = nullptr; // the icon sizes: a drawn grid (a GtkLayout)
    GtkWidget* drawnScroll = nullptr;
    GtkWidget* drawn = nullptr;
    GtkCellRenderer* detailsName = nullptr;
    GtkCellRenderer* listName = nullptr;
    // Per column of FilerColumns(); null for a column the details view leaves out.
    std::vector<GtkTreeViewColumn*> detailsColumns;
    std::vector<GtkWidget*> headerLabels;
    GtkTreeViewColumn* listColumn = nullptr;
    GtkTreeModel* model = nullptr; // rows of the view shown now
    GtkWidget* modelView = nullptr; // the view that holds `model`
    int quiet = 0; // > 0 while the list moves the GTK selection itself
    std::vector<int> viewSelected; // the rows a tree view has selected, as last set or read
    std::shared_ptr<bool> alive = std::make_shared<bool>(true); // deferred work checks it

    // Types of entries, found when a row is drawn or the list sorts by type.
    struct TypeRecord {
        std::string contentType;
        std::string description;
        GIcon* icon = nullptr;
        // The icon drawn at pixbufSize (owned by FilerThemeIcon's cache), so
        // that a row does not look it up again.
        mutable int pixbufSize = 0;
        mutable GdkPixbuf* pixbuf = nullptr;
        bool thumbnailable = false; // a picture type the icon views show a thumbnail of
    };
    std::vector<TypeRecord> types;
    std::unordered_map<std::string, int> typeIds;
    // Per entry (-1: not known yet), in pages made when one of their rows is
    // first asked about, so a list of any size starts with none to fill.
    static constexpr std::size_t kTypesPerPage = 4096;
    std::vector<std::unique_ptr<int[]>> entryTypes;
    std::size_t typedRows = 0; // the entries `entryTypes` is for
    const TypeRecord& TypeOf(int index);
    void ForgetTypes();
    void ResetTypes(); // also forgets the rows' texts

    // The texts of the rows drawn lately, by column: a row's slot is its index
    // modulo the slot count, and the strings keep their storage, so drawing
    // a row again or a new one allocates nothing once the slots are warm.
    struct TextSlot {
        int index = -1;
        std::vector<std::string> texts;
        std::vector<char> known;
    };
    std::vector<TextSlot> textSlots;
    const std::string& CellText(int index, int column);
    // The entry's icon at `size`: its thumbnail in the icon views when there
    // is one, else its type's icon, marked when it is a link.
    GdkPixbuf* RowIcon(int index, int size);
    // Hidden entries and entries cut to the clipboard are drawn faint.
    float EntryAlpha(int index);
    // `ink` as an entry's text is drawn on `under`: fainter for a hidden or
    // cut entry, never below 4.5:1.
    Color EntryInk(int index, Color ink, Color under);
    // The icon grid's keyboard entry: a dashed ring inside the area in the list's text
    // colour (3:1 and more on the list and on a selected row; the theme's
    // faint ring fell below).
    void DrawFocusMark(cairo_t* cr, double x, double y, double width, double height) const;
    bool IsCut(int index);
    std::shared_ptr<FilerThumbnailer> thumbnails; // taken when the first picture is drawn
    int thumbnailListener = 0;
    int clipboardListener = 0;
    // The thumbnail of entry `index` fitted into `size` pixels, when the icon
    // views show one (null: its icon is drawn).
    cairo_surface_t* Thumbnail(int index, int size);
    // "No thumbnail: <why>" for an entry the icon views show without one,
    // once that is known (its tooltip and accessible description); else empty.
    std::string NoThumbnailText(int index);

    // The paths this program cut to the clipboard, as last looked at.
    std::unordered_set<std::string> cutPaths;
    unsigned long cutGeneration = 0;
    void RefreshCutPaths();

    std::vector<std::string> fileList; // the paths given to ShowFileList

    // Renaming in place.
    int renameIndex = -1;
    GtkWidget* renamePopover = nullptr; // drawn views
    GtkWidget* renameEntry = nullptr;

    std::shared_ptr<TavixCanvasMenu> contextMenu;
    bool menuOpen = false;

    // Drawn views: tile of each entry (treemap), the selection anchor and the
    // keyboard's entry.
    std::vector<GdkRectangle> tiles;
    int anchor = -1;
    int cursor = -1;
    // Folders count with the size of what they hold, measured on a worker
    // (made when a drawn view first asks; forgotten by each new read).
    std::unique_ptr<FilerFolderSizes> folderSizes;

    // The icon grid: the height of a line of names (0: not measured for the
    // font yet), the entry that renames in place, and the rubber band
    // (corners in the grid's content coordinates, and the selection it adds to).
    int gridLineHeight = 0;
    PangoLayout* gridNameLayout = nullptr; // made again when the font changes
    std::vector<char> gridSelected; // of the items being drawn
    int locationColumn = 0; // the column a file list's second line shows
    int gridScrollPending = -1; // shown once the grid has its width
    GtkWidget* gridEntry = nullptr;
    bool banding = false;
    double bandX0 = 0, bandY0 = 0, bandX1 = 0, bandY1 = 0;
    std::vector<int> bandBase;

    // ----- views (FilerViews.cpp; the tree views in FilerTreeView.cpp, details in
    // FilerDetails.cpp and FilerDetailsRows.cpp, the context menu in FilerContextMenu.cpp)
    // The icon grid is made with the list; the other views (each some GTK
    // widgets dear to make and style) when first shown, so a new list, e.g.
    // a new tab, costs the UI thread one view.
    void BuildViews();
    void EnsureView(FilerViewType type); // made, connected, styled and in the stack
    void BuildDetails();
    // The details view's rows in one pass, at the places GTK gave their cells
    // (false: GTK draws them, e.g. while renaming, rubber banding or marking
    // a drop, or before it placed them).
    bool DrawDetailsRows(cairo_t* cr);
    // Its steps (FilerDetailsRows.cpp): whether this frame is the list's to
    // draw and where each cell goes; one row (false: no such row); the
    // column headers, when the window is drawn whole.
    bool PlaceDetailsRows(cairo_t* cr, FilerDetailsFrame& frame);
    bool DrawDetailsRow(cairo_t* cr, const FilerDetailsFrame& frame, int index, FilerTextBatch& batch);
    void DrawDetailsHeaders(cairo_t* cr);
    bool detailsKeyFocus = true; // the cursor row shows focus after keys, not after clicks
    void BuildList();
    void BuildDrawn();
    void ConnectTreeView(GtkWidget* view); // selection, activation and right clicks of details or list
    void ConnectKeys(GtkWidget* view);
    void ConnectTreeRename(GtkCellRenderer* name); // renaming in place in details or list
    void EndTreeEditing(); // a tree view's editor goes
    void ShowFileListColumns(); // the columns only a file list has, shown or hidden
    GtkWidget* ActiveView() const;
    // A new row model of `entries` for the active view. With `sameList` (the
    // list read again) a tree view keeps its model, grown or shrunk at its
    // end, so that it keeps its scrolling; the rows draw from `entries`.
    void ShowModel(bool sameList = false);
    // A tree view keeps a node for each row and walks every row it is told
    // of: a new model gives it at most kNewModelRows rows and at most
    // kRowsAddedAtOnce rows are added or taken at once (one by one, some
    // times dearer); the rest in steps of a few milliseconds while the window
    // is idle.
    static constexpr int kNewModelRows = 65536;
    static constexpr int kRowsAddedAtOnce = 2048;
    int viewRows = 0; // the rows the tree view is to have (rows still unread draw empty)
    guint viewRowsStep = 0; // the idle step adding or taking them
    void SetViewRows(int rows);
    bool StepViewRows(); // one step; whether rows remain to add or take
    void StopViewRowsStep();
    void SelectShownRows(int from, int to); // the selected among rows just added
    void DropUnreadRows(); // rows the read will not bring
    // selectedIndices -> GTK; without `moveCursor` a tree view's cursor (and
    // so its scrolling) stays where it is.
    void PushSelection(bool moveCursor = true);
    void PullSelection(); // GTK -> selectedIndices, reported when changed
    void ApplyStyle();
    void StyleDetails(const FilerStyle& style); // the parts of ApplyStyle for one view
    void StyleList(const FilerStyle& style);
    void StyleDrawn();
    FilerStyle look; // the style's colours under the current theme, made by ApplyStyle
    void ApplyIconSize();
    void ScrollToIndex(int index);
    bool BeginRename(int index);
    void FinishRename(int index, const std::string& newName);
    void CancelRename();
    void RenameEnded() { self->renaming_ = false; }
    void FinishRenameLater(int index, const std::string& newName); // outside the current signal
    // A rename is asked of the entry's disk on a worker of its pool: the rows
    // are held until it answers (while the list shows the entry's folder; it
    // counts in renamesFinishing), one that does not answer says so, and its
    // answer is applied when it comes.
    struct DiskRename {
        FilerEntry entry;
        std::string folder; // the folder shown when it was asked; empty: a file list
        bool holding = true;
        bool answered = false;
        BackgroundTask task;
    };
    std::vector<std::shared_ptr<DiskRename>> diskRenames;
    const DiskRename* RenameAskedOf(const std::string& path) const;
    void AskRename(const FilerEntry& entry, const std::string& newName);
    void RenameAnswered(DiskRename& asked, bool renamed, const std::string& newPath, const std::string& error);
    void StopRenameHolds(const std::string& shown); // rows of another folder (empty: a file list) come
    void ReleaseHeldListingIfFree(); // unless a rename still holds the rows
    void WatchRenameSilence(const std::shared_ptr<DiskRename>& asked);
    void ReleaseDiskRenames();
    // A new document is made on a worker of the folder's disk.
    void MakeNewDocument(const std::string& folder, const FilerNewDocumentType& type);
    void ShowContextMenu(int index, double windowX, double windowY);
    bool HandleKey(GdkEventKey* key);

    // ----- commands (FilerCommands.cpp)
    CommandSet commands;
    void RegisterCommands(); // the list's table of commands
    // What they act on and ask.
    int EntryOf(const CommandContext& context) const; // -1: none
    bool ShowsFolder() const;
    std::string ParentFolder() const; // empty: none to go to
    std::vector<std::string> SelectedPaths() const;
    std::string TrashQuestion(const std::vector<std::string>& paths) const;
    std::string PermanentDeleteQuestion(const std::vector<std::string>& paths) const;
    // Deletes exactly these paths of the list (those it still shows).
    void RemovePaths(const std::vector<std::string>& paths, bool permanent);
    // Runs the command of the key pressed in a view; false when none took it.
    bool RunKeyCommand(const GdkEventKey& key);
    // The context menu of entry `index` (-1: the empty area), naming commands.
    std::vector<MenuItemData> ContextMenuItems(int index); // FilerContextMenu.cpp
    bool CanPaste() const; // a folder is shown and the clipboard holds files
    // Goes to the folder above the one shown (reported as a folder opened).
    void OpenParent();
    // Shows the folder holding the entry and selects it, or reports it for a new tab.
    void OpenContainingFolder(const FilerEntry& entry);
    int IconSize() const;
    CSSLayout::Rect2D<int> RowRect(int index) const;
    void UpdateSortIndicators();

    // ----- drawn views (FilerDrawn.cpp)
    // What entry `index` weighs in a drawn view: a file's size, a folder's
    // once measured (none until then).
    std::optional<std::uint64_t> DrawnSize(int index);
    // The size text the entry's row or tile shows ("": none shown).
    std::string DrawnSizeText(int index);
    void LayoutTiles();
    int TileNear(int index, bool onwards); // the nearest entry with a tile (-1: none)
    void DrawSizeBars(cairo_t* cr);
    void DrawTreemap(cairo_t* cr);
    int DrawnIndexAt(double x, double y) const;
    GdkRectangle DrawnRect(int index) const;
    GdkRectangle DrawnNameRect(int index) const; // where the entry's name is drawn
    void DrawSizeBar(cairo_t* cr, int index, bool selected, std::uint64_t largest);
    void DrawTile(cairo_t* cr, int index, bool selected);
    int SizeBarRowHeight() const;
    void UpdateDrawnSize();
    // A press on entry `index` (-1: none) of a drawn view: a double click
    // opens it, a right click opens the menu. True for a plain left press,
    // else false with what the event handler returns in `handled`.
    bool LeftPress(GtkWidget* widget, GdkEventButton* e, int index, gboolean* handled);
    // A click with these modifiers on entry `index` (-1: none) of a drawn view.
    void ClickSelect(int index, unsigned modifiers);
    // Keyboard moves in the drawn views (arrows, pages, Home, End).
    bool MoveKey(GdkEventKey* key);

    // ----- icon grid (FilerGrid.cpp)
    struct GridGeometry {
        bool horizontal; // small icons: the name beside the icon
        int icon, padding, margin, columnSpacing, rowSpacing;
        int itemWidth, itemHeight; // one item's box
        int textHeight;
        int nameLines; // at most, for a name: 2 under the icon, where a long name wraps before it is cut
        int lines; // of text under (or beside) the icon: the name's and a file list's folder
        int columns;
    };
    GtkWidget* BuildGrid();
    void ConnectGridDrawing();
    void ConnectGridPointer();
    bool GridPress(GtkWidget* widget, GdkEventButton* e);
    void GridBandTo(double x, double y); // the rubber band's moving corner, content coordinates
    void DrawGridItem(cairo_t* cr, const GridGeometry& g, PangoLayout* name, int index, bool selected);
    GridGeometry Grid() const;
    void UpdateGridSize(); // the grid's content size for its width and entries
    void DrawGrid(cairo_t* cr);
    int GridIndexAt(double x, double y) const; // content coordinates
    GdkRectangle GridRect(int index) const; // content coordinates
    GdkRectangle GridNameRect(int index) const;
    void ScrollGridTo(int index);
    bool BeginGridRename(int index);
    void BeginDrawnRename(int index);
    void DrawnRenameClosed();
    void EndGridRename(bool keep);

    // ----- accessibility of the drawn views (FilerAccess.cpp)
    std::vector<AtkObject*> accessibleItems; // per entry, made when asked for
    AtkObject* ItemAccessible(int index);
    void AccessibleChildrenChanged(); // the entries or the view changed
    void AccessibleSelectionMoved(); // the selection or the keyboard's entry moved
    void ForgetAccessibles(); // the list goes
    // The editor renaming in place in the grid or a tree view (null: none).
    GtkWidget* RenameEditor() const;
    // The editor came (named for what it renames) or went: the view tells.
    void AccessibleEditorShown(GtkWidget* editor, bool shown);
    // Rows [from, to) of a tree view show other entries, or the same changed:
    // GTK's accessible reads their cells again.
    void AccessibleRowsChanged(int from, int to);
    // The same, for the rows that differ between `before` and the entries now.
    void AccessibleRowsReplaced(const std::vector<FilerEntry>& before);

    // ----- state helpers (FilerWidget.cpp; the reads in FilerListing.cpp, on a
    // worker FilerReader.cpp)
    void ReportSelection();
    void ReportContentsChanged(); // onContentsChanged, through the UI queue
    // `sorted`: the entries come sorted by `sortedBy` already (by a listing task).
    struct SortOrder {
        FilerSortField field;
        bool ascending;
        bool operator==(const SortOrder&) const = default;
    };
    void SetEntries(std::vector<FilerEntry> newEntries, const std::vector<std::string>& keepSelected,
                    std::optional<SortOrder> sortedBy = std::nullopt, bool sameList = false);
    // The one read of the list under way: SetPath's folder, a Refresh, or
    // ShowFileList's paths. A new read lets go of the one before.
    enum class ListingKind { None, Folder, Refresh, FileList };
    // What runs once the read has been shown: SetPath's `done`, then the
    // `done`s of Refresh and ShowFileList in call order.
    struct ListingDone {
        std::function<void(bool)> opened;
        std::vector<std::function<void()>> after;
    };
    // What a worker reads: a folder, or (with `paths`) the status of each
    // path; sorted by `order` when given.
    // A folder is shown in batches as it is read (`inBatches`, with `order`).
    struct ListingRequest {
        std::string folder;
        std::optional<std::vector<std::string>> paths;
        bool hidden = false;
        std::optional<SortOrder> order;
        bool inBatches = false;
    };
    using ListingFinish = std::function<void(FilerListing, std::optional<SortOrder>, ListingDone)>;
    // A batch of a folder on the UI thread: its rows sorted, and the index of
    // each among all the rows of the read so far; or (`whole`) every row of
    // the folder in order, and the new index of each row shown before.
    // `read`: the rows read so far; a batch with no rows tells the rows
    // named so far, before their status is read.
    using ListingBatch =
        std::function<void(std::vector<FilerEntry>, std::vector<std::uint32_t>, bool whole, std::size_t read)>;
    BackgroundTask listing;
    BackgroundTask retiring; // frees the rows a read replaced
    ListingKind listingKind = ListingKind::None;
    std::string listingPath; // the folder SetPath reads
    std::vector<std::string> listingPaths; // the paths ShowFileList reads
    ListingDone listingDone;
    // The read in batches has shown rows; `listingAgain`: it reads the folder
    // shown once more (a Refresh or a new order while the rows came), so its
    // first batch keeps the selection and scrolling and the folder is not
    // reported as opened again.
    bool batchesShown = false;
    bool batchesMerged = false; // rows came after the first batch
    std::size_t rowsComing = 0; // rows of the read named so far (a tree view shows that many)
    bool listingAgain = false;
    void CancelListing();
    // The read is over (or let go of): its state is cleared and its callbacks handed back.
    ListingDone EndListing();
    // Starts the read on a worker; `finish` runs on the UI thread with what
    // was read, unless a later read or the list's end let go of it first;
    // so does `batch` for each batch of a read in batches.
    void StartListing(ListingKind kind, ListingRequest request, ListingDone done, ListingFinish finish,
                      ListingBatch batch = {});
    void ListFolderOf(const std::string& path, ListingDone done, bool again = false); // SetPath
    // A batch of SetPath's folder: the first shows the folder, the others join its rows.
    void TakeBatch(const std::string& path, std::vector<FilerEntry> batch, const std::vector<std::uint32_t>& positions,
                   std::size_t read, bool whole);
    void ApplyBatch(const std::string& path, std::vector<FilerEntry> batch, const std::vector<std::uint32_t>& positions,
                    std::size_t read, bool whole);
    // What a read brings while a row is renamed in place (its batches, the
    // swap, its end) waits until the rename is over: merging rows would move
    // the row from under its editor (and rename another file than the one
    // chosen). Taken in order once it is over.
    std::vector<std::function<void()>> heldListing;
    guint heldListingCheck = 0;
    // A read that brought nothing for a while: the list says its folder does not answer.
    guint listingSilence = 0;
    void WatchListingSilence(const std::string& what);
    int renamesFinishing = 0; // renames whose editor closed, their file not renamed yet (or its disk silent)
    bool HoldsListing() const { return self->renaming_ || renamesFinishing > 0 || !heldListing.empty(); }
    void HoldListing(std::function<void()> step);
    void ReleaseHeldListing();
    void DropHeldListing();
    // The folder's rows shown, its path and contents reported (the path not
    // when `again`: the folder shown is read again).
    void ShowFolderRows(const std::string& path, std::vector<FilerEntry> rows,
                        const std::vector<std::string>& keepSelected, std::optional<SortOrder> sortedBy, bool again,
                        double scroll);
    void ReportListingProgress(); // onListingProgress, through the UI queue
    void MergeRows(std::vector<FilerEntry> batch, const std::vector<std::uint32_t>& positions);
    // The rows shown give way to `rows`, the folder whole; shown row i is now rows[movedTo[i]].
    void ReplaceRows(std::vector<FilerEntry> rows, const std::vector<std::uint32_t>& movedTo);
    void ListFiles(const std::vector<std::string>& paths, ListingDone done); // ShowFileList
    void ListAgain(ListingDone done); // Refresh of what is shown
    // On the UI thread: a folder SetPath read, the list read again, a file list.
    void FinishListing(const std::string& path, FilerListing listing, std::optional<SortOrder> sortedBy,
                       ListingDone done);
    void FinishRefresh(const std::string& folder, FilerListing listing, std::optional<SortOrder> sortedBy,
                       ListingDone done);
    void FinishFileList(const std::vector<std::string>& paths, FilerListing listing, std::optional<SortOrder> sortedBy,
                        ListingDone done);
    void RunListingDone(ListingDone& done, bool opened);
    void Error(const std::string& message);
    void OfferOpenWith(GFile* file, const std::string& name, const std::string& type);
    void LaunchDocument(const FilerEntry& entry);
    void LaunchDocumentOfType(const FilerEntry& entry, std::string type);
    void ToClipboard(bool cut);
    // Runs a paste or delete as a task: its `collect` fills the outcome from
    // what the work left, on the UI thread, then it is reported and `then` runs.
    void StartOperation(FilerOperation operation, std::function<void(const FilerOperationOutcome&)> then);
    // A right click on entry `index` (-1: no entry) at a screen position: the
    // entry joins the selection unless it is in it, then the context menu opens.
    void RightClick(GtkWidget* widget, int index, double screenX, double screenY);

    // Paste and delete: the list's own set (declared last, so it lets go of
    // its tasks first) or the program's, which outlives the list.
    std::shared_ptr<TaskSet> ownTasks = std::make_shared<TaskSet>();
    std::shared_ptr<TaskSet> tasks = ownTasks;
};

} // namespace TavixCanvas

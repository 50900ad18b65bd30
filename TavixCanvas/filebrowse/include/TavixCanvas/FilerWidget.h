// The file list: a folder (or a given list of paths) in one of eight views:
// details and list (GTK tree views), four icon sizes (a GTK icon view), and
// size bars and a treemap drawn by the layer. It sorts, selects, renames in
// place, creates documents, cuts, copies, pastes and deletes (to the desktop
// trash), and reports what happens through nine callbacks. Icons come from the
// desktop's icon theme by content type, guessed from names only.
//
// Opening a file hands it to the desktop's default application for its type as
// a document; a program (an executable, a launcher) is never started.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/Color.h"
#include "TavixCanvas/Command.h"
#include "TavixCanvas/FileOperations.h"
#include "TavixCanvas/FilerModel.h"
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

typedef struct _GtkWidget GtkWidget;

namespace TavixCanvas {

enum class FilerViewType : std::int32_t {
    Details = 0,
    List = 1,
    SmallIcons = 2,
    MediumIcons = 3,
    LargeIcons = 4,
    ExtraLargeIcons = 5,
    SizeBars = 6,
    Treemap = 7,
};

struct FilerStyle {
    std::string fontFamily = "Sans";
    float fontSize = 10.0f; // points: names and the other columns
    float headerFontSize = 10.0f; // points: column headers, labels in the drawn views
    float hiddenOpacity = 0.55f; // hidden entries are drawn this faint
    Color background{255, 255, 255, 255};
    Color text{33, 33, 36, 255};
    Color mutedText{110, 110, 118, 255};
    Color selection{208, 228, 250, 255};
    Color barFill{96, 156, 222, 255};
    Color barTrack{236, 238, 242, 255};
    Color tileBorder{255, 255, 255, 255};
};

// How a paste or delete of a list ended.
struct FilerOperationOutcome {
    std::string title; // "Copying 3 items to target"
    std::string folder; // the folder pasted into, or the list's folder of a delete (empty for a file list)
    std::vector<std::string> done; // paths made by a paste, removed by a delete
    std::vector<std::string> failures; // every item that failed, with its name and the reason
    std::vector<std::string> notices; // what the user is told that is no failure
    bool cancelled = false;
};

// A paste or a delete as a background task: its outcome so far (title and
// folder), the work, and `collect`, which fills the outcome from what the work
// left once it ended. The file list and the program start the same ones.
struct TAVIXCANVAS_UI_API FilerOperation {
    FilerOperationOutcome outcome;
    std::function<void(TaskContext&)> work;
    std::function<void(FilerOperationOutcome&)> collect;

    // The outcome once the task ended as `end` (`failure`: the error that
    // stopped it, reported first).
    FilerOperationOutcome& Finish(TaskEnd end, const std::string& failure);
};

// Copies `files` into the folder `target` (after a cut: moves them).
TAVIXCANVAS_UI_API FilerOperation PasteOperation(std::vector<std::string> files, const std::string& target, bool cut);
// Moves the items to the desktop trash, or with `permanent` deletes them; each
// is named by its `name` in progress and failures. `folder`: the outcome's.
TAVIXCANVAS_UI_API FilerOperation RemoveOperation(std::vector<FilerEntry> items, bool permanent, std::string folder);

class FilerRowModel;

class TAVIXCANVAS_UI_API TavixCanvasFilerWidget : public TavixCanvasUIElement {
public:
    TavixCanvasFilerWidget(const std::string& id, float x, float y, float width, float height);
    ~TavixCanvasFilerWidget() override;

    // ----- what is shown
    // Lists a folder. The folder is read by a background task while the list
    // goes on showing what it showed, and shown in batches as it is read:
    // with the first, onPathChanged, onContentsChanged and onSelectionChanged
    // run; each batch joins the rows in their order (the selection and
    // scrolling stay) and onListingProgress runs; once read (when rows came
    // after the first batch) onContentsChanged again, then `done(true)`. A
    // folder that cannot be read is reported through onError, changes
    // nothing, and `done(false)` runs. A later SetPath or ShowFileList, or the
    // list going away, cancels a read still under way: its `done` never runs.
    // False only when there is nothing to read (an empty path).
    bool SetPath(const std::string& path, std::function<void(bool opened)> done = {});
    // True while the list reads: SetPath's folder, a Refresh, or the paths of
    // ShowFileList. ListingPath() is the folder SetPath reads (empty for the
    // other two); IsListingFileList() tells ShowFileList's read. Also true
    // while a tree view is still being given the rows (a step at a time).
    bool IsListing() const;
    std::string ListingPath() const;
    bool IsListingFileList() const;
    // Drops a read under way (its `done` never runs); the list stays as it is.
    void StopListing();
    // True while a folder's rows are still coming in: some shown, more to come
    // (to the view, too).
    bool IsLoadingRows() const;
    // For tests: runs on the reading thread after each batch of a folder is
    // handed over, with the number of entries handed so far and the read's
    // cancel check, so that a test can hold a read between two batches.
    static void SetListingBatchHook(std::function<void(std::size_t, const std::function<bool()>&)> hook);
    // How many rows a folder shows while it is read (kRowsShownWhileReading
    // unless a test sets fewer); past that the rest come in one swap at the end.
    static constexpr std::size_t kRowsShownWhileReading = 16384;
    static void SetRowsShownWhileReading(std::size_t rows);
    // Reads the folder (or the file list) shown again, in the background as
    // SetPath does; the rows stay as they are until then. Once read, the
    // rows are swapped in keeping the selection (by path) and the scroll
    // position, onContentsChanged runs (onSelectionChanged too when the
    // selection changed), then `done`. A folder that cannot be read any
    // more is reported through onError and leaves the list empty; `done`
    // still runs. During another read, Refresh starts that read again (the
    // folder being opened, the paths being shown, the list shown) and its
    // `done` runs after those already waiting on it. A later SetPath or
    // ShowFileList, StopListing, or the list going away drops it: its `done`
    // never runs.
    void Refresh(std::function<void()> done = {});
    // Shows these paths instead of a folder (missing ones are left out);
    // currentPath stays as it was. Their status is read in the background as
    // SetPath reads a folder: once read, onContentsChanged and
    // onSelectionChanged run, then `done`; dropped as SetPath's read is.
    void ShowFileList(const std::vector<std::string>& paths, std::function<void()> done = {});
    // A file list keeps the order given instead of being sorted.
    void SetFileListOrderPreserved(bool preserved);
    void SetViewType(FilerViewType type);
    void SetViewType(int type) { SetViewType(static_cast<FilerViewType>(type)); }
    void SetSort(FilerSortField field, bool ascending);
    void SetSort(int field, bool ascending) { SetSort(static_cast<FilerSortField>(field), ascending); }
    void SetShowHiddenFiles(bool show);
    bool GetShowHiddenFiles() const { return showHidden_; }
    const FilerStyle& GetStyle() const { return style_; }
    void SetStyle(const FilerStyle& style);

    // ----- selection
    // The selected entries in the order they were selected.
    std::vector<FilerEntry> GetSelectedEntries() const;
    bool SelectPath(const std::string& path);
    // Selects entry `index` (adding to the selection with `add`).
    bool SelectIndex(int index, bool add = false);
    void SelectAll();
    void ClearSelection();
    void EnsureSelectionVisible();

    // ----- commands
    // Starts renaming entry `index` in place; Enter commits on disk, Escape
    // cancels. False when there is no such entry.
    bool StartRename(int index);
    bool IsRenaming() const { return renaming_; }
    // Creates a new document in the folder shown; renaming it starts once
    // the folder has been read again. False when it could not be created.
    bool CreateNewDocument(const FilerNewDocumentType& type);
    void CutSelection();
    void CopySelection();
    // Pastes the clipboard's files into the folder shown, as a background
    // task; the folder is read again and the new items selected when it ends.
    // Failures go to onOperationEnded (else onError), one per item.
    void Paste();
    // Moves the selection to the desktop trash (permanently removes it with
    // `permanent`) as a background task; failures are reported as a paste's.
    void DeleteSelection(bool permanent = false);

    // ----- background tasks (paste, delete)
    // Paste and delete run as tasks of this set. By default it is the list's
    // own, which ends with the list and reports through onTasksChanged; a
    // program whose file work outlives its windows gives its own set (null:
    // the list's again), and a task's end then leaves the list alone once it
    // has gone.
    void SetOperationTasks(std::shared_ptr<TaskSet> tasks);
    // The tasks running now in that set, with their titles and progress.
    std::vector<TaskSet::Entry> GetRunningTasks() const;
    bool HasRunningTasks() const;
    void CancelTask(std::uint64_t id);
    // Cancels every task of the list's own set and waits for them until
    // `deadline` at most.
    void ReleaseTasks(std::chrono::steady_clock::time_point deadline);
    // Opens entry `index` as a double click does: a folder is entered, a file is
    // reported through onEntryOpened and handed to its default application.
    bool OpenEntry(int index);

    // True while an interaction of the list's own is under way (renaming in
    // place, its context menu): keys such as Escape belong to it then.
    bool IsBusy() const;

    // ----- state (changed through the calls above)
    const std::string& GetCurrentPath() const { return currentPath_; }
    const std::vector<FilerEntry>& GetEntries() const { return entries_; } // in display order
    FilerViewType GetViewType() const { return viewType_; }
    FilerSortField GetSortField() const { return sortField_; }
    bool GetSortAscending() const { return sortAscending_; }
    bool IsShowingFileList() const { return showingFileList_; } // the entries come from ShowFileList
    // Why the folder shown could not be read again by Refresh (it was removed,
    // say); empty once a read succeeds.
    const std::string& GetReadError() const { return readError_; }
    const std::vector<int>& GetSelectedIndices() const
    {
        return selectedIndices_;
    } // into the entries, in selection order

    // ----- settings
    bool openPathInNewTab = false; // the context menu's open-path entry reports onOpenContainingFolder
    std::string openPathLabel = "Open Path";
    bool previewSelectionPolicy = false; // media files opened are left to the preview, not to an application
    bool openFilesWithDefaultApp = true; // opened files go to the desktop's default application
    // The question the trash command asks first, of the entries' names (in a
    // file list, `listed`, their paths); unset, it asks none.
    std::function<std::string(const std::vector<std::string>& names, bool listed)> trashQuestion;

    // ----- callbacks
    std::function<void(const FilerEntry&)> onEntryOpened;
    std::function<void(const std::string&)> onPathChanged;
    std::function<void(const std::vector<FilerEntry>&)> onSelectionChanged;
    std::function<void()> onContentsChanged;
    // Rows of the folder being read were shown, or its read ended (IsLoadingRows).
    std::function<void()> onListingProgress;
    std::function<void(const std::string&)> onFolderOpened;
    std::function<void(FilerViewType)> onViewTypeChanged;
    std::function<void(FilerSortField, bool ascending)> onSortChanged;
    std::function<void(const FilerEntry&)> onOpenContainingFolder;
    std::function<void(const std::string&)> onError;
    std::function<void()> onTasksChanged; // a task started, moved on or ended

    // ----- commands
    // The list's commands, which its context menu and its keys name: open,
    // open-path, cut, copy, paste, rename, trash (Delete: to the trash, after
    // trashQuestion), delete (Shift+Delete: permanently, after a question),
    // new-document, select-all, show-hidden, refresh, parent (BackSpace),
    // menu. An owner's window may start them (CommandSet::Run with the list as
    // the context's source) or change their keys (SetAccels).
    CommandSet& Commands();
    // How each paste or delete ended, failures included (also one that could
    // not start). Taken when the task starts, so it runs even when the list has
    // gone meanwhile. Unset: each failure goes to onError.
    std::function<void(const FilerOperationOutcome&)> onOperationEnded;

    // ----- for real input in tests
    // Where entry `index` is drawn, in the element's coordinates (empty while it
    // is not on the screen).
    CSSLayout::Rect2D<int> GetEntryRect(int index) const;
    // The widget that shows the entries now (tree view, icon view or drawing area).
    GtkWidget* GetViewWidget() const;
    // Opens the context menu of entry `index` (-1: the empty area) at its place.
    bool OpenContextMenu(int index);
    // Scroll position of the current view (0 at the top) and its range.
    double GetScrollPosition() const;
    double GetScrollRange() const;
    void ScrollTo(double position);

    // The inside of the widget (defined in the library's sources).
    struct Impl;

protected:
    void ThemeChanged() override;
    // Focus() gives the keyboard to the view shown.
    GtkWidget* FocusTarget() const override;

private:
    friend struct Impl;
    std::string currentPath_;
    std::vector<FilerEntry> entries_;
    FilerViewType viewType_ = FilerViewType::MediumIcons;
    FilerSortField sortField_ = FilerSortField::Name;
    bool sortAscending_ = true;
    bool showingFileList_ = false;
    std::string readError_;
    std::vector<int> selectedIndices_;
    std::unique_ptr<Impl> impl_;
    FilerStyle style_;
    bool showHidden_ = false;
    bool orderPreserved_ = false;
    bool renaming_ = false;
};

} // namespace TavixCanvas

// The tree views, details and list: their cells, the list view, the rows a
// tree view is given (a step at a time), renaming in place and the selection.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/WidgetStyle.h"
#include "FilerImpl.h"
#include "FilerRowModel.h"
#include "FilerTextCell.h"
#include "FilerTreeCells.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// Serves icon and text renderers alike: the tag written by SetCellColumn tells which part of the
// row this renderer draws, and the row's index leads to its entry. GTK calls this for a row
// whenever it measures or draws it, so the work here is kept small.
void CellData(GtkCellRenderer* renderer, GtkTreeModel*, GtkTreeIter* iter, gpointer data)
{
    auto* impl = static_cast<TavixCanvasFilerWidget::Impl*>(data);
    const int index = FilerRowIndex(iter);
    const FilerEntry* entry = impl->EntryAt(index);
    if (!entry) {
        return;
    }
    const int column = CellColumnOf(renderer);
    if (column == kIconCell) {
        // A surface made once per icon: a pixbuf would be turned into one
        // at every draw of every row. A cut entry's icon is dimmed from its
        // pixbuf, as GTK dims insensitive icons.
        // Rows of one type share an icon: the renderer is told only of a
        // change (it holds what it was given, so a pointer seen before is
        // still the same object).
        GdkPixbuf* icon = impl->RowIcon(index, impl->IconSize());
        // Cut state is compared along with the icon, since cutting an entry changes its look but
        // not its pixbuf.
        const bool cut = impl->IsCut(index);
        IconCellShown& shown = IconCellShownOf(renderer);
        // `set` tells a fresh record from one that was really given a null icon: both hold null
        // and false, and without it a first null icon would never reach the renderer.
        if (shown.set && shown.icon == icon && shown.cut == cut)
            return;
        // A null icon must not reach FilerIconSurface, which would make a surface from it.
        FilerIconCellSet(renderer, icon, icon ? FilerIconSurface(icon) : nullptr, cut);
        shown = {icon, cut, true};
        return;
    }
    const FilerStyle& style = impl->look;
    // The name in column 0 starts from the full text ink and the other columns from the muted one;
    // EntryInk settles the final colour for this entry.
    const Color ink = impl->EntryInk(index, column == 0 ? style.text : style.mutedText, style.background);
    // Color counts its channels from 0 to 255 and GdkRGBA from 0 to 1, so a channel of 51 becomes
    // 0.2. The ink is fully opaque.
    const GdkRGBA color{ink.r / 255.0, ink.g / 255.0, ink.b / 255.0, 1.0};
    const std::string& text = impl->CellText(index, column);
    // A broken link is struck through in its name only, not in its other columns.
    const bool strike = column == 0 && entry->isBrokenLink;
    FilerTextCellSet(renderer, text, color, strike);
}

// Turns GTK's text form of a row into an index: "7" gives 7. A nested path such as "3:1" has depth
// 2 and gives -1, as does text that is no path at all.
int IndexOfPathString(const gchar* path)
{
    GtkTreePath* p = gtk_tree_path_new_from_string(path);
    const int index = p && gtk_tree_path_get_depth(p) == 1 ? gtk_tree_path_get_indices(p)[0] : -1;
    if (p) {
        gtk_tree_path_free(p);
    }
    return index;
}

// The text of a renamed entry arrived; the rename reloads the list, which is
// not done inside the view's own signal.
struct PendingRename {
    // A bare pointer that keeps nothing alive; it may be followed only after `alive` was found not
    // expired.
    TavixCanvasFilerWidget::Impl* impl;
    int index;
    std::string name;
    std::weak_ptr<bool> alive;
};

// Runs when an edit in a tree view is accepted. The editor's state is cleared at once, while the
// rename itself is handed to FinishRenameLater. The path and text belong to GTK for the length of
// the signal, so they are turned into an index and a string before returning.
void RenameEdited(GtkCellRendererText* renderer, gchar* path, gchar* text, gpointer data)
{
    auto* impl = static_cast<TavixCanvasFilerWidget::Impl*>(data);
    // BeginRename makes the renderer editable for one edit. Left on, a later click on a selected
    // name would open an editor by itself.
    g_object_set(renderer, "editable", FALSE, nullptr);
    impl->EndTreeEditing();
    impl->RenameEnded();
    impl->FinishRenameLater(IndexOfPathString(path), text ? text : "");
}

} // namespace

// The column is stored 2 higher, so the icon's -1 is kept as 1 and the name's 0 as 2. Zero is left
// to mean "no tag", as g_object_get_data gives null for a key never set.
void SetCellColumn(GtkCellRenderer* renderer, int column)
{
    g_object_set_data(G_OBJECT(renderer), "tc-column", GINT_TO_POINTER(column + 2));
}

// Undoes the shift of SetCellColumn. A renderer without a tag reads as -2, which is neither the
// icon nor a column.
int CellColumnOf(GtkCellRenderer* renderer)
{
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(renderer), "tc-column")) - 2;
}

// The record is made at the first ask and owned by the renderer, which deletes it when it is
// finalized. The reference is therefore good as long as the renderer lives.
IconCellShown& IconCellShownOf(GtkCellRenderer* renderer)
{
    // The quark is looked up once, as this runs for every icon cell drawn.
    static const GQuark quark = g_quark_from_static_string("tc-icon-shown");
    auto* shown = static_cast<IconCellShown*>(g_object_get_qdata(G_OBJECT(renderer), quark));
    if (!shown) {
        shown = new IconCellShown();
        g_object_set_qdata_full(G_OBJECT(renderer), quark, shown,
                                [](gpointer p) { delete static_cast<IconCellShown*>(p); });
    }
    return *shown;
}

void ColumnCellData(GtkTreeViewColumn*, GtkCellRenderer* renderer, GtkTreeModel* model, GtkTreeIter* iter,
                    gpointer data)
{
    CellData(renderer, model, iter, data);
}

// Both tree views begin here, so the selection mode and the style class that they share are set in
// one place.
GtkWidget* NewTreeView(TavixCanvasFilerWidget::Impl* impl)
{
    GtkWidget* view = FilerAccessibleTreeView(impl);
    gtk_style_context_add_class(gtk_widget_get_style_context(view), "tc-filer-view");
    // GTK's own search box would otherwise open as the user types in the view.
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    gtk_tree_view_set_rubber_banding(GTK_TREE_VIEW(view), TRUE);
    // PushSelection selects several rows, and rubber banding needs this mode to select more than
    // one.
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_MULTIPLE);
    return view;
}

// Returns the name's renderer, which callers keep for StyleNameCell and ConnectTreeRename; the
// column owns both renderers. `impl` is passed on as bare data with no destroy function, so it has
// to outlive the column.
GtkCellRenderer* PackIconAndName(GtkTreeViewColumn* column, gpointer impl)
{
    GtkCellRenderer* icon = FilerIconCellNew();
    SetCellColumn(icon, kIconCell);
    // The icon keeps its natural width; the name, packed with TRUE below, takes the rest and is
    // the one to be shortened.
    gtk_tree_view_column_pack_start(column, icon, FALSE);
    gtk_tree_view_column_set_cell_data_func(column, icon, ColumnCellData, impl, nullptr);
    GtkCellRenderer* name = FilerTextCellNew();
    g_object_set(name, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr); // the extension stays
    SetCellColumn(name, 0);
    gtk_tree_view_column_pack_start(column, name, TRUE);
    gtk_tree_view_column_set_cell_data_func(column, name, ColumnCellData, impl, nullptr);
    return name;
}

void StyleNameCell(GtkCellRenderer* renderer, const FilerStyle& style)
{
    // The property is a double read from a variable argument list, where nothing converts the
    // value, hence the cast. The list ends with a null.
    g_object_set(renderer, "size-points", static_cast<double>(style.fontSize), "family", style.fontFamily.c_str(),
                 nullptr);
    FilerTextCellForget(renderer);
}

// A selected row changes its background but keeps the same ink, which is why ThemedFilerStyle
// checks the text's contrast against the selection as well.
std::string TreeViewCss(const FilerStyle& look)
{
    return "treeview { background-color: " + CssColor(look.background) + "; color: " + CssColor(look.text) +
        "; } treeview:selected { background-color: " + CssColor(look.selection) + "; color: " + CssColor(look.text) +
        "; } treeview, treeview:selected, treeview:focus { outline-color: " + CssColor(look.text) + "; }";
}

// Forgets the editor that "editing-started" stored on the stack. Both ends of an edit, accepted
// and cancelled, come through here, so CancelRename then finds no editor left to close.
void TavixCanvasFilerWidget::Impl::EndTreeEditing()
{
    // Read before the slot is emptied: the accessibility call below still needs the widget.
    auto* editable = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(stack), "tc-editable"));
    g_object_set_data(G_OBJECT(stack), "tc-editable", nullptr);
    AccessibleEditorShown(editable, false);
}

// Puts the rename off to the main loop's next idle moment. `renamesFinishing` counts the renames
// accepted but not yet carried out: it goes up here and comes down in the callback.
void TavixCanvasFilerWidget::Impl::FinishRenameLater(int index, const std::string& newName)
{
    ++renamesFinishing;
    g_idle_add(
        +[](gpointer p) -> gboolean {
            auto* job = static_cast<PendingRename*>(p);
            // The widget may have been destroyed before the loop became idle. The job is then only
            // deleted, and not even the counter is touched, as it went with the Impl.
            if (!job->alive.expired()) {
                // Lowered first, so that whatever FinishRename sets off no longer counts this
                // rename as waiting.
                --job->impl->renamesFinishing;
                job->impl->FinishRename(job->index, job->name);
            }
            delete job;
            return G_SOURCE_REMOVE;
        },
        new PendingRename{this, index, newName, alive});
}

// List: icon and name only; a file list's entries tell their folder in a tooltip.
void TavixCanvasFilerWidget::Impl::BuildList()
{
    list = NewTreeView(this);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
    listColumn = gtk_tree_view_column_new();
    // Fixed height mode, turned on below, accepts only columns of fixed sizing, so this has to
    // come before it.
    gtk_tree_view_column_set_sizing(listColumn, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_expand(listColumn, TRUE);
    listName = PackIconAndName(listColumn, this);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list), listColumn);
    // With every row known to be equally high, GTK need not measure each one, which matters in
    // folders of many thousands of entries.
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(list), TRUE);
    gtk_widget_set_has_tooltip(list, TRUE);
    g_signal_connect(
        list, "query-tooltip",
        G_CALLBACK(
            +[](GtkWidget* w, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip, gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                GtkTreePath* path = nullptr;
                // The test for a file list comes first, so GTK makes a path only when a tooltip
                // may follow, and this early return has none to free.
                if (!impl->self->showingFileList_ ||
                    !gtk_tree_view_get_tooltip_context(GTK_TREE_VIEW(w), &x, &y, keyboard, nullptr, &path, nullptr)) {
                    return FALSE;
                }
                const int index = gtk_tree_path_get_indices(path)[0];
                // Ties the tooltip to the row, so that it is asked for again when the pointer
                // moves to another one.
                gtk_tree_view_set_tooltip_row(GTK_TREE_VIEW(w), tooltip, path);
                gtk_tree_path_free(path);
                // The row may be one whose entry has not been read yet; it gets no tooltip.
                const FilerEntry* entry = impl->EntryAt(index);
                if (!entry) {
                    return FALSE;
                }
                // A path on disk may hold bytes that are not UTF-8, while GTK's text must be
                // valid.
                gtk_tooltip_set_text(tooltip, ValidUtf8(entry->path).c_str());
                return TRUE;
            }),
        this);
    listScroll = FilerScrolled(list);
}

// Joins a tree view's signals to the widget: selection changes go to PullSelection, activated rows
// to OpenEntry and right clicks to RightClick. EnsureView calls it once per view; a second call
// would make every handler run twice.
void TavixCanvasFilerWidget::Impl::ConnectTreeView(GtkWidget* view)
{
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), "changed",
                     G_CALLBACK(+[](GtkTreeSelection*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         // `quiet` is above zero while this code changes the model or the
                         // selection itself. Pulling then would take a half-made state for the
                         // user's choice and write it over selectedIndices_.
                         if (impl->quiet == 0) {
                             impl->PullSelection();
                         }
                     }),
                     this);
    g_signal_connect(view, "row-activated",
                     G_CALLBACK(+[](GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer data) {
                         static_cast<Impl*>(data)->self->OpenEntry(gtk_tree_path_get_indices(path)[0]);
                     }),
                     this);
    // Right clicks (the drawn views take theirs).
    g_signal_connect(view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         // Other buttons and double clicks are left to GTK, which selects, drags
                         // the rubber band and activates rows.
                         if (e->type != GDK_BUTTON_PRESS || e->button != 3) {
                             return FALSE;
                         }
                         GtkTreePath* path = nullptr;
                         // Below the last row GTK finds no path, `path` stays null and the index
                         // becomes -1.
                         gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(w), static_cast<gint>(e->x),
                                                       static_cast<gint>(e->y), &path, nullptr, nullptr, nullptr);
                         int index = path ? gtk_tree_path_get_indices(path)[0] : -1;
                         if (path) {
                             gtk_tree_path_free(path);
                         }
                         if (!impl->EntryAt(index)) {
                             index = -1; // an empty row of a folder still read
                         }
                         impl->RightClick(w, index, e->x_root, e->y_root);
                         // Stops GTK's own handling of the press, which would change the selection
                         // after RightClick has dealt with it.
                         return TRUE;
                     }),
                     this);
}

// Follows one edit from its start to either end: "edited" for an accepted name, "editing-canceled"
// for a dropped one. The same renderer draws all names, so the entry being edited is known from
// renameIndex.
void TavixCanvasFilerWidget::Impl::ConnectTreeRename(GtkCellRenderer* renderer)
{
    g_signal_connect(renderer, "editing-started",
                     G_CALLBACK(+[](GtkCellRenderer*, GtkCellEditable* editable, gchar*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         // Set while BeginRename is still inside the call that starts the edit; it
                         // returns this flag to say whether an editor really opened.
                         impl->self->renaming_ = true;
                         g_object_set_data(G_OBJECT(impl->stack), "tc-editable", editable);
                         // BeginRename stores the index before it starts the edit. Without an
                         // index there is no entry to take the name from, and the editor keeps the
                         // text GTK gave it.
                         if (GTK_IS_ENTRY(editable) && impl->renameIndex >= 0) {
                             const FilerEntry& entry =
                                 impl->self->entries_[static_cast<std::size_t>(impl->renameIndex)];
                             const std::string name = ValidUtf8(entry.name);
                             gtk_entry_set_text(GTK_ENTRY(editable), name.c_str());
                             SelectStemLater(GTK_ENTRY(editable), name, entry.isDirectory);
                         }
                         impl->AccessibleEditorShown(GTK_WIDGET(editable), true);
                     }),
                     this);
    g_signal_connect(renderer, "edited", G_CALLBACK(RenameEdited), this);
    g_signal_connect(renderer, "editing-canceled", G_CALLBACK(+[](GtkCellRenderer* r, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         // A cancelled edit only clears its state; FinishRenameLater is not
                         // called, so the name stays.
                         g_object_set(r, "editable", FALSE, nullptr);
                         impl->EndTreeEditing();
                         impl->self->renaming_ = false;
                         impl->renameIndex = -1;
                     }),
                     this);
}

// Gives the active view its rows. With `sameList` the rows on screen are kept and only their
// number is adjusted; otherwise a fresh model replaces the old one, and callers put the selection
// back with PushSelection.
void TavixCanvasFilerWidget::Impl::ShowModel(bool sameList)
{
    GtkWidget* view = ActiveView();
    ShowFileListColumns();
    // Rows named but not read yet draw empty in a tree view.
    const int rows =
        static_cast<int>(GTK_IS_TREE_VIEW(view) ? std::max(self->entries_.size(), rowsComing) : self->entries_.size());
    // Only a tree view that already shows this model can keep it; after a change of view the full
    // path below is needed.
    if (sameList && model && modelView == view && GTK_IS_TREE_VIEW(view)) {
        // Rows added or taken at the end keep the view's scrolling (a new
        // model would lose it).
        SetViewRows(rows);
        gtk_widget_queue_draw(view);
        return;
    }
    viewRows = rows;
    ++quiet; // models come and go without the user choosing anything
    // The view left behind lets go of its model, so it does not follow rows it no longer shows.
    if (modelView && modelView != view) {
        if (GTK_IS_TREE_VIEW(modelView)) {
            gtk_tree_view_set_model(GTK_TREE_VIEW(modelView), nullptr);
        }
    }
    // A tree view walks every row of a new model: it is given the first
    // rows, and the rest a step at a time.
    GtkTreeModel* fresh = FilerRowModelNew(GTK_IS_TREE_VIEW(view) ? std::min(rows, kNewModelRows) : rows);
    viewSelected.clear(); // a new model has nothing selected
    if (GTK_IS_TREE_VIEW(view)) {
        gtk_tree_view_set_model(GTK_TREE_VIEW(view), fresh);
    }
    --quiet;
    // Released only after the view has moved to the new model. The view holds a reference of its
    // own; this one is the reference from FilerRowModelNew.
    if (model) {
        g_object_unref(model);
    }
    model = fresh;
    modelView = view;
    // Needs `model` and `modelView` as just set. For a tree view it brings in the rows beyond the
    // first kNewModelRows; for the drawn views it only notes the count.
    SetViewRows(rows);
    if (view == drawn) {
        UpdateDrawnSize();
        LayoutTiles();
        gtk_widget_queue_draw(drawn);
    } else if (view == icons) {
        // The old index may point to another entry, or past the end, in the new list.
        cursor = -1;
        UpdateGridSize();
        gtk_widget_queue_draw(icons);
    }
    UpdateSortIndicators(); // GTK drops a column's arrow with its model
    AccessibleChildrenChanged();
}

// Sets how many rows the tree view should have. A difference of up to kRowsAddedAtOnce is made
// good at once; a larger one is left to StepViewRows in an idle source, with viewRows as its goal.
void TavixCanvasFilerWidget::Impl::SetViewRows(int rows)
{
    viewRows = std::max(rows, 0);
    if (!model || !GTK_IS_TREE_VIEW(modelView)) {
        return;
    }
    const int shown = gtk_tree_model_iter_n_children(model, nullptr);
    if (std::abs(viewRows - shown) <= kRowsAddedAtOnce) {
        // The resize below reaches the goal, so a step still waiting has nothing left to do.
        StopViewRowsStep();
        ++quiet;
        FilerRowModelResize(model, viewRows);
        SelectShownRows(shown, viewRows);
        --quiet;
        return;
    }
    // A source already running reads viewRows afresh at each step, so it follows a changed goal
    // and no second one is started. It holds a bare `this`: StopViewRowsStep has to run before the
    // Impl goes.
    if (viewRowsStep == 0) {
        // Below redrawing and input: a step at a time while the window is idle.
        viewRowsStep = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                if (impl->StepViewRows()) {
                    return G_SOURCE_CONTINUE;
                }
                // Returning G_SOURCE_REMOVE ends the source, so its id is cleared; otherwise
                // SetViewRows would take it for running and StopViewRowsStep would remove a source
                // that is gone.
                impl->viewRowsStep = 0;
                impl->ReportListingProgress();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
}

// Moves the model's row count towards viewRows, up or down, and returns true while more remains.
// Without a model or a tree view it returns false, which ends the idle source.
bool TavixCanvasFilerWidget::Impl::StepViewRows()
{
    // A step ends after a few milliseconds, however busy the machine: the
    // clock is read often, as a few hundred rows take milliseconds on a
    // machine whose cores are shared.
    constexpr gint64 kStepMicroseconds = 3000;
    constexpr int kRowsBetweenClocks = 64;
    if (!model || !GTK_IS_TREE_VIEW(modelView)) {
        return false;
    }
    const int from = gtk_tree_model_iter_n_children(model, nullptr);
    int shown = from;
    const gint64 end = g_get_monotonic_time() + kStepMicroseconds;
    ++quiet;
    while (shown != viewRows) {
        // Never oversteps the goal: from 1000 rows towards 1100 it goes to 1064 and then 1100;
        // from 100 towards 0 to 36 and then 0.
        shown = shown < viewRows ? std::min(viewRows, shown + kRowsBetweenClocks)
                                 : std::max(viewRows, shown - kRowsBetweenClocks);
        FilerRowModelResize(model, shown);
        // The clock is read after a batch, so each step makes some headway even when its time is
        // already up.
        if (g_get_monotonic_time() >= end) {
            break;
        }
    }
    // Once per step, for just the rows it added; after a step that took rows away this does
    // nothing.
    SelectShownRows(from, shown);
    --quiet;
    return shown != viewRows;
}

void TavixCanvasFilerWidget::Impl::StopViewRowsStep()
{
    if (viewRowsStep != 0) {
        g_source_remove(viewRowsStep);
        viewRowsStep = 0;
    }
}

// Selects those chosen entries whose rows have just appeared, from `from` up to but not including
// `to`, as a row the model does not have yet cannot be selected. They are noted in viewSelected
// too, so that PushSelection can unselect them later. Callers hold `quiet`.
void TavixCanvasFilerWidget::Impl::SelectShownRows(int from, int to)
{
    if (from >= to || !GTK_IS_TREE_VIEW(modelView)) {
        return;
    }
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(modelView));
    for (const int index : self->selectedIndices_) {
        if (index >= from && index < to) {
            GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
            gtk_tree_selection_select_path(selection, path);
            gtk_tree_path_free(path);
            viewSelected.push_back(index);
        }
    }
}

void TavixCanvasFilerWidget::Impl::StyleList(const FilerStyle& style)
{
    StyleNameCell(listName, style);
    SetWidgetCss(list, TreeViewCss(look));
    gtk_tree_view_columns_autosize(GTK_TREE_VIEW(list));
}

// ----- selection

void TavixCanvasFilerWidget::Impl::PushSelection(bool moveCursor)
{
    GtkWidget* view = ActiveView();
    ++quiet;
    if (GTK_IS_TREE_VIEW(view)) {
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
        // Unselecting all walks every row: the rows selected are known.
        for (const int index : viewSelected) {
            GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
            gtk_tree_selection_unselect_path(selection, path);
            gtk_tree_path_free(path);
        }
        // The last chosen index is the one the keyboard goes on from.
        if (moveCursor && !self->selectedIndices_.empty()) {
            GtkTreePath* cursor = gtk_tree_path_new_from_indices(self->selectedIndices_.back(), -1);
            gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), cursor, nullptr, FALSE);
            gtk_tree_path_free(cursor);
            // Setting the cursor selects its row as a side effect; the loop below alone decides
            // what is selected.
            gtk_tree_selection_unselect_all(selection);
        }
        for (const int index : self->selectedIndices_) {
            GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
            gtk_tree_selection_select_path(selection, path);
            gtk_tree_path_free(path);
        }
        viewSelected = self->selectedIndices_;
    } else {
        // The drawn views have no selection of their own to update: the new cursor and a redraw
        // are enough.
        if (!self->selectedIndices_.empty()) {
            cursor = self->selectedIndices_.back();
        }
        gtk_widget_queue_draw(view);
    }
    --quiet;
}

// Takes the selection the user made in a tree view over into selectedIndices_, whose order
// matters: its last entry serves as cursor and anchor. GTK gives the rows in list order, so the
// order is rebuilt here. With 5, 2 chosen before, rows 2, 5, 7, 9 selected now and the cursor on
// 7, the result is 5, 2, 9, 7.
void TavixCanvasFilerWidget::Impl::PullSelection()
{
    GtkWidget* view = ActiveView();
    std::set<int> now;
    GList* rows = nullptr;
    if (GTK_IS_TREE_VIEW(view)) {
        rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), nullptr);
    } else {
        return; // the drawn views keep the selection themselves
    }
    const int entries = static_cast<int>(self->entries_.size());
    viewSelected.clear();
    for (GList* r = rows; r; r = r->next) {
        GtkTreePath* path = static_cast<GtkTreePath*>(r->data);
        const int index = gtk_tree_path_get_indices(path)[0];
        if (index < entries) {
            now.insert(index);
            viewSelected.push_back(index);
        } else {
            // An empty row of a folder still read holds no entry.
            ++quiet;
            // Unselecting emits "changed"; without `quiet` it would enter PullSelection again in
            // the middle of this loop.
            gtk_tree_selection_unselect_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), path);
            --quiet;
        }
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    // Kept entries stay in their order; new ones follow, the cursor's last.
    std::vector<int> ordered;
    for (const int index : self->selectedIndices_) {
        // Erasing leaves only the newly selected rows in `now` for the loop further down.
        if (now.erase(index) != 0) {
            ordered.push_back(index);
        }
    }
    // Stays -1 when the view has no cursor; no row has that index, so nothing is put last.
    int cursorIndex = -1;
    GtkTreePath* cursorPath = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(view), &cursorPath, nullptr);
    if (cursorPath) {
        cursorIndex = gtk_tree_path_get_indices(cursorPath)[0];
        gtk_tree_path_free(cursorPath);
    }
    for (const int index : now) {
        if (index != cursorIndex) {
            ordered.push_back(index);
        }
    }
    if (now.count(cursorIndex) != 0) {
        ordered.push_back(cursorIndex);
    }
    // GTK may emit "changed" when nothing did, so an equal result is not reported.
    if (ordered == self->selectedIndices_) {
        return;
    }
    self->selectedIndices_ = ordered;
    anchor = ordered.empty() ? -1 : ordered.back();
    ReportSelection();
}

} // namespace TavixCanvas

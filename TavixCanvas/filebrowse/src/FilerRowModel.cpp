/*
 * Serves GTK's tree model interface from a bare row count, with no storage per row. An iterator
 * holds the row's index and the stamp of its model, so paths, values and neighbours are all
 * computed from that index. GTK calls the static functions through the interface table filled in
 * when the type is registered. A resize changes the count one row at a time and emits a signal for
 * each, which keeps the views in step with the count.
 */
#include "FilerRowModel.h"

namespace TavixCanvas::ui_internal {
namespace {

struct FilerRows {
    // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
    // parent.
    GObject parent;
    gint rows;
    // Marks the iterators this model made; it stays the same over a resize.
    gint stamp;
};

struct FilerRowsClass {
    GObjectClass parentClass;
};

void FilerRowsModelInit(GtkTreeModelIface* iface);

G_DEFINE_TYPE_WITH_CODE(FilerRows, filer_rows, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, FilerRowsModelInit))

FilerRows* Rows(GtkTreeModel* model)
{
    return reinterpret_cast<FilerRows*>(model);
}

// Compares the stamp only: it tells whose iterator this is, not whether its index is still below
// the row count.
bool Valid(GtkTreeModel* model, GtkTreeIter* iter)
{
    return iter && iter->stamp == Rows(model)->stamp;
}

void SetIter(GtkTreeModel* model, GtkTreeIter* iter, gint index)
{
    iter->stamp = Rows(model)->stamp;
    // The index is packed into the pointer itself, so an iterator owns nothing and can be copied
    // freely.
    iter->user_data = GINT_TO_POINTER(index);
    iter->user_data2 = nullptr;
    iter->user_data3 = nullptr;
}

GtkTreeModelFlags GetFlags(GtkTreeModel*)
{
    // Iterators can persist because rows come and go only at the end: an index keeps naming the
    // same row while that row exists.
    return static_cast<GtkTreeModelFlags>(GTK_TREE_MODEL_LIST_ONLY | GTK_TREE_MODEL_ITERS_PERSIST);
}

gint GetNColumns(GtkTreeModel*)
{
    return 1;
}

GType GetColumnType(GtkTreeModel*, gint)
{
    return G_TYPE_INT;
}

gboolean GetIter(GtkTreeModel* model, GtkTreeIter* iter, GtkTreePath* path)
{
    if (gtk_tree_path_get_depth(path) != 1) {
        return FALSE;
    }
    const gint index = gtk_tree_path_get_indices(path)[0];
    if (index < 0 || index >= Rows(model)->rows) {
        return FALSE;
    }
    SetIter(model, iter, index);
    return TRUE;
}

GtkTreePath* GetPath(GtkTreeModel* model, GtkTreeIter* iter)
{
    if (!Valid(model, iter)) {
        return nullptr;
    }
    return gtk_tree_path_new_from_indices(GPOINTER_TO_INT(iter->user_data), -1);
}

void GetValue(GtkTreeModel* model, GtkTreeIter* iter, gint, GValue* value)
{
    // Initialized even for an iterator that is not valid, which then reads as 0, because the
    // caller expects a value it can read and unset.
    g_value_init(value, G_TYPE_INT);
    if (Valid(model, iter)) {
        g_value_set_int(value, GPOINTER_TO_INT(iter->user_data));
    }
}

gboolean IterNext(GtkTreeModel* model, GtkTreeIter* iter)
{
    const gint next = GPOINTER_TO_INT(iter->user_data) + 1;
    if (!Valid(model, iter) || next >= Rows(model)->rows) {
        // No model has the stamp 0, so an iterator that ran off the end is refused from here on.
        iter->stamp = 0;
        return FALSE;
    }
    iter->user_data = GINT_TO_POINTER(next);
    return TRUE;
}

gboolean IterPrevious(GtkTreeModel* model, GtkTreeIter* iter)
{
    const gint previous = GPOINTER_TO_INT(iter->user_data) - 1;
    if (!Valid(model, iter) || previous < 0) {
        iter->stamp = 0;
        return FALSE;
    }
    iter->user_data = GINT_TO_POINTER(previous);
    return TRUE;
}

gboolean IterChildren(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent)
{
    // A null parent asks for the top level; rows themselves have no children.
    if (parent || Rows(model)->rows == 0) {
        return FALSE;
    }
    SetIter(model, iter, 0);
    return TRUE;
}

gboolean IterHasChild(GtkTreeModel*, GtkTreeIter*)
{
    return FALSE;
}

gint IterNChildren(GtkTreeModel* model, GtkTreeIter* iter)
{
    return iter ? 0 : Rows(model)->rows;
}

gboolean IterNthChild(GtkTreeModel* model, GtkTreeIter* iter, GtkTreeIter* parent, gint n)
{
    if (parent || n < 0 || n >= Rows(model)->rows) {
        return FALSE;
    }
    SetIter(model, iter, n);
    return TRUE;
}

gboolean IterParent(GtkTreeModel*, GtkTreeIter*, GtkTreeIter*)
{
    return FALSE;
}

void FilerRowsModelInit(GtkTreeModelIface* iface)
{
    iface->get_flags = GetFlags;
    iface->get_n_columns = GetNColumns;
    iface->get_column_type = GetColumnType;
    iface->get_iter = GetIter;
    iface->get_path = GetPath;
    iface->get_value = GetValue;
    iface->iter_next = IterNext;
    iface->iter_previous = IterPrevious;
    iface->iter_children = IterChildren;
    iface->iter_has_child = IterHasChild;
    iface->iter_n_children = IterNChildren;
    iface->iter_nth_child = IterNthChild;
    iface->iter_parent = IterParent;
}

void filer_rows_init(FilerRows* rows)
{
    // Raised before use, so the first model gets 1 and each later one another number: an iterator
    // of one model is not taken for another's.
    static gint stamps = 0;
    rows->rows = 0;
    rows->stamp = ++stamps;
}

void filer_rows_class_init(FilerRowsClass*)
{ }

} // namespace

GtkTreeModel* FilerRowModelNew(int rows)
{
    auto* model = static_cast<FilerRows*>(g_object_new(filer_rows_get_type(), nullptr));
    // Set without signals, as no view can be listening to a model not yet returned.
    model->rows = rows < 0 ? 0 : rows;
    return GTK_TREE_MODEL(model);
}

void FilerRowModelResize(GtkTreeModel* model, int rows)
{
    FilerRows* self = Rows(model);
    rows = rows < 0 ? 0 : rows;
    while (self->rows > rows) {
        // The count drops before the signal, since GTK wants the row gone by then, and the path
        // gives its old index. Going from 5 rows to 3 reports 4, then 3.
        --self->rows;
        GtkTreePath* path = gtk_tree_path_new_from_indices(self->rows, -1);
        gtk_tree_model_row_deleted(model, path);
        gtk_tree_path_free(path);
    }
    if (self->rows >= rows) {
        return;
    }
    // As gtk_tree_model_row_inserted, with the arguments made once: the
    // emission neither collects nor copies them for each row.
    static const guint inserted = g_signal_lookup("row-inserted", GTK_TYPE_TREE_MODEL);
    GtkTreeIter iter;
    GtkTreePath* path = gtk_tree_path_new_from_indices(self->rows, -1);
    GValue args[3] = {G_VALUE_INIT, G_VALUE_INIT, G_VALUE_INIT};
    g_value_init(&args[0], G_TYPE_FROM_INSTANCE(model));
    g_value_set_object(&args[0], model);
    g_value_init(&args[1], GTK_TYPE_TREE_PATH);
    // Static boxed values point at the path and the iterator instead of copying them, so what the
    // loop changes in place is what the next emission carries.
    g_value_set_static_boxed(&args[1], path);
    g_value_init(&args[2], GTK_TYPE_TREE_ITER);
    g_value_set_static_boxed(&args[2], &iter);
    while (self->rows < rows) {
        // The new row's index is the old count; the count is then raised before the signal, so
        // that handlers can already read the row. Going from 3 rows to 5 reports 3, then 4.
        SetIter(model, &iter, self->rows);
        ++self->rows;
        g_signal_emitv(args, inserted, 0, nullptr);
        gtk_tree_path_next(path);
    }
    for (GValue& arg : args) {
        // Drops the reference on the model held by the first value. The static ones own nothing,
        // so the path is freed separately below.
        g_value_unset(&arg);
    }
    gtk_tree_path_free(path);
}

// Reads the index without checking the stamp, as no model is given; a null iterator gives -1.
int FilerRowIndex(GtkTreeIter* iter)
{
    return iter ? GPOINTER_TO_INT(iter->user_data) : -1;
}

} // namespace TavixCanvas::ui_internal

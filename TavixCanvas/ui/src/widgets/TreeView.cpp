// Tree view: a GtkTreeView over a GtkTreeStore whose rows point at our nodes.
#include "TavixCanvas/TreeView.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "TavixCanvas/Helpers.h"
#include "TavixCanvas/Window.h"
#include "TavixCanvas/WidgetStyle.h"
#include "util/Icons.h"
#include "util/WidgetCss.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// Shows a tree of nodes, each matched by one row of a GtkTreeStore. A node keeps its row's
// iterator in row_, the row keeps the node's address in column kNode, and nodes_ finds nodes by
// id; inserting and removing must keep these in step with the children lists, which own the nodes.
// Calls on a node go to its row through PathOf, and signals go from a path to the node through
// NodeAtPath. quiet_ keeps the selection signal from reporting changes made by code. Icons arrive
// later than their rows and are shared through one cache.
enum Column { kIcon = 0, kText = 1, kNode = 2 };

// The row is a GtkTreeIter on the heap behind an untyped pointer. Iterators of a GtkTreeStore stay
// valid as long as their row exists, so they can be kept while other rows come and go.
GtkTreeIter* IterOf(const TreeNode* node, void* row)
{
    (void)node;
    return static_cast<GtkTreeIter*>(row);
}

using IconKey = std::tuple<std::string, int, int>;

// Icons are shared by many rows: each file is decoded once per size (none is
// remembered too). UI thread only.
std::map<IconKey, GdkPixbuf*>& IconCache()
{
    // The map is never deleted, so it is not torn down at program exit, and its entries stay for
    // the whole run: a file that changes later keeps its first icon.
    static auto* cache = new std::map<IconKey, GdkPixbuf*>();
    return *cache;
}

IconKey KeyOf(const TreeNodeData& data)
{
    return IconKey{data.iconPath, data.iconWidth, data.iconHeight};
}

} // namespace

void TreeNode::Expand()
{
    if (tree_) {
        tree_->ExpandNode(this);
    }
}

void TreeNode::Collapse()
{
    if (tree_) {
        tree_->CollapseNode(this);
    }
}

bool TreeNode::IsExpanded() const
{
    if (!tree_) {
        return false;
    }
    GtkTreePath* path = gtk_tree_path_new();
    bool expanded = false;
    if (tree_->PathOf(this, path)) {
        expanded = gtk_tree_view_row_expanded(GTK_TREE_VIEW(tree_->view_), path);
    }
    gtk_tree_path_free(path);
    return expanded;
}

// BuildView has to come first: it makes view_ and the text renderer that the other steps use.
TavixCanvasTreeView::TavixCanvasTreeView(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    BuildView();
    ConnectSelectionAndExpansion();
    ConnectRightClick();
    ApplyLook();
}

// The GTK tree view (one column: icon and text) over its store, in a
// scrolled window.
void TavixCanvasTreeView::BuildView()
{
    EnsureWidgetCss();
    // The column types must follow the order of Column. The view takes its own reference on the
    // store; the one from creation is held until the destructor.
    store_ = gtk_tree_store_new(3, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_POINTER);
    view_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view_), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view_), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(view_), "tc-tree");
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    gtk_tree_view_column_pack_start(column, icon, FALSE);
    gtk_tree_view_column_pack_start(column, text, TRUE);
    gtk_tree_view_column_add_attribute(column, icon, "pixbuf", kIcon);
    gtk_tree_view_column_add_attribute(column, text, "text", kText);
    gtk_tree_view_column_set_expand(column, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view_), column);
    g_object_set_data(G_OBJECT(view_), "tc-text-renderer", text);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_style_context_add_class(gtk_widget_get_style_context(scroll), "tc-tree-scroll");
    gtk_container_add(GTK_CONTAINER(scroll), view_);
    gtk_widget_show(view_);
    AttachWidget(scroll);
}

// A node selected or expanded by the user is reported.
void TavixCanvasTreeView::ConnectSelectionAndExpansion()
{
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
    // GetSelectedNode gives the topmost selected row, so with several rows selected that one is
    // reported, not the one last clicked. An emptied selection is not reported.
    Connect(selection, "changed", G_CALLBACK(+[](GtkTreeSelection*, gpointer self) {
                auto* tree = static_cast<TavixCanvasTreeView*>(self);
                if (tree->quiet_ > 0) {
                    return;
                }
                TreeNode* node = tree->GetSelectedNode();
                if (!node) {
                    return;
                }
                tree->Notify([tree, node] {
                    if (tree->onNodeSelected) {
                        auto callback = tree->onNodeSelected;
                        callback(node);
                    }
                });
            }));
    // quiet_ is not checked here, so rows opened by ExpandNode, ExpandAll or SelectNode are
    // reported too.
    Connect(view_, "row-expanded", G_CALLBACK(+[](GtkTreeView*, GtkTreeIter*, GtkTreePath* path, gpointer self) {
                auto* tree = static_cast<TavixCanvasTreeView*>(self);
                TreeNode* node = tree->NodeAtPath(path);
                if (!node) {
                    return;
                }
                tree->Notify([tree, node] {
                    if (tree->onNodeExpanded) {
                        auto callback = tree->onNodeExpanded;
                        callback(node);
                    }
                });
            }));
}

// A right click on a node is reported with its place in the window.
void TavixCanvasTreeView::ConnectRightClick()
{
    // FALSE lets GTK handle the click as usual. TRUE, returned after a node was found, stops
    // further handling, so such a right click does not change the selection by itself.
    Connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer self) -> gboolean {
                auto* tree = static_cast<TavixCanvasTreeView*>(self);
                if (e->type != GDK_BUTTON_PRESS || e->button != 3) {
                    return FALSE;
                }
                GtkTreePath* path = nullptr;
                if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(w), static_cast<gint>(e->x), static_cast<gint>(e->y),
                                                   &path, nullptr, nullptr, nullptr)) {
                    return FALSE;
                }
                TreeNode* node = tree->NodeAtPath(path);
                gtk_tree_path_free(path);
                if (!node) {
                    return FALSE;
                }
                TCEvent event;
                event.type = TCEventType::ContextMenu;
                event.button = TCMouseButton::Right;
                int wx = 0;
                int wy = 0;
                // The event's position belongs to the inner window that holds the rows. It is
                // converted to the view first and then to the top-level window: a point at 30, 40
                // in a view placed at 10, 50 becomes 40, 90.
                gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(w), static_cast<gint>(e->x),
                                                                  static_cast<gint>(e->y), &wx, &wy);
                int tx = wx;
                int ty = wy;
                if (GtkWidget* top = gtk_widget_get_toplevel(w)) {
                    gtk_widget_translate_coordinates(w, top, wx, wy, &tx, &ty);
                }
                event.x = static_cast<float>(tx);
                event.y = static_cast<float>(ty);
                event.shift = (e->state & GDK_SHIFT_MASK) != 0;
                event.ctrl = (e->state & GDK_CONTROL_MASK) != 0;
                event.alt = (e->state & GDK_MOD1_MASK) != 0;
                if (TavixCanvasWindowBase* window = tree->GetWindow()) {
                    event.window = window->weak_from_this();
                }
                tree->Notify([tree, node, event] {
                    if (tree->onNodeRightClicked) {
                        auto callback = tree->onNodeRightClicked;
                        callback(node, event);
                    }
                });
                return TRUE;
            }));
}

TavixCanvasTreeView::~TavixCanvasTreeView()
{
    // The load callbacks capture this and write to store_, so the loads go before the nodes and
    // the store.
    iconLoads_.reset();
    if (root_) {
        Forget(root_.get());
    }
    g_object_unref(store_);
}

void TavixCanvasTreeView::SetDisplaySettings(float fontSize, int rowHeight, int treeLines)
{
    rowFontSize_ = fontSize > 0.0f ? fontSize : 10.0f;
    rowHeight_ = rowHeight;
    treeLines_ = treeLines;
    ApplyLook();
}

void TavixCanvasTreeView::ApplyLook()
{
    SetWidgetCss(view_, "treeview { font-size: " + std::to_string(rowFontSize_) + "pt; }");
    auto* text = static_cast<GtkCellRenderer*>(g_object_get_data(G_OBJECT(view_), "tc-text-renderer"));
    // A row is at least as high as its text cell. A row height of 0 or less becomes -1, which
    // leaves the cell at its natural size.
    gtk_cell_renderer_set_fixed_size(text, -1, rowHeight_ > 0 ? rowHeight_ : -1);
    gtk_tree_view_set_enable_tree_lines(GTK_TREE_VIEW(view_), treeLines_ != 0);
    gtk_tree_view_columns_autosize(GTK_TREE_VIEW(view_));
}

// Fills a path that the caller creates and frees. On false the path is left as it was; this
// happens for null, for a removed node and for a node of another tree.
bool TavixCanvasTreeView::PathOf(const TreeNode* node, void* path) const
{
    if (!node || !node->row_ || node->tree_ != this) {
        return false;
    }
    GtkTreePath* p = gtk_tree_model_get_path(GTK_TREE_MODEL(store_), IterOf(node, node->row_));
    if (!p) {
        return false;
    }
    auto* out = static_cast<GtkTreePath*>(path);
    // Copy the indices into the caller's path.
    gint depth = 0;
    gint* indices = gtk_tree_path_get_indices_with_depth(p, &depth);
    // The path is emptied level by level and then refilled. The second child of the root's third
    // child gets the indices 0, 2, 1, a depth of 3.
    while (gtk_tree_path_get_depth(out) > 0) {
        gtk_tree_path_up(out);
    }
    for (gint i = 0; i < depth; ++i) {
        gtk_tree_path_append_index(out, indices[i]);
    }
    gtk_tree_path_free(p);
    return true;
}

TreeNode* TavixCanvasTreeView::NodeAtPath(void* path) const
{
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(store_), &iter, static_cast<GtkTreePath*>(path))) {
        return nullptr;
    }
    gpointer node = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(store_), &iter, kNode, &node, -1);
    return static_cast<TreeNode*>(node);
}

// The row shows its icon once decoded (on a task, never here).
void TavixCanvasTreeView::LoadIcon(TreeNode* node, void* iter)
{
    GdkPixbuf* icon = nullptr;
    if (!node->data.iconPath.empty()) {
        const IconKey key = KeyOf(node->data);
        const auto cached = IconCache().find(key);
        // An entry that holds null stands for a file that gave no icon; it counts as found, so the
        // file is not tried again.
        if (cached != IconCache().end()) {
            icon = cached->second;
        } else {
            if (!iconLoads_) {
                iconLoads_ = std::make_unique<IconLoads>();
            }
            const auto& [path, width, height] = key;
            const std::string loadKey = path + '\n' + std::to_string(width) + 'x' + std::to_string(height);
            // Rows added while the same icon is still loading start no second load; IconArrived
            // fills them all when it comes.
            if (!iconLoads_->Asked(loadKey)) {
                iconLoads_->Load(loadKey, path, width, height, [this, key](GdkPixbuf* pixbuf) {
                    // The cache takes its own reference on the pixbuf. The entry must be in place
                    // before IconArrived, which reads the pixbuf from the cache.
                    IconCache().emplace(key, pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
                    IconArrived(std::get<0>(key), std::get<1>(key), std::get<2>(key));
                });
            }
        }
    }
    // A row is one line: a name's line break would be cut by the row's height.
    const std::string shown = OneLineText(node->data.text);
    gtk_tree_store_set(store_, static_cast<GtkTreeIter*>(iter), kIcon, icon, kText, shown.c_str(), kNode, node, -1);
}

void TavixCanvasTreeView::IconArrived(const std::string& path, int width, int height)
{
    const IconKey key{path, width, height};
    const auto cached = IconCache().find(key);
    if (cached == IconCache().end() || !cached->second) {
        return;
    }
    // All nodes are searched, since a finished load knows its file and size but not which rows use
    // them.
    for (const auto& [id, node] : nodes_) {
        if (node->row_ && KeyOf(node->data) == key) {
            gtk_tree_store_set(store_, IterOf(node, node->row_), kIcon, cached->second, -1);
        }
    }
}

TreeNode* TavixCanvasTreeView::SetRootNode(const TreeNodeData& data)
{
    // Clearing the store can empty the selection, which quiet_ keeps unreported. Forget runs
    // before that, so the old nodes are detached when their rows go.
    ++quiet_;
    if (root_) {
        Forget(root_.get());
    }
    gtk_tree_store_clear(store_);
    --quiet_;
    nodes_.clear();
    root_ = std::make_shared<TreeNode>();
    root_->data = data;
    root_->id = data.id;
    root_->tree_ = this;
    auto* iter = new GtkTreeIter;
    gtk_tree_store_append(store_, iter, nullptr);
    root_->row_ = iter;
    LoadIcon(root_.get(), iter);
    nodes_[data.id] = root_.get();
    UpdateScrollbars();
    return root_.get();
}

TreeNode* TavixCanvasTreeView::AddNode(const std::string& parentId, const TreeNodeData& data)
{
    const TreeNode* parent = FindNode(parentId);
    return parent ? InsertNode(parentId, parent->children.size(), data) : nullptr;
}

TreeNode* TavixCanvasTreeView::InsertNode(const std::string& parentId, std::size_t position, const TreeNodeData& data)
{
    TreeNode* parent = FindNode(parentId);
    // A second node with the same id would replace the first in nodes_, so it is refused, as is an
    // unknown parent.
    if (!parent || nodes_.count(data.id) != 0) {
        return nullptr;
    }
    // With 3 children a position of 10 becomes 3, the end. The same value goes to the store and to
    // children, so both keep one order.
    position = std::min(position, parent->children.size());
    auto node = std::make_shared<TreeNode>();
    node->data = data;
    node->id = data.id;
    node->tree_ = this;
    node->parent_ = parent;
    auto* iter = new GtkTreeIter;
    gtk_tree_store_insert(store_, iter, IterOf(parent, parent->row_), static_cast<gint>(position));
    node->row_ = iter;
    LoadIcon(node.get(), iter);
    nodes_[data.id] = node.get();
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(position), node);
    return node.get();
}

TreeNode* TavixCanvasTreeView::FindNode(const std::string& nodeId) const
{
    const auto it = nodes_.find(nodeId);
    return it == nodes_.end() ? nullptr : it->second;
}

// Detaches the node and all below it, children first: each leaves nodes_, its iterator is freed,
// and its null row_ and tree_ make later calls such as Expand do nothing. The store's rows and the
// parent's children list are not touched here and are left to the caller.
void TavixCanvasTreeView::Forget(TreeNode* node)
{
    for (const auto& child : node->children) {
        Forget(child.get());
    }
    nodes_.erase(node->id);
    delete static_cast<GtkTreeIter*>(node->row_);
    node->row_ = nullptr;
    node->tree_ = nullptr;
}

void TavixCanvasTreeView::RemoveNode(const std::string& nodeId)
{
    TreeNode* node = FindNode(nodeId);
    if (!node) {
        return;
    }
    if (node == root_.get()) {
        ++quiet_;
        Forget(node);
        gtk_tree_store_clear(store_);
        --quiet_;
        nodes_.clear();
        root_.reset();
        return;
    }
    // Copied by value, because Forget deletes the node's iterator while the store still needs it
    // to remove the row.
    GtkTreeIter iter = *IterOf(node, node->row_);
    TreeNode* parent = node->parent_;
    std::shared_ptr<TreeNode> keep; // the node lives until its row is gone
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
        if (it->get() == node) {
            keep = *it;
            parent->children.erase(it);
            break;
        }
    }
    Forget(node);
    ++quiet_;
    // Removing a row takes the rows below it along, so one call matches the whole branch that
    // Forget handled.
    gtk_tree_store_remove(store_, &iter);
    --quiet_;
}

void TavixCanvasTreeView::SetNodeText(const std::string& nodeId, const std::string& text)
{
    if (TreeNode* node = FindNode(nodeId)) {
        node->data.text = text;
        gtk_tree_store_set(store_, IterOf(node, node->row_), kText, OneLineText(text).c_str(), -1);
    }
}

// Selects the node, scrolls to it and reports it, even if it was selected already. Null or a node
// not in this tree clears the selection, and that is not reported.
void TavixCanvasTreeView::SelectNode(TreeNode* node, bool keepOthers)
{
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
    ++quiet_;
    if (!node || node->tree_ != this) {
        gtk_tree_selection_unselect_all(selection);
        --quiet_;
        return;
    }
    GtkTreePath* path = gtk_tree_path_new();
    PathOf(node, path);
    // A row under a closed parent cannot be selected, so the parents are opened first. For the
    // path 0, 2, 1 this opens 0, 2 and leaves the node itself as it is. The root has a depth of 1
    // and no parent to open.
    if (gtk_tree_path_get_depth(path) > 1) {
        GtkTreePath* up = gtk_tree_path_copy(path);
        gtk_tree_path_up(up);
        gtk_tree_view_expand_to_path(GTK_TREE_VIEW(view_), up);
        gtk_tree_path_free(up);
    }
    // Setting the cursor also clears the selection, so it is skipped when other rows are to stay
    // selected, which needs the multiple mode.
    if (!keepOthers || gtk_tree_selection_get_mode(selection) != GTK_SELECTION_MULTIPLE) {
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(view_), path, nullptr, FALSE);
        gtk_tree_selection_unselect_all(selection);
    }
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view_), path, nullptr, FALSE, 0.0f, 0.0f);
    gtk_tree_path_free(path);
    --quiet_;
    Notify([this, node] {
        if (onNodeSelected) {
            auto callback = onNodeSelected;
            callback(node);
        }
    });
}

TreeNode* TavixCanvasTreeView::GetSelectedNode() const
{
    const std::vector<TreeNode*> nodes = GetSelectedNodes();
    return nodes.empty() ? nullptr : nodes.front();
}

std::vector<TreeNode*> TavixCanvasTreeView::GetSelectedNodes() const
{
    std::vector<TreeNode*> out;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
    GList* rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
    for (GList* r = rows; r; r = r->next) {
        if (TreeNode* node = NodeAtPath(r->data)) {
            out.push_back(node);
        }
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return out;
}

void TavixCanvasTreeView::ExpandNode(TreeNode* node)
{
    GtkTreePath* path = gtk_tree_path_new();
    if (PathOf(node, path)) {
        // This opens the node itself as well as its parents.
        gtk_tree_view_expand_to_path(GTK_TREE_VIEW(view_), path);
    }
    gtk_tree_path_free(path);
}

void TavixCanvasTreeView::CollapseNode(TreeNode* node)
{
    GtkTreePath* path = gtk_tree_path_new();
    if (PathOf(node, path)) {
        gtk_tree_view_collapse_row(GTK_TREE_VIEW(view_), path);
    }
    gtk_tree_path_free(path);
}

void TavixCanvasTreeView::ExpandAll()
{
    gtk_tree_view_expand_all(GTK_TREE_VIEW(view_));
}

void TavixCanvasTreeView::SetSelectionMode(TreeSelectionMode mode)
{
    // The mode is used as an index, so TreeSelectionMode must keep the order none, single,
    // multiple; other values are clamped, 5 to 2 for example. A change of mode can drop selected
    // rows, hence quiet_.
    const GtkSelectionMode modes[] = {GTK_SELECTION_NONE, GTK_SELECTION_SINGLE, GTK_SELECTION_MULTIPLE};
    const int index = std::clamp(static_cast<int>(mode), 0, 2);
    ++quiet_;
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)), modes[index]);
    --quiet_;
}

void TavixCanvasTreeView::UpdateScrollbars()
{
    gtk_widget_queue_resize(view_);
}

void TavixCanvasTreeView::ScrollToNode(TreeNode* node)
{
    GtkTreePath* path = gtk_tree_path_new();
    if (PathOf(node, path)) {
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view_), path, nullptr, FALSE, 0.0f, 0.0f);
    }
    gtk_tree_path_free(path);
}

// The rectangle is relative to the element's own widget, the scrolled window. It is all zeros for
// a node not in this tree or while the view is not realized.
CSSLayout::Rect2D<int> TavixCanvasTreeView::GetNodeRect(TreeNode* node) const
{
    GtkTreePath* path = gtk_tree_path_new();
    CSSLayout::Rect2D<int> out{0, 0, 0, 0};
    if (PathOf(node, path) && gtk_widget_get_realized(view_)) {
        GdkRectangle area;
        // Without a column GTK fills in y and height but no width, so the width is taken from the
        // view. A row under a closed parent has a height of 0 and keeps the zero rectangle.
        gtk_tree_view_get_background_area(GTK_TREE_VIEW(view_), path, nullptr, &area);
        int wx = 0;
        int wy = 0;
        gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(view_), area.x, area.y, &wx, &wy);
        int ex = wx;
        int ey = wy;
        gtk_widget_translate_coordinates(view_, GetWidget(), wx, wy, &ex, &ey);
        if (area.height > 0) {
            out = {ex, ey, gtk_widget_get_allocated_width(view_), area.height};
        }
    }
    gtk_tree_path_free(path);
    return out;
}

} // namespace TavixCanvas

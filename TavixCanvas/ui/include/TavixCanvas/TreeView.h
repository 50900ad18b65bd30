// A tree of nodes with icons (GtkTreeView). Nodes are addressed by unique string
// ids; a node shows an expander only while it has children.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkTreeStore GtkTreeStore;

namespace TavixCanvas {

namespace ui_internal {
class IconLoads;
}

struct TreeNodeData {
    std::string id; // unique in the tree
    std::string text;
    std::string iconPath; // image file, drawn iconWidth x iconHeight; empty: none
    int iconWidth = 16;
    int iconHeight = 16;
};

class TavixCanvasTreeView;

class TAVIXCANVAS_UI_API TreeNode {
public:
    TreeNodeData data;
    std::string id;
    std::vector<std::shared_ptr<TreeNode>> children;

    TreeNode* GetParent() const { return parent_; }
    // Shows the children (the ancestors are expanded too).
    void Expand();
    void Collapse();
    bool IsExpanded() const;

private:
    friend class TavixCanvasTreeView;
    TreeNode* parent_ = nullptr;
    TavixCanvasTreeView* tree_ = nullptr;
    void* row_ = nullptr; // GtkTreeRowReference of the node's row
};

enum class TreeSelectionMode : std::int32_t { None = 0, Single = 1, Multiple = 2 };

class TAVIXCANVAS_UI_API TavixCanvasTreeView : public TavixCanvasUIElement {
public:
    explicit TavixCanvasTreeView(const std::string& id, float x = -1.0f, float y = -1.0f, float width = -1.0f,
                                 float height = -1.0f);
    ~TavixCanvasTreeView() override;

    // Text size in points, row height in pixels, and 1 to draw lines between
    // parents and children (0: none).
    void SetDisplaySettings(float fontSize, int rowHeight, int treeLines);
    float GetRowFontSize() const { return rowFontSize_; }
    int GetRowHeight() const { return rowHeight_; }

    // Replaces the whole tree by a root node; returns it.
    TreeNode* SetRootNode(const TreeNodeData& data);
    TreeNode* GetRootNode() const { return root_.get(); }
    // Appends a node under the node `parentId`. Null when there is no such
    // parent or the id is already used.
    TreeNode* AddNode(const std::string& parentId, const TreeNodeData& data);
    // As AddNode, at that place among the parent's children (past the end: last).
    TreeNode* InsertNode(const std::string& parentId, std::size_t position, const TreeNodeData& data);
    TreeNode* FindNode(const std::string& id) const;
    // Removes the node and its subtree; nothing when there is none.
    void RemoveNode(const std::string& id);
    void SetNodeText(const std::string& id, const std::string& text);

    // Selects the node (and reports it through onNodeSelected); with `keepOthers`
    // in multiple mode the selection grows. Null clears the selection.
    void SelectNode(TreeNode* node, bool keepOthers = false);
    TreeNode* GetSelectedNode() const;
    std::vector<TreeNode*> GetSelectedNodes() const;
    void ExpandNode(TreeNode* node);
    void CollapseNode(TreeNode* node);
    void ExpandAll();
    void SetSelectionMode(TreeSelectionMode mode);
    void SetSelectionMode(int mode) { SetSelectionMode(static_cast<TreeSelectionMode>(mode)); }
    // Brings the scroll bars in line with the content (done on every change too).
    void UpdateScrollbars();
    void ScrollToNode(TreeNode* node);

    std::function<void(TreeNode*)> onNodeSelected;
    std::function<void(TreeNode*)> onNodeExpanded;
    std::function<void(TreeNode*, const TCEvent&)> onNodeRightClicked;

    // The node's row in the element's own coordinates (x, y, width, height);
    // empty while it is not shown. For real input in tests.
    CSSLayout::Rect2D<int> GetNodeRect(TreeNode* node) const;
    GtkWidget* GetTreeWidget() const { return view_; }

private:
    friend class TreeNode;
    // The constructor's steps.
    void BuildView();
    void ConnectSelectionAndExpansion();
    void ConnectRightClick();
    bool PathOf(const TreeNode* node, void* path) const;
    TreeNode* NodeAtPath(void* path) const;
    void Forget(TreeNode* node);
    void LoadIcon(TreeNode* node, void* iter);
    void IconArrived(const std::string& path, int width, int height);
    void ApplyLook();

    GtkWidget* view_ = nullptr;
    GtkTreeStore* store_ = nullptr;
    std::shared_ptr<TreeNode> root_;
    std::unordered_map<std::string, TreeNode*> nodes_;
    float rowFontSize_ = 10.0f;
    int rowHeight_ = 24;
    int treeLines_ = 0;
    int quiet_ = 0; // > 0 while the tree changes the selection itself
    std::unique_ptr<ui_internal::IconLoads> iconLoads_; // icons being decoded, on tasks
};

} // namespace TavixCanvas

// A row (or column) of panes with draggable splitters between them. The panes
// share the room by weight; a dragged splitter or SetPaneSizes fixes the
// proportions to the sizes then shown; no pane gets smaller than its minimum,
// even when the window shrinks (the split pane then keeps its minimum width and
// is clipped instead).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

enum class SplitOrientation : std::int32_t { Horizontal = 0, Vertical = 1 }; // 0: panes side by side

class TavixCanvasSplitter;

class TAVIXCANVAS_UI_API TavixCanvasSplitPane : public TavixCanvasContainer {
public:
    TavixCanvasSplitPane(const std::string& id, float x, float y, float width, float height,
                         SplitOrientation orientation = SplitOrientation::Horizontal);
    TavixCanvasSplitPane(const std::string& id, float x, float y, float width, float height, int orientation)
        : TavixCanvasSplitPane(id, x, y, width, height, static_cast<SplitOrientation>(orientation))
    { }

    SplitOrientation GetOrientation() const { return orientation_; }

    // Appends a pane that takes `weight` shares of the room; returns its container
    // (a flex column by default).
    std::shared_ptr<TavixCanvasContainer> AddPane(double weight = 1.0);
    std::shared_ptr<TavixCanvasContainer> GetPane(int index) const;
    int GetPaneCount() const { return static_cast<int>(panes_.size()); }
    int IndexOfPane(const TavixCanvasUIElement* pane) const;
    // Removes the pane and the splitter before it (after it for the first pane).
    bool RemovePane(const std::shared_ptr<TavixCanvasContainer>& pane);
    bool RemovePane(int index);

    // Smallest size of a pane along the split, in pixels.
    void SetPaneMinSize(int index, int pixels);
    int GetPaneMinSize(int index) const;
    // Gives the panes these sizes along the split now (as far as the minimums and
    // the room allow) and keeps their proportions when the room changes. Missing
    // entries keep the pane's current share.
    void SetPaneSizes(const std::vector<int>& sizes);
    // Sizes of the panes along the split at the last layout.
    std::vector<int> GetPaneSizes() const;

    void SetSplitterThickness(int pixels);
    // Thickness of each splitter as laid out.
    int EffectiveSplitterThickness() const { return splitterThickness_; }

    // After the user moved a splitter, with the new pane sizes.
    std::function<void(const std::vector<int>&)> onPaneSizesChanged;

    // Moves splitter `index` (between pane index and index + 1) by `delta` pixels
    // as a drag does; false when there is no such splitter.
    bool DragSplitter(int index, int delta);
    // The splitter element between pane index and index + 1, for real input.
    std::shared_ptr<TavixCanvasUIElement> GetSplitter(int index) const;

private:
    friend class TavixCanvasSplitter;
    struct Pane {
        std::shared_ptr<TavixCanvasContainer> container;
        double share = 1.0;
        int minSize = 0;
    };

    void Rebuild();
    void ApplyShares();
    float MainSize(const TavixCanvasUIElement& element) const;
    void BeginDrag(int splitter);
    void DragTo(int splitter, int delta);
    void UpdateLayoutNow();

    SplitOrientation orientation_;
    std::vector<Pane> panes_;
    std::vector<std::shared_ptr<TavixCanvasSplitter>> splitters_;
    int splitterThickness_ = 6;
    int nextPane_ = 0;
    // Sizes of the two panes beside the splitter being dragged, at its start.
    int dragFirst_ = 0;
    int dragSecond_ = 0;
};

} // namespace TavixCanvas

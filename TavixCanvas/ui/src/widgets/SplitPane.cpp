// Split pane: panes as flex items sized by share (flex-basis 0, grow = share,
// the minimum as min-width), splitters as thin elements that take mouse drags.
#include "TavixCanvas/SplitPane.h"

#include <gtk/gtk.h>

#include "TavixCanvas/Window.h"

#include <algorithm>
#include <cmath>

namespace TavixCanvas {

namespace css = CSSLayout;

// The handle between two panes: an event box that follows the pointer while
// the left button is held.
class TavixCanvasSplitter : public TavixCanvasUIElement {
public:
    TavixCanvasSplitter(const std::string& elementId, TavixCanvasSplitPane* owner)
        : TavixCanvasUIElement(elementId, -1.0f, -1.0f, -1.0f, -1.0f), owner_(owner)
    {
        GtkWidget* box = gtk_event_box_new();
        // The box needs a window of its own to carry the resize cursor and draw the background.
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), TRUE);
        gtk_widget_add_events(
            box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_BUTTON1_MOTION_MASK);
        AttachWidget(box);
        SetBackgroundColor({225, 225, 230, 255});
        // The cursor is set on the GdkWindow, which does not exist before the box is realized.
        Connect(box, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                    auto* s = static_cast<TavixCanvasSplitter*>(self);
                    if (!s->owner_) {
                        return;
                    }
                    const bool horizontal = s->owner_->GetOrientation() == SplitOrientation::Horizontal;
                    GdkCursor* cursor =
                        gdk_cursor_new_from_name(gtk_widget_get_display(w), horizontal ? "col-resize" : "row-resize");
                    if (cursor) {
                        gdk_window_set_cursor(gtk_widget_get_window(w), cursor);
                        g_object_unref(cursor);
                    }
                }),
                true);
        Connect(box, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                    auto* s = static_cast<TavixCanvasSplitter*>(self);
                    // GTK sends extra press events of other types for double and triple clicks;
                    // only the plain press starts a drag.
                    if (!s->owner_ || e->button != 1 || e->type != GDK_BUTTON_PRESS) {
                        return FALSE;
                    }
                    s->dragging_ = true;
                    // Root coordinates are used because the splitter moves during the drag, which
                    // would shift positions measured relative to it.
                    s->start_ = s->Along(e->x_root, e->y_root);
                    s->owner_->BeginDrag(s->Index());
                    return TRUE;
                }));
        Connect(box, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                    auto* s = static_cast<TavixCanvasSplitter*>(self);
                    if (!s->owner_ || !s->dragging_) {
                        return FALSE;
                    }
                    // The distance is counted from the press, not from the last motion, so
                    // rounding does not add up: a start at 400 and a pointer at 430.4 give 30.
                    s->owner_->DragTo(s->Index(),
                                      static_cast<int>(std::lround(s->Along(e->x_root, e->y_root) - s->start_)));
                    return TRUE;
                }));
        Connect(box, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                    auto* s = static_cast<TavixCanvasSplitter*>(self);
                    if (!s->owner_ || e->button != 1 || !s->dragging_) {
                        return FALSE;
                    }
                    s->dragging_ = false;
                    // Kept in a local because the callback may remove a pane, and Detach then
                    // clears the splitter's owner_.
                    TavixCanvasSplitPane* owner = s->owner_;
                    s->Notify([owner] {
                        if (owner->onPaneSizesChanged) {
                            auto callback = owner->onPaneSizesChanged;
                            // GetPaneSizes reads laid-out rectangles, so the last motion has to go
                            // through layout before the sizes are reported.
                            owner->UpdateLayoutNow();
                            callback(owner->GetPaneSizes());
                        }
                    });
                    return TRUE;
                }));
    }

    // GetSplitter hands out shared pointers, so a splitter can outlive its place in the pane.
    // Without an owner its event handlers do nothing.
    void Detach() { owner_ = nullptr; }

private:
    double Along(double x, double y) const { return owner_->GetOrientation() == SplitOrientation::Horizontal ? x : y; }
    // Searched on each use, since removing a pane shifts the positions of later splitters. The -1
    // for no match is rejected by BeginDrag and DragTo.
    int Index() const
    {
        for (std::size_t i = 0; i < owner_->splitters_.size(); ++i) {
            if (owner_->splitters_[i].get() == this) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    TavixCanvasSplitPane* owner_;
    bool dragging_ = false;
    double start_ = 0.0;
};

TavixCanvasSplitPane::TavixCanvasSplitPane(const std::string& elementId, float x, float y, float w, float h,
                                           SplitOrientation orientation)
    : TavixCanvasContainer(elementId, x, y, w, h), orientation_(orientation)
{
    SetFlexDirection(orientation_ == SplitOrientation::Horizontal ? 0 : 2);
    SetFlexAlignItems(3);
    SetOverflow(css::Overflow::Hidden);
}

std::shared_ptr<TavixCanvasContainer> TavixCanvasSplitPane::AddPane(double weight)
{
    // nextPane_ only counts up, so a pane added after a removal does not reuse an earlier id.
    auto pane = std::make_shared<TavixCanvasContainer>(id + "-pane" + std::to_string(nextPane_++));
    pane->SetFlexDirection(2);
    pane->SetFlexAlignItems(3);
    pane->SetOverflow(css::Overflow::Hidden);
    // The splitter goes in before its pane, so splitter i lies between panes i and i + 1, and n
    // panes have n - 1 splitters. The drag and removal code relies on this.
    if (!panes_.empty()) {
        auto splitter = std::make_shared<TavixCanvasSplitter>(id + "-splitter" + std::to_string(nextPane_), this);
        splitters_.push_back(splitter);
        AddChild(splitter);
    }
    // A weight that is not positive becomes 1. Weights are relative to the shares already there: 1
    // beside 3 takes a quarter of the space.
    panes_.push_back({pane, weight > 0.0 ? weight : 1.0, 0});
    AddChild(pane);
    Rebuild();
    return pane;
}

std::shared_ptr<TavixCanvasContainer> TavixCanvasSplitPane::GetPane(int index) const
{
    if (index < 0 || index >= GetPaneCount()) {
        return nullptr;
    }
    return panes_[static_cast<std::size_t>(index)].container;
}

int TavixCanvasSplitPane::IndexOfPane(const TavixCanvasUIElement* pane) const
{
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        if (panes_[i].container.get() == pane) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool TavixCanvasSplitPane::RemovePane(const std::shared_ptr<TavixCanvasContainer>& pane)
{
    // A null or foreign pane gives the index -1, which the overload below refuses.
    return RemovePane(IndexOfPane(pane.get()));
}

bool TavixCanvasSplitPane::RemovePane(int index)
{
    if (index < 0 || index >= GetPaneCount()) {
        return false;
    }
    const std::size_t i = static_cast<std::size_t>(index);
    // The child is removed while panes_ still holds its shared pointer, so the raw pointer passed
    // here stays valid.
    TavixCanvasContainer::RemoveChild(panes_[i].container.get());
    panes_.erase(panes_.begin() + index);
    if (!splitters_.empty()) {
        // The first pane takes the splitter after it, any other the one before it: removing pane 2
        // removes splitter 1. What remains still alternates between panes and splitters.
        const std::size_t s = i == 0 ? 0 : i - 1;
        splitters_[s]->Detach();
        TavixCanvasContainer::RemoveChild(splitters_[s].get());
        splitters_.erase(splitters_.begin() + static_cast<std::ptrdiff_t>(s));
    }
    Rebuild();
    return true;
}

void TavixCanvasSplitPane::SetPaneMinSize(int index, int pixels)
{
    if (index < 0 || index >= GetPaneCount()) {
        return;
    }
    panes_[static_cast<std::size_t>(index)].minSize = std::max(0, pixels);
    Rebuild();
}

int TavixCanvasSplitPane::GetPaneMinSize(int index) const
{
    return index >= 0 && index < GetPaneCount() ? panes_[static_cast<std::size_t>(index)].minSize : 0;
}

float TavixCanvasSplitPane::MainSize(const TavixCanvasUIElement& element) const
{
    return orientation_ == SplitOrientation::Horizontal ? element.ComputedRect().width : element.ComputedRect().height;
}

std::vector<int> TavixCanvasSplitPane::GetPaneSizes() const
{
    std::vector<int> sizes;
    for (const Pane& pane : panes_) {
        // Hidden panes count as 0, and fractions of a pixel are cut off.
        sizes.push_back(pane.container->IsVisible() ? static_cast<int>(MainSize(*pane.container)) : 0);
    }
    return sizes;
}

void TavixCanvasSplitPane::SetPaneSizes(const std::vector<int>& sizes)
{
    const std::vector<int> current = GetPaneSizes();
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        if (i < sizes.size()) {
            // Pixel sizes serve directly as shares: 300 and 500 split 400 free pixels into 150 and
            // 250. At least 1 is kept, since a pane with a share of 0 would not grow from its zero
            // basis.
            panes_[i].share = std::max(1, sizes[i]);
        } else if (current[i] > 0) {
            // Panes beyond the end of `sizes` take their present size as share, so that all shares
            // are on the pixel scale. A pane that is hidden or not laid out yet measures 0 and
            // keeps its old share.
            panes_[i].share = current[i];
        }
    }
    ApplyShares();
}

void TavixCanvasSplitPane::SetSplitterThickness(int pixels)
{
    splitterThickness_ = std::max(0, pixels);
    Rebuild();
}

std::shared_ptr<TavixCanvasUIElement> TavixCanvasSplitPane::GetSplitter(int index) const
{
    if (index < 0 || index >= static_cast<int>(splitters_.size())) {
        return nullptr;
    }
    return splitters_[static_cast<std::size_t>(index)];
}

void TavixCanvasSplitPane::Rebuild()
{
    const bool horizontal = orientation_ == SplitOrientation::Horizontal;
    for (const auto& splitter : splitters_) {
        // Splitters neither grow nor shrink, so their thickness comes off the total before the
        // panes divide the rest.
        splitter->EditItem().SetFlexGrow(0.0f).SetFlexShrink(0.0f).SetFlexBasis(
            css::Dimension::Px(static_cast<float>(splitterThickness_)));
        splitter->SetMinWidth(css::Dimension::Px(0));
        splitter->SetMinHeight(css::Dimension::Px(0));
        if (horizontal) {
            splitter->SetWidth(css::Dimension::Px(static_cast<float>(splitterThickness_)));
            splitter->SetHeight(css::Dimension::Auto());
        } else {
            splitter->SetHeight(css::Dimension::Px(static_cast<float>(splitterThickness_)));
            splitter->SetWidth(css::Dimension::Auto());
        }
        splitter->InvalidateLayout();
    }
    ApplyShares();
}

void TavixCanvasSplitPane::ApplyShares()
{
    const bool horizontal = orientation_ == SplitOrientation::Horizontal;
    for (const Pane& pane : panes_) {
        TavixCanvasContainer& c = *pane.container;
        // From a basis of 0 the panes divide the free space by share alone. With 806 pixels, a 6
        // pixel splitter and shares 1 and 3, they get 200 and 600 unless a minimum intervenes.
        c.EditItem()
            .SetFlexGrow(static_cast<float>(pane.share))
            .SetFlexShrink(1.0f)
            .SetFlexBasis(css::Dimension::Px(0));
        // The minimum applies along the split; across it the pane may shrink to nothing.
        const css::Dimension minimum = css::Dimension::Px(static_cast<float>(pane.minSize));
        if (horizontal) {
            c.SetMinWidth(minimum);
            c.SetMinHeight(css::Dimension::Px(0));
        } else {
            c.SetMinHeight(minimum);
            c.SetMinWidth(css::Dimension::Px(0));
        }
        c.InvalidateLayout();
    }
    InvalidateLayout();
}

void TavixCanvasSplitPane::BeginDrag(int splitter)
{
    const std::vector<int> sizes = GetPaneSizes();
    if (splitter < 0 || static_cast<std::size_t>(splitter) + 1 >= sizes.size()) {
        return;
    }
    // DragTo works from these two starting sizes, so BeginDrag has to run once before a series of
    // DragTo calls.
    dragFirst_ = sizes[static_cast<std::size_t>(splitter)];
    dragSecond_ = sizes[static_cast<std::size_t>(splitter) + 1];
}

void TavixCanvasSplitPane::DragTo(int splitter, int delta)
{
    if (splitter < 0 || static_cast<std::size_t>(splitter) + 1 >= panes_.size()) {
        return;
    }
    const std::size_t a = static_cast<std::size_t>(splitter);
    // The sum of the two neighbours stays fixed, so other panes do not move. With 300 and 500 and
    // minimums of 100, the first may range from 100 to 700; a delta of -250 asks for 50 and gives
    // 100 and 700.
    const int total = dragFirst_ + dragSecond_;
    const int lowest = panes_[a].minSize;
    const int highest = total - panes_[a + 1].minSize;
    // This check must also come before std::clamp, whose lower bound may not exceed the upper one.
    if (highest < lowest) {
        return; // no room to move: both panes are at their minimum
    }
    const int first = std::clamp(dragFirst_ + delta, lowest, highest);
    std::vector<int> sizes = GetPaneSizes();
    sizes[a] = first;
    sizes[a + 1] = total - first;
    SetPaneSizes(sizes);
}

void TavixCanvasSplitPane::UpdateLayoutNow()
{
    // Outside a window there is nothing to lay out, and the sizes stay as they were last computed.
    if (TavixCanvasWindowBase* window = GetWindow()) {
        window->UpdateLayout();
    }
}

bool TavixCanvasSplitPane::DragSplitter(int index, int delta)
{
    if (index < 0 || index >= static_cast<int>(splitters_.size())) {
        return false;
    }
    // Pending layout changes are applied first, so BeginDrag starts from current sizes; the second
    // pass below lets the callback see the result.
    UpdateLayoutNow();
    BeginDrag(index);
    DragTo(index, delta);
    UpdateLayoutNow();
    // Runs for each valid index, even if the minimums left the splitter where it was.
    if (onPaneSizesChanged) {
        auto callback = onPaneSizesChanged;
        callback(GetPaneSizes());
    }
    return true;
}

} // namespace TavixCanvas

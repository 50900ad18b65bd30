// Tabs over pages: a GTK tab strip (reorderable by dragging, optional close
// buttons) above the page of the active tab. The pages are elements laid out
// by the layout engine like any other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

typedef struct _GtkWidget GtkWidget;

namespace TavixCanvas {

enum class TabCloseMode : std::int32_t { None = 0, Closable = 1 };

class TAVIXCANVAS_UI_API TavixCanvasTabbedContainer : public TavixCanvasContainer {
public:
    TavixCanvasTabbedContainer(const std::string& id, float x = -1.0f, float y = -1.0f, float width = -1.0f,
                               float height = -1.0f);
    ~TavixCanvasTabbedContainer() override;

    // Font size of the tab titles in points.
    void SetTabFontSize(int points);
    int GetTabFontSize() const { return fontSize_; }
    void SetTabHeight(int pixels);
    void SetTabMinWidth(int pixels);
    void SetCloseMode(TabCloseMode mode);
    void SetCloseMode(int mode) { SetCloseMode(static_cast<TabCloseMode>(mode)); }
    TabCloseMode GetCloseMode() const { return closeMode_; }

    // Appends a tab; returns its index. The first tab becomes the active one
    // (reported through onTabSwitched).
    int AddTab(const std::string& title, std::shared_ptr<TavixCanvasUIElement> page);
    // Removes the tab without asking onTabCloseRequest.
    bool RemoveTab(int index);
    // Shows tab `index`; onTabSwitched(previous, index) reports every change.
    void SetActiveTab(int index);
    void SetTabTitle(int index, const std::string& title);
    std::string GetTabTitle(int index) const;
    int GetTabCount() const { return static_cast<int>(tabs_.size()); }
    std::shared_ptr<TavixCanvasUIElement> GetTabPage(int index) const;

    int activeTabIndex = -1; // -1: no tab

    std::function<void(int previous, int current)> onTabSwitched;
    // The close button of tab `index` was used; false keeps the tab.
    std::function<bool(int index)> onTabCloseRequest;
    // The user dragged a tab from one place to another.
    std::function<void(int from, int to)> onTabMoved;

    // As the user does it: the close button of a tab, and a drag of a tab.
    bool ClickCloseButton(int index);
    bool DragTab(int from, int to);
    // The tab strip's widget and the tab label widget of a tab, for real input.
    GtkWidget* GetTabStripWidget() const;
    GtkWidget* GetTabLabelWidget(int index) const;

private:
    struct Tab;
    class Strip;
    void ApplyTabLook();
    void RequestClose(GtkWidget* dummy);
    void StripSwitched(int index);
    void StripReordered(GtkWidget* dummy, int to);
    int IndexOfDummy(GtkWidget* dummy) const;
    void ShowOnlyActive();

    std::shared_ptr<Strip> strip_;
    std::vector<std::unique_ptr<Tab>> tabs_;
    int fontSize_ = 10;
    int tabHeight_ = 30;
    int tabMinWidth_ = 80;
    TabCloseMode closeMode_ = TabCloseMode::None;
    int quiet_ = 0; // > 0 while the container itself changes the strip
};

} // namespace TavixCanvas

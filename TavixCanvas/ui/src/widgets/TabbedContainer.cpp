// Tabbed container: a GtkNotebook with empty pages serves as the tab strip
// (titles, close buttons, drag to reorder); the real pages are elements below
// it, only the active one visible.
#include "TavixCanvas/TabbedContainer.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "TavixCanvas/Helpers.h"
#include "TavixCanvas/WidgetStyle.h"
#include "util/WidgetCss.h"

namespace TavixCanvas {

using namespace ui_internal;
namespace css = CSSLayout;

// Pairs each page element with an empty dummy widget in a notebook and keeps the two in step. The
// strip turns the notebook's signals into calls on the container, which finds the tab by its
// dummy, since positions change with moves and removals. tabs_ holds the tabs in the notebook's
// order, and activeTabIndex points into it, with -1 for no tab. Adding, removing or activating a
// tab raises quiet_, so that the switch-page signals this causes are not taken for a user's click.
// onTabSwitched and onTabMoved run last, once the tabs and the active index are up to date.
struct TavixCanvasTabbedContainer::Tab {
    std::shared_ptr<TavixCanvasUIElement> page;
    std::string title;
    GtkWidget* dummy = nullptr; // the notebook's page widget (empty)
    GtkWidget* labelBox = nullptr;
    GtkWidget* label = nullptr;
    GtkWidget* close = nullptr;
};

// The element that holds the notebook.
class TavixCanvasTabbedContainer::Strip : public TavixCanvasUIElement {
public:
    explicit Strip(const std::string& elementId, TavixCanvasTabbedContainer* owner)
        : TavixCanvasUIElement(elementId, -1.0f, -1.0f, -1.0f, -1.0f), owner_(owner)
    {
        EnsureWidgetCss();
        GtkWidget* notebook = gtk_notebook_new();
        gtk_notebook_set_show_border(GTK_NOTEBOOK(notebook), FALSE);
        gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook), TRUE);
        gtk_style_context_add_class(gtk_widget_get_style_context(notebook), "tc-tabs");
        AttachWidget(notebook);
        // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast.
        // Such a lambda cannot capture anything, so the strip comes in as the signal's user data.
        Connect(notebook, "switch-page", G_CALLBACK(+[](GtkNotebook*, GtkWidget*, guint page, gpointer self) {
                    auto* s = static_cast<Strip*>(self);
                    if (s->owner_) {
                        s->owner_->StripSwitched(static_cast<int>(page));
                    }
                }));
        Connect(notebook, "page-reordered", G_CALLBACK(+[](GtkNotebook*, GtkWidget* child, guint page, gpointer self) {
                    auto* s = static_cast<Strip*>(self);
                    if (s->owner_) {
                        s->owner_->StripReordered(child, static_cast<int>(page));
                    }
                }));
    }
    GtkNotebook* Notebook() const { return GTK_NOTEBOOK(GetWidget()); }
    void Detach() { owner_ = nullptr; }

    // Runs a notification of the container inside the strip's own guard.
    template <typename F> void Run(F&& fn) { Notify(std::forward<F>(fn)); }

private:
    TavixCanvasTabbedContainer* owner_;
};

TavixCanvasTabbedContainer::TavixCanvasTabbedContainer(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasContainer(elementId, x, y, w, h)
{
    SetFlexDirection(2);
    SetFlexAlignItems(3);
    SetOverflow(css::Overflow::Hidden);
    strip_ = std::make_shared<Strip>(elementId + "-strip", this);
    strip_->EditItem().SetFlexGrow(0.0f).SetFlexShrink(0.0f);
    strip_->SetMinWidth(css::Dimension::Px(0));
    AddChild(strip_);
    g_object_set_data(G_OBJECT(strip_->GetWidget()), "tc-tabbed-container", this);
    ApplyTabLook();
}

// The strip is shared and may outlive this object, so both ways back are cut: the pointer on the
// notebook, used by the close buttons, and owner_, used by the strip's signal handlers.
TavixCanvasTabbedContainer::~TavixCanvasTabbedContainer()
{
    g_object_set_data(G_OBJECT(strip_->GetWidget()), "tc-tabbed-container", nullptr);
    strip_->Detach();
}

void TavixCanvasTabbedContainer::SetTabFontSize(int points)
{
    fontSize_ = std::max(1, points);
    ApplyTabLook();
}

void TavixCanvasTabbedContainer::SetTabHeight(int pixels)
{
    tabHeight_ = std::max(12, pixels);
    ApplyTabLook();
}

void TavixCanvasTabbedContainer::SetTabMinWidth(int pixels)
{
    tabMinWidth_ = std::max(0, pixels);
    ApplyTabLook();
}

void TavixCanvasTabbedContainer::SetCloseMode(TabCloseMode mode)
{
    closeMode_ = mode;
    ApplyTabLook();
}

// AddTab calls this after the new tab is in tabs_, so that tab gets the same look as the others.
void TavixCanvasTabbedContainer::ApplyTabLook()
{
    strip_->SetHeight(css::Dimension::Px(static_cast<float>(tabHeight_)));
    const std::string labelCss = "label { font-size: " + std::to_string(fontSize_) + "pt; }";
    for (const auto& tab : tabs_) {
        SetWidgetCss(tab->label, labelCss);
        // A minimum width of 100 and a height of 30 ask for a label box of 88 by 20. The floor of
        // 0 matters for widths under 12, as GTK reads -1 as no request at all.
        gtk_widget_set_size_request(tab->labelBox, std::max(0, tabMinWidth_ - 12), std::max(0, tabHeight_ - 10));
        gtk_widget_set_visible(tab->close, closeMode_ == TabCloseMode::Closable);
    }
    strip_->InvalidateLayout();
}

int TavixCanvasTabbedContainer::AddTab(const std::string& title, std::shared_ptr<TavixCanvasUIElement> page)
{
    if (!page) {
        return -1;
    }
    auto tab = std::make_unique<Tab>();
    tab->page = page;
    tab->title = title;
    tab->dummy = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A GtkNotebook does not switch to a page whose child is hidden, so even the empty dummy has
    // to be shown.
    gtk_widget_show(tab->dummy);
    tab->labelBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    const std::string shown = OneLineText(title);
    tab->label = gtk_label_new(shown.c_str());
    gtk_label_set_single_line_mode(GTK_LABEL(tab->label), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(tab->label), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(tab->label), 24);
    gtk_widget_set_hexpand(tab->label, TRUE);
    gtk_box_pack_start(GTK_BOX(tab->labelBox), tab->label, TRUE, TRUE, 0);
    tab->close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
    gtk_button_set_relief(GTK_BUTTON(tab->close), GTK_RELIEF_NONE);
    gtk_widget_set_focus_on_click(tab->close, FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(tab->close), "tc-tab-close");
    gtk_widget_set_tooltip_text(tab->close, "Close");
    atk_object_set_name(gtk_widget_get_accessible(tab->close), ("Close " + shown).c_str());
    gtk_box_pack_end(GTK_BOX(tab->labelBox), tab->close, FALSE, FALSE, 0);
    gtk_widget_show_all(tab->labelBox);
    // The handler is tied to the dummy and not to an index, because an index goes stale once tabs
    // are moved or removed.
    g_signal_connect(tab->close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer dummy) {
                         // The container is found through the dummy's notebook.
                         GtkWidget* notebook = gtk_widget_get_parent(GTK_WIDGET(dummy));
                         auto* owner = notebook ? static_cast<TavixCanvasTabbedContainer*>(
                                                      g_object_get_data(G_OBJECT(notebook), "tc-tabbed-container"))
                                                : nullptr;
                         if (owner) {
                             owner->RequestClose(GTK_WIDGET(dummy));
                         }
                     }),
                     tab->dummy);

    // A notebook switches to its first page by itself when that page is added. quiet_ makes
    // StripSwitched ignore this, and the tab is activated further down through SetActiveTab.
    ++quiet_;
    gtk_notebook_append_page(strip_->Notebook(), tab->dummy, tab->labelBox);
    gtk_notebook_set_tab_reorderable(strip_->Notebook(), tab->dummy, TRUE);
    --quiet_;

    // A basis and a minimum of 0 let the page's size come from the room left by the strip instead
    // of from its content.
    page->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f).SetFlexBasis(css::Dimension::Px(0));
    page->SetMinHeight(css::Dimension::Px(0));
    page->SetMinWidth(css::Dimension::Px(0));
    page->SetVisible(false);
    tabs_.push_back(std::move(tab));
    AddChild(page);
    ApplyTabLook();
    const int index = GetTabCount() - 1;
    if (activeTabIndex < 0) {
        SetActiveTab(index);
    }
    return index;
}

bool TavixCanvasTabbedContainer::RemoveTab(int index)
{
    if (index < 0 || index >= GetTabCount()) {
        return false;
    }
    const int previous = activeTabIndex;
    std::unique_ptr<Tab> tab = std::move(tabs_[static_cast<std::size_t>(index)]);
    tabs_.erase(tabs_.begin() + index);
    // When its current page goes, the notebook picks another one and emits switch-page. quiet_
    // keeps that choice from counting, as the next tab is chosen below.
    ++quiet_;
    const int page = gtk_notebook_page_num(strip_->Notebook(), tab->dummy);
    if (page >= 0) {
        gtk_notebook_remove_page(strip_->Notebook(), page);
    }
    --quiet_;
    TavixCanvasContainer::RemoveChild(tab->page.get());

    // With tab 2 active, removing tab 0 leaves the same page at index 1. The active page has not
    // changed, so onTabSwitched is not called.
    if (index < previous) {
        activeTabIndex = previous - 1; // the same page, one place further left
        ShowOnlyActive();
        return true;
    }
    if (index > previous) {
        return true;
    }
    // The index is reset because the next tab can have the same one: of three tabs with 1 active,
    // removing 1 gives next = min(1, 1) = 1, and SetActiveTab would return early. Removing the
    // last of three gives min(2, 1) = 1. After the reset, SetActiveTab reports -1 as the previous
    // index.
    activeTabIndex = -1;
    const int next = tabs_.empty() ? -1 : std::min(index, GetTabCount() - 1);
    if (next >= 0) {
        SetActiveTab(next);
    } else {
        ShowOnlyActive();
        strip_->Run([this, previous] {
            if (onTabSwitched) {
                auto callback = onTabSwitched;
                callback(previous, -1);
            }
        });
    }
    return true;
}

void TavixCanvasTabbedContainer::SetActiveTab(int index)
{
    if (index < 0 || index >= GetTabCount() || index == activeTabIndex) {
        return;
    }
    const int previous = activeTabIndex;
    activeTabIndex = index;
    ++quiet_;
    gtk_notebook_set_current_page(
        strip_->Notebook(), gtk_notebook_page_num(strip_->Notebook(), tabs_[static_cast<std::size_t>(index)]->dummy));
    --quiet_;
    ShowOnlyActive();
    strip_->Run([this, previous, index] {
        if (onTabSwitched) {
            // The callback is copied before the call, so a handler that replaces or clears
            // onTabSwitched does not destroy the function object that is running.
            auto callback = onTabSwitched;
            callback(previous, index);
        }
    });
}

// With activeTabIndex at -1 no index matches, so all pages are hidden.
void TavixCanvasTabbedContainer::ShowOnlyActive()
{
    for (int i = 0; i < GetTabCount(); ++i) {
        tabs_[static_cast<std::size_t>(i)]->page->SetVisible(i == activeTabIndex);
    }
}

void TavixCanvasTabbedContainer::SetTabTitle(int index, const std::string& title)
{
    if (index < 0 || index >= GetTabCount()) {
        return;
    }
    Tab& tab = *tabs_[static_cast<std::size_t>(index)];
    tab.title = title;
    const std::string shown = OneLineText(title);
    gtk_label_set_text(GTK_LABEL(tab.label), shown.c_str());
    gtk_widget_set_tooltip_text(tab.label, shown.c_str());
    atk_object_set_name(gtk_widget_get_accessible(tab.close), ("Close " + shown).c_str());
}

std::string TavixCanvasTabbedContainer::GetTabTitle(int index) const
{
    return index >= 0 && index < GetTabCount() ? tabs_[static_cast<std::size_t>(index)]->title : std::string();
}

std::shared_ptr<TavixCanvasUIElement> TavixCanvasTabbedContainer::GetTabPage(int index) const
{
    return index >= 0 && index < GetTabCount() ? tabs_[static_cast<std::size_t>(index)]->page : nullptr;
}

// Compares pointers without reading through them, so it can be asked about a dummy whose tab has
// gone; the answer is then -1.
int TavixCanvasTabbedContainer::IndexOfDummy(GtkWidget* dummy) const
{
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i]->dummy == dummy) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Without an onTabCloseRequest handler the tab is closed at once. With one, the tab is looked up
// again by its dummy: asked about tab 2, a handler that removes tab 0 leaves it at 1, and
// RemoveTab gets 1.
void TavixCanvasTabbedContainer::RequestClose(GtkWidget* dummy)
{
    const int index = IndexOfDummy(dummy);
    if (index < 0 || closeMode_ != TabCloseMode::Closable) {
        return;
    }
    bool allowed = true;
    strip_->Run([this, index, &allowed] {
        if (onTabCloseRequest) {
            auto callback = onTabCloseRequest;
            allowed = callback(index);
        }
    });
    // The callback may have changed the tabs: close the tab it was asked about.
    const int now = IndexOfDummy(dummy);
    if (allowed && now >= 0) {
        RemoveTab(now);
    }
}

// Takes a switch made in the strip over into the container. SetActiveTab selects the page in the
// notebook under quiet_, so the change is reported once.
void TavixCanvasTabbedContainer::StripSwitched(int page)
{
    if (quiet_ > 0) {
        return;
    }
    GtkWidget* dummy = gtk_notebook_get_nth_page(strip_->Notebook(), page);
    const int index = IndexOfDummy(dummy);
    if (index >= 0) {
        SetActiveTab(index);
    }
}

void TavixCanvasTabbedContainer::StripReordered(GtkWidget* dummy, int to)
{
    const int from = IndexOfDummy(dummy);
    if (from < 0 || to < 0 || to >= GetTabCount() || from == to) {
        return;
    }
    // The active tab is remembered by its address, which stays the same while the unique_ptrs
    // move. Dragging A from 0 to 2 in A B C D gives B C A D, and with B active activeTabIndex goes
    // from 1 to 0.
    const Tab* active = activeTabIndex >= 0 ? tabs_[static_cast<std::size_t>(activeTabIndex)].get() : nullptr;
    std::unique_ptr<Tab> moved = std::move(tabs_[static_cast<std::size_t>(from)]);
    tabs_.erase(tabs_.begin() + from);
    // The target is a position in the finished order, so it needs no correction after the erase.
    tabs_.insert(tabs_.begin() + to, std::move(moved));
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i].get() == active) {
            activeTabIndex = static_cast<int>(i);
        }
    }
    strip_->Run([this, from, to] {
        if (onTabMoved) {
            auto callback = onTabMoved;
            callback(from, to);
        }
    });
}

// Takes the same way as a user's click, through RequestClose. True means that the button was
// clicked, even if the handler then refused to close the tab.
bool TavixCanvasTabbedContainer::ClickCloseButton(int index)
{
    if (index < 0 || index >= GetTabCount() || !gtk_widget_get_visible(tabs_[static_cast<std::size_t>(index)]->close)) {
        return false;
    }
    gtk_button_clicked(GTK_BUTTON(tabs_[static_cast<std::size_t>(index)]->close));
    return true;
}

// The page-reordered signal leads to StripReordered before this returns. Moving a tab to its own
// place returns true but changes and reports nothing.
bool TavixCanvasTabbedContainer::DragTab(int from, int to)
{
    if (from < 0 || from >= GetTabCount() || to < 0 || to >= GetTabCount()) {
        return false;
    }
    // The notebook reports the move as a finished drag does.
    gtk_notebook_reorder_child(strip_->Notebook(), tabs_[static_cast<std::size_t>(from)]->dummy, to);
    return true;
}

GtkWidget* TavixCanvasTabbedContainer::GetTabStripWidget() const
{
    return strip_->GetWidget();
}

GtkWidget* TavixCanvasTabbedContainer::GetTabLabelWidget(int index) const
{
    return index >= 0 && index < GetTabCount() ? tabs_[static_cast<std::size_t>(index)]->labelBox : nullptr;
}

} // namespace TavixCanvas

// Breadcrumb: flat GTK buttons in a row that scrolls to its end.
#include "TavixCanvas/Breadcrumb.h"

#include <gtk/gtk.h>

#include "TavixCanvas/Helpers.h"
#include "TavixCanvas/WidgetStyle.h"
#include "util/WidgetCss.h"

namespace TavixCanvas {

using namespace ui_internal;

BreadcrumbStyle BreadcrumbStyle::Arrow()
{
    BreadcrumbStyle style;
    style.separator = "\xE2\x80\xBA"; // single right-pointing angle quotation mark
    return style;
}

TavixCanvasBreadcrumb::TavixCanvasBreadcrumb(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    EnsureWidgetCss();
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    // External lets the row scroll sideways without showing a scrollbar; the height is never
    // scrolled, so the row's full height is asked for.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    // Passes on the row's natural width, so the bar can ask for room for its whole path before it
    // has to scroll.
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroll), TRUE);
    row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_valign(row_, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(row_), "tc-breadcrumb");
    gtk_container_add(GTK_CONTAINER(scroll), row_);
    gtk_widget_show(row_);
    AttachWidget(scroll);
    // Keep the end of the path in view.
    GtkAdjustment* adjustment = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroll));
    // "changed" comes when the bounds change, as after a rebuild or a resize, and not when only
    // the position moves, so the user can still scroll back. With an upper bound of 500 and a page
    // of 200 the value becomes 300.
    Connect(adjustment, "changed", G_CALLBACK(+[](GtkAdjustment* a, gpointer) {
                gtk_adjustment_set_value(a, gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a));
            }));
    Rebuild();
}

void TavixCanvasBreadcrumb::SetItems(const std::vector<BreadcrumbItem>& items)
{
    items_ = items;
    Rebuild();
}

void TavixCanvasBreadcrumb::SetStyle(const BreadcrumbStyle& style)
{
    style_ = style;
    Rebuild();
}

// Destroys the whole row and makes it anew from items_ and style_, so a pointer from GetItemWidget
// is good only until the next rebuild.
void TavixCanvasBreadcrumb::Rebuild()
{
    // The list is a copy of the container's own, so destroying children while walking it is fine;
    // only the list itself needs freeing.
    GList* kids = gtk_container_get_children(GTK_CONTAINER(row_));
    for (GList* k = kids; k; k = k->next) {
        gtk_widget_destroy(GTK_WIDGET(k->data));
    }
    g_list_free(kids);
    // These pointers belong to the widgets just destroyed.
    buttons_.clear();
    const std::string font = "font-size: " + CssNumber(style_.fontSize) + "pt;";
    // The hover colour has the Line role, so a dark theme turns it over whether it is light or
    // dark.
    const std::string part = "button { padding: 0 " + CssPx(style_.itemPadding) +
        "; border-radius: " + CssPx(style_.cornerRadius) +
        "; } button:hover { background-color: " + CssColor(ThemedColor(style_.hoverBackground, ColorRole::Line)) +
        "; }";
    // Asked once, then used to give every separator and item text enough contrast.
    const Color surface = SurfaceBehind();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) {
            GtkWidget* separator = gtk_label_new(style_.separator.c_str());
            gtk_style_context_add_class(gtk_widget_get_style_context(separator), "tc-crumb-separator");
            SetWidgetCss(separator,
                         "label { " + font + " color: " +
                             CssColor(InkWithContrast(ThemedColor(style_.separatorColor, ColorRole::Ink), surface)) +
                             "; }");
            gtk_box_pack_start(GTK_BOX(row_), separator, FALSE, FALSE, 0);
        }
        const bool last = i + 1 == items_.size();
        // A folder's name on one line: the bar is one row high.
        GtkWidget* button = gtk_button_new_with_label(OneLineText(items_[i].text).c_str());
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_focus_on_click(button, FALSE);
        // The tooltip holds the item's value, for a folder its path, which the shown name alone
        // does not tell.
        gtk_widget_set_tooltip_text(button, items_[i].value.c_str());
        SetWidgetCss(button, part);
        // The label needs CSS of its own, because a provider added to a widget's style context
        // does not reach its children.
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(button))) {
            const Color color =
                InkWithContrast(ThemedColor(last ? style_.currentText : style_.text, ColorRole::Ink), surface);
            SetWidgetCss(label,
                         "label { " + font + " color: " + CssColor(color) + ";" +
                             (last && style_.boldCurrent ? " font-weight: bold;" : "") + " }");
        }
        // The click handler is a plain function without captures, so the button itself carries its
        // index.
        g_object_set_data(G_OBJECT(button), "tc-crumb-index", GINT_TO_POINTER(static_cast<int>(i)));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                             auto* crumb = static_cast<TavixCanvasBreadcrumb*>(self);
                             const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "tc-crumb-index"));
                             crumb->ClickItem(index);
                         }),
                         this);
        gtk_box_pack_start(GTK_BOX(row_), button, FALSE, FALSE, 0);
        buttons_.push_back(button);
    }
    gtk_widget_show_all(row_);
    ContentChanged();
}

// Serves the buttons and calls from code alike. False means there is no such item and nothing is
// notified.
bool TavixCanvasBreadcrumb::ClickItem(int index)
{
    if (index < 0 || index >= static_cast<int>(items_.size())) {
        return false;
    }
    // Copied, so the callback still has its item after it replaces the list with SetItems.
    const BreadcrumbItem item = items_[static_cast<std::size_t>(index)];
    Notify([this, index, item] {
        if (onItemClicked) {
            // Called through a copy, since the callback may assign onItemClicked while it runs, as
            // navigating with BuildFolderBreadcrumb does.
            auto callback = onItemClicked;
            callback(index, item);
        }
    });
    return true;
}

GtkWidget* TavixCanvasBreadcrumb::GetItemWidget(int index) const
{
    return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[static_cast<std::size_t>(index)]
                                                                   : nullptr;
}

// Each item's value is the path up to and including it: "/usr/share" gives the root "/", then
// "/usr" and "/usr/share", while "usr/share" gives "usr" and "usr/share" without a root. This
// replaces the items and onItemClicked.
void BuildFolderBreadcrumb(TavixCanvasBreadcrumb* breadcrumb, const std::string& path,
                           std::function<void(const std::string&)> onNavigate, const FolderBreadcrumbOptions& options)
{
    if (!breadcrumb) {
        return;
    }
    std::vector<BreadcrumbItem> items;
    const bool absolute = !path.empty() && path[0] == '/';
    // An empty path counts as the root; a relative one gets no root item.
    if (options.showRoot && (absolute || path.empty())) {
        items.push_back({options.rootText, "/"});
    }
    std::string sofar;
    std::size_t start = 0;
    // Reaching the size itself is allowed and yields one empty part, after which start passes the
    // end. Empty parts are skipped, so "/a//b/" gives just "/a" and "/a/b" after the root.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (!part.empty()) {
            // Only the first part of a relative path goes without a slash before it.
            sofar = sofar.empty() && !absolute ? part : sofar + "/" + part;
            items.push_back({part, sofar});
        }
        start = end + 1;
    }
    breadcrumb->SetItems(items);
    const std::size_t count = items.size();
    breadcrumb->onItemClicked = [onNavigate, count, options](int index, const BreadcrumbItem& item) {
        // The last item is the folder already shown, so a click on it does nothing unless the
        // options ask for it.
        if (!onNavigate || (!options.navigateToCurrent && static_cast<std::size_t>(index) + 1 == count)) {
            return;
        }
        onNavigate(item.value);
    };
}

// The colours were written into each widget's CSS when the row was built, so a new theme needs a
// new row.
void TavixCanvasBreadcrumb::ThemeChanged()
{
    ApplyLook();
    Rebuild();
}

} // namespace TavixCanvas

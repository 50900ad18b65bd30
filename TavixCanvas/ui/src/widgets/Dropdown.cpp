// Drop-down list: a GtkComboBoxText.
#include <gtk/gtk.h>

#include "TavixCanvas/Dropdown.h"
#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// The combo box's inner button, which draws the closed list.
GtkWidget* InnerButton(GtkWidget* combo)
{
    // gtk_container_forall also visits internal children, which gtk_container_get_children leaves
    // out. The last toggle button visited is kept, and null comes back if there is none, so the
    // caller has to check.
    GtkWidget* found = nullptr;
    gtk_container_forall(
        GTK_CONTAINER(combo),
        [](GtkWidget* child, gpointer out) {
            if (GTK_IS_TOGGLE_BUTTON(child)) {
                *static_cast<GtkWidget**>(out) = child;
            }
        },
        &found);
    return found;
}

} // namespace

TavixCanvasDropdown::TavixCanvasDropdown(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    GtkWidget* combo = gtk_combo_box_text_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(combo), "tc-dropdown");
    // The closed list keeps the element's width: a long item is ellipsized
    // (the open list shows items whole).
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
    for (GList* c = cells; c; c = c->next) {
        if (GTK_IS_CELL_RENDERER_TEXT(c->data)) {
            g_object_set(c->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        }
    }
    g_list_free(cells);
    AttachWidget(combo);
    // "changed" also fires for selections made by the program, so the handler looks at quiet_ to
    // tell a silenced change from one to report.
    Connect(combo, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer self) {
                auto* d = static_cast<TavixCanvasDropdown*>(self);
                if (d->quiet_ > 0) {
                    return;
                }
                d->Notify([d] {
                    if (d->onSelectionChanged) {
                        // The callback runs from a copy, so it can replace or clear
                        // onSelectionChanged without destroying the function being executed.
                        auto callback = d->onSelectionChanged;
                        callback(d->GetSelectedIndex(), d->GetSelectedText());
                    }
                });
            }));
    // SetStyle looks for the inner button through GetWidget(), so it has to come after
    // AttachWidget.
    SetStyle(style_);
}

void TavixCanvasDropdown::AddItem(const std::string& text)
{
    // items_ mirrors the combo box row by row, because GetSelectedText uses the active row as an
    // index into it. Both have to change together.
    items_.push_back(text);
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(GetWidget()), text.c_str());
    ContentChanged();
}

void TavixCanvasDropdown::ClearItems()
{
    // Emptying the list drops the active row, which can emit "changed"; quiet_ keeps that from
    // reaching the callback. It is a counter, so silenced sections can nest.
    ++quiet_;
    items_.clear();
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(GetWidget()));
    --quiet_;
    ContentChanged();
}

void TavixCanvasDropdown::SetSelectedIndex(int index, bool notify)
{
    // An index outside the list clears the selection: with three items, both 3 and -2 become -1,
    // which GTK takes as no active row.
    if (index < -1 || index >= static_cast<int>(items_.size())) {
        index = -1;
    }
    if (!notify) {
        ++quiet_;
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(GetWidget()), index);
    if (!notify) {
        --quiet_;
    }
}

int TavixCanvasDropdown::GetSelectedIndex() const
{
    return gtk_combo_box_get_active(GTK_COMBO_BOX(GetWidget()));
}

std::string TavixCanvasDropdown::GetSelectedText() const
{
    const int i = GetSelectedIndex();
    // An empty string can mean no selection or an item with empty text; only GetSelectedIndex
    // tells them apart.
    return i >= 0 && i < static_cast<int>(items_.size()) ? items_[static_cast<std::size_t>(i)] : std::string();
}

void TavixCanvasDropdown::SetStyle(const DropdownStyle& style)
{
    style_ = style;
    // A font size of zero or less leaves the current size alone.
    if (style.fontSize > 0.0f) {
        SetFontSize(style.fontSize);
    }
    // The inner button draws the box: give it the style's colours.
    if (GtkWidget* button = InnerButton(GetWidget())) {
        GtkStyleContext* context = gtk_widget_get_style_context(button);
        // One provider per button is kept as object data and reloaded on later calls, so repeated
        // styling does not pile up providers on the context.
        auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(button), "tc-style"));
        if (!provider) {
            provider = gtk_css_provider_new();
            // Application priority is 600, so this provider sits at 650: above ordinary
            // application CSS and below the user's own at 800.
            gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 50);
            // The button takes over the reference from gtk_css_provider_new and drops it when its
            // data is cleared; the style context holds its own.
            g_object_set_data_full(G_OBJECT(button), "tc-style", provider, g_object_unref);
        }
        const Color background = ThemedColor(style.background, ColorRole::Surface);
        const Color text = InkWithContrast(ThemedColor(style.text, ColorRole::Ink), background);
        const std::string cssText =
            "button { background-image: none; box-shadow: none; background-color: " + CssColor(background) +
            "; color: " + CssColor(text) + "; border: 1px solid " +
            CssColor(ThemedColor(style.border, ColorRole::Line)) + "; border-radius: " + CssPx(style.cornerRadius) +
            "; }";
        // Loading replaces all rules the provider held before, so the string has to be complete
        // each time.
        gtk_css_provider_load_from_data(provider, cssText.c_str(), -1, nullptr);
    }
}

void TavixCanvasDropdown::ThemeChanged()
{
    ApplyLook();
    // Theme colours are written into the CSS as fixed values, so the stored style has to be
    // resolved again.
    SetStyle(style_);
}

} // namespace TavixCanvas

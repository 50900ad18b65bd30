// Chip: a rounded GtkBox with a label and an optional close mark.
#include <gtk/gtk.h>

#include "TavixCanvas/Chip.h"
#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

TavixCanvasChip::TavixCanvasChip(const std::string& elementId, float x, float y, float w, float h,
                                 const std::string& text)
    : TavixCanvasUIElement(elementId, x, y, w, h), text_(text)
{
    CSSLayout::Element::SetPadding(
        CSSLayout::Edges<CSSLayout::Dimension>{CSSLayout::Dimension::Px(2), CSSLayout::Dimension::Px(6),
                                               CSSLayout::Dimension::Px(2), CSSLayout::Dimension::Px(10)});
    // The element's look follows the theme; the close mark takes the chip's ink.
    SetBackgroundColor({222, 226, 232, 255});
    SetTextColor({40, 40, 44, 255});
    SetCornerRadius(999.0f);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "tc-chip");
    label_ = gtk_label_new(ValidUtf8(text).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(box), label_, TRUE, TRUE, 0);
    // A chip squeezed by its row shows the whole text on hover.
    gtk_widget_set_has_tooltip(label_, TRUE);
    Connect(label_, "query-tooltip",
            G_CALLBACK(+[](GtkWidget* label, gint, gint, gboolean, GtkTooltip* tooltip, gpointer) -> gboolean {
                // FALSE tells GTK to show no tooltip, so a text that fits in full is not repeated.
                // The layout is asked at hover time, which takes in later changes of width, text
                // or ellipsize mode.
                if (!pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label)))) {
                    return FALSE;
                }
                gtk_tooltip_set_text(tooltip, gtk_label_get_text(GTK_LABEL(label)));
                return TRUE;
            }));
    close_ = gtk_button_new_with_label("\u00d7");
    gtk_button_set_relief(GTK_BUTTON(close_), GTK_RELIEF_NONE);
    // A click on the mark leaves the keyboard focus where it was.
    gtk_widget_set_focus_on_click(close_, FALSE);
    gtk_widget_set_tooltip_text(close_, "Remove");
    // Needs both close_ and text_, so it cannot run before the button exists.
    NameCloseButton();
    gtk_widget_set_valign(close_, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(box), close_, FALSE, FALSE, 0);
    gtk_widget_show(label_);
    // Keeps a gtk_widget_show_all on a parent from revealing the mark; SetClosable is what shows
    // and hides it. The label is shown by hand just above.
    gtk_widget_set_no_show_all(close_, TRUE);
    AttachWidget(box);
    Connect(close_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                auto* chip = static_cast<TavixCanvasChip*>(self);
                chip->Notify([chip] {
                    if (chip->onClose) {
                        // The callback is copied before the call, so one that resets onClose does
                        // not destroy itself while running.
                        auto callback = chip->onClose;
                        callback();
                    }
                });
            }));
}

void TavixCanvasChip::SetText(const std::string& text)
{
    text_ = text;
    gtk_label_set_text(GTK_LABEL(label_), ValidUtf8(text).c_str());
    // The accessible name contains the text, so it has to be renewed with it: "Draft" gives
    // "Remove Draft".
    NameCloseButton();
    ContentChanged();
}

void TavixCanvasChip::NameCloseButton()
{
    // "×" says nothing to a screen reader: the button names what it removes.
    atk_object_set_name(gtk_widget_get_accessible(close_), ValidUtf8("Remove " + text_).c_str());
}

void TavixCanvasChip::SetCutInTheMiddle(bool middle)
{
    // With the middle cut, a long text keeps its beginning and its end, which helps where the end
    // tells chips apart, as the extension of a file name does.
    gtk_label_set_ellipsize(GTK_LABEL(label_), middle ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
    ContentChanged();
}

void TavixCanvasChip::SetClosable(bool closable)
{
    // Kept apart from the widget's visibility because ClickClose decides by this flag.
    closable_ = closable;
    gtk_widget_set_visible(close_, closable);
    ContentChanged();
}

void TavixCanvasChip::ClickClose()
{
    // A chip that is not closable, or whose button is insensitive (by itself or through a parent),
    // ignores the call, as it would a pointer.
    if (closable_ && gtk_widget_is_sensitive(close_)) {
        // Emits "clicked", so onClose is reached through the same handler as a real click.
        gtk_button_clicked(GTK_BUTTON(close_));
    }
}

} // namespace TavixCanvas

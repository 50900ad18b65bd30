// Label: a GtkLabel.
#include <gtk/gtk.h>

#include "TavixCanvas/Label.h"
#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

namespace {
// With both sides in pixels the text cannot change the element's box, which lets SetText skip a
// new layout.
bool FixedSize(const CSSLayout::Element& e)
{
    return e.GetWidth().unit == CSSLayout::DimensionUnit::Px && e.GetHeight().unit == CSSLayout::DimensionUnit::Px;
}
} // namespace

TavixCanvasLabel::TavixCanvasLabel(const std::string& elementId, float x, float y, float w, float h,
                                   const std::string& text)
    : TavixCanvasUIElement(elementId, x, y, w, h), text_(text)
{
    GtkWidget* label = gtk_label_new(ValidUtf8(text).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.5f);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END); // one line that does not fit
    AttachWidget(label);
}

void TavixCanvasLabel::SetText(const std::string& text)
{
    // Setting the same text again costs neither a redraw nor a layout.
    if (text == text_) {
        return;
    }
    text_ = text;
    gtk_label_set_text(GTK_LABEL(GetWidget()), ValidUtf8(text).c_str());
    // The field this label names takes the new name (SetLabelledBy).
    if (GtkWidget* field = gtk_label_get_mnemonic_widget(GTK_LABEL(GetWidget()))) {
        // The name is read back from the label, so assistive technology gets the text after
        // ValidUtf8, just as it is shown.
        atk_object_set_name(gtk_widget_get_accessible(field), gtk_label_get_text(GTK_LABEL(GetWidget())));
    }
    if (FixedSize(*this)) {
        RequestRedraw(); // the box does not depend on the text
    } else {
        ContentChanged();
    }
}

void TavixCanvasLabel::SetWrap(TextWrap wrap)
{
    wrap_ = wrap;
    GtkLabel* label = GTK_LABEL(GetWidget());
    gtk_label_set_line_wrap(label, wrap != TextWrap::NoWrap);
    // Character wrapping still prefers word boundaries and breaks inside a word only when the word
    // alone is too wide; the other modes break between words only.
    gtk_label_set_line_wrap_mode(label, wrap == TextWrap::Character ? PANGO_WRAP_WORD_CHAR : PANGO_WRAP_WORD);
    // The ellipsis belongs to the single-line mode; wrapped text continues on further lines
    // instead.
    gtk_label_set_ellipsize(label, wrap == TextWrap::NoWrap ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    ContentChanged();
}

} // namespace TavixCanvas

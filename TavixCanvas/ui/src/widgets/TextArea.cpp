// Text area: a GtkTextView in a GtkScrolledWindow.
#include <gtk/gtk.h>

#include "TavixCanvas/TextArea.h"

namespace TavixCanvas {

// Puts a text view in a scrolled window and reports changes of its text. Typing reaches
// onTextChanged through the buffer's changed signal, while SetText raises quiet_ to silence that
// signal and reports by itself if asked to. The buffer holds the text, and GetText reads it out
// anew on each call.
TavixCanvasTextArea::TavixCanvasTextArea(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    CSSLayout::Element::SetBorder(CSSLayout::Edges<float>::All(1.0f));
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_NONE);
    // With the natural height held back and a minimum of 0, a long text scrolls inside the height
    // the layout gives instead of asking for more.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), FALSE);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 0);
    view_ = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view_), GTK_WRAP_WORD_CHAR);
    gtk_container_add(GTK_CONTAINER(scroller), view_);
    gtk_style_context_add_class(gtk_widget_get_style_context(scroller), "tc-textarea");
    AttachWidget(scroller);
    SetBorderColor({200, 200, 206, 255});
    SetBackgroundColor(Colors::White);
    gtk_widget_show(view_);
    Connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_)), "changed", G_CALLBACK(+[](GtkTextBuffer*, gpointer self) {
                auto* area = static_cast<TavixCanvasTextArea*>(self);
                if (area->quiet_ > 0) {
                    return;
                }
                area->Notify([area] {
                    if (area->onTextChanged) {
                        auto callback = area->onTextChanged;
                        callback(area->GetText());
                    }
                });
            }));
}

void TavixCanvasTextArea::SetText(const std::string& text, bool notify)
{
    // Replacing text deletes and then inserts, so the buffer can emit changed twice, the first
    // time with no text in it; quiet_ hides both. The length passed is in bytes, not characters:
    // "é" counts as 2.
    ++quiet_;
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_)), text.c_str(),
                             static_cast<gint>(text.size()));
    --quiet_;
    if (notify) {
        Notify([this] {
            if (onTextChanged) {
                auto callback = onTextChanged;
                callback(GetText());
            }
        });
    }
}

std::string TavixCanvasTextArea::GetText() const
{
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // TRUE takes in text hidden by tags too. The returned string belongs to the caller, hence the
    // g_free after the copy.
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// ReadOnly stops typing but not SetText; the other modes are treated alike.
void TavixCanvasTextArea::SetEditingMode(TextAreaEditingMode mode)
{
    mode_ = mode;
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view_), mode != TextAreaEditingMode::ReadOnly);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view_), mode != TextAreaEditingMode::ReadOnly);
}

// Values other than NoWrap and Character give the same word wrapping as the constructor.
void TavixCanvasTextArea::SetWrap(TextWrap wrap)
{
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view_),
                                wrap == TextWrap::NoWrap          ? GTK_WRAP_NONE
                                    : wrap == TextWrap::Character ? GTK_WRAP_CHAR
                                                                  : GTK_WRAP_WORD_CHAR);
}

} // namespace TavixCanvas

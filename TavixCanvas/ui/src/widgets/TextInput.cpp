// Text input: a GtkEntry.
#include <gtk/gtk.h>

#include "TavixCanvas/TextInput.h"

namespace TavixCanvas {

namespace {
// Wraps a one-line entry, which itself holds the text. Enter runs Submit, which hands the text to
// onSubmit, and each change of the text goes to onTextChanged. There is no quiet count here, so a
// change made by SetText is reported just like typing.
void OnActivate(GtkEntry*, gpointer self)
{
    static_cast<TavixCanvasTextInput*>(self)->Submit();
}
} // namespace

TavixCanvasTextInput::TavixCanvasTextInput(const std::string& elementId, float x, float y, float w, float h,
                                           const std::string& text)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    CSSLayout::Element::SetPadding(
        CSSLayout::Edges<CSSLayout::Dimension>{CSSLayout::Dimension::Px(0), CSSLayout::Dimension::Px(6),
                                               CSSLayout::Dimension::Px(0), CSSLayout::Dimension::Px(6)});
    CSSLayout::Element::SetBorder(CSSLayout::Edges<float>::All(1.0f));
    GtkWidget* entry = gtk_entry_new();
    // The text is set before the signals are connected, so it is not reported as a change.
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
    // Four characters is the width asked for, not a limit on the text; it lets the layout make the
    // entry narrow.
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 4);
    AttachWidget(entry);
    Connect(entry, "activate", G_CALLBACK(OnActivate));
    Connect(entry, "changed", G_CALLBACK(+[](GtkEditable*, gpointer self) {
                auto* input = static_cast<TavixCanvasTextInput*>(self);
                input->Notify([input] {
                    if (input->onTextChanged) {
                        auto callback = input->onTextChanged;
                        callback(input->GetText());
                    }
                });
            }));
}

// Gives back what onSubmit returned, or false without a handler. OnActivate ignores the result.
bool TavixCanvasTextInput::Submit()
{
    bool consumed = false;
    Notify([&] {
        if (onSubmit) {
            auto callback = onSubmit;
            consumed = callback(GetText());
        }
    });
    return consumed;
}

void TavixCanvasTextInput::SetText(const std::string& text)
{
    // Text equal to the current one is not set, so a handler that sets the text it was just given
    // does not start another round.
    if (text != GetText()) {
        gtk_entry_set_text(GTK_ENTRY(GetWidget()), text.c_str());
    }
}

std::string TavixCanvasTextInput::GetText() const
{
    return gtk_entry_get_text(GTK_ENTRY(GetWidget()));
}

void TavixCanvasTextInput::SetPlaceholder(const std::string& text)
{
    gtk_entry_set_placeholder_text(GTK_ENTRY(GetWidget()), text.c_str());
}

std::string TavixCanvasTextInput::GetPlaceholder() const
{
    const gchar* text = gtk_entry_get_placeholder_text(GTK_ENTRY(GetWidget()));
    return text ? text : "";
}

void TavixCanvasTextInput::SetInputType(TextInputType type)
{
    type_ = type;
    GtkEntry* entry = GTK_ENTRY(GetWidget());
    // This hides the characters on screen; GetText still returns the real text.
    gtk_entry_set_visibility(entry, type != TextInputType::Password);
    gtk_entry_set_input_purpose(
        entry, type == TextInputType::Password ? GTK_INPUT_PURPOSE_PASSWORD : GTK_INPUT_PURPOSE_FREE_FORM);
}

void TavixCanvasTextInput::SetReadOnly(bool readOnly)
{
    gtk_editable_set_editable(GTK_EDITABLE(GetWidget()), !readOnly);
}

void TavixCanvasTextInput::SetMaxLength(int characters)
{
    // 0 means no limit, so -5, raised to 0, removes the limit as well. Longer text already in the
    // entry is cut to fit.
    gtk_entry_set_max_length(GTK_ENTRY(GetWidget()), std::max(0, characters));
}

} // namespace TavixCanvas

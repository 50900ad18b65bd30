// Badge: a GtkLabel drawn as a coloured pill; the variant picks the colours.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "TavixCanvas/Badge.h"
#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

TavixCanvasBadge::TavixCanvasBadge(const std::string& elementId, float x, float y, float w, float h,
                                   const std::string& text)
    : TavixCanvasUIElement(elementId, x, y, w, h), text_(text)
{
    CSSLayout::Element::SetPadding(
        CSSLayout::Edges<CSSLayout::Dimension>{CSSLayout::Dimension::Px(1), CSSLayout::Dimension::Px(8),
                                               CSSLayout::Dimension::Px(1), CSSLayout::Dimension::Px(8)});
    // GTK labels need valid UTF-8, so the label gets a repaired copy while text_ keeps the text as
    // given, which SetText compares with.
    GtkWidget* label = gtk_label_new(ValidUtf8(text).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    GtkStyleContext* style = gtk_widget_get_style_context(label);
    gtk_style_context_add_class(style, "tc-badge");
    gtk_style_context_add_class(style, "variant-0");
    AttachWidget(label);
}

// The same text returns early and saves a new layout.
void TavixCanvasBadge::SetText(const std::string& text)
{
    if (text == text_) {
        return;
    }
    text_ = text;
    gtk_label_set_text(GTK_LABEL(GetWidget()), ValidUtf8(text).c_str());
    ContentChanged();
}

void TavixCanvasBadge::SetVariant(BadgeVariant variant)
{
    // A number cast to the enum may lie outside it: 7 is taken as 4, -1 as 0.
    const int value = std::clamp(static_cast<int>(variant), 0, 4);
    GtkStyleContext* style = gtk_widget_get_style_context(GetWidget());
    // The old class goes while variant_ still names it. If variant_ were set first, the old class
    // would stay and the rules of two variants would apply together.
    gtk_style_context_remove_class(style, ("variant-" + std::to_string(static_cast<int>(variant_))).c_str());
    variant_ = static_cast<BadgeVariant>(value);
    gtk_style_context_add_class(style, ("variant-" + std::to_string(value)).c_str());
    RequestRedraw();
}

} // namespace TavixCanvas

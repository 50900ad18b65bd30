// Button: a GtkButton holding an optional icon and a label.
#include <gtk/gtk.h>

#include <cmath>

#include "TavixCanvas/Button.h"
#include "TavixCanvas/WidgetStyle.h"
#include "util/Icons.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {
void OnClicked(GtkButton*, gpointer self)
{
    static_cast<TavixCanvasButton*>(self)->Click();
}
} // namespace

TavixCanvasButton::TavixCanvasButton(const std::string& elementId, float x, float y, float w, float h,
                                     const std::string& text)
    : TavixCanvasUIElement(elementId, x, y, w, h), text_(text)
{
    CSSLayout::Element::SetPadding(
        CSSLayout::Edges<CSSLayout::Dimension>{CSSLayout::Dimension::Px(0), CSSLayout::Dimension::Px(6),
                                               CSSLayout::Dimension::Px(0), CSSLayout::Dimension::Px(6)});
    CSSLayout::Element::SetBorder(CSSLayout::Edges<float>::All(1.0f));
    GtkWidget* button = gtk_button_new();
    box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    g_object_ref_sink(box_);
    gtk_widget_set_halign(box_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
    label_ = gtk_label_new(nullptr);
    g_object_ref_sink(label_);
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(label_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(label_, GTK_ALIGN_CENTER);
    AttachWidget(button);
    Connect(button, "clicked", G_CALLBACK(OnClicked));
    Rebuild();
}

TavixCanvasButton::~TavixCanvasButton()
{
    g_object_unref(label_);
    g_object_unref(box_);
}

void TavixCanvasButton::Click()
{
    if (disabled) {
        return;
    }
    Notify([this] {
        if (onClick) {
            std::function<void()> callback = onClick; // the callback may replace itself
            callback();
        }
    });
}

void TavixCanvasButton::SetText(const std::string& text)
{
    if (text == text_) {
        return;
    }
    text_ = text;
    Rebuild();
}

void TavixCanvasButton::SetColors(Color normal, Color hover)
{
    colorsSet_ = true;
    normal_ = normal;
    hover_ = hover;
    SetBackgroundColor(normal); // applies the look, with the hover rule below
}

std::string TavixCanvasButton::ExtraCss() const
{
    std::string rules = ".tc:disabled { opacity: 0.55; }";
    if (colorsSet_) {
        const std::string hover = CssColor(ThemedColor(hover_, ColorRole::Surface));
        rules += " .tc:hover { background-color: " + hover + "; background-image: none; }";
        rules += " .tc:active, .tc:checked { background-color: " + hover + "; background-image: none; }";
    }
    return rules;
}

void TavixCanvasButton::ThemeChanged()
{
    ApplyLook();
    if (iconMask_ && !iconPath_.empty()) {
        Rebuild();
    }
}

void TavixCanvasButton::SetIcon(const std::string& path)
{
    iconPath_ = path;
    Rebuild();
}

void TavixCanvasButton::SetIconSize(float w, float h)
{
    iconWidth_ = w;
    iconHeight_ = h;
    Rebuild();
}

void TavixCanvasButton::SetIconPosition(ButtonIconPosition position)
{
    iconPosition_ = position;
    Rebuild();
}

void TavixCanvasButton::SetIconSpacing(float pixels)
{
    iconSpacing_ = pixels;
    Rebuild();
}

void TavixCanvasButton::SetUseIconAsMask(bool mask)
{
    iconMask_ = mask;
    Rebuild();
}

void TavixCanvasButton::SetIconMaskColor(Color color)
{
    iconMaskColor_ = color;
    if (iconMask_) {
        Rebuild();
    }
}

void TavixCanvasButton::Rebuild()
{
    // Empty the button and the box, then put icon and text in the order of the
    // icon position: in the box with an icon, else the label alone (a window
    // of buttons is placed faster with one widget fewer in each).
    GtkWidget* button = GetWidget();
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(button))) {
        gtk_container_remove(GTK_CONTAINER(button), child);
    }
    GList* kids = gtk_container_get_children(GTK_CONTAINER(box_));
    for (GList* k = kids; k; k = k->next) {
        gtk_container_remove(GTK_CONTAINER(box_), GTK_WIDGET(k->data));
    }
    g_list_free(kids);
    image_ = nullptr;
    const bool vertical = iconPosition_ == ButtonIconPosition::Top || iconPosition_ == ButtonIconPosition::Bottom;
    gtk_orientable_set_orientation(GTK_ORIENTABLE(box_),
                                   vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
    if (!iconPath_.empty()) {
        // A one-colour icon is ink: it follows the theme as text does.
        const Color mask = InkWithContrast(ThemedColor(iconMaskColor_, ColorRole::Ink), SurfaceBehind(), 3.0);
        if (GdkPixbuf* pixbuf = LoadIcon(iconPath_, static_cast<int>(std::lround(iconWidth_)),
                                         static_cast<int>(std::lround(iconHeight_)), iconMask_ ? &mask : nullptr)) {
            image_ = gtk_image_new_from_pixbuf(pixbuf);
            g_object_unref(pixbuf);
        }
    }
    gtk_label_set_text(GTK_LABEL(label_), text_.c_str());
    const bool hasText = !text_.empty();
    const bool iconFirst = iconPosition_ == ButtonIconPosition::Left || iconPosition_ == ButtonIconPosition::Top;
    gtk_box_set_spacing(GTK_BOX(box_), image_ && hasText ? static_cast<int>(std::lround(iconSpacing_)) : 0);
    if (image_) {
        if (iconFirst) {
            gtk_box_pack_start(GTK_BOX(box_), image_, FALSE, FALSE, 0);
        }
        if (hasText) {
            gtk_box_pack_start(GTK_BOX(box_), label_, FALSE, FALSE, 0);
        }
        if (!iconFirst) {
            gtk_box_pack_start(GTK_BOX(box_), image_, FALSE, FALSE, 0);
        }
        gtk_container_add(GTK_CONTAINER(button), box_);
        gtk_widget_show_all(box_);
    } else if (hasText) {
        gtk_container_add(GTK_CONTAINER(button), label_);
        gtk_widget_show(label_);
    }
    ContentChanged();
}

} // namespace TavixCanvas

// Button: a GtkButton holding an optional icon and a label.
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <string>

#include "TavixCanvas/Button.h"
#include "TavixCanvas/WidgetStyle.h"
#include "util/Icons.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {
// Sends GTK's click through Click(), so a user's click and one from code meet the same checks.
void OnClicked(GtkButton*, gpointer self)
{
    static_cast<TavixCanvasButton*>(self)->Click();
}

// The button's widget: a GtkButton whose accessible tells a toggle's state.
constexpr const char* kToggleKey = "tc-toggle"; // absent: a plain button; 1 off, 2 on

// GObject needs the parent's struct as the first member, since an instance is also used through a
// pointer to its parent type. The same holds for the class struct and for TcButton below.
struct TcButtonAccessible {
    GtkButtonAccessible parent;
};
struct TcButtonAccessibleClass {
    GtkButtonAccessibleClass parent;
};
GType tc_button_accessible_get_type();
G_DEFINE_TYPE(TcButtonAccessible, tc_button_accessible, GTK_TYPE_BUTTON_ACCESSIBLE)
void tc_button_accessible_init(TcButtonAccessible*)
{ }

// An accessible can outlive its widget, and then it counts as a plain button. Missing data reads
// as null, which also gives 0.
int ToggleOf(AtkObject* accessible)
{
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
    return widget ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kToggleKey)) : 0;
}

AtkStateSet* tc_button_accessible_ref_state_set(AtkObject* accessible)
{
    // The parent fills in the usual states, such as focus, and the toggle's are added on top. The
    // caller gets the reference to the set.
    AtkStateSet* states = ATK_OBJECT_CLASS(tc_button_accessible_parent_class)->ref_state_set(accessible);
    if (ToggleOf(accessible) == 2) {
        atk_state_set_add_state(states, ATK_STATE_CHECKED);
        atk_state_set_add_state(states, ATK_STATE_PRESSED);
    }
    return states;
}

// Both 1 and 2 make a toggle button, so an off toggle is still announced as a toggle.
AtkRole tc_button_accessible_get_role(AtkObject* accessible)
{
    return ToggleOf(accessible) != 0 ? ATK_ROLE_TOGGLE_BUTTON
                                     : ATK_OBJECT_CLASS(tc_button_accessible_parent_class)->get_role(accessible);
}

// Overrides the two ATK calls for this type alone; ordinary GTK buttons keep theirs.
void tc_button_accessible_class_init(TcButtonAccessibleClass* klass)
{
    ATK_OBJECT_CLASS(klass)->ref_state_set = tc_button_accessible_ref_state_set;
    ATK_OBJECT_CLASS(klass)->get_role = tc_button_accessible_get_role;
}

struct TcButton {
    GtkButton parent;
};
struct TcButtonClass {
    GtkButtonClass parent;
};
GType tc_button_get_type();
G_DEFINE_TYPE(TcButton, tc_button, GTK_TYPE_BUTTON)
void tc_button_init(TcButton*)
{ }
void tc_button_class_init(TcButtonClass* klass)
{
    // GTK creates the accessible itself when one is first asked for, so the class only names the
    // type.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), tc_button_accessible_get_type());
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
    GtkWidget* button = GTK_WIDGET(g_object_new(tc_button_get_type(), nullptr));
    box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The button keeps its own reference to the box, and to the label below. Rebuild takes both
    // out of their containers, which would otherwise destroy them.
    g_object_ref_sink(box_);
    gtk_widget_set_halign(box_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
    label_ = gtk_label_new(nullptr);
    g_object_ref_sink(label_);
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(label_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(label_, GTK_ALIGN_CENTER);
    AttachWidget(button);
    // Rebuild works on GetWidget(), so it comes after AttachWidget has set the widget.
    Connect(button, "clicked", G_CALLBACK(OnClicked));
    Rebuild();
}

TavixCanvasButton::~TavixCanvasButton()
{
    iconLoads_.reset(); // nothing of this button runs from here on
    if (icon_) {
        g_object_unref(icon_);
    }
    // Gives back the references taken in the constructor.
    g_object_unref(label_);
    g_object_unref(box_);
}

// Also usable from code; a disabled button ignores it from either side.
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
    // The flag and the hover colour must be set before SetBackgroundColor, because ExtraCss reads
    // both when the look is applied.
    colorsSet_ = true;
    normal_ = normal;
    hover_ = hover;
    SetBackgroundColor(normal); // applies the look, with the hover rule below
}

// Without SetColors only the disabled rule is added, and hovering looks as the theme draws it.
std::string TavixCanvasButton::ExtraCss() const
{
    std::string rules = ".tc:disabled { opacity: 0.55; }";
    if (colorsSet_) {
        const std::string hover = CssColor(ThemedColor(hover_, ColorRole::Surface));
        // Many themes paint a gradient as the background image, which would cover the colour.
        rules += " .tc:hover { background-color: " + hover + "; background-image: none; }";
        rules += " .tc:active, .tc:checked { background-color: " + hover + "; background-image: none; }";
    }
    return rules;
}

// The first call turns a plain button into a toggle for good, since nothing here removes the key
// again. Off is stored as 1 because 0 reads the same as no data.
void TavixCanvasButton::SetToggled(bool on)
{
    GtkWidget* button = GetWidget();
    const int was = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), kToggleKey));
    g_object_set_data(G_OBJECT(button), kToggleKey, GINT_TO_POINTER(on ? 2 : 1));
    // Assistive tools hear of a change only. The first call always counts as one, since the
    // earlier value was 0.
    if (was != (on ? 2 : 1)) {
        atk_object_notify_state_change(gtk_widget_get_accessible(button), ATK_STATE_CHECKED, on ? TRUE : FALSE);
    }
}

void TavixCanvasButton::ThemeChanged()
{
    ApplyLook();
    // A full-colour icon does not depend on the theme. A mask still loading needs nothing here:
    // its callback rebuilds with the colours of that moment.
    if (iconMask_ && icon_) {
        Rebuild(); // the mask's new colour, from the icon decoded before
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
    // Without the mask the colour is not shown, so it is just kept for later.
    if (iconMask_) {
        Rebuild();
    }
}

// Runs after every change of text or icon and again when a load ends. That does not go round in
// circles, because AskIcon returns at once while path and size are the same.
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
    // The box held the last reference to the old image, so it went with the removal above and the
    // pointer must not be used again.
    image_ = nullptr;
    const bool vertical = iconPosition_ == ButtonIconPosition::Top || iconPosition_ == ButtonIconPosition::Bottom;
    gtk_orientable_set_orientation(GTK_ORIENTABLE(box_),
                                   vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
    AskIcon();
    // With no icon asked for, or one that failed, no room is kept and the text stands alone.
    if (!iconAsked_.empty() && !iconFailed_) {
        const int width = static_cast<int>(std::lround(iconWidth_));
        const int height = static_cast<int>(std::lround(iconHeight_));
        GdkPixbuf* shown = nullptr;
        if (icon_ && iconMask_) {
            // A one-colour icon is ink: it follows the theme as text does.
            shown =
                MaskedIcon(icon_, InkWithContrast(ThemedColor(iconMaskColor_, ColorRole::Ink), SurfaceBehind(), 3.0));
        } else if (icon_) {
            // Takes a reference of its own, so the unref below suits all three branches and icon_
            // stays valid.
            shown = GDK_PIXBUF(g_object_ref(icon_));
        } else if ((shown = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height))) {
            gdk_pixbuf_fill(shown, 0); // until the icon comes its room is kept clear: the button does not grow then
        }
        image_ = gtk_image_new_from_pixbuf(shown);
        if (shown) {
            g_object_unref(shown);
        }
        // The image asks for the full size even when the pixbuf is smaller, so the text does not
        // shift.
        gtk_widget_set_size_request(image_, width, height);
    }
    gtk_label_set_text(GTK_LABEL(label_), ValidUtf8(text_).c_str());
    const bool hasText = !text_.empty();
    const bool iconFirst = iconPosition_ == ButtonIconPosition::Left || iconPosition_ == ButtonIconPosition::Top;
    // The gap belongs between two things; an icon alone would sit off centre with it.
    gtk_box_set_spacing(GTK_BOX(box_), image_ && hasText ? static_cast<int>(std::lround(iconSpacing_)) : 0);
    if (image_) {
        // The image is packed before the text for Left and Top and after it for Right and Bottom.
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

void TavixCanvasButton::AskIcon()
{
    const int width = static_cast<int>(std::lround(iconWidth_));
    const int height = static_cast<int>(std::lround(iconHeight_));
    // Path and rounded size form the key: "a.png" at 16 by 16 gives "a.png", a line break and
    // "16x16". Without a path, or with a side that rounds to 0 such as 0.4, the key is empty and
    // means no icon.
    const std::string asked = iconPath_.empty() || width <= 0 || height <= 0
        ? std::string()
        : iconPath_ + '\n' + std::to_string(width) + 'x' + std::to_string(height);
    // Changes of text or position end here and keep the decoded icon. A failed icon is not tried
    // again either until its path or size changes.
    if (asked == iconAsked_) {
        return;
    }
    // Another icon: the earlier one and its load are let go of.
    iconAsked_ = asked;
    // A failure belongs to the earlier key, so the new icon gets its own try.
    iconFailed_ = false;
    if (icon_) {
        g_object_unref(icon_);
        icon_ = nullptr;
    }
    if (asked.empty()) {
        // Dropping the loader lets go of a load still under way, whose icon is no longer wanted.
        iconLoads_.reset();
        return;
    }
    if (!iconLoads_) {
        iconLoads_ = std::make_unique<IconLoads>();
    }
    iconLoads_->Load("icon", iconPath_, width, height, [this](GdkPixbuf* pixbuf) {
        if (pixbuf) {
            // The button keeps its own reference, given back when another icon is asked for or in
            // the destructor.
            icon_ = GDK_PIXBUF(g_object_ref(pixbuf));
        } else {
            iconFailed_ = true; // stderr says why
        }
        // Shows the icon in place of the clear room, or removes that room after a failure.
        Rebuild();
    });
}

} // namespace TavixCanvas

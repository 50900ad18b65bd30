// The position slider and its accessible value text.
#include "SeekScale.h"

#include <gtk/gtk-a11y.h>

#include <string>

#include "MediaViewerImpl.h"

namespace TavixCanvas::ui_internal {

namespace {

// Defines two GObject types, a scale and its accessible, so that assistive technology gets the
// slider's value as a time. NewSeekScale creates the scale, its class names the accessible type,
// and that type replaces one entry of the ATK value interface. The number still comes from GTK's
// own implementation, which the interface setup stores in a shared pointer before the replacement
// can be called.
struct TcSeekAccessible {
    GtkScaleAccessible parent;
};
struct TcSeekAccessibleClass {
    GtkScaleAccessibleClass parent;
};
GType tc_seek_accessible_get_type();
void tc_seek_accessible_value_init(AtkValueIface* iface);
G_DEFINE_TYPE_WITH_CODE(TcSeekAccessible, tc_seek_accessible, GTK_TYPE_SCALE_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, tc_seek_accessible_value_init))

AtkValueIface* g_scaleValue = nullptr; // GtkScaleAccessible's own

void tc_seek_accessible_init(TcSeekAccessible*)
{ }
void tc_seek_accessible_class_init(TcSeekAccessibleClass*)
{ }

// The value as seconds, told as the time and the length.
void SeekValueAndText(AtkValue* value, gdouble* current, gchar** text)
{
    gdouble seconds = 0.0;
    gchar* own = nullptr;
    if (g_scaleValue && g_scaleValue->get_value_and_text) {
        g_scaleValue->get_value_and_text(value, &seconds, &own);
    }
    // GTK's own text is asked for only to be dropped; it belongs to the caller, so it is freed
    // here.
    g_free(own);
    if (current) {
        *current = seconds;
    }
    if (!text) {
        return;
    }
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(value));
    // The adjustment's upper end is the length in seconds: a value of 65 with an upper end of 200
    // gives "1:05 of 3:20".
    const double length = widget ? gtk_adjustment_get_upper(gtk_range_get_adjustment(GTK_RANGE(widget))) : 0.0;
    const std::string told = FormatPlaybackTime(static_cast<std::int64_t>(seconds * 1000.0)) + " of " +
        FormatPlaybackTime(static_cast<std::int64_t>(length * 1000.0));
    *text = g_strdup(told.c_str());
}

void tc_seek_accessible_value_init(AtkValueIface* iface)
{
    // GObject fills a derived type's interface table from the parent's, so the other entries keep
    // GTK's behaviour and only the one set below changes.
    g_scaleValue = static_cast<AtkValueIface*>(g_type_interface_peek_parent(iface));
    iface->get_value_and_text = SeekValueAndText;
}

struct TcSeekScale {
    GtkScale parent;
};
struct TcSeekScaleClass {
    GtkScaleClass parent;
};
GType tc_seek_scale_get_type();
G_DEFINE_TYPE(TcSeekScale, tc_seek_scale, GTK_TYPE_SCALE)
void tc_seek_scale_init(TcSeekScale*)
{ }
void tc_seek_scale_class_init(TcSeekScaleClass* klass)
{
    // This has to be set in class setup, and GTK wants a type derived from the parent class's
    // accessible, hence the GtkScaleAccessible base.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), tc_seek_accessible_get_type());
}

} // namespace

GtkWidget* NewSeekScale()
{
    // As gtk_scale_new_with_range(0, 1, 1) makes it: whole seconds.
    GtkAdjustment* range = gtk_adjustment_new(0.0, 0.0, 1.0, 1.0, 10.0, 0.0);
    return GTK_WIDGET(g_object_new(tc_seek_scale_get_type(), "orientation", GTK_ORIENTATION_HORIZONTAL, "adjustment",
                                   range, "digits", 0, nullptr));
}

} // namespace TavixCanvas::ui_internal

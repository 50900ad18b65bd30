#include "app/Theme.h"

#include <gtk/gtk.h>

namespace TavixCanvas::ui_internal {

namespace {

// Theme minimum sizes would make a widget larger than its element: the parts
// inside composite widgets give them up (each element's own node gets its
// sizes from the element's look). Fixed colours come in pairs with at least
// 4.5 : 1 contrast, so they read in a light and a dark theme alike. A chip's
// close mark is ringed in its ink when it has the keyboard; a field's
// placeholder is its text's colour 40 % of the way to the field's, kept
// readable (4.5 : 1) in both variants. A focused button's dashed ring is drawn
// in its text colour (the theme's faint one fell under 3 : 1 on the button).
constexpr const char* kThemeCss = R"css(
.tc-dropdown button, .tc-dropdown > box, .tc-datepicker { min-height: 0; min-width: 0; padding-top: 0; padding-bottom: 0; }
.tc-datepicker-calendar { outline-style: none; }
.tc-dropdown button { padding-left: 6px; padding-right: 4px; }
.tc-chip button { min-height: 0; min-width: 0; padding: 0 2px; margin: 0; border: none; background: none; box-shadow: none; color: inherit; text-shadow: none; }
.tc-badge { border-radius: 999px; }
.tc-badge.variant-0 { background-color: rgba(226, 230, 236, 1); color: rgba(40, 40, 44, 1); }
.tc-badge.variant-1 { background-color: rgba(33, 110, 190, 1); color: white; }
.tc-badge.variant-2 { background-color: rgba(30, 125, 70, 1); color: white; }
.tc-badge.variant-3 { background-color: rgba(210, 50, 50, 1); color: white; }
.tc-badge.variant-4 { background-color: rgba(230, 160, 30, 1); color: rgba(40, 40, 44, 1); }
.tc-textarea textview, .tc-textarea text { padding: 4px; }
.tc-chip button:focus { outline: 2px solid currentColor; outline-offset: -2px; }
@define-color placeholder_text_color mix(@theme_text_color, @theme_base_color, 0.4);
check, radio { min-width: 14px; min-height: 14px; }
button:focus, button:focus:hover, button:focus:active, button:focus:checked { outline-color: currentColor; }
)css";

} // namespace

void InstallTheme()
{
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kThemeCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

} // namespace TavixCanvas::ui_internal

/*
 * Collects widgets that BuryWidget takes over and destroys them in one idle callback, queued only
 * when none is pending. FlushGraveyard does the work and may also be called directly; the callback
 * then finds an empty list.
 */
#include "util/WidgetGraveyard.h"

#include <vector>

namespace TavixCanvas::ui_internal {
namespace {

std::vector<GtkWidget*>& Graves()
{
    static std::vector<GtkWidget*> graves;
    return graves;
}
guint g_source = 0;

gboolean Collect(gpointer)
{
    g_source = 0;
    FlushGraveyard();
    return G_SOURCE_REMOVE;
}

} // namespace

void BuryWidget(GtkWidget* widget)
{
    Graves().push_back(widget);
    if (g_source == 0) {
        g_source = g_idle_add_full(G_PRIORITY_HIGH_IDLE, Collect, nullptr, nullptr);
    }
}

void FlushGraveyard()
{
    // Destroying a widget may bury more (nothing of ours, but be safe).
    while (!Graves().empty()) {
        // Swapped out first, so a widget buried during a destroy joins a fresh list, not the
        // vector being walked.
        std::vector<GtkWidget*> batch;
        batch.swap(Graves());
        for (GtkWidget* w : batch) {
            gtk_widget_destroy(w);
            g_object_unref(w);
        }
    }
}

} // namespace TavixCanvas::ui_internal

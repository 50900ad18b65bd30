// Another desktop program on the same display, in plain GTK: it reads what is
// on the clipboard ("read"), or puts files there as the desktop's file
// managers do ("write cut|copy URI...") and serves them until its standard
// input closes.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Print(GtkClipboard* board, const char* target)
{
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(board, gdk_atom_intern(target, FALSE));
    std::printf("== %s\n", target);
    if (data) {
        const gint length = gtk_selection_data_get_length(data);
        if (length > 0) {
            std::fwrite(gtk_selection_data_get_data(data), 1, static_cast<std::size_t>(length), stdout);
        }
        gtk_selection_data_free(data);
    }
    std::printf("\n== end\n");
}

std::string g_copied;
std::string g_uris;

void Provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer)
{
    const std::string& text = info == 1 ? g_copied : g_uris;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv) || argc < 2) {
        return 2;
    }
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (std::strcmp(argv[1], "read") == 0) {
        Print(board, "x-special/gnome-copied-files");
        Print(board, "text/uri-list");
        std::fflush(stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "write") != 0 || argc < 4) {
        return 2;
    }
    g_copied = argv[2];
    for (int i = 3; i < argc; ++i) {
        g_copied += std::string("\n") + argv[i];
        g_uris += std::string(argv[i]) + "\r\n";
    }
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 1},
        {const_cast<gchar*>("text/uri-list"), 0, 2},
    };
    if (!gtk_clipboard_set_with_data(board, targets, 2, Provide, nullptr, nullptr)) {
        return 3;
    }
    gdk_display_sync(gdk_display_get_default()); // the display knows the new owner now
    std::printf("ready\n");
    std::fflush(stdout);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(
        input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](GIOChannel*, GIOCondition, gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    g_io_channel_unref(input); // the watch holds it while it runs
    g_timeout_add_seconds(
        30,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return 0;
}

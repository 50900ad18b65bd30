// The dark theme switch, the contrast check of a screenshot and the walk
// through the accessible tree.
#include "tavix_test_ui/Looks.h"

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "TavixCanvas/Testing.h"
#include "TavixCanvas/WidgetStyle.h"

namespace tavix_test_ui {

namespace T = TavixCanvas;

// Switches the process between the light and dark Adwaita variants, measures colours in
// screenshots, and walks ATK trees to list unnamed controls, find the focus or read what a screen
// reader would ask for. UseDarkTheme waits for mapped windows to draw new frames, so a screenshot
// of the theme belongs after it. LowContrastTexts pairs live widgets with the pixels of a PNG, so
// the picture has to show the same toplevel in its present layout. The tree walks are recursive,
// hold a child's reference only while they are in it, and are bounded in depth and in children.
// LoggedCriticals gathers GLib warnings for as long as it exists.
DarkTheme::DarkTheme()
{
    UseDarkTheme(true);
}

// Goes to the light variant whatever was in force before, so these objects do not nest: the end of
// an inner one also ends the dark theme of the outer one.
DarkTheme::~DarkTheme()
{
    UseDarkTheme(false);
}

void UseDarkTheme(bool dark)
{
    // GTK_THEME decides the variant; a change of the setting makes GTK read it again.
    setenv("GTK_THEME", dark ? "Adwaita:dark" : "Adwaita", 1);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    // Frames are counted only once the layer reports the new theme; frames counted earlier could
    // still be drawn in the old style.
    T::Testing::WaitUntil([dark] { return T::IsDarkTheme() == dark; });
    // The widgets take the new style sheet on the frames that follow: wait
    // for two frames of every shown window, however loaded the machine is.
    std::vector<std::pair<GdkFrameClock*, gint64>> clocks;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) {
        GtkWidget* window = GTK_WIDGET(t->data);
        if (GdkFrameClock* clock = gtk_widget_get_mapped(window) ? gtk_widget_get_frame_clock(window) : nullptr) {
            // The clock is kept without a reference, so its window has to stay realized until the
            // wait below is over. The counter is read before the redraw is queued, so the frame
            // that redraw causes is counted.
            clocks.emplace_back(clock, gdk_frame_clock_get_frame_counter(clock));
            // An idle window draws no frames and its counter would stand still; the queued redraw
            // gets the clock going.
            gtk_widget_queue_draw(window);
        }
    }
    // The list belongs to the caller, the windows in it do not, so only the list is freed.
    g_list_free(tops);
    T::Testing::WaitUntil([&clocks] {
        for (const auto& [clock, before] : clocks) {
            // With a counter of 57 before, 58 keeps the wait going and 59 satisfies it. One slow
            // window holds up the whole wait; with no mapped window the loop is empty and the
            // condition holds at once.
            if (gdk_frame_clock_get_frame_counter(clock) < before + 2)
                return false;
        }
        return true;
    });
    T::Testing::ProcessEvents();
}

namespace {

// Visits the widget itself first, then its descendants. gtk_container_forall also hands out
// internal children, which gtk_container_foreach would leave out. The callback is a plain function
// pointer, so `fn` travels as its data argument; that works because the call returns only after
// the last child, while `fn` still exists.
void ForEachWidget(GtkWidget* widget, const std::function<void(GtkWidget*)>& fn)
{
    fn(widget);
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            +[](GtkWidget* child, gpointer data) {
                ForEachWidget(child, *static_cast<const std::function<void(GtkWidget*)>*>(data));
            },
            const_cast<std::function<void(GtkWidget*)>*>(&fn));
    }
}

// The widget's rectangle in the top level's coordinates, cut to what its
// containers show of it.
GdkRectangle ShownRect(GtkWidget* widget, GtkWidget* toplevel)
{
    GdkRectangle shown{0, 0, 0, 0};
    int x = 0, y = 0;
    // Fails when a widget is not realized or does not share the toplevel; the empty rectangle
    // makes the caller pass over the widget.
    if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) {
        return shown;
    }
    shown = {x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
    for (GtkWidget* a = gtk_widget_get_parent(widget); a; a = gtk_widget_get_parent(a)) {
        int ax = 0, ay = 0;
        if (!gtk_widget_translate_coordinates(a, toplevel, 0, 0, &ax, &ay)) {
            break;
        }
        GdkRectangle outer{ax, ay, gtk_widget_get_allocated_width(a), gtk_widget_get_allocated_height(a)};
        // Each ancestor can only shrink the rectangle. A label at {10, 5, 300, 20} in a viewport
        // at {0, 0, 200, 100} leaves {10, 5, 190, 20}; one scrolled wholly out of view has no
        // overlap and ends as empty.
        if (!gdk_rectangle_intersect(&shown, &outer, &shown)) {
            return {0, 0, 0, 0};
        }
        if (a == toplevel) {
            break;
        }
    }
    return shown;
}

// The text a widget shows, empty when it shows none this check looks at.
std::string ShownText(GtkWidget* w)
{
    if (GTK_IS_LABEL(w)) {
        return gtk_label_get_text(GTK_LABEL(w));
    }
    if (GTK_IS_ENTRY(w)) {
        return gtk_entry_get_text(GTK_ENTRY(w));
    }
    // For text views and lists the caller only needs to know that there is content, so a fixed
    // word stands for it in the report. A null parent in gtk_tree_model_iter_n_children counts the
    // top rows.
    if (GTK_IS_TEXT_VIEW(w)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
        return gtk_text_buffer_get_char_count(buffer) > 0 ? "(text)" : "";
    }
    if (GTK_IS_TREE_VIEW(w)) {
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(w));
        return model && gtk_tree_model_iter_n_children(model, nullptr) > 0 ? "(rows)" : "";
    }
    return {};
}

std::string Hex(T::Color c)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

} // namespace

// Gives one line for each widget whose text falls below `minimum`. A picture that cannot be read
// also gives a line, so an empty result means the check had pixels to look at. The background
// comes from the picture but the ink from the widget's style, because smoothed glyph edges blend
// both colours and seldom show the pure ink.
std::vector<std::string> LowContrastTexts(GtkWidget* toplevel, const std::string& png, double minimum)
{
    std::vector<std::string> low;
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!shot) {
        return {"no screenshot at " + png};
    }
    const int width = gdk_pixbuf_get_width(shot);
    const int height = gdk_pixbuf_get_height(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    ForEachWidget(toplevel, [&](GtkWidget* w) {
        // Insensitive widgets are left out, so greyed text is not reported.
        if (!gtk_widget_is_drawable(w) || !gtk_widget_is_sensitive(w)) {
            return;
        }
        const std::string text = ShownText(w);
        if (text.find_first_not_of(" \t\n") == std::string::npos) {
            return;
        }
        GdkRectangle r = ShownRect(w, toplevel);
        GdkRectangle image{0, 0, width, height};
        // Cutting the rectangle to the picture keeps the pixel loops inside the buffer. Widget
        // coordinates serve directly as pixel positions, which needs a scale factor of 1 and a
        // picture that starts at the toplevel's origin.
        if (r.width <= 0 || r.height <= 0 || !gdk_rectangle_intersect(&r, &image, &r)) {
            return;
        }
        // The background: the colour most pixels of the rectangle have.
        std::map<std::uint32_t, int> counts;
        for (int y = r.y; y < r.y + r.height; ++y) {
            // Rows are found by the stride, since a row may be padded beyond width times channels.
            // The cast comes before the multiplication, so the offset is not computed in int.
            const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = r.x; x < r.x + r.width; ++x) {
                const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
                // Packs the pixel into one key: 0x30, 0x32, 0x34 becomes 0x303234. A fourth
                // channel, if there is one, is ignored.
                ++counts[(static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2]];
            }
        }
        std::uint32_t mode = 0;
        int best = -1;
        for (const auto& [colour, n] : counts) {
            // The map runs in ascending order and only a larger count replaces the best, so on a
            // tie the smaller key stays. The rectangle has at least one pixel, so a colour is
            // always found.
            if (n > best) {
                best = n;
                mode = colour;
            }
        }
        const T::Color back{static_cast<std::uint8_t>(mode >> 16), static_cast<std::uint8_t>(mode >> 8),
                            static_cast<std::uint8_t>(mode), 255};
        GdkRGBA fg;
        gtk_style_context_get_color(gtk_widget_get_style_context(w), gtk_widget_get_state_flags(w), &fg);
        // Lays a translucent text colour over the background, since contrast is defined for opaque
        // colours. With f = 1.0, alpha = 0.5 and b = 40 the sum is 127.5 + 20 = 147.5, rounded to
        // 148.
        const auto blend = [&](double f, std::uint8_t b) {
            return static_cast<std::uint8_t>(std::lround(255.0 * f * fg.alpha + b * (1.0 - fg.alpha)));
        };
        const T::Color ink{blend(fg.red, back.r), blend(fg.green, back.g), blend(fg.blue, back.b), 255};
        const double ratio = T::ContrastRatio(ink, back);
        if (ratio < minimum) {
            char figure[32];
            std::snprintf(figure, sizeof figure, "%.2f", ratio);
            const char* name = gtk_widget_get_name(w);
            std::string line = "\"";
            line.append(text, 0, 40).append("\" (").append(G_OBJECT_TYPE_NAME(w)).append(" ");
            line.append(name ? name : "").append("): ").append(Hex(ink)).append(" on ").append(Hex(back));
            low.push_back(line.append(" = ").append(figure));
        }
    });
    g_object_unref(shot);
    return low;
}

// Returns a share from 0 to 1, or -1.0 when the picture cannot be loaded, so a caller comparing
// against an upper limit has to rule out the negative value first.
double NearWhiteShare(const std::string& png)
{
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!shot) {
        return -1.0;
    }
    const int width = gdk_pixbuf_get_width(shot);
    const int height = gdk_pixbuf_get_height(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    long long white = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p =
                pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * channels;
            // The comparison adds 0 or 1. All three channels have to reach 220: (255, 255, 200)
            // does not count. In a 200 by 100 picture, 5000 such pixels give 0.25.
            white += p[0] >= 220 && p[1] >= 220 && p[2] >= 220;
        }
    }
    g_object_unref(shot);
    return width > 0 && height > 0 ? static_cast<double>(white) / (static_cast<double>(width) * height) : -1.0;
}

namespace {

// Decides which objects must carry a name. Known control roles always do; a role not listed here
// does as soon as it can take the focus, so custom widgets are covered without an entry of their
// own.
bool IsInteractive(AtkObject* o, AtkStateSet* states)
{
    switch (atk_object_get_role(o)) {
    case ATK_ROLE_PUSH_BUTTON:
    case ATK_ROLE_TOGGLE_BUTTON:
    case ATK_ROLE_CHECK_BOX:
    case ATK_ROLE_RADIO_BUTTON:
    case ATK_ROLE_COMBO_BOX:
    case ATK_ROLE_ENTRY:
    case ATK_ROLE_PASSWORD_TEXT:
    case ATK_ROLE_MENU_ITEM:
    case ATK_ROLE_CHECK_MENU_ITEM:
    case ATK_ROLE_RADIO_MENU_ITEM:
    case ATK_ROLE_PAGE_TAB:
    case ATK_ROLE_SLIDER:
    case ATK_ROLE_SPIN_BUTTON:
    case ATK_ROLE_LINK:
    case ATK_ROLE_LIST_ITEM:
    case ATK_ROLE_ICON: return true;
    case ATK_ROLE_TEXT: return atk_state_set_contains_state(states, ATK_STATE_EDITABLE);
    case ATK_ROLE_TABLE:
    case ATK_ROLE_TREE_TABLE:
    case ATK_ROLE_TREE:
    case ATK_ROLE_SCROLL_PANE:
    case ATK_ROLE_PAGE_TAB_LIST: return false; // GTK's containers: their content and tabs are named
    default: return atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE);
    }
}

// Lists and tables of GTK's own views name their rows by their cells.
bool LeafOfTable(AtkRole role)
{
    return role == ATK_ROLE_TABLE || role == ATK_ROLE_TREE_TABLE || role == ATK_ROLE_TREE;
}

// An empty name counts as none. Without a name of its own, the object still passes when at least
// one object it is labelled by has a name.
bool HasName(AtkObject* o)
{
    const char* name = atk_object_get_name(o);
    if (name && *name) {
        return true;
    }
    bool named = false;
    if (AtkRelationSet* relations = atk_object_ref_relation_set(o)) {
        if (AtkRelation* by = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
            GPtrArray* targets = atk_relation_get_target(by);
            for (guint i = 0; targets && i < targets->len; ++i) {
                const char* label = atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, i)));
                named = named || (label && *label);
            }
        }
        // The relation and its targets belong to the set, so the set is released only after the
        // loop has read them.
        g_object_unref(relations);
    }
    return named;
}

void WalkAccessibles(AtkObject* o, const std::string& path, int depth, std::vector<std::string>& out)
{
    if (!o || depth > 40) {
        return;
    }
    AtkStateSet* states = atk_object_ref_state_set(o);
    const bool visible = atk_state_set_contains_state(states, ATK_STATE_VISIBLE);
    const AtkRole role = atk_object_get_role(o);
    // The path grows by one role name per level. Below "/frame/panel", an unnamed object whose
    // role is "push button" is reported as "push button at /frame/panel/push button".
    const std::string here = path + "/" + atk_role_get_name(role);
    if (visible && IsInteractive(o, states) && !HasName(o)) {
        out.push_back(std::string(atk_role_get_name(role)) + " at " + here);
    }
    g_object_unref(states);
    // A hidden object ends the walk for everything below it, so controls on hidden pages are not
    // reported.
    if (!visible || LeafOfTable(role)) {
        return;
    }
    const int n = std::min(atk_object_get_n_accessible_children(o), 400);
    for (int i = 0; i < n; ++i) {
        if (AtkObject* child = atk_object_ref_accessible_child(o, i)) {
            WalkAccessibles(child, here, depth + 1, out);
            g_object_unref(child);
        }
    }
}

void Describe(AtkObject* o, int indent, int depth, std::string& out)
{
    // `indent` is also the level, and the limit is inclusive: depth 0 prints the root alone, depth
    // 1 adds its children, indented by two spaces.
    if (!o || indent > depth) {
        return;
    }
    const char* name = atk_object_get_name(o);
    out += std::string(static_cast<std::size_t>(indent) * 2, ' ') + atk_role_get_name(atk_object_get_role(o)) + " '" +
        (name ? name : "") + "'\n";
    const int n = std::min(atk_object_get_n_accessible_children(o), 60);
    for (int i = 0; i < n; ++i) {
        if (AtkObject* child = atk_object_ref_accessible_child(o, i)) {
            Describe(child, indent + 1, depth, out);
            g_object_unref(child);
        }
    }
}

// The deepest focused object at or below `o`, with a reference, or null.
AtkObject* DeepestFocused(AtkObject* o, int depth)
{
    if (!o || depth > 40) {
        return nullptr;
    }
    AtkStateSet* states = atk_object_ref_state_set(o);
    const bool showing = atk_state_set_contains_state(states, ATK_STATE_SHOWING) ||
        atk_object_get_role(o) == ATK_ROLE_FRAME; // a window shows what it holds
    // The focus is read before the showing test, so a focused object that is not showing is still
    // returned; only its children are skipped.
    AtkObject* found = atk_state_set_contains_state(states, ATK_STATE_FOCUSED) ? ATK_OBJECT(g_object_ref(o)) : nullptr;
    g_object_unref(states);
    if (!showing) {
        return found;
    }
    const int n = std::min(atk_object_get_n_accessible_children(o), 2000);
    for (int i = 0; i < n; ++i) {
        AtkObject* child = atk_object_ref_accessible_child(o, i);
        AtkObject* deeper = DeepestFocused(child, depth + 1);
        if (child) {
            g_object_unref(child);
        }
        if (deeper) {
            // A focused descendant replaces this object, whose reference is given up. The caller
            // therefore receives exactly one reference, and the first child with a result ends the
            // search.
            if (found) {
                g_object_unref(found);
            }
            return deeper;
        }
    }
    return found;
}

} // namespace

namespace {

// Calls the getters of the interfaces the object implements and drops the answers: what matters is
// that the widgets' accessibility code runs. Results the caller owns are freed; strings ATK keeps
// for itself, such as action names, must not be.
void ReadInterfaces(AtkObject* o)
{
    if (ATK_IS_COMPONENT(o)) {
        gint x = 0, y = 0, w = 0, h = 0;
        atk_component_get_extents(ATK_COMPONENT(o), &x, &y, &w, &h, ATK_XY_SCREEN);
        atk_component_get_layer(ATK_COMPONENT(o));
    }
    if (ATK_IS_TEXT(o)) {
        AtkText* text = ATK_TEXT(o);
        const gint count = atk_text_get_character_count(text);
        g_free(atk_text_get_text(text, 0, -1));
        atk_text_get_caret_offset(text);
        // Offset 0 is a character only when the text is not empty.
        if (count > 0) {
            gint start = 0, end = 0;
            g_free(atk_text_get_string_at_offset(text, 0, ATK_TEXT_GRANULARITY_WORD, &start, &end));
            atk_attribute_set_free(atk_text_get_run_attributes(text, 0, &start, &end));
        }
    }
    if (ATK_IS_VALUE(o)) {
        GValue value = G_VALUE_INIT; // as older readers still ask
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        atk_value_get_current_value(ATK_VALUE(o), &value);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (G_IS_VALUE(&value)) {
            g_value_unset(&value);
        }
        gdouble number = 0;
        gchar* spoken = nullptr;
        atk_value_get_value_and_text(ATK_VALUE(o), &number, &spoken);
        g_free(spoken);
        atk_value_get_increment(ATK_VALUE(o));
        if (AtkRange* range = atk_value_get_range(ATK_VALUE(o))) {
            atk_range_free(range);
        }
    }
    if (ATK_IS_ACTION(o)) {
        AtkAction* action = ATK_ACTION(o);
        for (gint i = 0; i < atk_action_get_n_actions(action); ++i) {
            atk_action_get_name(action, i);
            atk_action_get_localized_name(action, i);
            atk_action_get_description(action, i);
            atk_action_get_keybinding(action, i);
        }
    }
    if (ATK_IS_IMAGE(o)) {
        gint w = 0, h = 0;
        atk_image_get_image_description(ATK_IMAGE(o));
        atk_image_get_image_size(ATK_IMAGE(o), &w, &h);
    }
    if (ATK_IS_SELECTION(o)) {
        AtkSelection* selection = ATK_SELECTION(o);
        for (gint i = 0; i < std::min(atk_selection_get_selection_count(selection), 50); ++i) {
            if (AtkObject* selected = atk_selection_ref_selection(selection, i)) {
                g_object_unref(selected);
            }
        }
    }
    if (ATK_IS_TABLE(o)) {
        atk_table_get_n_rows(ATK_TABLE(o));
        atk_table_get_n_columns(ATK_TABLE(o));
    }
}

// Returns how many objects were read. An object that is not showing is read and counted, but not
// entered: a showing frame with one showing and one hidden child, the hidden one with three
// children, gives 3.
int ReadObject(AtkObject* o, int depth)
{
    if (!o || depth > 40) {
        return 0;
    }
    atk_object_get_name(o);
    atk_object_get_description(o);
    atk_object_get_role(o);
    atk_object_get_parent(o);
    atk_object_get_index_in_parent(o);
    atk_attribute_set_free(atk_object_get_attributes(o));
    if (AtkRelationSet* relations = atk_object_ref_relation_set(o)) {
        g_object_unref(relations);
    }
    AtkStateSet* states = atk_object_ref_state_set(o);
    const bool showing =
        states && (atk_state_set_contains_state(states, ATK_STATE_SHOWING) || atk_object_get_role(o) == ATK_ROLE_FRAME);
    if (states) {
        g_object_unref(states);
    }
    ReadInterfaces(o);
    int read = 1;
    if (!showing) {
        return read;
    }
    const int n = std::min(atk_object_get_n_accessible_children(o), 500);
    for (int i = 0; i < n; ++i) {
        if (AtkObject* child = atk_object_ref_accessible_child(o, i)) {
            read += ReadObject(child, depth + 1);
            g_object_unref(child);
        }
    }
    return read;
}

// `data` is the line vector of the LoggedCriticals that registered the handler. A critical from
// Gtk is kept as "Gtk-CRITICAL: " and the message.
void KeepLogged(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data)
{
    const char* kind = (level & G_LOG_LEVEL_CRITICAL) != 0 ? "-CRITICAL: " : "-WARNING: ";
    static_cast<std::vector<std::string>*>(data)->push_back(std::string(domain ? domain : "") + kind + message);
}

} // namespace

int ReadAsScreenReader(AtkObject* root)
{
    return ReadObject(root, 0);
}

// The handlers receive the address of lines_, so the object has to stay where it was built while
// they are registered. Each id is stored with its domain because g_log_remove_handler needs both.
LoggedCriticals::LoggedCriticals()
{
    for (const char* domain : {"GLib", "GLib-GObject", "GLib-GIO", "Atk", "Gtk", "Gdk"}) {
        handlers_.emplace_back(
            domain,
            g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                              KeepLogged, &lines_));
    }
}

LoggedCriticals::~LoggedCriticals()
{
    // The handlers go before the members are destroyed, so no later message can reach a dead
    // vector.
    for (const auto& [domain, id] : handlers_) {
        g_log_remove_handler(domain.c_str(), id);
    }
}

// The caller owns the returned reference and has to release it; null means that nothing has the
// focus.
AtkObject* RefFocusedAccessible(AtkObject* root)
{
    return DeepestFocused(root, 0);
}

std::string DescribeAccessible(AtkObject* object)
{
    if (!object) {
        return "nothing";
    }
    const char* name = atk_object_get_name(object);
    return std::string(atk_role_get_name(atk_object_get_role(object))) + " '" + (name ? name : "") + "'";
}

std::vector<std::string> UnnamedInteractive(AtkObject* root)
{
    std::vector<std::string> out;
    WalkAccessibles(root, "", 0, out);
    return out;
}

std::vector<std::string> UnnamedInteractive(GtkWidget* toplevel)
{
    // gtk_widget_get_accessible lends the object, so there is nothing to release here.
    return UnnamedInteractive(gtk_widget_get_accessible(toplevel));
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines) {
        out += line + "\n";
    }
    return out;
}

std::string DescribeAccessibles(AtkObject* root, int depth)
{
    std::string out;
    Describe(root, 0, depth, out);
    return out;
}

} // namespace tavix_test_ui

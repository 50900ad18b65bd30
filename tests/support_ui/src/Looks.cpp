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

DarkTheme::DarkTheme()
{
    UseDarkTheme(true);
}

DarkTheme::~DarkTheme()
{
    UseDarkTheme(false);
}

void UseDarkTheme(bool dark)
{
    // GTK_THEME decides the variant; a change of the setting makes GTK read it again.
    setenv("GTK_THEME", dark ? "Adwaita:dark" : "Adwaita", 1);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    T::Testing::WaitUntil([dark] { return T::IsDarkTheme() == dark; });
    // The widgets take the new style sheet on the frames that follow: wait
    // for two frames of every shown window, however loaded the machine is.
    std::vector<std::pair<GdkFrameClock*, gint64>> clocks;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) {
        GtkWidget* window = GTK_WIDGET(t->data);
        if (GdkFrameClock* clock = gtk_widget_get_mapped(window) ? gtk_widget_get_frame_clock(window) : nullptr) {
            clocks.emplace_back(clock, gdk_frame_clock_get_frame_counter(clock));
            gtk_widget_queue_draw(window);
        }
    }
    g_list_free(tops);
    T::Testing::WaitUntil([&clocks] {
        for (const auto& [clock, before] : clocks) {
            if (gdk_frame_clock_get_frame_counter(clock) < before + 2)
                return false;
        }
        return true;
    });
    T::Testing::ProcessEvents();
}

namespace {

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
        if (!gtk_widget_is_drawable(w) || !gtk_widget_is_sensitive(w)) {
            return;
        }
        const std::string text = ShownText(w);
        if (text.find_first_not_of(" \t\n") == std::string::npos) {
            return;
        }
        GdkRectangle r = ShownRect(w, toplevel);
        GdkRectangle image{0, 0, width, height};
        if (r.width <= 0 || r.height <= 0 || !gdk_rectangle_intersect(&r, &image, &r)) {
            return;
        }
        // The background: the colour most pixels of the rectangle have.
        std::map<std::uint32_t, int> counts;
        for (int y = r.y; y < r.y + r.height; ++y) {
            const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = r.x; x < r.x + r.width; ++x) {
                const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
                ++counts[(static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2]];
            }
        }
        std::uint32_t mode = 0;
        int best = -1;
        for (const auto& [colour, n] : counts) {
            if (n > best) {
                best = n;
                mode = colour;
            }
        }
        const T::Color back{static_cast<std::uint8_t>(mode >> 16), static_cast<std::uint8_t>(mode >> 8),
                            static_cast<std::uint8_t>(mode), 255};
        GdkRGBA fg;
        gtk_style_context_get_color(gtk_widget_get_style_context(w), gtk_widget_get_state_flags(w), &fg);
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
            white += p[0] >= 220 && p[1] >= 220 && p[2] >= 220;
        }
    }
    g_object_unref(shot);
    return width > 0 && height > 0 ? static_cast<double>(white) / (static_cast<double>(width) * height) : -1.0;
}

namespace {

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
    const std::string here = path + "/" + atk_role_get_name(role);
    if (visible && IsInteractive(o, states) && !HasName(o)) {
        out.push_back(std::string(atk_role_get_name(role)) + " at " + here);
    }
    g_object_unref(states);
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
            if (found) {
                g_object_unref(found);
            }
            return deeper;
        }
    }
    return found;
}

} // namespace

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

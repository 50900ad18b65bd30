#include "FilerTextCell.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace TavixCanvas {

namespace {

// A laid-out text and where it goes in its cell.
struct Laid {
    PangoLayout* layout = nullptr;
    int x = 0;
    int y = 0;
};

struct CellState {
    std::string text;
    GdkRGBA color{0, 0, 0, 1};
    bool strike = false;
    std::string key; // the lookup key, kept so that its storage is reused
    std::unordered_map<std::string, Laid> laid;
    guint serial = 0; // of the widget's Pango context the layouts were made for
    bool propertiesSet = false; // the renderer's properties hold text, color and strike

    void Forget()
    {
        for (auto& [key, item] : laid) {
            g_object_unref(item.layout);
        }
        laid.clear();
    }
};

struct FilerTextCell {
    GtkCellRendererText parent;
    CellState* state;
};

struct FilerTextCellClass {
    GtkCellRendererTextClass parent;
};

G_DEFINE_TYPE(FilerTextCell, filer_text_cell, GTK_TYPE_CELL_RENDERER_TEXT)

CellState& StateOf(GtkCellRenderer* cell)
{
    return *reinterpret_cast<FilerTextCell*>(cell)->state;
}

void AppendRaw(std::string& key, const void* data, std::size_t size)
{
    key.append(static_cast<const char*>(data), size);
}

// Lays the text out as GTK's text renderer does for this cell, from its own
// properties: font, ellipsizing, alignment, padding.
Laid LayOut(GtkCellRenderer* cell, const CellState& state, GtkWidget* widget, const GdkRectangle* area,
            GtkCellRendererState flags)
{
    PangoFontDescription* font = nullptr;
    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
    gboolean ellipsizeSet = FALSE;
    g_object_get(cell, "font-desc", &font, "ellipsize", &ellipsize, "ellipsize-set", &ellipsizeSet, nullptr);
    gfloat xalign = 0;
    gfloat yalign = 0;
    gint xpad = 0;
    gint ypad = 0;
    gtk_cell_renderer_get_alignment(cell, &xalign, &yalign);
    gtk_cell_renderer_get_padding(cell, &xpad, &ypad);
    const bool rtl = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL;

    PangoLayout* layout = gtk_widget_create_pango_layout(widget, state.text.c_str());
    PangoAttrList* attrs = pango_attr_list_new();
    if ((flags & GTK_CELL_RENDERER_SELECTED) == 0) {
        auto channel = [](double v) { return static_cast<guint16>(CLAMP(v * 65535. + 0.5, 0, 65535)); };
        pango_attr_list_insert(
            attrs,
            pango_attr_foreground_new(channel(state.color.red), channel(state.color.green), channel(state.color.blue)));
        if (state.color.alpha < 1.0) {
            pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(channel(state.color.alpha)));
        }
    }
    if (font) {
        pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
        pango_font_description_free(font);
    }
    if (state.strike) {
        pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_ellipsize(layout, ellipsizeSet ? ellipsize : PANGO_ELLIPSIZE_NONE);
    pango_layout_set_width(layout, -1);
    pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
    pango_layout_set_alignment(layout,
                               xalign < 0.33f       ? (rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT)
                                   : xalign > 0.66f ? (rtl ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT)
                                                    : PANGO_ALIGN_CENTER);

    // Placed in the cell by the alignment, then ellipsized to what is left.
    PangoRectangle rect;
    pango_layout_get_pixel_extents(layout, nullptr, &rect);
    rect.height = MIN(rect.height, area->height - 2 * ypad);
    rect.width = MIN(rect.width, area->width - 2 * xpad);
    int x =
        static_cast<int>((rtl ? 1.0f - xalign : xalign) * static_cast<float>(area->width - (rect.width + 2 * xpad)));
    if (ellipsizeSet && ellipsize != PANGO_ELLIPSIZE_NONE) {
        x = MAX(x, 0);
    }
    int y = static_cast<int>(yalign * static_cast<float>(area->height - (rect.height + 2 * ypad)));
    y = MAX(y, 0);
    if (ellipsizeSet && ellipsize != PANGO_ELLIPSIZE_NONE) {
        pango_layout_set_width(layout, (area->width - x - 2 * xpad) * PANGO_SCALE);
    }
    pango_layout_get_pixel_extents(layout, nullptr, &rect);
    return {layout, x - rect.x + xpad, y + ypad};
}

void Render(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle*, const GdkRectangle* area,
            GtkCellRendererState flags)
{
    CellState& state = StateOf(cell);
    const guint serial = pango_context_get_serial(gtk_widget_get_pango_context(widget));
    if (serial != state.serial) {
        state.Forget(); // the font or the screen changed
        state.serial = serial;
    }
    std::string& key = state.key;
    key.clear();
    const bool selected = (flags & GTK_CELL_RENDERER_SELECTED) != 0;
    const bool rtl = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL;
    const int geometry[] = {area->width, area->height, selected ? 1 : 0, state.strike ? 1 : 0, rtl ? 1 : 0};
    AppendRaw(key, geometry, sizeof geometry);
    if (!selected) {
        AppendRaw(key, &state.color, sizeof state.color);
    }
    key.append(state.text);
    auto it = state.laid.find(key);
    if (it == state.laid.end()) {
        constexpr std::size_t kMostKept = 4096; // a few screens of rows
        if (state.laid.size() >= kMostKept) {
            state.Forget();
        }
        it = state.laid.emplace(key, LayOut(cell, state, widget, area, flags)).first;
    }
    const Laid& laid = it->second;
    cairo_save(cr);
    gdk_cairo_rectangle(cr, area);
    cairo_clip(cr);
    gtk_render_layout(gtk_widget_get_style_context(widget), cr, area->x + laid.x, area->y + laid.y, laid.layout);
    cairo_restore(cr);
}

void Finalize(GObject* object)
{
    FilerTextCell* self = reinterpret_cast<FilerTextCell*>(object);
    self->state->Forget();
    delete self->state;
    G_OBJECT_CLASS(filer_text_cell_parent_class)->finalize(object);
}

void filer_text_cell_init(FilerTextCell* self)
{
    self->state = new CellState();
}

void filer_text_cell_class_init(FilerTextCellClass* klass)
{
    GTK_CELL_RENDERER_CLASS(klass)->render = Render;
    G_OBJECT_CLASS(klass)->finalize = Finalize;
}

} // namespace

GtkCellRenderer* FilerTextCellNew()
{
    return GTK_CELL_RENDERER(g_object_new(filer_text_cell_get_type(), nullptr));
}

void FilerTextCellSet(GtkCellRenderer* cell, const std::string& text, const GdkRGBA& color, bool strikethrough)
{
    CellState& state = StateOf(cell);
    const bool styled = state.propertiesSet && gdk_rgba_equal(&state.color, &color) && state.strike == strikethrough;
    const bool sameText = state.propertiesSet && state.text == text;
    if (!styled) {
        g_object_set(cell, "text", text.c_str(), "foreground-rgba", &color, "strikethrough", strikethrough, nullptr);
    } else if (!sameText) {
        g_object_set(cell, "text", text.c_str(), nullptr);
    }
    if (!sameText)
        state.text.assign(text);
    state.color = color;
    state.strike = strikethrough;
    state.propertiesSet = true;
}

void FilerTextCellForget(GtkCellRenderer* cell)
{
    StateOf(cell).Forget();
}

} // namespace TavixCanvas

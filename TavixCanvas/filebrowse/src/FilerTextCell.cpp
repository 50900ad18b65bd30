#include "FilerTextCell.h"

#include <pango/pangocairo.h>

#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace TavixCanvas {

namespace {

// Where GTK placed a cell the last time it drew it: its area within its
// column's part of the row, for the column's x and width and the row's height.
struct Placed {
    GtkTreeViewColumn* column = nullptr; // not owned: the column holding the cell
    int columnX = 0;
    int columnWidth = -1;
    int rowHeight = -1;
    GdkRectangle area{0, 0, 0, 0}; // x from the column's start, y from the row's top

    void Record(const GdkRectangle* background, const GdkRectangle* cell)
    {
        if (!column) {
            return;
        }
        columnX = gtk_tree_view_column_get_x_offset(column);
        columnWidth = gtk_tree_view_column_get_width(column);
        rowHeight = background->height;
        area = {cell->x - columnX, cell->y - background->y, cell->width, cell->height};
    }
    bool Find(int rowHeightNow, GdkRectangle* out) const
    {
        if (!column || rowHeight != rowHeightNow || columnWidth != gtk_tree_view_column_get_width(column) ||
            columnX != gtk_tree_view_column_get_x_offset(column)) {
            return false;
        }
        *out = {columnX + area.x, area.y, area.width, area.height};
        return true;
    }
};

// A laid-out text and where it goes in its cell.
struct Laid {
    PangoLayout* layout = nullptr;
    int x = 0;
    int y = 0;
    // Its glyphs as Pango's renderer places them, for drawing with other
    // texts; none when only that renderer draws it right.
    std::vector<FilerGlyphRun> runs;
};

// The glyphs of a one-line layout without attributes, placed as Pango's
// cairo renderer places them (the same arithmetic, so the same pixels).
std::vector<FilerGlyphRun> GlyphRuns(PangoLayout* layout)
{
    std::vector<FilerGlyphRun> runs;
    if (pango_layout_get_line_count(layout) != 1 || pango_layout_get_attributes(layout)) {
        return runs;
    }
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    const int baseline = pango_layout_iter_get_baseline(iter);
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    pango_layout_iter_free(iter);
    int xOff = 0;
    for (GSList* l = line->runs; l; l = l->next) {
        const auto* run = static_cast<const PangoGlyphItem*>(l->data);
        PangoFont* font = run->item->analysis.font;
        if (run->y_offset != 0 || run->start_x_offset != 0 || run->end_x_offset != 0 || !PANGO_IS_CAIRO_FONT(font) ||
            run->item->analysis.extra_attrs) {
            return {};
        }
        FilerGlyphRun out;
        out.font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
        if (!out.font) {
            return {};
        }
        out.x = logical.x + xOff;
        out.y = baseline;
        int position = 0;
        const PangoGlyphString* glyphs = run->glyphs;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
            const PangoGlyphInfo& glyph = glyphs->glyphs[i];
            if (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
                return {}; // Pango draws a box with the code
            }
            if (glyph.glyph != PANGO_GLYPH_EMPTY) {
                out.glyphs.push_back({glyph.glyph, position + glyph.geometry.x_offset, glyph.geometry.y_offset});
            }
            position += glyph.geometry.width;
        }
        xOff += pango_glyph_string_get_width(run->glyphs);
        runs.push_back(std::move(out));
    }
    return runs;
}

// The renderer's own properties that lay a text out, read once (GTK's text
// renderer reads them from its properties at every draw).
struct Look {
    PangoFontDescription* font = nullptr;
    PangoFontDescription* layoutFont = nullptr; // the widget's font with `font` over it, made when first drawn
    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
    float xalign = 0;
    float yalign = 0;
    int xpad = 0;
    int ypad = 0;
    bool known = false;

    void Read(GtkCellRenderer* cell)
    {
        Clear();
        gboolean ellipsizeSet = FALSE;
        g_object_get(cell, "font-desc", &font, "ellipsize", &ellipsize, "ellipsize-set", &ellipsizeSet, nullptr);
        if (!ellipsizeSet) {
            ellipsize = PANGO_ELLIPSIZE_NONE;
        }
        gtk_cell_renderer_get_alignment(cell, &xalign, &yalign);
        gtk_cell_renderer_get_padding(cell, &xpad, &ypad);
        known = true;
    }
    void Clear()
    {
        if (font) {
            pango_font_description_free(font);
            font = nullptr;
        }
        if (layoutFont) {
            pango_font_description_free(layoutFont);
            layoutFont = nullptr;
        }
        known = false;
    }
    // The layout's own font instead of a font attribute over its text: the
    // same glyphs, laid out with less work.
    void MakeLayoutFont(GtkWidget* widget)
    {
        if (layoutFont || !font || pango_font_description_get_set_fields(font) == 0) {
            return;
        }
        layoutFont =
            pango_font_description_copy(pango_context_get_font_description(gtk_widget_get_pango_context(widget)));
        pango_font_description_merge(layoutFont, font, TRUE);
    }
};

// The most recently drawn texts, the least recently drawn dropped one at a
// time as new ones come (a few screens of rows are kept).
class LaidCache {
public:
    static constexpr std::size_t kMostKept = 4096;

    ~LaidCache() { Clear(); }

    const Laid* Find(std::string_view key)
    {
        const auto it = index_.find(key);
        if (it == index_.end()) {
            return nullptr;
        }
        items_.splice(items_.begin(), items_, it->second);
        return &it->second->second;
    }
    const Laid& Add(const std::string& key, Laid laid)
    {
        if (items_.size() >= kMostKept) {
            index_.erase(std::string_view(items_.back().first));
            g_object_unref(items_.back().second.layout);
            items_.pop_back();
        }
        items_.emplace_front(key, std::move(laid));
        index_.emplace(std::string_view(items_.front().first), items_.begin());
        return items_.front().second;
    }
    void Clear()
    {
        for (auto& item : items_) {
            g_object_unref(item.second.layout);
        }
        index_.clear();
        items_.clear();
    }

private:
    using Items = std::list<std::pair<std::string, Laid>>;
    Items items_;
    std::unordered_map<std::string_view, Items::iterator> index_; // views of the keys in items_
};

struct CellState {
    Placed placed;
    std::string text;
    GdkRGBA color{0, 0, 0, 1};
    bool strike = false;
    std::string key; // the lookup key, kept so that its storage is reused
    LaidCache laid;
    Look look;
    guint serial = 0; // of the widget's Pango context the layouts were made for
    bool propertiesSet = false; // the renderer's properties hold text, color and strike
    // The cell's size as GTK's text renderer measured it for one text: the
    // cell is one line, ellipsized, so every row's is the same (its place in
    // the row is taken as the same for all rows too, see Placed).
    struct Size {
        bool known = false;
        guint serial = 0;
        int xpad = 0, ypad = 0;
        int minWidth = 0, naturalWidth = 0, minHeight = 0, naturalHeight = 0;
    } size;

    void Forget()
    {
        laid.Clear();
        look.Clear();
        size.known = false;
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

// Lays the text out as GTK's text renderer does for this cell, from its
// properties: font, ellipsizing, alignment, padding. The text is placed by
// its alignment in the width it has, ellipsized to that width: one layout
// pass, where the renderer measures the whole text first.
Laid LayOut(const CellState& state, const std::string& text, bool strike, GtkWidget* widget, const GdkRectangle* area)
{
    const Look& look = state.look;
    const bool rtl = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL;

    // No colour in the layout (it is the drawing's source), and attributes
    // only where they change the text: a plain layout shapes fastest and
    // serves every colour and the selected state alike.
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
    if (look.layoutFont) {
        pango_layout_set_font_description(layout, look.layoutFont);
    }
    if (strike) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    const int room = MAX(area->width - 2 * look.xpad, 0);
    pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
    pango_layout_set_ellipsize(layout, look.ellipsize);
    pango_layout_set_width(layout, look.ellipsize != PANGO_ELLIPSIZE_NONE ? room * PANGO_SCALE : -1);
    pango_layout_set_alignment(layout,
                               look.xalign < 0.33f       ? (rtl ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT)
                                   : look.xalign > 0.66f ? (rtl ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT)
                                                         : PANGO_ALIGN_CENTER);

    // The line's logical extents: where the layout's own alignment put it in
    // the layout's width, and how wide it came out.
    PangoRectangle rect;
    pango_layout_get_pixel_extents(layout, nullptr, &rect);
    const float xalign = rtl ? 1.0f - look.xalign : look.xalign;
    int x = static_cast<int>(xalign * static_cast<float>(room - MIN(rect.width, room)));
    if (look.ellipsize != PANGO_ELLIPSIZE_NONE) {
        x = MAX(x, 0);
    }
    const int height = MIN(rect.height, area->height - 2 * look.ypad);
    const int y = MAX(static_cast<int>(look.yalign * static_cast<float>(area->height - (height + 2 * look.ypad))), 0);
    return {layout, x - rect.x + look.xpad, y + look.ypad, GlyphRuns(layout)};
}

// Draws `text` in `area` from a kept layout (made on first use); with a
// batch, an unselected text's glyphs join it when they can.
void DrawCellText(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle* area,
                  const std::string& text, const GdkRGBA& color, bool strike, bool selected,
                  FilerTextBatch* batch = nullptr)
{
    CellState& state = StateOf(cell);
    const guint serial = pango_context_get_serial(gtk_widget_get_pango_context(widget));
    if (serial != state.serial) {
        state.Forget(); // the font or the screen changed
        state.serial = serial;
    }
    if (!state.look.known) {
        state.look.Read(cell);
        state.look.MakeLayoutFont(widget);
    }
    std::string& key = state.key;
    key.clear();
    const bool rtl = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL;
    const int geometry[] = {area->width, area->height, strike ? 1 : 0, rtl ? 1 : 0};
    AppendRaw(key, geometry, sizeof geometry);
    key.append(text);
    const Laid* laid = state.laid.Find(key);
    if (!laid) {
        laid = &state.laid.Add(key, LayOut(state, text, strike, widget, area));
    }
    // An ellipsized text stays in its width: no clip. Unselected text is
    // shown by Pango in the cell's colour; selected text takes the theme's
    // selected colour.
    const bool clip = state.look.ellipsize == PANGO_ELLIPSIZE_NONE;
    if (batch && !selected && !clip && !laid->runs.empty()) {
        batch->Add(laid->runs, area->x + laid->x, area->y + laid->y, color);
        return;
    }
    if (clip) {
        cairo_save(cr);
        gdk_cairo_rectangle(cr, area);
        cairo_clip(cr);
    }
    if (selected) {
        gtk_render_layout(gtk_widget_get_style_context(widget), cr, area->x + laid->x, area->y + laid->y, laid->layout);
    } else {
        cairo_pattern_t* source = cairo_pattern_reference(cairo_get_source(cr));
        gdk_cairo_set_source_rgba(cr, &color);
        cairo_move_to(cr, area->x + laid->x, area->y + laid->y);
        pango_cairo_show_layout(cr, laid->layout);
        cairo_new_path(cr);
        cairo_set_source(cr, source);
        cairo_pattern_destroy(source);
    }
    if (clip) {
        cairo_restore(cr);
    }
}

// Whether the cell holds a row's text: GTK measures a column before its rows
// too, and that measure is not kept.
bool HoldsRowText(GtkCellRenderer* cell)
{
    const CellState& state = StateOf(cell);
    return state.propertiesSet && !state.text.empty();
}

// The size of the cell, measured once: GTK measures every row in view when a
// view is first shown or a column changes, and a layout of each row's text
// took milliseconds of a new view's first frame, for rows of one size.
const CellState::Size& MeasuredSize(GtkCellRenderer* cell, GtkWidget* widget)
{
    CellState::Size& size = StateOf(cell).size;
    const guint serial = pango_context_get_serial(gtk_widget_get_pango_context(widget));
    int xpad = 0;
    int ypad = 0;
    gtk_cell_renderer_get_padding(cell, &xpad, &ypad);
    if (!size.known || size.serial != serial || size.xpad != xpad || size.ypad != ypad) {
        auto* parent = GTK_CELL_RENDERER_CLASS(filer_text_cell_parent_class);
        int minWidth = 0;
        int naturalWidth = 0;
        parent->get_preferred_width(cell, widget, &minWidth, &naturalWidth);
        // Known from here: GTK's height asks for the width again.
        size = {true, serial, xpad, ypad, minWidth, naturalWidth, 0, 0};
        parent->get_preferred_height(cell, widget, &size.minHeight, &size.naturalHeight);
    }
    return size;
}

void PreferredWidth(GtkCellRenderer* cell, GtkWidget* widget, gint* minimum, gint* natural)
{
    if (!HoldsRowText(cell)) {
        GTK_CELL_RENDERER_CLASS(filer_text_cell_parent_class)->get_preferred_width(cell, widget, minimum, natural);
        return;
    }
    const CellState::Size& size = MeasuredSize(cell, widget);
    if (minimum) {
        *minimum = size.minWidth;
    }
    if (natural) {
        *natural = size.naturalWidth;
    }
}

void PreferredHeight(GtkCellRenderer* cell, GtkWidget* widget, gint* minimum, gint* natural)
{
    if (!HoldsRowText(cell)) {
        GTK_CELL_RENDERER_CLASS(filer_text_cell_parent_class)->get_preferred_height(cell, widget, minimum, natural);
        return;
    }
    const CellState::Size& size = MeasuredSize(cell, widget);
    if (minimum) {
        *minimum = size.minHeight;
    }
    if (natural) {
        *natural = size.naturalHeight;
    }
}

void PreferredHeightForWidth(GtkCellRenderer* cell, GtkWidget* widget, gint width, gint* minimum, gint* natural)
{
    if (!HoldsRowText(cell)) {
        GTK_CELL_RENDERER_CLASS(filer_text_cell_parent_class)
            ->get_preferred_height_for_width(cell, widget, width, minimum, natural);
        return;
    }
    PreferredHeight(cell, widget, minimum, natural);
}

void Render(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle* background,
            const GdkRectangle* area, GtkCellRendererState flags)
{
    CellState& state = StateOf(cell);
    state.placed.Record(background, area);
    DrawCellText(cell, cr, widget, area, state.text, state.color, state.strike,
                 (flags & GTK_CELL_RENDERER_SELECTED) != 0);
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
    GTK_CELL_RENDERER_CLASS(klass)->get_preferred_width = PreferredWidth;
    GTK_CELL_RENDERER_CLASS(klass)->get_preferred_height = PreferredHeight;
    GTK_CELL_RENDERER_CLASS(klass)->get_preferred_height_for_width = PreferredHeightForWidth;
    G_OBJECT_CLASS(klass)->finalize = Finalize;
}

// The icon cell: GTK's picture renderer, which measures and describes the
// cell, drawing a plain icon straight from its surface (GTK's makes and
// styles an icon helper at every draw of every row). A dimmed icon, or one
// in an insensitive view, is drawn by GTK's renderer.
struct FilerIconCell {
    GtkCellRendererPixbuf parent;
    Placed* placed;
    cairo_surface_t* surface; // not owned: the icon's surface, kept for the process
    bool plain;
};

struct FilerIconCellClass {
    GtkCellRendererPixbufClass parent;
};

G_DEFINE_TYPE(FilerIconCell, filer_icon_cell, GTK_TYPE_CELL_RENDERER_PIXBUF)

// The icon as a surface on the X server the view draws to, made once per
// icon and display: cairo would otherwise send the picture to the server at
// every draw of every row. Other targets (pictures, prints) take the icon.
cairo_surface_t* IconOnTarget(cairo_surface_t* icon, cairo_t* cr, GtkWidget* widget)
{
    cairo_surface_t* target = cairo_get_target(cr);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_XLIB) {
        return icon;
    }
    using Kept = std::unordered_map<cairo_surface_t*, cairo_surface_t*>;
    static const GQuark quark = g_quark_from_static_string("tc-filer-server-icons");
    GObject* display = G_OBJECT(gtk_widget_get_display(widget));
    auto* kept = static_cast<Kept*>(g_object_get_qdata(display, quark));
    if (!kept) {
        kept = new Kept();
        g_object_set_qdata_full(display, quark, kept, [](gpointer p) {
            auto* surfaces = static_cast<Kept*>(p);
            for (auto& item : *surfaces) {
                cairo_surface_destroy(item.second);
            }
            delete surfaces;
        });
    }
    cairo_surface_t*& copy = (*kept)[icon];
    if (!copy) {
        copy = cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, cairo_image_surface_get_width(icon),
                                            cairo_image_surface_get_height(icon));
        cairo_t* c = cairo_create(copy);
        cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(c, icon, 0, 0);
        cairo_paint(c);
        cairo_destroy(c);
    }
    return cairo_surface_status(copy) == CAIRO_STATUS_SUCCESS ? copy : icon;
}

// Draws a plain icon's surface in `area`, placed as GTK's renderer places it.
void DrawIconSurface(GtkCellRenderer* cell, cairo_surface_t* surface, cairo_t* cr, GtkWidget* widget,
                     const GdkRectangle* area)
{
    int xpad = 0;
    int ypad = 0;
    float xalign = 0;
    float yalign = 0;
    gtk_cell_renderer_get_padding(cell, &xpad, &ypad);
    gtk_cell_renderer_get_alignment(cell, &xalign, &yalign);
    if (gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL) {
        xalign = 1.0f - xalign;
    }
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int x =
        area->x + xpad + MAX(static_cast<int>(xalign * static_cast<float>(area->width - width - 2 * xpad)), 0);
    const int y =
        area->y + ypad + MAX(static_cast<int>(yalign * static_cast<float>(area->height - height - 2 * ypad)), 0);
    cairo_save(cr);
    gdk_cairo_rectangle(cr, area);
    cairo_clip(cr);
    cairo_set_source_surface(cr, IconOnTarget(surface, cr, widget), x, y);
    cairo_paint(cr);
    cairo_restore(cr);
}

void RenderIcon(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle* background,
                const GdkRectangle* area, GtkCellRendererState flags)
{
    auto* self = reinterpret_cast<FilerIconCell*>(cell);
    self->placed->Record(background, area);
    if (!self->plain || !self->surface || !gtk_widget_is_sensitive(widget)) {
        GTK_CELL_RENDERER_CLASS(filer_icon_cell_parent_class)->render(cell, cr, widget, background, area, flags);
        return;
    }
    DrawIconSurface(cell, self->surface, cr, widget, area);
}

void FinalizeIcon(GObject* object)
{
    delete reinterpret_cast<FilerIconCell*>(object)->placed;
    G_OBJECT_CLASS(filer_icon_cell_parent_class)->finalize(object);
}

void filer_icon_cell_init(FilerIconCell* self)
{
    self->placed = new Placed();
    self->surface = nullptr;
    self->plain = false;
}

void filer_icon_cell_class_init(FilerIconCellClass* klass)
{
    GTK_CELL_RENDERER_CLASS(klass)->render = RenderIcon;
    G_OBJECT_CLASS(klass)->finalize = FinalizeIcon;
}

Placed& PlacedOf(GtkCellRenderer* cell)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(cell, filer_icon_cell_get_type())) {
        return *reinterpret_cast<FilerIconCell*>(cell)->placed;
    }
    return StateOf(cell).placed;
}

} // namespace

GtkCellRenderer* FilerIconCellNew()
{
    return GTK_CELL_RENDERER(g_object_new(filer_icon_cell_get_type(), nullptr));
}

void FilerIconCellSet(GtkCellRenderer* cell, GdkPixbuf* icon, cairo_surface_t* surface, bool dimmed)
{
    auto* self = reinterpret_cast<FilerIconCell*>(cell);
    if (dimmed) {
        g_object_set(cell, "pixbuf", icon, "sensitive", FALSE, nullptr);
    } else {
        g_object_set(cell, "surface", surface, "sensitive", TRUE, nullptr);
    }
    self->surface = surface;
    self->plain = !dimmed && surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE;
}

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

void FilerTextCellDraw(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle& area,
                       const std::string& text, const GdkRGBA& color, bool strikethrough, bool selected,
                       FilerTextBatch* batch)
{
    DrawCellText(cell, cr, widget, &area, text, color, strikethrough, selected, batch);
}

FilerTextBatch::~FilerTextBatch()
{
    for (Group& group : groups_) {
        cairo_scaled_font_destroy(group.font);
    }
}

void FilerTextBatch::Add(const std::vector<FilerGlyphRun>& runs, double x, double y, const GdkRGBA& color)
{
    for (const FilerGlyphRun& run : runs) {
        Group* group = nullptr;
        for (Group& g : groups_) {
            if (g.font == run.font && gdk_rgba_equal(&g.color, &color)) {
                group = &g;
                break;
            }
        }
        if (!group) {
            group = &groups_.emplace_back();
            group->font = cairo_scaled_font_reference(run.font);
            group->color = color;
        }
        // As Pango's cairo renderer computes a glyph's place from the text's.
        const double baseX = x + static_cast<double>(run.x) / PANGO_SCALE;
        const double baseY = y + static_cast<double>(run.y) / PANGO_SCALE;
        for (const FilerGlyph& glyph : run.glyphs) {
            group->glyphs.push_back({glyph.index, baseX + static_cast<double>(glyph.x) / PANGO_SCALE,
                                     glyph.y == 0 ? baseY : baseY + static_cast<double>(glyph.y) / PANGO_SCALE});
        }
    }
}

void FilerTextBatch::Draw(cairo_t* cr)
{
    cairo_save(cr);
    for (Group& group : groups_) {
        if (group.glyphs.empty()) {
            continue;
        }
        gdk_cairo_set_source_rgba(cr, &group.color);
        cairo_set_scaled_font(cr, group.font);
        cairo_show_glyphs(cr, group.glyphs.data(), static_cast<int>(group.glyphs.size()));
        group.glyphs.clear();
    }
    cairo_restore(cr);
}

void FilerIconCellDraw(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle& area,
                       cairo_surface_t* surface)
{
    if (surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
        DrawIconSurface(cell, surface, cr, widget, &area);
    }
}

void FilerCellSetColumn(GtkCellRenderer* cell, GtkTreeViewColumn* column)
{
    PlacedOf(cell).column = column;
}

bool FilerCellPlace(GtkCellRenderer* cell, int rowHeight, GdkRectangle* area)
{
    return PlacedOf(cell).Find(rowHeight, area);
}

} // namespace TavixCanvas

// The text and icon cells of the file list's tree views. The text cell is
// GTK's text renderer, whose sizes and properties it keeps, drawing from
// laid-out texts it keeps for reuse. A row's size, type and date repeat from
// row to row and a row comes back into view often; each text is shaped once
// instead of at every draw.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace TavixCanvas {

GtkCellRenderer* FilerTextCellNew();
// What the cell shows next: its text, colour and strike-through. The
// renderer's own properties (which GTK's sizing and accessibility read) are
// set only where they differ from the cell before, so a row whose texts
// repeat the previous row's costs no property change.
void FilerTextCellSet(GtkCellRenderer* cell, const std::string& text, const GdkRGBA& color, bool strikethrough);
// Drops the laid-out texts, after the renderer's font or alignment changed.
void FilerTextCellForget(GtkCellRenderer* cell);

// The icon cell beside the name: GTK's picture renderer, a plain icon drawn
// straight from its surface.
GtkCellRenderer* FilerIconCellNew();
// What the icon cell shows next: `surface` is the icon's surface (kept alive
// by the caller), `dimmed` a cut entry's icon, drawn dimmed from `icon`.
void FilerIconCellSet(GtkCellRenderer* cell, GdkPixbuf* icon, cairo_surface_t* surface, bool dimmed);

// A text's glyphs of one font: each glyph's index and its place from the
// run's (Pango units), the run's place from the text's.
struct FilerGlyph {
    unsigned long index;
    int x;
    int y;
};
struct FilerGlyphRun {
    cairo_scaled_font_t* font = nullptr; // not owned: the layout's font holds it
    int x = 0;
    int y = 0;
    std::vector<FilerGlyph> glyphs;
};

// Texts gathered and drawn together, one glyph run per font and colour:
// fewer calls into cairo and requests to the X server than a text at a time.
// Drawn a line at a time (a row's texts): the X server draws a run whose
// glyphs' boxes overlap through a mask as large as the run. The texts must
// not overlap anything drawn after them before Draw, which draws with the
// transformation they were placed in.
class FilerTextBatch {
public:
    FilerTextBatch() = default;
    ~FilerTextBatch();
    FilerTextBatch(const FilerTextBatch&) = delete;
    FilerTextBatch& operator=(const FilerTextBatch&) = delete;

    void Add(const std::vector<FilerGlyphRun>& runs, double x, double y, const GdkRGBA& color);
    void Draw(cairo_t* cr);

private:
    struct Group {
        cairo_scaled_font_t* font = nullptr; // a reference
        GdkRGBA color{0, 0, 0, 1};
        std::vector<cairo_glyph_t> glyphs;
    };
    std::vector<Group> groups_;
};

// Drawing a row's cells without GTK's cell machinery: the text cell draws
// `text` in `area` from its kept layouts (`selected`: in the style context's
// colour, set up by the caller; with `batch`, an unselected text may join it
// instead), the icon cell a plain icon's surface.
void FilerTextCellDraw(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle& area,
                       const std::string& text, const GdkRGBA& color, bool strikethrough, bool selected,
                       FilerTextBatch* batch = nullptr);
void FilerIconCellDraw(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle& area,
                       cairo_surface_t* surface);
// Either cell remembers where GTK last placed it in `column` (told once):
// FilerCellPlace gives that area in the bin window's x and the row's y while
// the column's place and width and the row height are as they were then.
void FilerCellSetColumn(GtkCellRenderer* cell, GtkTreeViewColumn* column);
bool FilerCellPlace(GtkCellRenderer* cell, int rowHeight, GdkRectangle* area);

} // namespace TavixCanvas

// The text and icon cells of the file list's tree views. The text cell is
// GTK's text renderer, whose sizes and properties it keeps, drawing from
// laid-out texts it keeps for reuse. A row's size, type and date repeat from
// row to row and a row comes back into view often; each text is shaped once
// instead of at every draw.
#pragma once

#include <gtk/gtk.h>

#include <string>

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

// Drawing a row's cells without GTK's cell machinery: the text cell draws
// `text` in `area` from its kept layouts (`selected`: in the style context's
// colour, set up by the caller), the icon cell a plain icon's surface.
void FilerTextCellDraw(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle& area,
                       const std::string& text, const GdkRGBA& color, bool strikethrough, bool selected);
void FilerIconCellDraw(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle& area,
                       cairo_surface_t* surface);
// Either cell remembers where GTK last placed it in `column` (told once):
// FilerCellPlace gives that area in the bin window's x and the row's y while
// the column's place and width and the row height are as they were then.
void FilerCellSetColumn(GtkCellRenderer* cell, GtkTreeViewColumn* column);
bool FilerCellPlace(GtkCellRenderer* cell, int rowHeight, GdkRectangle* area);

} // namespace TavixCanvas

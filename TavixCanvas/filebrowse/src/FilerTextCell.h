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

} // namespace TavixCanvas

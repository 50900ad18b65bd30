// The text cells of the file list's tree views: GTK's text renderer, whose
// sizes and properties it keeps, drawing from laid-out texts it keeps for
// reuse. A row's size, type and date repeat from row to row and a row comes
// back into view often; each text is shaped once instead of at every draw.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace TavixCanvas {

GtkCellRenderer* FilerTextCellNew();
// What the cell shows next, told beside the renderer's own properties (which
// GTK's sizing reads): its text, colour and strike-through. True when the
// colour or strike-through differ from the cell before.
bool FilerTextCellSet(GtkCellRenderer* cell, const std::string& text, const GdkRGBA& color, bool strikethrough);
// Drops the laid-out texts, after the renderer's font or alignment changed.
void FilerTextCellForget(GtkCellRenderer* cell);

} // namespace TavixCanvas

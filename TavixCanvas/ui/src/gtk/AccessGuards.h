// What a screen reader asks of GTK's own accessibles, answered without the
// toolkit's CRITICAL lines, for GTK's widgets in our windows and in its own
// dialogs alike.
#pragma once

namespace TavixCanvas::ui_internal {

// Once GTK is up, before the first window is made:
// - a text (label, entry, text view) tells where its characters are only
//   while its widget has a window; else they are nowhere (GTK asked GDK about
//   a window that does not exist);
// - a notebook's tab whose page has just left the notebook is defunct, with
//   no name of its own (GTK asked the notebook for the tab of a page it no
//   longer holds, while it told a reader that the tab went away);
// - a window or popover whose widget is gone is defunct, with no children
//   and no attributes (GTK asked the widget that is gone);
// - a tree view's cell asked for its row or column headers answers a list,
//   empty where GTK has none (GTK answered none at all);
// - a relation (a field's "labelled by") tells no target whose widget is
//   gone, and a relation left without one goes.
void GuardGtkAccessibles();

} // namespace TavixCanvas::ui_internal

// The file list's columns, written once: the details view's columns, the sort
// menus (the list's context menu, a program's sort dropdown) and the cells'
// texts all come from this table. A column with a sort field is offered in the
// sort menus; one with a width is shown in the details view.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TavixCanvas/FilerModel.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

struct FilerColumn {
    const char* title;
    int width; // pixels in the details view; 0: not a details column
    float xalign; // of the cell text: 0 start, 1 end
    std::optional<FilerSortKey> sortKey; // what it sorts by; none: not sortable
    bool fileListOnly; // shown only while the list shows given paths (search results)
    bool keepEnd; // a long text loses its start, not its end ("…/docs/2024")
    // Writes the cell's text into `out` (reusing its storage); `typeDescription`
    // is the entry's type as the list names it.
    void (*text)(const FilerEntry& entry, const std::string& typeDescription, std::string& out);
    // Its place in the sort menus (a FilerSortField for the built-in columns),
    // -1: none. Set by the table from the order of the sortable columns.
    int sortField = -1;
};

// Every column in display order. The first is the name column: it carries the
// entry's icon, takes the spare width and renames in place.
TAVIXCANVAS_UI_API const std::vector<FilerColumn>& FilerColumns();
// The sortable columns in display order: entry i has sort field i, so a sort
// menu's index is the field's value.
TAVIXCANVAS_UI_API const std::vector<const FilerColumn*>& FilerSortColumns();
// The key of the column at `field` in the sort menus; by name for a place
// no column has.
TAVIXCANVAS_UI_API const FilerSortKey& FilerSortKeyOf(FilerSortField field);
// SortFilerEntries by the column at `field` in the sort menus.
TAVIXCANVAS_UI_API void SortFilerEntries(std::vector<FilerEntry>& entries, FilerSortField field, bool ascending);

} // namespace TavixCanvas

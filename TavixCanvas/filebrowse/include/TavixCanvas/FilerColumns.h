// The file list's columns, written once: the details view's columns, the sort
// menus (the list's context menu, a program's sort dropdown) and the cells'
// texts all come from this table. A column with a sort field is offered in the
// sort menus; one with a width is shown in the details view.
#pragma once

#include <string>
#include <vector>

#include "TavixCanvas/FilerModel.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

struct FilerColumn {
    const char* title;
    int width; // pixels in the details view; 0: not a details column
    float xalign; // of the cell text: 0 start, 1 end
    int sortField; // the FilerSortField it sorts by, -1: none
    bool fileListOnly; // shown only while the list shows given paths (search results)
    bool keepEnd; // a long text loses its start, not its end ("…/docs/2024")
    // Writes the cell's text into `out` (reusing its storage); `typeDescription`
    // is the entry's type as the list names it.
    void (*text)(const FilerEntry& entry, const std::string& typeDescription, std::string& out);
};

// Every column in display order. The first is the name column: it carries the
// entry's icon, takes the spare width and renames in place.
TAVIXCANVAS_UI_API const std::vector<FilerColumn>& FilerColumns();
// The columns with a sort field, in FilerSortField order: entry i sorts by
// field i, so a sort menu's index is the field's value.
TAVIXCANVAS_UI_API const std::vector<const FilerColumn*>& FilerSortColumns();

} // namespace TavixCanvas

// The fixture folder of the sort tests: two folders and files whose names have
// numbers, case, dots and UTF-8, with distinct sizes and modification times,
// and the order each sort field gives (ascending; folders first).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TavixCanvas/FilerModel.h"

namespace sort_fixture {

// Fills `folder` (which exists and is empty).
void Make(const std::string& folder);

const std::vector<std::string>& ByName();
const std::vector<std::string>& BySize();
const std::vector<std::string>& ByExtension(); // the type order without type names
const std::vector<std::string>& ByModified();
// Name, size and modification time with their ascending orders (the type
// order depends on the type names a test uses).
std::vector<std::pair<TavixCanvas::FilerSortField, const std::vector<std::string>*>> FieldOrders();
// The same orders by the sort keys of those columns.
std::vector<std::pair<const TavixCanvas::FilerSortKey*, const std::vector<std::string>*>> KeyOrders();
// The ascending order reversed within the folders and within the files.
std::vector<std::string> Descending(const std::vector<std::string>& ascending);

} // namespace sort_fixture

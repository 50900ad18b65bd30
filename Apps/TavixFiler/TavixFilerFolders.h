// Folder reading shared by the tree's listing, the subfolder probe and the
// search (internal to the file manager).
#pragma once

#include <functional>
#include <string>

namespace TavixCanvas::filer_internal {

// Reads the entries of the folder open as folderFd (the descriptor stays
// open), without "." and "..", calling fn(name, d_type) until it returns
// false. 0, or the errno of the failure.
int ReadFolderEntries(int folderFd, const std::function<bool(const char* name, unsigned char type)>& fn);

// Calls fn with the path of each visible subfolder of folder in listing order
// (a link to a folder counts; hidden ones are left out) until fn returns false.
// A folder that cannot be opened gives nothing.
void ForEachVisibleSubfolder(const std::string& folder, const std::function<bool(const std::string& path)>& fn);

} // namespace TavixCanvas::filer_internal

// Folder reading shared by the tree's listing, the subfolder probe and the
// file-name search (internal to the file manager); it uses nothing of the
// window's rules (TavixFilerLogic.h builds on it).
#pragma once

#include "TavixFilerNamespace.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace TavixFiler {

// The file-name search.

struct FilerSearchOptions {
    std::size_t limit = 1000;
    std::function<bool()> cancelled; // polled per entry: true ends the walk
    std::function<void(const std::string&)> found; // each result as it is found
};

struct FilerSearchResult {
    std::vector<std::string> paths; // in the order the walk found them
    bool limitReached = false;
};

// Every entry below root whose name contains query, ASCII letters compared
// without case (other bytes as they are). Hidden entries are skipped and hidden
// folders not entered; symbolic links are reported but never followed; a folder
// is never entered twice on one branch (bind-mount loops); the kernel's virtual
// file systems (/proc, /sys, /dev, ...) mounted below root are not entered.
// Folders that deny access are skipped; any other error ends the walk with the
// results found so far.
FilerSearchResult SearchFileNames(const std::string& root, const std::string& query,
                                  const FilerSearchOptions& options = {});

} // namespace TavixFiler

namespace TavixFiler::filer_internal {

// Reads the entries of the folder open as folderFd (the descriptor stays
// open), without "." and "..", calling fn(name, d_type) until it returns
// false. 0, or the errno of the failure.
int ReadFolderEntries(int folderFd, const std::function<bool(const char* name, unsigned char type)>& fn);

// Calls fn with the path of each visible subfolder of folder in listing order
// (a link to a folder counts; hidden ones are left out) until fn returns false.
// A folder that cannot be opened gives nothing. `stop`, when given, is asked
// every few hundred entries and ends the read when it turns true.
void ForEachVisibleSubfolder(const std::string& folder, const std::function<bool(const std::string& path)>& fn,
                             const std::function<bool()>& stop = {});

} // namespace TavixFiler::filer_internal

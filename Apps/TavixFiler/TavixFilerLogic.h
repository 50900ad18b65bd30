// What the file manager window decides without a display: the command line,
// the start folder, titles and status texts, the folder tree's listing rules,
// the file-name search, new folder names and the history kind of an opened
// file. GTK-free (built into tavixfiler_core).
#pragma once

#include "TavixFilerNamespace.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TavixFilerFolders.h"
#include "TavixFilerStores.h"

namespace TavixFiler {

// ----- program entry

struct FilerCommandLine {
    bool exitNow = false; // a switch ended the program
    int exitCode = 0; // 0 for help and version, 1 for an unknown option
    std::string startPath; // the last folder argument ("" resets it)
};

// Reads the arguments after the program name in order: "-h", "-v", "--help"
// and "--version" end with 0, any other argument beginning with '-' with 1,
// everything else replaces the start path.
FilerCommandLine ParseFilerCommandLine(const std::vector<std::string>& arguments);

// The user's home folder ($HOME), "" when unset.
std::string HomeFolderValue();

// startPath when it names an existing folder (links followed); else $HOME
// (unchecked); else the working directory; "" when even that fails. The
// result is absolute (AbsoluteFolderPath).
std::string ChooseStartFolder(const std::string& startPath);

// The folder we run in as the user reached it: $PWD while it names the
// working directory, else the working directory; "" when that fails.
std::string WorkingFolder();
// path made absolute against WorkingFolder() and written plainly ("." and
// ".." segments, repeated and trailing separators dropped); links are not
// resolved.
std::string AbsoluteFolderPath(const std::string& path);

// ----- paths and titles (paths use '/' only; names keep their letter case)

// Last component, or the whole path when that is empty (a root, a trailing '/').
std::string DisplayNameOfPath(const std::string& path);
// DisplayNameOfPath, or "New tab" for the empty path.
std::string TabTitleForPath(const std::string& path);
// True when path is folder or lies below it (whole components only).
bool IsPathInside(const std::string& path, const std::string& folder);
// The form under which two spellings of one folder compare equal: lexically
// normal, without trailing separators. Letter case counts ("documents" beside
// "Documents" is another folder).
std::string FolderIdentityKey(const std::string& path);

// ----- folder tree

// The visible subfolders of folder (links to folders count), ordered by their
// names with ASCII letters lowered, compared as unsigned bytes. A folder that
// cannot be read gives none.
std::vector<std::string> ListSubdirectories(const std::string& folder);
// True as soon as the folder shows one visible subfolder (the probe's test;
// it stops reading at the first one). A read that `cancelled` ended early
// gives false too: the caller asks `cancelled` before trusting a false.
bool HasVisibleSubfolder(const std::string& folder, const std::function<bool()>& cancelled = {});

// ----- search (SearchFileNames: TavixFilerFolders.h)

// "N result(s) for \"query\"", with " (first N shown)" when the limit was hit.
std::string SearchStatusText(std::size_t count, const std::string& query, std::size_t limit);
// "N item(s)", then "    |    M item(s) selected" and " (size)" when the
// selected files are not empty.
std::string DescribeListCounts(std::size_t entries, std::size_t selected, std::uint64_t selectedBytes);

// How far a task is, as the progress pane tells it (0 totals: not known).
struct WorkCounts {
    std::int64_t itemsDone = 0;
    std::int64_t itemsTotal = 0;
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
};
// "3 of 10 items, 659 MB of 1.5 GB"; "12 found" when only the items done are
// known; either part alone when the other is not known.
std::string DescribeWorkCounts(const WorkCounts& counts);
// The part done for a bar, 0 to 1: by bytes when they are known, else by items;
// -1 when neither is.
double WorkFraction(const WorkCounts& counts);

// ----- commands

// base/"New folder", else the first free base/"New folder (N)" for N = 2, 3, ...
// (any kind of entry takes a name; a failing check ends the search).
std::string NewFolderCandidate(const std::string& base);

// The history kind of an opened file: App for the program extensions
// (case-sensitive) and for files without extension whose listed `mode` carries
// an execute bit, else File. Asks no disk.
FilerHistoryKind HistoryKindOfFile(const std::string& extension, std::uint32_t mode);

// The question asked before items go to the trash: "Move \"name\" to the
// trash?" for one, "Move N items to the trash?" for more; with listed, the
// names follow one a line (at most kTrashQuestionListed, then how many more).
inline constexpr std::size_t kTrashQuestionListed = 8;
std::string TrashQuestion(const std::vector<std::string>& names, bool listed = false);

// The question asked before entries leave the history or the favorites
// ("the history", "the favorites"); the files stay, and the question says so.
std::string RemoveFromListQuestion(const std::vector<std::string>& paths, const std::string& listName);

// ----- preview pane

// Width of the preview pane when it is added beside a lists pane of
// listsWidth pixels and a splitter of splitter pixels: the remembered width
// when above 0, else 1.4/4.1 of the lists width; at least 260 and leaving the
// lists 360. 0 when that cannot be met (the weights decide then).
int PreviewPaneWidthFor(int listsWidth, int splitter, int rememberedWidth);

} // namespace TavixFiler

// TavixViewer's command line and the rule that decides what it opens. No UI.
#pragma once

#include <string>
#include <vector>

namespace TavixViewer {

struct ViewerCommandLine {
    bool exitNow = false; // a switch ended the program before any window
    int exitCode = 0; // with exitNow: 0 for help and version, 1 otherwise
    std::vector<std::string> paths; // in command-line order, bytes unchanged
};

// "--help", "-h", "--version", "-v": exit 0. Any other argument starting with
// '-' (a lone "-" too): exit 1. The first such argument decides; everything
// else, the empty argument included, is a path.
ViewerCommandLine ParseViewerCommandLine(int argc, const char* const* argv);

enum class ViewerOpenKind { Nothing, Path, List };

// No path: nothing. One path: that path (the viewer tells a folder from a
// file on its disk, never here). Two or more: the list as it is.
ViewerOpenKind ChooseViewerOpenKind(const std::vector<std::string>& paths);

// The window's title: "name - 3/20 - TavixViewer"; without a position (0, or
// no count) "name - TavixViewer"; without a name "TavixViewer".
std::string ViewerTitle(const std::string& name, int position, int count);

} // namespace TavixViewer

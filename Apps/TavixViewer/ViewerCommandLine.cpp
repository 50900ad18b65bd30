// TavixViewer's command line.
#include "ViewerCommandLine.h"

namespace TavixViewer {

// Sorts the arguments into paths or an early exit, picks how the paths are opened and composes the
// window title. The functions share no state, so each result depends on the arguments alone.
ViewerCommandLine ParseViewerCommandLine(int argc, const char* const* argv)
{
    ViewerCommandLine result;
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty path, since a std::string cannot be built from null.
        const std::string argument = argv[i] != nullptr ? argv[i] : "";
        if (argument == "--help" || argument == "-h" || argument == "--version" || argument == "-v") {
            result.exitNow = true;
            result.exitCode = 0;
            // Paths collected before the switch are dropped: "a.png --help" gives exit code 0 and
            // no paths.
            result.paths.clear();
            return result;
        }
        if (!argument.empty() && argument[0] == '-') {
            result.exitNow = true;
            result.exitCode = 1;
            result.paths.clear();
            return result;
        }
        result.paths.push_back(argument);
    }
    return result;
}

ViewerOpenKind ChooseViewerOpenKind(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return ViewerOpenKind::Nothing;
    return paths.size() > 1 ? ViewerOpenKind::List : ViewerOpenKind::Path;
}

std::string ViewerTitle(const std::string& name, int position, int count)
{
    if (name.empty())
        return "TavixViewer";
    std::string title = name + " - ";
    if (position > 0 && count > 0)
        title += std::to_string(position) + "/" + std::to_string(count) + " - ";
    return title + "TavixViewer";
}

} // namespace TavixViewer

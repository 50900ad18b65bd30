// TavixViewer's command line: switches, exit codes and the folder/file/list rule.
#include "ViewerCommandLine.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace T = TavixCanvas;
using tavix_test::TempDir;

namespace {

// Takes the vector by value, so putting the program name in front changes only this copy.
TavixViewer::ViewerCommandLine Parse(std::vector<const char*> args)
{
    // Arguments start at index 1, as in main: an empty list becomes a count of 1. No null follows
    // the last pointer, so the parser has to go by the count.
    args.insert(args.begin(), "TavixViewer");
    return TavixViewer::ParseViewerCommandLine(static_cast<int>(args.size()), args.data());
}

} // namespace

// The first switch met decides: "-x", "-h" exits with 1, while "-h", "-x" exits with 0. A path
// before a switch is dropped from the result, a lone "-" is an error, and empty or non-ASCII paths
// come back byte for byte.
TEST(ViewerCommandLine, SwitchesAndPaths)
{
    const struct {
        std::vector<const char*> args;
        bool exitNow;
        int code;
        std::vector<std::string> paths;
    } cases[] = {
        {{}, false, 0, {}},
        {{"a.png"}, false, 0, {"a.png"}},
        {{"a.png", "", "b c.jpg"}, false, 0, {"a.png", "", "b c.jpg"}},
        {{"--help"}, true, 0, {}},
        {{"-h"}, true, 0, {}},
        {{"--version"}, true, 0, {}},
        {{"a.png", "-v"}, true, 0, {}},
        {{"-"}, true, 1, {}},
        {{"--HELP"}, true, 1, {}},
        {{"-x", "-h"}, true, 1, {}},
        {{"-h", "-x"}, true, 0, {}},
        {{"\xC3\xA4.png"}, false, 0, {"\xC3\xA4.png"}},
    };
    for (const auto& c : cases) {
        const auto parsed = Parse(c.args);
        EXPECT_EQ(parsed.exitNow, c.exitNow) << c.args.size();
        EXPECT_EQ(parsed.exitCode, c.code) << c.args.size();
        EXPECT_EQ(parsed.paths, c.paths) << c.args.size();
    }
}

TEST(ViewerCommandLine, NothingOnePathOrList)
{
    // One path is told a folder or a file by the viewer, on its disk's pool.
    EXPECT_EQ(TavixViewer::ChooseViewerOpenKind({}), TavixViewer::ViewerOpenKind::Nothing);
    EXPECT_EQ(TavixViewer::ChooseViewerOpenKind({"/some/pics"}), TavixViewer::ViewerOpenKind::Path);
    // An empty string still counts as one path; only an empty list gives Nothing.
    EXPECT_EQ(TavixViewer::ChooseViewerOpenKind({""}), TavixViewer::ViewerOpenKind::Path);
    EXPECT_EQ(TavixViewer::ChooseViewerOpenKind({"/some/pics", "/some/a.png"}), TavixViewer::ViewerOpenKind::List);
}

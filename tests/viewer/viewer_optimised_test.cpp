// The optimised TavixViewer (./build.sh test names its folder in
// TAVIX_OPTIMISED_BIN) under a user's 4 GB address-space limit: the sanitized
// programs of the other tests cannot start under such a limit.
// Before the X headers (UsersPrograms.h), whose macros would take its names.
#include "tavix_test/StuckMount.h"

#include "BrowseTestUtil.h"
#include "TavixCanvas/Testing.h"
#include "UsersPrograms.h"
#include "ViewerHostileSteps.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace T = TavixCanvas;
using namespace std::chrono_literals;

constexpr int kShares = 5;
// Past the viewer's readers of one share (16), and with five shares past its
// readers in all (64).
constexpr int kFilesPerShare = 17;

} // namespace

TEST(ViewerOptimised, HostileFilesUnderTheUsersAddressSpace)
{
    const std::string viewer = browse_test::OptimisedProgram("TavixViewer");
    if (viewer.empty())
        GTEST_SKIP() << browse_test::kNoOptimisedPrograms;
    viewer_hostile::StepThroughHostileFiles(viewer, browse_test::kUsersAddressSpace, std::chrono::seconds(2));
}

// Files on five shares whose reads never answer, more than the viewer lets
// wait at once, each opened in turn with Right (their reads stay stuck in the
// kernel), then a local picture: it is drawn, and the viewer stays alive
// under 1 GB within the limit.
TEST(ViewerOptimised, StuckReadsOnFiveSharesUnderTheUsersAddressSpace)
{
    const std::string program = browse_test::OptimisedProgram("TavixViewer");
    if (program.empty())
        GTEST_SKIP() << browse_test::kNoOptimisedPrograms;
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    std::vector<std::unique_ptr<tavix_test::StuckMount>> shares;
    std::vector<std::unique_ptr<tavix_test::StuckWatchdog>> watchdogs;
    std::filesystem::create_directory(dir.File("links"));
    for (int s = 0; s < kShares; ++s) {
        const std::string mountPoint = dir.File("share" + std::to_string(s));
        std::filesystem::create_directory(mountPoint);
        shares.push_back(std::make_unique<tavix_test::StuckMount>(mountPoint));
        if (!shares.back()->Mounted())
            GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << shares.back()->Error();
        watchdogs.push_back(std::make_unique<tavix_test::StuckWatchdog>(*shares.back(), 240s));
    }
    // Links of the test's own folder to the shares' file whose reads wait, the
    // shares in turn.
    std::vector<std::string> files;
    for (int i = 0; i < kFilesPerShare; ++i) {
        for (int s = 0; s < kShares; ++s) {
            char name[32];
            std::snprintf(name, sizeof name, "%02d-share%d.png", i, s);
            files.push_back(dir.File("links/") + name);
            std::filesystem::create_symlink(shares[static_cast<std::size_t>(s)]->Path("stuck.png"), files.back());
        }
    }
    const T::Color blue{40, 60, 220, 255};
    files.push_back(dir.File("links/z-local.png"));
    browse_test::SavePicture(files.back(), "png", 800, 600, false, browse_test::Solid(blue));
    const auto title = [&](std::size_t i) {
        const std::string name = std::filesystem::path(files[i]).filename().string();
        return name + " - " + std::to_string(i + 1) + "/" + std::to_string(files.size()) + " - TavixViewer";
    };
    {
        tavix_test_ui::ScreenReaderSession viewer(program, files, {}, browse_test::kUsersAddressSpace);
        ASSERT_EQ(viewer.Started(title(0)), "");
        std::uint64_t peak = 0;
        const auto alive = [&] {
            peak = std::max(peak, browse_test::PeakResidentBytes(viewer.Pid()));
            return viewer.WaitForExit(0ms) == -1;
        };
        for (std::size_t i = 0; i + 1 < files.size(); ++i) {
            ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(title(i)))) << title(i);
            tavix_test_ui::PressKeyNamed("Right");
            ASSERT_TRUE(T::Testing::WaitUntil(
                [&] { return !alive() || tavix_test_ui::FindShownWindow(title(i + 1)) != 0; }, 60s))
                << "Right from " << title(i) << " showed nothing";
            ASSERT_TRUE(alive()) << "the viewer ended at " << title(i + 1) << ": " << viewer.Output();
        }
        EXPECT_TRUE(T::Testing::WaitUntil(
            [&] { return !alive() || browse_test::MiddleIs(title(files.size() - 1), blue); }, 60s))
            << "the local picture was never drawn";
        EXPECT_TRUE(alive()) << "the viewer ended: " << viewer.Output();
        // Reads of each share were made, and wait.
        EXPECT_TRUE(T::Testing::WaitUntil(
            [&] {
                return std::all_of(shares.begin(), shares.end(), [](const auto& share) { return share->Waited() > 0; });
            },
            30s))
            << "a share was never read";
        EXPECT_LT(peak, 1ull << 30) << "peak resident memory of the viewer";
        EXPECT_EQ(viewer.CloseAndWait(title(files.size() - 1)), "");
    }
    for (const auto& watchdog : watchdogs) {
        watchdog->Stop();
        EXPECT_FALSE(watchdog->Rescued()) << "the viewer waited on a share";
    }
}

// TavixViewer as a process on files whose decode would take its memory, hold
// its next picture for minutes or start a thread per stream: it says what is
// wrong, stays under 1 GB with its usual threads, and Right draws the next
// picture at once (ViewerHostileSteps.h).
#include "BrowseTestUtil.h"
#include "TavixCanvas/Testing.h"
#include "ViewerHostileSteps.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#ifndef TAVIX_VIEWER_PROGRAM
#error "TAVIX_VIEWER_PROGRAM names the program"
#endif

namespace {

namespace T = TavixCanvas;
using namespace std::chrono_literals;

} // namespace

TEST(ViewerHostile, FilesNoBoundNamesEndWithTheirReasonAndRightDrawsTheNextAtOnce)
{
    viewer_hostile::StepThroughHostileFiles(TAVIX_VIEWER_PROGRAM, 0, std::chrono::seconds(5));
}

// A chained Ogg whose second section's Theora frames are 16384 x 16384 (the
// probe reads only the first): the player stops there and says their size.
TEST(ViewerHostile, ALaterSectionOfLargeFramesIsStoppedWithItsSize)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    if (!browse_test::WriteChainedTheoraClaim(dir.File("chained.ogv"), 16384, 16384)) {
        GTEST_SKIP() << "the media framework cannot make a Theora video here";
    }
    tavix_test_ui::ScreenReaderSession program(TAVIX_VIEWER_PROGRAM, {dir.File("chained.ogv")},
                                               {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(program.Started("chained.ogv - 1/1 - TavixViewer"), "");
    std::uint64_t peak = 0;
    const char* says = "Cannot play \"chained.ogv\": the video is too large to show (16384 x 16384)";
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] {
            peak = std::max(peak, browse_test::PeakResidentBytes(program.Pid()));
            return tavix_test_ui::TreeHas(program.ReadTree(), says);
        },
        60s))
        << program.Output();
    EXPECT_LT(peak, 1ull << 30) << "peak resident memory of the viewer";
    EXPECT_EQ(program.CloseAndWait("chained.ogv - 1/1 - TavixViewer"), "");
}

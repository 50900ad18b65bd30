// Runs sample netcheck programs and compares their output byte for byte.
#include "tavixnet_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs sample programs as child processes and compares standard output, standard error and exit
// code with texts written out in full; the last two cases call the tavixnet_test helpers directly.
// RunProgram redirects both streams into a temporary directory and returns them in a ProgramRun.
// FAIL lines carry source line numbers, so LineOf finds a marker comment in the sample source and
// Fail builds the expected line around it. Samples can therefore gain or lose lines without
// changes here.
struct ProgramRun {
    std::string out, err;
    int exitCode = -1;
};

std::string ReadAll(const std::string& path)
{
    // Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ProgramRun RunProgram(const std::string& program)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // string literal.
    char dir[] = "/tmp/frame_testXXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
    const std::string cmd = "'" + program + "' >'" + out + "' 2>'" + err + "'";
    int status = std::system(cmd.c_str());
    ProgramRun r;
    // std::system returns a wait status that has to be decoded first. Exit codes run from 0 to
    // 255, so -1 cannot be mistaken for one.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    // rmdir removes only an empty directory, so both files go first.
    std::remove(out.c_str());
    std::remove(err.c_str());
    rmdir(dir);
    return r;
}

// Line of the sample source that holds the marker, as the FAIL lines print it.
int LineOf(const std::string& marker, const char* source = SAMPLE_WS_SOURCE)
{
    std::ifstream in(source);
    std::string line;
    // Lines count from 1 and the first match wins, so a marker must not be part of an earlier one:
    // "MARK-check" would stop at MARK-check-1.
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.find(marker) != std::string::npos)
            return n;
    }
    ADD_FAILURE() << "marker not found: " << marker;
    return 0;
}

std::string Fail(const std::string& marker, const std::string& text)
{
    return "\n    FAIL " + std::string(SAMPLE_WS_SOURCE) + ":" + std::to_string(LineOf(marker)) + "  " + text;
}

TEST(NetcheckFrame, ReportsEveryOutcomeByteForByte)
{
    // ws_skips_after_fail has a failed check, yet it counts as skipped and prints no verdict,
    // which gives 3 + 4 + 1 = 8.
    ProgramRun r = RunProgram(SAMPLE_BIN);
    const std::string expectedOut = "Running 8 TavixNet tests\n"
                                    "  ws_passes                                ok\n"
                                    "  ws_require_stops                         \n  -> FAIL\n"
                                    "  ws_two_checks_fail                       \n  -> FAIL\n"
                                    "  ws_eq_strings                            \n  -> FAIL\n"
                                    "  ws_throws_after_fail                     \n  -> FAIL\n"
                                    "  ws_skips_after_fail                      \n"
                                    "  url_passes                               ok\n"
                                    "  a_case_name_that_is_longer_than_forty_characters ok\n"
                                    "\n3 passed, 4 failed, 1 skipped\n";
    EXPECT_EQ(r.out, expectedOut);

    // MARK-require shows one line because the check after it is not reached, whereas both plain
    // checks of the next case report.
    const std::string expectedErr = Fail("MARK-require", "1 == 2") + Fail("MARK-check-1", "false") +
        Fail("MARK-check-2", "0 > 1") + Fail("MARK-eq", "x == y  (actual: a  vs expected: b)") +
        Fail("MARK-throw", "false") + "\n    EXCEPTION: boom" + Fail("MARK-skip", "false") +
        "\n    SKIP: no server here";
    EXPECT_EQ(r.err, expectedErr);
    // The code is 1 with four failed cases, so it is not a count of failures.
    EXPECT_EQ(r.exitCode, 1);
}

// Part -1 runs before the cases of the named file and part 1 after them, whatever the link order.
// The failure in url_group_before_2 does not stop the later cases.
TEST(NetcheckFrame, GroupedSourcesRunWithinTheirFileInPartOrder)
{
    ProgramRun r = RunProgram(GROUP_BIN);
    const std::string expectedOut = "Running 6 TavixNet tests\n"
                                    "  ws_group_first                           ok\n"
                                    "  url_group_before_1                       ok\n"
                                    "  url_group_before_2                       \n  -> FAIL\n"
                                    "  url_passes                               ok\n"
                                    "  a_case_name_that_is_longer_than_forty_characters ok\n"
                                    "  url_group_after                          ok\n"
                                    "\n5 passed, 1 failed, 0 skipped\n";
    EXPECT_EQ(r.out, expectedOut);
    EXPECT_EQ(r.err,
              "\n    FAIL " + std::string(SAMPLE_GROUP_SOURCE) + ":" +
                  std::to_string(LineOf("MARK-group", SAMPLE_GROUP_SOURCE)) + "  2 > 3");
    EXPECT_EQ(r.exitCode, 1);
}

TEST(NetcheckFrame, EmptyRegistry)
{
    ProgramRun r = RunProgram(EMPTY_BIN);
    EXPECT_EQ(r.out, "Running 0 TavixNet tests\n\n0 passed, 0 failed, 0 skipped\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
}

TEST(NetcheckFrame, EqMessageWritesValuesPlainly)
{
    enum class Code : int { Neg = -3 };
    EXPECT_EQ(tavixnet_test::EqMessage("a == b", Code::Neg, 7), "a == b  (actual: -3  vs expected: 7)");
    EXPECT_EQ(tavixnet_test::EqMessage("a == b", true, false), "a == b  (actual: 1  vs expected: 0)");
    // Both values have the same 64 bits, so converting one to the type of the other would print
    // them alike.
    EXPECT_EQ(tavixnet_test::EqMessage("a == b", std::size_t{18446744073709551615ull}, -1LL),
              "a == b  (actual: 18446744073709551615  vs expected: -1)");
}

TEST(NetcheckFrame, CheckFileRankFollowsTheFixedOrder)
{
    using tavixnet_test::CheckFileRank;
    EXPECT_EQ(CheckFileRank("/x/y/test_websocket.cpp"), 0u);
    EXPECT_LT(CheckFileRank("test_result.cpp"), CheckFileRank("test_headers.cpp"));
    EXPECT_LT(CheckFileRank("a/test_headers.cpp"), CheckFileRank("b/test_url.cpp"));
    // An unlisted name gets the length of the list as its rank, one past the last listed file.
    EXPECT_EQ(CheckFileRank("elsewhere.cpp"), std::size(tavixnet_test::kCheckFileOrder));
}

} // namespace

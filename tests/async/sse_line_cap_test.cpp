// The line cap counts a line's bytes without its terminator: a line of exactly
// the cap is kept whether it ends with LF or CR LF, however the stream is cut.
#include "TavixNetSse.h"
#include "tavix_test/TestValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t kCap = TavixNetSseParser::kMaxLineBytes;

using tavix_test::Bytes;

// The data of every delivered event ("-" for a discarded one), after feeding
// the pieces in order.
std::vector<std::string> Feed(const std::vector<std::string>& pieces)
{
    std::vector<std::string> data;
    const auto onEvent = [&](const TavixNetSseEvent& e) { data.push_back(e.data); };
    const auto onDiscard = [&](std::uint64_t) { data.push_back("-"); };
    TavixNetSseParser parser;
    for (const std::string& piece : pieces)
        parser.Feed(Bytes(piece), onEvent, onDiscard);
    parser.Flush(onEvent, onDiscard);
    return data;
}

TEST(SseLineCap, LineOfExactlyTheCapIsKeptWithEitherEnding)
{
    const std::string value(kCap - 6, 'k');
    const std::string line = "data: " + value;
    ASSERT_EQ(line.size(), kCap);
    for (const char* eol : {"\n", "\r\n"}) {
        const std::string end = eol;
        const std::vector<std::vector<std::string>> cuts = {
            {line + end + end}, // one chunk
            {line, end + end}, // cut before the ending
            {line + end.substr(0, 1), end.substr(1) + end}, // cut inside CR LF
            {"data: ", value + end + end}, // cut inside the line
        };
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            const std::vector<std::string> data = Feed(cuts[i]);
            ASSERT_EQ(data.size(), 1u) << "ending " << (end.size() == 2 ? "CR LF" : "LF") << ", cut " << i;
            EXPECT_EQ(data[0], value);
        }
    }
}

TEST(SseLineCap, LineOneBytePastTheCapIsDroppedWithEitherEnding)
{
    const std::string line = "data: " + std::string(kCap - 5, 'h');
    for (const char* eol : {"\n", "\r\n"}) {
        const std::string end = eol;
        for (const std::vector<std::string>& pieces :
             {std::vector<std::string>{line + end + end + "data: after" + end + end},
              std::vector<std::string>{line + end.substr(0, 1), end.substr(1) + end + "data: after" + end + end}}) {
            EXPECT_EQ(Feed(pieces), (std::vector<std::string>{"-", "after"}));
        }
    }
}

// A CR right after a full-cap line that is not followed by LF is content: the
// line is then one byte past the cap.
TEST(SseLineCap, CrThatIsNotALineEndCountsAgainstTheCap)
{
    const std::string line = "data: " + std::string(kCap - 6, 'k');
    EXPECT_EQ(Feed({line + "\r", "x\n\ndata: after\n\n"}), (std::vector<std::string>{"-", "after"}));
    EXPECT_EQ(Feed({line + "\r", "\r\n\ndata: after\n\n"}), (std::vector<std::string>{"-", "after"}));
}

} // namespace

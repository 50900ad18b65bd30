// Where a failed read stopped is an offset inside the text, however the text ends.
#include "TavixCanvas/JSON.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonErrorOffset, StaysWithinTheText)
{
    TavixCanvas::JSONParseOptions comments;
    comments.allowComments = true;
    struct Case {
        std::string text;
        bool allowComments;
        std::size_t offset;
    };
    const Case cases[] = {
        {"// co two */]", true, 13}, // nothing but a comment that runs to the end
        {"[1, // more", true, 11},   {"// x\n", true, 5}, {"/* x */", true, 7},
        {"[1,", false, 3},           {"", false, 0},      {"[1,]", false, 3},
    };
    for (const Case& c : cases) {
        TavixCanvas::JSONParseOptions options;
        options.allowComments = c.allowComments;
        TavixCanvas::JSONParseResult result;
        EXPECT_TRUE(TavixCanvas::JSON::Parse(c.text, &result, options).IsNull()) << c.text;
        EXPECT_FALSE(result.success) << c.text;
        EXPECT_EQ(result.offset, c.offset) << c.text;
        EXPECT_LE(result.offset, c.text.size()) << c.text;
    }
}

} // namespace

// The same file-local names as first_test.cpp's, with other meanings.
#include <gtest/gtest.h>

#include <string>

namespace {

double NowSeconds()
{
    return 2.5;
}

// first_test.cpp's Pick takes a long, the better match for a long: this
// source's call must still reach its own.
int Pick(int)
{
    return 2;
}

struct Reading {
    std::string value = "second";
};

constexpr const char* kLimit = "two";

} // namespace

static std::string Counter()
{
    return "twenty";
}

TEST(FileLocalSecond, SeesOnlyItsOwnNames)
{
    EXPECT_EQ(NowSeconds(), 2.5);
    EXPECT_EQ(Pick(1L), 2);
    EXPECT_EQ(Reading{}.value, "second");
    EXPECT_STREQ(kLimit, "two");
    EXPECT_EQ(Counter(), "twenty");
}

// Names this source keeps to itself; second_test.cpp, compiled in the same
// batch, defines the same names with other types and meanings.
#include <gtest/gtest.h>

#include <string>

namespace {

std::string NowSeconds()
{
    return "first";
}

// second_test.cpp's Pick takes an int: a call with an int must not reach it.
int Pick(long)
{
    return 1;
}

struct Reading {
    int value = 1;
};

constexpr int kLimit = 1;

} // namespace

static int Counter()
{
    return 10;
}

TEST(FileLocalFirst, SeesOnlyItsOwnNames)
{
    EXPECT_EQ(NowSeconds(), "first");
    EXPECT_EQ(Pick(1), 1);
    EXPECT_EQ(Reading{}.value, 1);
    EXPECT_EQ(kLimit, 1);
    EXPECT_EQ(Counter(), 10);
}

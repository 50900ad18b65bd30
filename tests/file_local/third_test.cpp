// A type and a constant of the same names as first_test.cpp's, and no
// function of a shared name: compiled in the same group as first_test.cpp
// first, where they clash.
#include <gtest/gtest.h>

namespace {

struct Reading {
    double value = 3.5;
};

constexpr double kLimit = 3.5;

} // namespace

TEST(FileLocalThird, SeesOnlyItsOwnNames)
{
    EXPECT_EQ(Reading{}.value, 3.5);
    EXPECT_EQ(kLimit, 3.5);
}

// A macro that stays defined to the end of this source: it must reach no
// other source of the batch (first_test.cpp checks that it does not).
#include <gtest/gtest.h>

#define TAVIX_FILE_LOCAL_KEPT 2

TEST(FileLocalMacros, KeepsItsMacro)
{
    EXPECT_EQ(TAVIX_FILE_LOCAL_KEPT, 2);
}

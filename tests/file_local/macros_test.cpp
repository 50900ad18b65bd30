// Macros of a batch's sources. This source defines its own after its includes
// and undefines them at its end: it shares a group with the sources after it,
// which see none of them (first_test.cpp defines a function NowSeconds).
#include <gtest/gtest.h>

#define NowSeconds() 4
#define TAVIX_FILE_LOCAL_OWN 1

TEST(FileLocalMacros, SeesItsOwnMacros)
{
    EXPECT_EQ(NowSeconds(), 4);
    EXPECT_EQ(TAVIX_FILE_LOCAL_OWN, 1);
}

#undef NowSeconds
#undef TAVIX_FILE_LOCAL_OWN

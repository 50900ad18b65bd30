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

// kept_macro_test.cpp, before this source in the batch, keeps its macro defined.
#ifdef TAVIX_FILE_LOCAL_KEPT
constexpr bool kKeptMacroSeen = true;
#else
constexpr bool kKeptMacroSeen = false;
#endif

TEST(FileLocalFirst, SeesOnlyItsOwnNames)
{
    EXPECT_EQ(NowSeconds(), "first");
    EXPECT_EQ(Pick(1), 1);
    EXPECT_EQ(Reading{}.value, 1);
    EXPECT_EQ(kLimit, 1);
    EXPECT_EQ(Counter(), 10);
    EXPECT_FALSE(kKeptMacroSeen);
}

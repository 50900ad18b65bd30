// Sample check file registered under the first name; every outcome of a case.
#include "tavixnet_test.h"

#include <stdexcept>

TAVIXNET_TEST(ws_passes)
{
    TAVIXNET_REQUIRE_EQ(2, 2);
}

TAVIXNET_TEST(ws_require_stops)
{
    TAVIXNET_REQUIRE(1 == 2); // MARK-require
    TAVIXNET_CHECK(false); // never reached
}

TAVIXNET_TEST(ws_two_checks_fail)
{
    TAVIXNET_CHECK(false); // MARK-check-1
    TAVIXNET_CHECK(0 > 1); // MARK-check-2
}

TAVIXNET_TEST(ws_eq_strings)
{
    std::string x = "a";
    std::string y = "b";
    TAVIXNET_REQUIRE_EQ(x, y); // MARK-eq
}

TAVIXNET_TEST(ws_throws_after_fail)
{
    TAVIXNET_CHECK(false); // MARK-throw
    throw std::runtime_error("boom");
}

TAVIXNET_TEST(ws_skips_after_fail)
{
    TAVIXNET_CHECK(false); // MARK-skip
    TAVIXNET_SKIP("no server here");
}

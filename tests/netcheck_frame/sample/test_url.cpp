// Sample check file registered under a late name; linked first on purpose.
#include "tavixnet_test.h"

TAVIXNET_TEST(url_passes)
{
    TAVIXNET_REQUIRE(1 + 1 == 2);
}

TAVIXNET_TEST(a_case_name_that_is_longer_than_forty_characters)
{
    TAVIXNET_CHECK(true);
}

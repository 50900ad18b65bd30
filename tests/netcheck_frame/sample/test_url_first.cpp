// Sample source that joins the test_url group before that file's own cases,
// and one case that joins the first file's group; linked last on purpose.
#include "tavixnet_test.h"

TAVIXNET_TEST_IN("test_url", -1, url_group_before_1)
{
    TAVIXNET_CHECK(true);
}

TAVIXNET_TEST_IN("test_url", -1, url_group_before_2)
{
    TAVIXNET_REQUIRE(2 > 3); // MARK-group
}

TAVIXNET_TEST_IN("test_websocket", -1, ws_group_first)
{
    TAVIXNET_CHECK(true);
}

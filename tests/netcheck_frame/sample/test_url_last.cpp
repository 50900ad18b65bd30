// Sample source that joins the test_url group after that file's own cases;
// linked before it on purpose.
#include "tavixnet_test.h"

TAVIXNET_TEST_IN("test_url", 1, url_group_after)
{
    TAVIXNET_CHECK(true);
}

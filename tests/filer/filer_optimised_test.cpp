// The optimised TavixFiler (./build.sh test names its folder in
// TAVIX_OPTIMISED_BIN) under a user's 4 GB address-space limit: the sanitized
// programs of the other tests cannot start under such a limit.
#include "FilerHostileSteps.h"
#include "UsersPrograms.h"

#include <gtest/gtest.h>

#include <string>

TEST(FilerOptimised, HostileFilesUnderTheUsersAddressSpace)
{
    const std::string filer = browse_test::OptimisedProgram("TavixFiler");
    if (filer.empty())
        GTEST_SKIP() << browse_test::kNoOptimisedPrograms;
    filer_program::SelectEachHostileFile(filer, browse_test::kUsersAddressSpace, std::chrono::seconds(2));
}

// netcheck's runner: runs every registered case in order and prints the report.
#include "tavixnet_test.h"

#include <exception>

namespace tavixnet_test {

// Runs each case with cleared flags, then sorts it into one of three totals.
int RunAll()
{
    auto& registry = Registry();
    std::printf("Running %zu TavixNet tests\n", registry.size());
    for (auto& entry : registry) {
        g_currentName = entry.name;
        // Reset before every case, or one failure would carry over to the next.
        g_currentFailed = false;
        g_currentSkipped = false;
        std::printf("  %-40s ", entry.name.c_str());
        // Flushed so the name is visible even if the case crashes or hangs.
        std::fflush(stdout);
        try {
            entry.fn();
        } catch (const std::exception& e) {
            g_currentFailed = true;
            std::fprintf(stderr, "\n    EXCEPTION: %s", e.what());
        }
        // Skipping is tested first, so it takes precedence over the failure flag.
        if (g_currentSkipped) {
            std::printf("\n");
            ++g_skipped;
        } else if (g_currentFailed) {
            std::printf("\n  -> FAIL\n");
            ++g_failed;
        } else {
            std::printf("ok\n");
            ++g_passed;
        }
    }
    std::printf("\n%d passed, %d failed, %d skipped\n", g_passed, g_failed, g_skipped);
    std::fflush(stdout);
    // Skipped cases do not affect the exit status.
    return g_failed != 0 ? 1 : 0;
}

} // namespace tavixnet_test

int main(int, char**)
{
    return tavixnet_test::RunAll();
}

// A benchmark prints a figure only for work that happened: when what it times
// did not happen (nothing listed, a request failed, no window), it says why on
// standard error and ends with an error instead.
#pragma once

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavix_bench {

[[noreturn]] inline void WorkNotDone(const std::string& what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: FAILED, nothing measured: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

// Ends the benchmark as above unless `done`.
inline void Require(bool done, const std::string& what)
{
    if (!done)
        WorkNotDone(what);
}

} // namespace tavix_bench

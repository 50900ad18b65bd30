// Alone, Trim(1L) calls tavix::probe_lib::Trim(int), which the directive
// brings; after first.cpp, its Trim(long) is the better match.
#include "probe.h"

using namespace tavix::probe_lib;

long LaterResult()
{
    return Trim(1L);
}

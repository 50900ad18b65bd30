// Alone, kLimit is the header's inline tavix::kLimit; after first.cpp, its own.
#include "probe.h"

namespace tavix::inner {
int LaterLimit()
{
    return kLimit;
}
} // namespace tavix::inner

long LaterResult()
{
    return tavix::inner::LaterLimit();
}

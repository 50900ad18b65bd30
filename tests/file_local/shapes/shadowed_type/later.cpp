// Alone, Item is the header's tavix::Item; after first.cpp, its inner one.
#include "probe.h"

namespace tavix::inner {
int LaterItem()
{
    return Item{}.value;
}
} // namespace tavix::inner

long LaterResult()
{
    return tavix::inner::LaterItem();
}

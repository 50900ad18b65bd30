// Alone, Pick(1) calls ::Pick(long); after first.cpp, probe::Pick(int).
#include "probe.h"

long LaterPicks()
{
    return Pick(1);
}

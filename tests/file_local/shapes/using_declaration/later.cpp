// Alone, Pick(1) calls ::Pick(long); after first.cpp, probe::Pick(int).
#include "probe.h"

long LaterResult()
{
    return Pick(1);
}

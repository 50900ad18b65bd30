// A using-declaration at file scope: probe::Pick joins every later lookup of Pick.
#include "probe.h"

using probe::Pick;

int FirstPicks()
{
    return Pick(1);
}

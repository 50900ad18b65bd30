// Alone (built with NDEBUG), its assertion is left out; after first.cpp, it runs.
#include <cassert>

int Halved(int value)
{
    assert(value % 2 == 0);
    return value / 2;
}

long LaterResult()
{
    return Halved(3);
}

// Wants its own assertions in a build without them.
#undef NDEBUG
#include <cassert>

int Checked(int value)
{
    assert(value > 0);
    return value;
}

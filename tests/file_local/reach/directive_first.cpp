// A source whose using-directive at file scope reaches every later source of
// its batch (never compiled).
#include "probe_lib.h"

using namespace tavix::probe_lib;

int FirstUses()
{
    return Trim(1);
}

namespace own_unit {
// Only this source opens own_unit: the directive reaches no other source.
using namespace tavix::probe_lib;

int OwnUses()
{
    return Trim(2);
}
} // namespace own_unit

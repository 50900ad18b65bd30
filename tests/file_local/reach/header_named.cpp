// A source with a file-local helper named like the header's tavix::probe::Format
// (never compiled): a later source's Format(2), meant for the header's function,
// would reach this Format(long) or be ambiguous with it.
#include "probe_lib.h"

namespace tavix::probe {
namespace {
int Format(long value)
{
    return static_cast<int>(value) * 2;
}
} // namespace

int HeaderUses()
{
    return Format(2L);
}
} // namespace tavix::probe

namespace {
// Further out than the header's namespace: a call from inside tavix::probe
// finds the header's Format first, so no clash.
int Format(const char* text)
{
    return text[0];
}
} // namespace

int OuterUses()
{
    return Format("x");
}

// What the probe sources include (compiled by ShapeChangesMeaning.cmake).
#pragma once

namespace tavix::probe_lib {
inline int Trim(int)
{
    return 1;
}
} // namespace tavix::probe_lib

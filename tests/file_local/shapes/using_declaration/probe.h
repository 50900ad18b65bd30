// What the probe sources include (compiled by ShapeChangesMeaning.cmake).
#pragma once

inline long Pick(long)
{
    return 2;
}

namespace probe {
inline int Pick(int)
{
    return 1;
}
} // namespace probe

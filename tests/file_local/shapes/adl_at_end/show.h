// A library's template whose call of Describe is looked up again where it is
// instantiated: at the end of the translation unit (compiled by ShapeChangesMeaning.cmake).
#pragma once

namespace showlib {
inline int Describe(int)
{
    return 1;
}

template <class T> int Show(const T& value)
{
    return Describe(value);
}
} // namespace showlib

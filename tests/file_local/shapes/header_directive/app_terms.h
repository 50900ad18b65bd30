// A program's namespace written in a library's terms (compiled by ShapeChangesMeaning.cmake).
#pragma once

namespace probe_lib {
inline int Show(int)
{
    return 1;
}
} // namespace probe_lib

namespace app {
using namespace probe_lib;
} // namespace app

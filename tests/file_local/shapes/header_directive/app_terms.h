// A program's namespace written in a library's terms (never compiled).
#pragma once

namespace probe_lib {
int Show(int value);
} // namespace probe_lib

namespace app {
using namespace probe_lib;
} // namespace app

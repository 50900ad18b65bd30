// A program's namespace written in a library's terms (never compiled).
namespace probe_lib {
int Show(int value);
} // namespace probe_lib

namespace app {
using namespace probe_lib;
} // namespace app

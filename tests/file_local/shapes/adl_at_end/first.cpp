// Alone, Show(Id{}) calls showlib::Describe(int) through Id's conversion.
#include "show.h"

namespace {
struct Id {
    operator int() const { return 0; }
};
} // namespace

int FirstShows()
{
    return showlib::Show(Id{});
}

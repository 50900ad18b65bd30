// Alone, Show(Id{}) calls showlib::Describe(int) through Id's conversion.
#include "show.h"

namespace app {
struct Id {
    operator int() const { return 0; }
};
} // namespace app

int FirstShows()
{
    return showlib::Show(app::Id{});
}

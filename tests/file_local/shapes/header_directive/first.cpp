// Includes the header whose directive stands in namespace app.
#include "app_terms.h"

namespace app {
int FirstShows()
{
    return Show(1);
}
} // namespace app

// Asynchronous transfer worker.
#include "core/Internal.h"

namespace tavixnet_internal {

// No worker runs yet, so there is nothing to stop.
void StopAsyncWorker() {}

} // namespace tavixnet_internal

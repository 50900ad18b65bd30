// The one registry of sockets, WebSocket connections and sessions: the public
// handle table (TavixNetHandles.h) under the library's internal name.
#pragma once

#include "TavixNetHandles.h"

namespace tavixnet_internal {

template <typename T> using HandleRegistry = TavixNetHandleRegistry<T>;

} // namespace tavixnet_internal

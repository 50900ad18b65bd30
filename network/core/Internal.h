// Functions shared between the modules of libtavixnet; not part of the public interface.
#pragma once

#include "TavixNetCore.h"
#include "TavixNetHttp.h"

#include <string_view>

namespace tavixnet_internal {

// Starts the library if it is not started, keeping the configuration in force
// (defaults until a caller sets one). Returns the start's outcome.
TavixNetResult EnsureStarted();

// Stops the asynchronous transfer worker after it has answered every request.
void StopAsyncWorker();

// True when the text holds CR, LF or NUL, which would split a header line.
bool HasLineBreakOrNul(std::string_view text);

// Refuses (InvalidArgument) header names and values of the request and of its
// options, a bearer or raw authorization token and a custom method that hold
// CR, LF or NUL. Success otherwise.
TavixNetResult CheckHeaderSafety(const TavixNetHttpRequest& request);

} // namespace tavixnet_internal

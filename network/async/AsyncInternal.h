// Shared between the modules of the async folder; not part of the public interface.
#pragma once

#include "TavixNetCore.h"
#include "TavixNetHttp.h"

#include <exception>
#include <functional>
#include <string>

namespace tavixnet_internal {

// Answer of an asynchronous request: the response as the worker filled it and
// the transfer's result (for a completed transfer the completion step's own;
// Cancelled for a cancellation; the refusal for an immediate answer).
using AsyncAnswer = std::function<void(TavixNetResponse& response, const TavixNetResult& result)>;

// Immediate answers, given on the calling thread before 0 is returned.
inline constexpr const char* kUrlEmpty = "URL is empty";
inline constexpr const char* kEasyInitFailed = "curl_easy_init() failed";

// Failure text for an exception a user callback threw on the worker.
std::string DescribeCallbackException(std::exception_ptr error);

// Submits `request` to the transfer worker; `answer` runs exactly once, on the
// worker or (for a refusal, before 0 is returned) on the calling thread.
TavixNetHandle SubmitAsync(const TavixNetHttpRequest& request, AsyncAnswer answer);

} // namespace tavixnet_internal

// TavixNet asynchronous HTTP: requests that run on the library's one transfer
// worker thread and are answered through a completion callback.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"
#include "TavixNetHttp.h"

#include <functional>

// Receives the finished response on the worker thread. The record lives only
// until the callback returns.
using TavixNetCompletionCallback = std::function<void(const TavixNetResponse& response)>;

// Queues `request` (copied) on the transfer worker, starting the library and
// the worker when needed, and returns its handle at once. `onComplete` is then
// called exactly once on the worker thread; the request's data and progress
// callbacks run there too. How the callback sees the outcome:
//   - completed transfer: status, reason phrase, headers and body as received;
//     a status of 400 or more without a reason phrase gets "HTTP <status>";
//   - a transfer that did not complete (no answer, time-out, lost connection,
//     receive limit, cancellation): statusCode 0 and the failure text in
//     statusText ("Cancelled" for a cancellation), even when a status line had
//     already arrived; headers and body keep what arrived before the failure.
// Returns 0 when the request is not accepted; `onComplete` (when set) has then
// already been called on the calling thread with statusCode 0 and the reason:
// "URL is empty", a header, method or token holding CR, LF or NUL, a streamed
// body ("a streamed body is taken by synchronous requests only"),
// "curl_easy_init() failed", "curl_multi_init() failed" or "transfer worker is
// stopping" (a submission while TavixNet_Shutdown stops the worker).
TAVIXNET_API TavixNetHandle TavixNet_HttpRequestAsync(const TavixNetHttpRequest& request,
                                                      TavixNetCompletionCallback onComplete);

// Records the cancellation of a queued or running request; the worker then
// answers it with "Cancelled" unless its transfer completed first.
// InvalidHandle: "invalid handle" for 0, "no such request handle" for a handle
// that is neither queued nor running.
TAVIXNET_API TavixNetResult TavixNet_CancelRequest(TavixNetHandle handle);

// True from submission until the request has been answered.
TAVIXNET_API bool TavixNet_IsRequestActive(TavixNetHandle handle);

// Figures of a running request as the worker last published them (it does so
// at least every few tens of milliseconds while the transfer runs); all zero
// for a queued, answered or unknown handle.
TAVIXNET_API TavixNetTransferStats TavixNet_GetTransferStats(TavixNetHandle handle);

// TavixNet server-sent events: the incremental event-stream parser and event
// streams over HTTP GET.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"
#include "TavixNetHttp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// One event; texts are the stream's bytes as they are.
struct TavixNetSseEvent {
    std::string id;
    std::string event;
    std::string data; // data lines joined with LF, no final LF
    std::int32_t retry = 0;
};

using TavixNetSseEventCallback = std::function<void(const TavixNetSseEvent& event)>;
// Called once for every event discarded because one of its field lines was
// longer than TavixNetSseParser::kMaxLineBytes; the count of such events so
// far in the stream, this one included.
using TavixNetSseDiscardCallback = std::function<void(std::uint64_t discardedEvents)>;

// Cuts an event-stream body, fed in chunks of any size, into events. Lines end
// with LF or CR LF (a lone CR is an ordinary byte); the fields are data, event,
// id and retry, compared case-sensitively; a line starting with ':' is a
// comment. An event is delivered on a blank line when it has data, an id, a
// name or a retry above 0; ids and retry values belong to their event only.
// A field line longer than kMaxLineBytes is not kept: the whole event it
// belongs to is discarded (never delivered in part) and reported to
// `onDiscard`; an over-long comment or unknown field is only skipped. The
// event handed to the callback is valid only during the call.
class TAVIXNET_API TavixNetSseParser {
public:
    static constexpr std::size_t kMaxLineBytes = 1024 * 1024;

    void Feed(const TavixNetBytes& chunk, const TavixNetSseEventCallback& onEvent,
              const TavixNetSseDiscardCallback& onDiscard = {});
    // Ends the stream: the partial line counts as terminated and a pending event
    // with data, an id or a name is delivered. A pending retry alone stays.
    void Flush(const TavixNetSseEventCallback& onEvent, const TavixNetSseDiscardCallback& onDiscard = {});
    // Applies one line (without its terminator) to the pending event.
    void DispatchLine(std::string_view line, const TavixNetSseEventCallback& onEvent,
                      const TavixNetSseDiscardCallback& onDiscard = {});
    // Events discarded so far for an over-long line.
    std::uint64_t DiscardedEvents() const { return discarded_; }

private:
    void Dispatch(const TavixNetSseEventCallback& onEvent, const TavixNetSseDiscardCallback& onDiscard);
    void Deliver(const TavixNetSseEventCallback& onEvent);
    // An over-long line that starts with `head`: breaks the pending event when
    // it is one of the event's fields.
    void OverlongLine(std::string_view head);
    void Discard(const TavixNetSseDiscardCallback& onDiscard);

    std::string buffer_; // bytes after the last LF seen
    std::size_t scanned_ = 0; // bytes of buffer_ known to hold no LF
    bool discarding_ = false; // inside a line that passed kMaxLineBytes
    bool broken_ = false; // the pending event lost a line: it is not delivered
    std::uint64_t discarded_ = 0;
    TavixNetSseEvent pending_;
};

// Completion of an asynchronous stream: its outcome as a result record.
using TavixNetSseDoneCallback = std::function<void(const TavixNetResult& result)>;

// Receives an event stream as one GET on the calling thread (Accept:
// text/event-stream and Cache-Control: no-cache unless the options name them)
// and hands every event to `onEvent` as it arrives. Returns the transfer's
// result once the stream has ended and the last partial event was delivered.
// InvalidArgument "onEvent callback is required" without a callback. Events
// discarded for an over-long line go to `onDiscard` as they happen, and a
// stream that otherwise succeeded then ends with ReceiveFailed.
TAVIXNET_API TavixNetResult TavixNet_SseStream(const std::string& url, TavixNetSseEventCallback onEvent,
                                               const TavixNetHttpOptions& options = {},
                                               TavixNetSseDiscardCallback onDiscard = {});

// The same as an asynchronous request (method forced to GET, the request's own
// onData dropped); returns its handle for cancel, activity and statistics.
// Events and then `onDone` run on the transfer worker. `onDone` gets Ok with the
// status and reason phrase when a 2xx answer ended normally; HttpError with the
// status for any other status; otherwise the transfer's failure: Timeout,
// ReceiveFailed, Cancelled ("Cancelled"), the mapped libcurl code (httpStatus
// the status that had arrived, if any). An empty URL or a handle that cannot be
// made answers HttpError at once, on the calling thread, and returns 0.
// Discarded events are reported as in the blocking form: to `onDiscard` on the
// worker, and an outcome that would have been Ok becomes ReceiveFailed.
TAVIXNET_API TavixNetHandle TavixNet_SseStreamAsync(const TavixNetHttpRequest& request,
                                                    TavixNetSseEventCallback onEvent, TavixNetSseDoneCallback onDone,
                                                    TavixNetSseDiscardCallback onDiscard = {});

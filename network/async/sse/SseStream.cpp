// Event streams: a GET whose body chunks feed an event parser, blocking or on
// the transfer worker.
#include "async/AsyncInternal.h"
#include "TavixNetSse.h"

#include <exception>
#include <string>
#include <memory>
#include <utility>

namespace {

// One stream's parser and its one event callable, shared by the data callback
// and the end of the stream, so every event reaches the same callable.
struct StreamState {
    // Keeps a partial line and the pending event between chunks, so one StreamState serves exactly
    // one transfer.
    TavixNetSseParser parser;
    TavixNetSseEventCallback onEvent;
    TavixNetSseDiscardCallback onDiscard;
};

// A stream that lost events for an over-long line reports it when nothing
// else went wrong: the receiver must not take the events it got for all.
void ReportDiscards(const StreamState& state, TavixNetResult& result)
{
    // The parser counts over the whole stream, and Flush can still add a broken last event, so
    // this must run after Flush. A result that already failed is left as it is.
    const std::uint64_t lost = state.parser.DiscardedEvents();
    if (lost == 0 || !result.ok)
        return;
    // Error builds a fresh result, so context, status and time are carried over from the one it
    // replaces. One lost event reads "1 event discarded", three read "3 events discarded".
    TavixNetResult failed =
        TavixNetResult::Error(TavixNetResultCode::ReceiveFailed,
                              std::to_string(lost) + (lost == 1 ? " event" : " events") + " discarded: a line passed " +
                                  std::to_string(TavixNetSseParser::kMaxLineBytes) + " bytes");
    failed.context = result.context;
    failed.httpStatus = result.httpStatus;
    failed.seconds = result.seconds;
    result = failed;
}

TavixNetResult MissingCallback()
{
    return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "onEvent callback is required");
}

// Forces GET even when the asynchronous caller's request names another method, but adds each
// header only where options.headers lacks it, so a caller's own value wins.
void DecorateForSse(TavixNetHttpRequest& request)
{
    request.method = TavixNetHttpMethod::Get;
    if (!request.options.headers.Has("Accept"))
        request.options.headers.Set("Accept", "text/event-stream");
    if (!request.options.headers.Has("Cache-Control"))
        request.options.headers.Set("Cache-Control", "no-cache");
}

void AttachParser(TavixNetHttpRequest& request, const std::shared_ptr<StreamState>& state)
{
    // The captured shared_ptr keeps the parser and callbacks alive as long as any copy of the
    // request holds onData. An onData the caller had set is replaced.
    request.onData = [state](const TavixNetBytes& chunk) {
        state->parser.Feed(chunk, state->onEvent, state->onDiscard);
    };
}

// The outcome of an asynchronous stream from the worker's answer.
TavixNetResult StreamOutcome(const TavixNetResponse& response, const TavixNetResult& transfer)
{
    TavixNetResult out;
    if (transfer.ok) {
        // A completed transfer is not yet a success: status 204 gives Ok, while 304 or 404 gives
        // HttpError with ok false.
        const bool success = response.statusCode >= 200 && response.statusCode <= 299;
        out.code = success ? TavixNetResultCode::Ok : TavixNetResultCode::HttpError;
        out.ok = success;
        out.message = response.statusText;
        out.httpStatus = response.statusCode;
        out.seconds = response.totalSeconds;
        return out;
    }
    out = TavixNetResult::Error(transfer.code, transfer.message);
    // For an HTTP error the response's status text, when there is one, replaces the transfer's
    // message; other failures keep theirs.
    if (transfer.code == TavixNetResultCode::HttpError && !response.statusText.empty())
        out.message = response.statusText;
    out.httpStatus = transfer.httpStatus;
    out.seconds = response.totalSeconds;
    return out;
}

} // namespace

TavixNetResult TavixNet_SseStream(const std::string& url, TavixNetSseEventCallback onEvent,
                                  const TavixNetHttpOptions& options, TavixNetSseDiscardCallback onDiscard)
{
    // Refused before a request is built, so nothing is sent.
    if (!onEvent)
        return MissingCallback();
    auto state = std::make_shared<StreamState>();
    state->onEvent = std::move(onEvent);
    state->onDiscard = std::move(onDiscard);

    TavixNetHttpRequest request;
    request.url = url;
    request.method = TavixNetHttpMethod::Get;
    request.options = options;
    DecorateForSse(request);
    AttachParser(request, state);

    TavixNetResponse response;
    TavixNetResult result = TavixNet_HttpRequest(request, response);
    // Feed delivers an event only at its blank line; Flush hands over what the end of the stream
    // left pending, also after a failed transfer.
    state->parser.Flush(state->onEvent, state->onDiscard);
    ReportDiscards(*state, result);
    return result;
}

TavixNetHandle TavixNet_SseStreamAsync(const TavixNetHttpRequest& request, TavixNetSseEventCallback onEvent,
                                       TavixNetSseDoneCallback onDone, TavixNetSseDiscardCallback onDiscard)
{
    // Here onDone runs on the calling thread, before the invalid handle is returned.
    if (!onEvent) {
        if (onDone)
            onDone(MissingCallback());
        return TavixNetInvalidHandle;
    }
    auto state = std::make_shared<StreamState>();
    state->onEvent = std::move(onEvent);
    state->onDiscard = std::move(onDiscard);

    TavixNetHttpRequest copy = request;
    DecorateForSse(copy);
    AttachParser(copy, state);

    // Runs once the transfer has ended: the last event goes out through Flush before onDone hears
    // the outcome.
    auto finish = [state, done = std::move(onDone)](TavixNetResponse& response, const TavixNetResult& transfer) {
        TavixNetResult outcome = StreamOutcome(response, transfer);
        try {
            state->parser.Flush(state->onEvent, state->onDiscard);
            ReportDiscards(*state, outcome);
        } catch (...) {
            // An exception from an event or discard callback during Flush becomes the outcome,
            // replacing even a successful one, so onDone still gets its call.
            outcome = TavixNetResult::Error(TavixNetResultCode::Unknown,
                                            tavixnet_internal::DescribeCallbackException(std::current_exception()));
        }
        // Outside the try block, so an exception from onDone itself is not turned into a second
        // outcome.
        if (done)
            done(outcome);
    };
    return tavixnet_internal::SubmitAsync(copy, std::move(finish));
}

// Event streams: a GET whose body chunks feed an event parser, blocking or on
// the transfer worker.
#include "async/AsyncInternal.h"
#include "TavixNetSse.h"

#include <exception>
#include <memory>
#include <utility>

namespace {

// One stream's parser and its one event callable, shared by the data callback
// and the end of the stream, so every event reaches the same callable.
struct StreamState {
    TavixNetSseParser parser;
    TavixNetSseEventCallback onEvent;
};

TavixNetResult MissingCallback()
{
    return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "onEvent callback is required");
}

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
    request.onData = [state](const TavixNetBytes& chunk) { state->parser.Feed(chunk, state->onEvent); };
}

// The outcome of an asynchronous stream from the worker's answer.
TavixNetResult StreamOutcome(const TavixNetResponse& response, const TavixNetResult& transfer)
{
    TavixNetResult out;
    if (transfer.ok) {
        const bool success = response.statusCode >= 200 && response.statusCode <= 299;
        out.code = success ? TavixNetResultCode::Ok : TavixNetResultCode::HttpError;
        out.ok = success;
        out.message = response.statusText;
        out.httpStatus = response.statusCode;
        out.seconds = response.totalSeconds;
        return out;
    }
    out = TavixNetResult::Error(transfer.code, transfer.message);
    if (transfer.code == TavixNetResultCode::HttpError && !response.statusText.empty())
        out.message = response.statusText;
    out.httpStatus = transfer.httpStatus;
    out.seconds = response.totalSeconds;
    return out;
}

} // namespace

TavixNetResult TavixNet_SseStream(const std::string& url, TavixNetSseEventCallback onEvent,
                                  const TavixNetHttpOptions& options)
{
    if (!onEvent)
        return MissingCallback();
    auto state = std::make_shared<StreamState>();
    state->onEvent = std::move(onEvent);

    TavixNetHttpRequest request;
    request.url = url;
    request.method = TavixNetHttpMethod::Get;
    request.options = options;
    DecorateForSse(request);
    AttachParser(request, state);

    TavixNetResponse response;
    TavixNetResult result = TavixNet_HttpRequest(request, response);
    state->parser.Flush(state->onEvent);
    return result;
}

TavixNetHandle TavixNet_SseStreamAsync(const TavixNetHttpRequest& request, TavixNetSseEventCallback onEvent,
                                       TavixNetSseDoneCallback onDone)
{
    if (!onEvent) {
        if (onDone)
            onDone(MissingCallback());
        return TavixNetInvalidHandle;
    }
    auto state = std::make_shared<StreamState>();
    state->onEvent = std::move(onEvent);

    TavixNetHttpRequest copy = request;
    DecorateForSse(copy);
    AttachParser(copy, state);

    auto finish = [state, done = std::move(onDone)](TavixNetResponse& response, const TavixNetResult& transfer) {
        TavixNetResult outcome = StreamOutcome(response, transfer);
        try {
            state->parser.Flush(state->onEvent);
        } catch (...) {
            outcome = TavixNetResult::Error(TavixNetResultCode::Unknown,
                                            tavixnet_internal::DescribeCallbackException(std::current_exception()));
        }
        if (done)
            done(outcome);
    };
    return tavixnet_internal::SubmitAsync(copy, std::move(finish));
}

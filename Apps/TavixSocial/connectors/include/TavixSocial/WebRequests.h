// The web requests every connector makes: one HTTP exchange whose reply is read
// as JSON, with the server's own error text put into the result when the
// exchange fails. Each call blocks until its exchange has ended and keeps no
// state. Bounds: a reply of at most 4 MiB ("the server's reply is larger than
// 4 MiB"); the configured time-out bounds a pause in either direction and the
// wait for the reply after the whole request, and the whole exchange is given
// that time-out and a minute more per MiB of request body. A failure before
// the whole request body went out is SendFailed, its text saying how much
// went: nothing of it can have been acted on.
//
// A 2xx answer whose body is not JSON (a proxy's or a portal's page) is not the
// service's: a failure whose outcome is unknown (TavixNetResultCode::Unknown).
// So is, after the whole body of a request that has one went out, an error
// status without the service's own error text in JSON (a gateway's 502 or 504
// page, an empty 500), and any failure without a readable answer (the
// connection lost, a reply without a status line or one the transfer could
// not take), whatever the library's code: only a time-out, a lost reply and a
// cancel keep theirs.
//
// No request follows a redirect: a 3xx answer is a failure (HttpError, "redirect
// refused (HTTP <status>)"), so that no token, secret or password is ever sent
// on to another server.
#pragma once

#include "TavixSocial/RequestBodies.h"

#include "TavixCanvas/JSON.h"
#include "TavixNetHttp.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TavixSocial {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One exchange with an optional JSON body (a null value sends none) and bearer
// token. Headers in order: "accept", "authorization", the extra headers,
// "content-type" (only with a body). `reply` is reset first and receives the
// parsed reply (also the error body of a failed exchange); `status` the HTTP
// status (0 when none arrived); `responseHeaders` the reply's headers.
TavixNetResult JsonRequest(std::int32_t method, const std::string& url, const TavixCanvas::JSONValue& body,
                           const std::string& bearerToken, TavixCanvas::JSONValue& reply, int* status = nullptr,
                           const HeaderPairs& extraHeaders = {}, TavixNetHttpHeaders* responseHeaders = nullptr);

// A JSON body already written as text (TavixCanvas::JSONWriter).
struct JsonText {
    std::string text;
};

// JsonRequest with a body written as text: the same exchange, without a value
// tree in between.
TavixNetResult JsonRequest(std::int32_t method, const std::string& url, const JsonText& body,
                           const std::string& bearerToken, TavixCanvas::JSONValue& reply, int* status = nullptr,
                           const HeaderPairs& extraHeaders = {}, TavixNetHttpHeaders* responseHeaders = nullptr);

// A POST of a URL-encoded form. Authorization: the bearer token when not empty,
// else HTTP basic authentication when the user name is not empty (the password
// may be empty), else none. Headers in order: accept, content-type,
// authorization, the extra headers.
TavixNetResult FormPost(const std::string& url, const FormFields& fields, const std::string& bearerToken,
                        const std::string& userName, const std::string& password, TavixCanvas::JSONValue& reply,
                        int* status = nullptr, const HeaderPairs& extraHeaders = {});

// A POST of raw bytes under `contentType` (sent even when empty).
TavixNetResult RawPost(const std::string& url, const TavixNetBytes& body, const std::string& contentType,
                       const std::string& bearerToken, TavixCanvas::JSONValue& reply, int* status = nullptr);

// The longest wait a rate limit is kept for (two days): a service that names
// a later time is asked again then.
constexpr std::int64_t kLongestRateLimitWait = 2 * 24 * 3600;

// `now` plus a wait of `seconds` a service named (a fraction counts as a
// whole second), at most kLongestRateLimitWait: bounded before any
// arithmetic, so that no number a server sends can overflow. 0 when the wait
// is not positive (or not a number).
std::int64_t RateLimitUntil(std::int64_t now, double seconds);

// The time (Unix seconds) a reply refused for a rate limit names for trying
// again. For a 429 the latest of "retry-after" (seconds or an HTTP date),
// "x-rate-limit-reset", "x-ratelimit-reset" (a number: Unix seconds from 10^9
// on, else seconds from `now`; or an ISO 8601 time) and of the JSON body's
// "parameters.retry_after" or "retry_after" (seconds); "x-user-limit-24hour-
// reset" and "x-app-limit-24hour-reset" only when their "-remaining" header
// does not name a quota left. For a 503 only "retry-after". For any failed
// reply also the usage headers that name an "estimated_time_to_regain_access"
// (minutes), and an hour for the Graph API's throttling error codes (4, 17,
// 32, 613, 80000 to 80014) that name no time, whatever the HTTP status. 0 for
// any other reply, when none parses or the time has passed; at most
// kLongestRateLimitWait after `now`. The requests above add "rate limited"
// and that time to the text of such a failure and note it in the thread's
// RateLimitScope.
std::int64_t RateLimitResetOf(int status, const TavixNetHttpHeaders& headers, std::int64_t now,
                              const TavixCanvas::JSONValue& body = {});

// "YYYY-MM-DD HH:MM:SS UTC".
std::string UtcTimeText(std::int64_t unixSeconds);

// A POST of a multipart/form-data body (BuildMultipartBody). When a file part
// names a `path`, the body is streamed (MultipartStream): every such file is
// measured against `maxFileBytes` (when > 0) before anything is sent, and read a
// piece at a time while it is sent.
TavixNetResult MultipartPost(const std::string& url, const std::vector<MultipartField>& fields,
                             const std::vector<MultipartFile>& files, const std::string& bearerToken,
                             TavixCanvas::JSONValue& reply, int* status = nullptr, std::int64_t maxFileBytes = 0);

} // namespace TavixSocial

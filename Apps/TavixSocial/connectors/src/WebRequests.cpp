// JSON, form, raw and multipart requests and the server error text of their replies.
#include "TavixSocial/WebRequests.h"

#include "TavixSocial/RateLimit.h"
#include "TavixSocial/UserText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace TavixSocial {

namespace {

using TavixCanvas::JSONKind;
using TavixCanvas::JSONValue;

// The error text a server put into its JSON reply; empty when none of the
// known shapes applies. The first shape that applies decides.
std::string ServerErrorText(const JSONValue& reply)
{
    if (reply.Contains("error")) {
        const JSONValue& error = reply.Get("error");
        if (error.GetKind() == JSONKind::Object) {
            const std::string message = error.Get("message").GetString("");
            const std::string type = error.Get("type").GetString("");
            return type.empty() ? message : type + ": " + message;
        }
        std::string text = error.GetString("");
        if (reply.Contains("message"))
            text += ": " + reply.Get("message").GetString("");
        else if (reply.Contains("error_description"))
            text += ": " + reply.Get("error_description").GetString("");
        return text;
    }
    if (reply.Contains("description"))
        return reply.Get("description").GetString("");
    if (reply.Contains("title")) {
        std::string text = reply.Get("title").GetString("");
        if (reply.Contains("detail"))
            text += ": " + reply.Get("detail").GetString("");
        return text;
    }
    // LinkedIn: {"status", "serviceErrorCode", "code", "message"}.
    if (reply.Contains("message"))
        return reply.Get("message").GetString("");
    return {};
}

// A failed HTTP answer to a request with a body, without the service's own
// error text (a gateway's or a proxy's page, an empty 5xx): a refusal only
// when it came before the whole body went out; after it, the service may have
// acted on the request, and the outcome is unknown, whatever the status. A
// request without a body (a read) keeps its HTTP error.
TavixNetResult WithoutServiceAnswer(TavixNetResult exchange, const TavixNetResponse& response)
{
    if (exchange.code != TavixNetResultCode::HttpError || response.statusCode < 400 || response.requestBodySize == 0 ||
        response.requestBodySent < response.requestBodySize)
        return exchange;
    const std::string type = response.headers.Get("content-type");
    std::string what = "HTTP " + std::to_string(response.statusCode);
    if (response.body.empty())
        what += ", no body";
    else if (!type.empty())
        what += ", " + type;
    TavixNetResult unknown =
        TavixNetResult::Error(TavixNetResultCode::Unknown, "the answer was not the service's (" + what + ")");
    unknown.context = exchange.context;
    unknown.httpStatus = response.statusCode;
    return unknown;
}

// Reports the status, parses the reply and, for a failed exchange, replaces the
// library's message by the server's error text when the reply carries one.
TavixNetResult FinishJsonExchange(TavixNetResult exchange, const TavixNetResponse& response, JSONValue& reply,
                                  int* status)
{
    if (status != nullptr)
        *status = response.statusCode;
    // An empty reply (a 201 or 204 without a body) is no JSON: nothing to read.
    if (response.body.empty())
        return exchange.ok ? exchange : WithoutServiceAnswer(std::move(exchange), response);
    TavixCanvas::JSONParseResult parsed;
    JSONValue value = TavixCanvas::JSON::Parse(
        std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()), &parsed);
    if (parsed.success)
        reply = std::move(value);
    if (exchange.ok && !parsed.success) {
        // Not the service's answer: whatever the request was to do may or may
        // not have been done.
        const std::string type = response.headers.Get("content-type");
        TavixNetResult foreign =
            TavixNetResult::Error(TavixNetResultCode::Unknown,
                                  "the answer was not the service's (HTTP " + std::to_string(response.statusCode) +
                                      (type.empty() ? "" : ", " + type) + ", not JSON)");
        foreign.context = exchange.context;
        foreign.httpStatus = response.statusCode;
        return foreign;
    }
    if (exchange.ok)
        return exchange;
    // A service's text may be of any length: a bounded excerpt goes on.
    const std::string text = parsed.success ? ExcerptOfAtMost(ServerErrorText(reply)) : std::string();
    if (text.empty())
        return WithoutServiceAnswer(std::move(exchange), response);
    TavixNetResult failure = TavixNetResult::Error(exchange.code, text);
    failure.httpStatus = response.statusCode;
    return failure;
}

} // namespace

std::string UtcTimeText(std::int64_t unixSeconds)
{
    const auto time = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

namespace {

// A refusal for the network's rate limit says so, and when to try again; that
// time is noted for the publish under way (RateLimitScope).
void NoteRateLimit(const TavixNetResponse& response, const JSONValue& reply, TavixNetResult& result)
{
    const std::int64_t until = RateLimitResetOf(response.statusCode, response.headers, std::time(nullptr), reply);
    if (response.statusCode != 429 && until == 0)
        return;
    std::string note = "rate limited";
    if (until > 0) {
        note += "; try again after " + UtcTimeText(until);
        RateLimitScope::Note(until);
    }
    result.message = result.message.empty() ? note : result.message + " (" + note + ")";
}

// The bounds of every exchange. A reply is an API's JSON: a few MiB at most.
// A medium takes as long as it keeps moving: the configured time-out bounds a
// pause in either direction and the wait for the reply once all is sent, and
// the whole exchange gets that time-out and a minute more per MiB it uploads.
constexpr std::int64_t kMaxReplyBytes = std::int64_t{4} << 20;
constexpr std::int32_t kTimeoutPerMiBMs = 60000;

void SetBounds(TavixNetHttpOptions& options)
{
    options.maxReceiveSize = kMaxReplyBytes;
    const std::int32_t configured = TavixNet_GetConfig().timeoutMs;
    if (configured <= 0)
        return;
    options.timeoutPerMiBMs = kTimeoutPerMiBMs;
    options.stallTimeoutMs = configured;
    options.replyTimeoutMs = configured;
}

// Failures that come before a request can have reached the service: the
// address, the connection or its security were refused.
bool FailedBeforeSending(TavixNetResultCode code)
{
    switch (code) {
    case TavixNetResultCode::InvalidUrl:
    case TavixNetResultCode::ResolveFailed:
    case TavixNetResultCode::ConnectFailed:
    case TavixNetResultCode::TlsHandshakeFailed:
    case TavixNetResultCode::CertificateInvalid:
    case TavixNetResultCode::InvalidArgument:
    case TavixNetResultCode::FileReadFailed: return true;
    default: return false;
    }
}

// A failure is judged by what was sent, not by the library's code: short of
// the whole request it cannot have been acted on (SendFailed); after it,
// without a readable answer, its outcome is unknown (a time-out, a lost reply
// and a cancel keep their own codes, which tell the same), also when the
// library's code names a step before sending (an answer without a status
// line is told as an unsupported protocol). Only a request without a body
// measures nothing: there the code tells.
void NoteWhatWasSent(const TavixNetResponse& response, TavixNetResult& result)
{
    if (result.ok || result.code == TavixNetResultCode::HttpError)
        return;
    const bool wholeSent = response.requestBodySent >= response.requestBodySize;
    if (FailedBeforeSending(result.code) && (!wholeSent || response.requestBodySize == 0))
        return;
    if (!wholeSent) {
        result.code = TavixNetResultCode::SendFailed;
        result.message += " (the request was not wholly sent: " + std::to_string(response.requestBodySent) + " of " +
            std::to_string(response.requestBodySize) + " bytes)";
        return;
    }
    switch (result.code) {
    case TavixNetResultCode::Timeout:
    case TavixNetResultCode::ReceiveFailed:
    case TavixNetResultCode::Cancelled: return;
    default: result.code = TavixNetResultCode::Unknown;
    }
}

// Performs the request without following redirects and finishes the exchange.
// A 3xx answer is refused: nothing is parsed and nothing is sent on.
TavixNetResult Perform(TavixNetHttpRequest& request, JSONValue& reply, int* status,
                       TavixNetHttpHeaders* responseHeaders = nullptr)
{
    request.options.followRedirects = false;
    SetBounds(request.options);
    TavixNetResponse response;
    TavixNetResult result = TavixNet_HttpRequest(request, response);
    NoteWhatWasSent(response, result);
    if (result.ok && response.statusCode >= 300 && response.statusCode <= 399) {
        if (status != nullptr)
            *status = response.statusCode;
        TavixNetResult refused = TavixNetResult::Error(
            TavixNetResultCode::HttpError, "redirect refused (HTTP " + std::to_string(response.statusCode) + ")");
        refused.context = result.context;
        refused.httpStatus = result.httpStatus;
        refused.seconds = result.seconds;
        if (responseHeaders != nullptr)
            *responseHeaders = std::move(response.headers);
        return refused;
    }
    TavixNetResult finished = FinishJsonExchange(std::move(result), response, reply, status);
    if (!finished.ok)
        NoteRateLimit(response, reply, finished);
    if (responseHeaders != nullptr)
        *responseHeaders = std::move(response.headers);
    return finished;
}

TavixNetHttpRequest PostTo(const std::string& url)
{
    TavixNetHttpRequest request;
    request.url = url;
    request.method = TavixNetHttpMethod::Post;
    request.headers.Set("accept", "application/json");
    return request;
}

TavixNetResult PostBytes(const std::string& url, TavixNetBytes body, const std::string& contentType,
                         const std::string& bearerToken, JSONValue& reply, int* status)
{
    reply = JSONValue();
    TavixNetHttpRequest request = PostTo(url);
    request.body = std::move(body);
    request.headers.Set("content-type", contentType);
    if (!bearerToken.empty())
        request.headers.Set("authorization", "Bearer " + bearerToken);
    return Perform(request, reply, status);
}

} // namespace

namespace {

// One exchange with an optional JSON text body (null: none).
TavixNetResult JsonExchange(std::int32_t method, const std::string& url, const std::string* body,
                            const std::string& bearerToken, JSONValue& reply, int* status,
                            const HeaderPairs& extraHeaders, TavixNetHttpHeaders* responseHeaders)
{
    reply = JSONValue();
    TavixNetHttpRequest request;
    request.url = url;
    request.method = method;
    request.headers.Set("accept", "application/json");
    if (!bearerToken.empty())
        request.headers.Set("authorization", "Bearer " + bearerToken);
    for (const auto& [name, value] : extraHeaders)
        request.headers.Set(name, value);
    if (body != nullptr) {
        request.headers.Set("content-type", "application/json");
        request.body.assign(body->begin(), body->end());
    }
    return Perform(request, reply, status, responseHeaders);
}

// Seconds since the epoch of a time written as `format` (UTC); -1 when it does not parse.
std::int64_t ParseUtc(const std::string& text, const char* format)
{
    std::tm utc{};
    const char* end = strptime(text.c_str(), format, &utc);
    if (end == nullptr)
        return -1;
    return static_cast<std::int64_t>(timegm(&utc));
}

// A reset header's value as a time: a number (Unix seconds from 10^9 on, else
// seconds from now; a fraction is dropped), an HTTP date or an ISO 8601 time.
// -1 when it is none of these.
std::int64_t ResetTime(const std::string& value, std::int64_t now)
{
    if (value.empty())
        return -1;
    if (std::isdigit(static_cast<unsigned char>(value.front()))) {
        char* end = nullptr;
        const long long number = std::strtoll(value.c_str(), &end, 10);
        if (*end == '\0' || *end == '.')
            return number >= 1000000000 ? number : RateLimitUntil(now, static_cast<double>(number));
    }
    const std::int64_t date = ParseUtc(value, "%a, %d %b %Y %H:%M:%S GMT");
    return date >= 0 ? date : ParseUtc(value, "%Y-%m-%dT%H:%M:%S");
}

// The Graph API's throttling error codes: the app's, the user's, the Page's,
// a custom one, and the business use cases' (80000 to 80014).
bool IsGraphThrottleCode(std::int64_t code)
{
    return code == 4 || code == 17 || code == 32 || code == 613 || (code >= 80000 && code <= 80014);
}

// The usage headers of the Graph API name the minutes until calls are taken
// again ("estimated_time_to_regain_access", per business or page); its
// throttling error codes without such a header get an hour, the window its
// usage is counted over. 0 when neither applies.
std::int64_t GraphApiRegainTime(const TavixNetHttpHeaders& headers, const JSONValue& body, std::int64_t now)
{
    double minutes = 0;
    for (const char* name : {"x-business-use-case-usage", "x-page-usage", "x-ad-account-usage", "x-app-usage"}) {
        const std::string value = headers.Get(name);
        if (value.empty())
            continue;
        const JSONValue usage = TavixCanvas::JSON::Parse(value);
        // {"<id>": [{"estimated_time_to_regain_access": n, ...}]} or a flat object.
        auto consider = [&minutes](const JSONValue& object) {
            minutes = std::max(minutes, object.Get("estimated_time_to_regain_access").GetNumber(0));
        };
        consider(usage);
        for (const auto& member : usage.Members()) {
            const JSONValue& entry = member.second;
            consider(entry);
            for (std::uint64_t i = 0; i < entry.GetSize(); ++i)
                consider(entry.At(i));
        }
    }
    // Bounded before it is turned into seconds.
    if (minutes > 0)
        return RateLimitUntil(now, std::min(minutes, double(kLongestRateLimitWait)) * 60);
    if (IsGraphThrottleCode(body.Get("error").Get("code").GetInteger(0)))
        return now + 3600;
    return 0;
}

// X's 24-hour quotas: a reset counts only when its quota is spent, that is
// when the matching "-remaining" header does not name a quota left.
std::int64_t DailyQuotaReset(const TavixNetHttpHeaders& headers, std::int64_t now)
{
    std::int64_t until = 0;
    for (const char* prefix : {"x-user-limit-24hour", "x-app-limit-24hour"}) {
        const std::string remaining = headers.Get(std::string(prefix) + "-remaining");
        if (!remaining.empty() && std::strtoll(remaining.c_str(), nullptr, 10) > 0)
            continue;
        until = std::max(until, ResetTime(headers.Get(std::string(prefix) + "-reset"), now));
    }
    return until;
}

} // namespace

std::int64_t RateLimitUntil(std::int64_t now, double seconds)
{
    if (!(seconds > 0))
        return 0;
    return now + static_cast<std::int64_t>(std::ceil(std::min(seconds, double(kLongestRateLimitWait))));
}

std::int64_t RateLimitResetOf(int status, const TavixNetHttpHeaders& headers, std::int64_t now, const JSONValue& body)
{
    std::int64_t until = 0;
    if (status == 429 || status == 503)
        until = ResetTime(headers.Get("retry-after"), now);
    if (status == 429) {
        for (const char* name : {"x-rate-limit-reset", "x-ratelimit-reset"})
            until = std::max(until, ResetTime(headers.Get(name), now));
        until = std::max(until, DailyQuotaReset(headers, now));
        // The Bot API names its wait in the body only.
        for (const JSONValue* wait : {&body.Get("parameters").Get("retry_after"), &body.Get("retry_after")})
            until = std::max(until, RateLimitUntil(now, wait->GetNumber(0)));
    }
    until = std::max(until, GraphApiRegainTime(headers, body, now));
    return until <= now ? 0 : std::min(until, now + kLongestRateLimitWait);
}

TavixNetResult JsonRequest(std::int32_t method, const std::string& url, const JSONValue& body,
                           const std::string& bearerToken, JSONValue& reply, int* status,
                           const HeaderPairs& extraHeaders, TavixNetHttpHeaders* responseHeaders)
{
    if (body.GetKind() == JSONKind::Null)
        return JsonExchange(method, url, nullptr, bearerToken, reply, status, extraHeaders, responseHeaders);
    const std::string text = TavixCanvas::JSON::Serialize(body);
    return JsonExchange(method, url, &text, bearerToken, reply, status, extraHeaders, responseHeaders);
}

TavixNetResult JsonRequest(std::int32_t method, const std::string& url, const JsonText& body,
                           const std::string& bearerToken, JSONValue& reply, int* status,
                           const HeaderPairs& extraHeaders, TavixNetHttpHeaders* responseHeaders)
{
    return JsonExchange(method, url, &body.text, bearerToken, reply, status, extraHeaders, responseHeaders);
}

TavixNetResult FormPost(const std::string& url, const FormFields& fields, const std::string& bearerToken,
                        const std::string& userName, const std::string& password, JSONValue& reply, int* status,
                        const HeaderPairs& extraHeaders)
{
    reply = JSONValue();
    TavixNetHttpRequest request = PostTo(url);
    const std::string body = BuildFormBody(fields);
    request.body.assign(body.begin(), body.end());
    request.headers.Set("content-type", "application/x-www-form-urlencoded");
    if (!bearerToken.empty()) {
        request.headers.Set("authorization", "Bearer " + bearerToken);
    } else if (!userName.empty()) {
        request.options.authType = TavixNetAuthType::Basic;
        request.options.credentials.username = userName;
        request.options.credentials.password = password;
    }
    for (const auto& [name, value] : extraHeaders)
        request.headers.Set(name, value);
    return Perform(request, reply, status);
}

TavixNetResult RawPost(const std::string& url, const TavixNetBytes& body, const std::string& contentType,
                       const std::string& bearerToken, JSONValue& reply, int* status)
{
    return PostBytes(url, body, contentType, bearerToken, reply, status);
}

TavixNetResult MultipartPost(const std::string& url, const std::vector<MultipartField>& fields,
                             const std::vector<MultipartFile>& files, const std::string& bearerToken, JSONValue& reply,
                             int* status, std::int64_t maxFileBytes)
{
    const bool fromFiles =
        std::any_of(files.begin(), files.end(), [](const MultipartFile& file) { return !file.path.empty(); });
    if (fromFiles) {
        reply = JSONValue();
        MultipartStream stream;
        TavixNetResult opened = stream.Open(fields, files, maxFileBytes);
        if (!opened.ok)
            return opened;
        TavixNetHttpRequest request = PostTo(url);
        request.bodySource = stream.Source();
        request.headers.Set("content-type", stream.ContentType());
        if (!bearerToken.empty())
            request.headers.Set("authorization", "Bearer " + bearerToken);
        TavixNetResult sent = Perform(request, reply, status);
        if (!sent.ok && !stream.FailedPath().empty())
            return TavixNetResult::Error(TavixNetResultCode::FileReadFailed,
                                         "cannot read media file: " + stream.FailedPath());
        return sent;
    }
    std::string contentType;
    TavixNetBytes body = BuildMultipartBody(fields, files, contentType);
    return PostBytes(url, std::move(body), contentType, bearerToken, reply, status);
}

} // namespace TavixSocial

// JSON, form, raw and multipart requests and the server error text of their replies.
#include "TavixSocial/WebRequests.h"

#include <algorithm>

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
    return {};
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
        return exchange;
    TavixCanvas::JSONParseResult parsed;
    JSONValue value = TavixCanvas::JSON::Parse(
        std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()), &parsed);
    if (parsed.success)
        reply = std::move(value);
    if (exchange.ok || !parsed.success)
        return exchange;
    const std::string text = ServerErrorText(reply);
    if (text.empty())
        return exchange;
    TavixNetResult failure = TavixNetResult::Error(exchange.code, text);
    failure.httpStatus = response.statusCode;
    return failure;
}

// Performs the request without following redirects and finishes the exchange.
// A 3xx answer is refused: nothing is parsed and nothing is sent on.
TavixNetResult Perform(TavixNetHttpRequest& request, JSONValue& reply, int* status,
                       TavixNetHttpHeaders* responseHeaders = nullptr)
{
    request.options.followRedirects = false;
    TavixNetResponse response;
    TavixNetResult result = TavixNet_HttpRequest(request, response);
    if (responseHeaders != nullptr)
        *responseHeaders = std::move(response.headers);
    if (result.ok && response.statusCode >= 300 && response.statusCode <= 399) {
        if (status != nullptr)
            *status = response.statusCode;
        TavixNetResult refused = TavixNetResult::Error(
            TavixNetResultCode::HttpError, "redirect refused (HTTP " + std::to_string(response.statusCode) + ")");
        refused.context = result.context;
        refused.httpStatus = result.httpStatus;
        refused.seconds = result.seconds;
        return refused;
    }
    return FinishJsonExchange(std::move(result), response, reply, status);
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

} // namespace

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
                        const std::string& userName, const std::string& password, JSONValue& reply, int* status)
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

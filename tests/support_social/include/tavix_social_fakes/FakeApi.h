// Fake social network APIs on loopback, for tests and benchmarks.
//
// FakeApi is the common part of every fake network: an HTTP(S) server on
// 127.0.0.1 (tavix_test::HttpServer) that parses and records every call
// (method, path, query, headers, JSON body, form fields, multipart parts) and
// lets a test script replies ahead of the network's own behaviour.
//
// A network fake derives from FakeApi and implements Handle(), which answers
// one call the way the real API does (endpoints, reply shapes, error format).
// Rules for a fake of one's own:
//   - call Serve() as the last step of the constructor, and StopServing() as
//     the first step of the destructor (the server thread calls Handle());
//   - Handle() runs on the server thread with Mutex() held; public methods
//     that touch the fake's state take Mutex() themselves;
//   - offer a static helper that builds the network's error reply, so tests
//     can script errors in the network's own format.
#pragma once

#include "tavix_test/HttpServer.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix_fake {

using tavix_test::HeaderList;
using tavix_test::HttpReply;
using tavix_test::Ms;
using Json = nlohmann::json;

// One part of a multipart/form-data body, as it arrived.
struct MultipartPart {
    std::string name; // the name="..." parameter, undecoded
    std::string fileName; // the filename="..." parameter; empty when absent
    bool hasFileName = false;
    std::string contentType; // the part's Content-Type header; empty when absent
    HeaderList headers; // every header line of the part, in order
    std::string data; // the part's content
};

// One recorded request, parsed.
struct ApiCall {
    std::string method;
    std::string path; // without the query
    std::string query; // raw, without '?'
    HeaderList headers; // in the order received
    std::string body; // decoded transfer, raw content
    std::string raw; // the request exactly as it arrived

    // Parsed body, by its Content-Type:
    Json json; // application/json; null otherwise or when malformed
    bool jsonValid = false; // the body was JSON and parsed
    std::vector<std::pair<std::string, std::string>> form; // application/x-www-form-urlencoded, decoded, in order
    std::vector<MultipartPart> parts; // multipart/form-data, in order
    bool multipartValid = false; // boundary found and the body well formed

    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // The text after "Bearer " of the authorization header; empty when none.
    std::string Bearer() const;
    // Decoded value of a query parameter; empty when absent.
    std::string QueryParam(std::string_view name) const;
    // First form field of that name; empty when absent.
    std::string FormValue(std::string_view name) const;
    bool HasFormValue(std::string_view name) const;
    // First multipart part of that name; null when absent.
    const MultipartPart* Part(std::string_view name) const;
};

// Options of a fake's server.
struct FakeApiOptions {
    std::shared_ptr<tavix_test::TlsServerSettings> tls; // null: plain HTTP
};

class FakeApi {
public:
    FakeApi(const FakeApi&) = delete;
    FakeApi& operator=(const FakeApi&) = delete;
    virtual ~FakeApi();

    // "http://127.0.0.1:PORT" (https with TLS).
    std::string BaseUrl() const { return server_->BaseUrl(); }
    // "https://localhost:PORT" and the like, for certificate name checks.
    std::string LocalhostBaseUrl() const { return server_->LocalhostUrl(""); }
    int Port() const { return server_->Port(); }

    // Every call so far, in arrival order; those whose method and path match
    // `pattern` (see Script); how many there were.
    std::vector<ApiCall> Calls() const;
    std::vector<ApiCall> Calls(const std::string& method, const std::string& pattern) const;
    std::size_t CallCount() const;
    std::size_t CallCount(const std::string& method, const std::string& pattern) const;
    // The last call matching method and pattern; a default record when none.
    ApiCall LastCall(const std::string& method, const std::string& pattern) const;
    // Waits until at least `count` calls have arrived (of them, `count` that
    // match method and pattern).
    bool WaitForCalls(std::size_t count, Ms timeout) const;
    bool WaitForCalls(const std::string& method, const std::string& pattern, std::size_t count, Ms timeout) const;
    void ClearCalls();

    // The next `times` calls whose method and path match answer `reply`
    // instead of the network's behaviour (times < 0: every call from now on).
    // The method "*" matches every method; a pattern ending in '*' matches
    // every path that begins with the text before it, otherwise the path must
    // be equal. Rules are tried in the order they were added; a rule that is
    // used up is dropped.
    void Script(const std::string& method, const std::string& pattern, HttpReply reply, int times = 1);
    // The next `times` matching calls get the network's own answer, sent
    // after `delay` (a slow server).
    void Delay(const std::string& method, const std::string& pattern, Ms delay, int times = 1);
    // The next `times` matching calls are carried out by the network as usual,
    // but their answer is lost and `reply` arrives instead (a post made whose
    // confirmation never reached the client).
    void LoseAnswer(const std::string& method, const std::string& pattern, HttpReply reply, int times = 1);
    // Drops every scripted rule.
    void ClearScript();
    // The next call whose method and path match (see Script) is carried out,
    // but its answer waits until ReleaseHeldAnswers (a server exactly as slow
    // as the test needs), which also drops the holds no call has met yet.
    void HoldAnswer(const std::string& method, const std::string& pattern);
    void ReleaseHeldAnswers();

    // Reads what clients send at this pace from now on (a slow or failing
    // uplink; see tavix_test::ReadPace); the default pace is full speed.
    void SetReadPace(tavix_test::ReadPace pace) { server_->SetReadPace(pace); }
    // Whether "Expect: 100-continue" gets its interim answer (the default).
    void SetAnswerContinue(bool answer) { server_->SetAnswerContinue(answer); }

    // A JSON reply with the given status.
    static HttpReply JsonReply(int status, const Json& body);

    // Stops answering and closes the port (a server that is gone). Also the
    // first step of every derived destructor.
    void StopServing();

protected:
    explicit FakeApi(FakeApiOptions options = {});

    // Answers one call the way the network does. Runs with Mutex() held.
    virtual HttpReply Handle(const ApiCall& call) = 0;

    // Starts answering; the last step of a derived constructor.
    void Serve();

    std::mutex& Mutex() const { return mutex_; }

private:
    struct Rule {
        std::string method;
        std::string pattern;
        std::optional<HttpReply> reply;
        Ms delay{0};
        int remaining = 1;
        bool afterHandling = false; // `reply` replaces the network's answer
    };

    HttpReply Dispatch(const tavix_test::ReceivedRequest& request);
    // The reply to a call after the rules; runs with mutex_ held.
    HttpReply Answer(const ApiCall& call);

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<ApiCall> calls_;
    std::vector<Rule> rules_;
    std::vector<std::pair<std::string, std::string>> holds_; // method, pattern
    std::uint64_t releases_ = 0;
    std::condition_variable released_;
    std::unique_ptr<tavix_test::HttpServer> server_;
};

// A fake without behaviour of its own: every call no script takes gets the
// default reply (200 with "{}" until set). For tests of the request helpers.
class GenericFakeApi : public FakeApi {
public:
    explicit GenericFakeApi(FakeApiOptions options = {});
    ~GenericFakeApi() override;
    void SetDefaultReply(HttpReply reply);

protected:
    HttpReply Handle(const ApiCall& call) override;

private:
    HttpReply default_ = JsonReply(200, Json::object());
};

// Parses a request into a call record (exposed for tests of the parser).
ApiCall ParseApiCall(const tavix_test::ReceivedRequest& request);

// True when `path` matches a pattern as Script() describes.
bool PathMatches(const std::string& pattern, const std::string& path);

// Percent-decoding ("+" as a space when `plusIsSpace`).
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// base64url without padding, and SHA-256 of a text (raw bytes).
std::string Base64Url(std::string_view bytes);
std::string Sha256(std::string_view text);

// What a media file holds, by its signature, as a service's own check tells
// it: "image/jpeg", "image/png", "image/gif", "image/webp", "video/quicktime",
// "video/mp4", "video/webm"; empty when no signature is known.
std::string MediaSignature(std::string_view data);

// True when the text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

} // namespace tavix_fake

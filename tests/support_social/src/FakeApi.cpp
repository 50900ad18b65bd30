// The common part of the fake network APIs: request parsing, recording, scripting.
#include "tavix_social_fakes/FakeApi.h"
#include "TavixCanvas/StringUtil.h"

#include "TavixNetUrl.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tavix_fake {

namespace {

using TavixCanvas::AsciiLower;

std::string Trim(std::string_view text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    return std::string(text.substr(b, e - b));
}

// Value of a parameter (name=value or name="value") in a header value such as
// a Content-Type or Content-Disposition; nullopt when absent. Quoted values
// end at the next quote: no backslash escapes, as browsers send them.
std::optional<std::string> HeaderParam(std::string_view value, std::string_view name)
{
    // Everything before the first ';' (the media type, or "form-data") is skipped, so a value
    // without a ';' has no parameters. Only the key found is lowered, so callers must pass `name`
    // in lower case.
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
            ++pos;
        const std::size_t eq = value.find('=', pos);
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string key = AsciiLower(Trim(value.substr(pos, eq - pos)));
        std::size_t end;
        std::string found;
        if (eq + 1 < value.size() && value[eq + 1] == '"') {
            const std::size_t close = value.find('"', eq + 2);
            if (close == std::string_view::npos)
                return std::nullopt;
            found = std::string(value.substr(eq + 2, close - eq - 2));
            // The next ';' is looked for behind the closing quote, so one inside the quotes does
            // not split the value: filename="a;b.png" gives a;b.png.
            end = value.find(';', close);
        } else {
            end = value.find(';', eq);
            found = Trim(value.substr(eq + 1, end == std::string_view::npos ? std::string_view::npos : end - eq - 1));
        }
        if (key == name)
            return found;
        pos = end;
    }
    return std::nullopt;
}

// Splits a multipart body strictly: every delimiter line ends in CRLF, every
// part has its head, a blank line and its data followed by CRLF, and the
// closing delimiter ends the body (nothing but CRLF may follow).
bool ParseMultipart(const std::string& body, const std::string& boundary, std::vector<MultipartPart>& parts)
{
    const std::string delimiter = "--" + boundary;
    if (body.compare(0, delimiter.size(), delimiter) != 0)
        return false;
    // At the top of each round `pos` stands just behind a complete delimiter, so it is at most
    // body.size() and compare() cannot throw. The next two characters decide: "--" closes the
    // body, CRLF opens another part, anything else refuses it.
    std::size_t pos = delimiter.size();
    for (;;) {
        if (body.compare(pos, 2, "--") == 0) {
            pos += 2;
            return pos == body.size() || body.compare(pos, std::string::npos, "\r\n") == 0;
        }
        if (body.compare(pos, 2, "\r\n") != 0)
            return false;
        pos += 2;
        const std::size_t headEnd = body.find("\r\n\r\n", pos);
        // The CRLF in front of a delimiter belongs to the delimiter, so `next` is also the end of
        // this part's data.
        const std::size_t next = body.find("\r\n" + delimiter, pos);
        if (next == std::string::npos)
            return false;
        MultipartPart part;
        std::size_t dataStart;
        if (body.compare(pos, 2, "\r\n") == 0) {
            dataStart = pos + 2; // a part without headers
        } else {
            // A blank line found only behind the next delimiter belongs to a later part, so this
            // part's head has no end.
            if (headEnd == std::string::npos || headEnd > next)
                return false;
            std::size_t line = pos;
            // The last header's own CRLF is the first half of the CRLFCRLF at headEnd. After that
            // header `line` is headEnd + 2, which is the blank line, and the loop stops.
            while (line < headEnd + 2) {
                const std::size_t eol = body.find("\r\n", line);
                const std::string text = body.substr(line, eol - line);
                const std::size_t colon = text.find(':');
                if (colon == std::string::npos)
                    return false;
                part.headers.emplace_back(text.substr(0, colon), Trim(std::string_view(text).substr(colon + 1)));
                line = eol + 2;
            }
            dataStart = headEnd + 4;
        }
        // When the blank line is directly followed by the delimiter, both would share one CRLF:
        // `next` is headEnd + 2 but dataStart is headEnd + 4. Refusing it also keeps next -
        // dataStart from wrapping round. An empty part needs a CRLF of its own, and then dataStart
        // equals `next`.
        if (dataStart > next)
            return false;
        part.data = body.substr(dataStart, next - dataStart);
        const std::string disposition = tavix_test::FindHeader(part.headers, "Content-Disposition");
        if (AsciiLower(disposition).rfind("form-data", 0) != 0)
            return false;
        part.name = HeaderParam(disposition, "name").value_or("");
        if (auto file = HeaderParam(disposition, "filename")) {
            part.fileName = *file;
            part.hasFileName = true;
        }
        part.contentType = tavix_test::FindHeader(part.headers, "Content-Type");
        parts.push_back(std::move(part));
        pos = next + 2 + delimiter.size();
    }
}

} // namespace

// '+' is replaced before the percent escapes are decoded, so an escaped plus survives: with
// plusIsSpace, "a+b%2Bc" becomes "a b+c".
std::string PercentDecode(std::string_view text, bool plusIsSpace)
{
    std::string raw(text);
    if (plusIsSpace)
        std::replace(raw.begin(), raw.end(), '+', ' ');
    return TavixNet_UrlDecode(raw);
}

// Uses the URL-safe alphabet and leaves out the '=' padding. Each three bytes give four
// characters; one byte left over gives two and two bytes give three. The single byte 0xFF, for
// example, is shifted to 0xFF0000, whose top two groups of six bits are 63 and 48, so the result
// is "_w".
std::string Base64Url(std::string_view bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

// Returns the 32 raw digest bytes, not hex. They may contain zero bytes, which is why the string
// is built with an explicit length.
std::string Sha256(std::string_view text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool PathMatches(const std::string& pattern, const std::string& path)
{
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

namespace {

bool CallMatches(const ApiCall& call, const std::string& method, const std::string& pattern)
{
    return (method == "*" || call.method == method) && PathMatches(pattern, call.path);
}

} // namespace

std::string ApiCall::Header(std::string_view name) const
{
    return tavix_test::FindHeader(headers, name);
}

bool ApiCall::HasHeader(std::string_view name) const
{
    const std::string wanted = AsciiLower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return AsciiLower(h.first) == wanted; });
}

// The scheme is compared exactly, with its capital and one space. Any other scheme gives an empty
// string, just as a missing token does.
std::string ApiCall::Bearer() const
{
    const std::string value = Header("Authorization");
    if (value.rfind("Bearer ", 0) != 0)
        return {};
    return value.substr(7);
}

// The first parameter of that name wins, and names are decoded before they are compared. A
// parameter without '=' and a missing one both give an empty string.
std::string ApiCall::QueryParam(std::string_view name) const
{
    std::size_t pos = 0;
    // For the last piece `amp` is query.size(), so `pos` becomes size + 1 and ends the loop. A
    // `pos` equal to the size is still a valid start for substr() and yields an empty piece.
    while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string::npos)
            amp = query.size();
        const std::string_view piece = std::string_view(query).substr(pos, amp - pos);
        const std::size_t eq = piece.find('=');
        if (PercentDecode(piece.substr(0, eq), true) == name)
            return eq == std::string_view::npos ? std::string() : PercentDecode(piece.substr(eq + 1), true);
        pos = amp + 1;
    }
    return {};
}

std::string ApiCall::FormValue(std::string_view name) const
{
    for (const auto& [key, value] : form)
        if (key == name)
            return value;
    return {};
}

bool ApiCall::HasFormValue(std::string_view name) const
{
    return std::any_of(form.begin(), form.end(), [&](const auto& f) { return f.first == name; });
}

// The pointer leads into this call's own `parts`, so it must not outlive the call or a change to
// that vector.
const MultipartPart* ApiCall::Part(std::string_view name) const
{
    for (const MultipartPart& part : parts)
        if (part.name == name)
            return &part;
    return nullptr;
}

// The Content-Type alone picks the body parser. A body of another type is kept only in `body` and
// `raw`, and a malformed one is not refused here but marked by jsonValid or multipartValid for the
// handler to judge.
ApiCall ParseApiCall(const tavix_test::ReceivedRequest& request)
{
    ApiCall call;
    call.method = request.method;
    call.path = request.path;
    call.query = request.query;
    call.headers = request.headers;
    call.body = request.body;
    call.raw = request.raw;

    const std::string type = request.Header("Content-Type");
    const std::string media = AsciiLower(Trim(type.substr(0, type.find(';'))));
    if (media == "application/json") {
        // With exceptions turned off, a syntax error yields a discarded value. It is replaced by
        // null so that handlers get an ordinary value; jsonValid then tells a broken body from a
        // literal null.
        call.json = Json::parse(call.body, nullptr, false);
        call.jsonValid = !call.json.is_discarded();
        if (!call.jsonValid)
            call.json = nullptr;
    } else if (media == "application/x-www-form-urlencoded") {
        std::size_t pos = 0;
        // Without the check for an empty body, the `<=` would let one round run and add a field
        // with an empty name.
        while (!call.body.empty() && pos <= call.body.size()) {
            std::size_t amp = call.body.find('&', pos);
            if (amp == std::string::npos)
                amp = call.body.size();
            const std::string_view piece = std::string_view(call.body).substr(pos, amp - pos);
            const std::size_t eq = piece.find('=');
            call.form.emplace_back(PercentDecode(piece.substr(0, eq), true),
                                   eq == std::string_view::npos ? std::string()
                                                                : PercentDecode(piece.substr(eq + 1), true));
            pos = amp + 1;
        }
    } else if (media == "multipart/form-data") {
        const std::optional<std::string> boundary = HeaderParam(type, "boundary");
        call.multipartValid = boundary && !boundary->empty() && ParseMultipart(call.body, *boundary, call.parts);
        // Parts read before the error are dropped, so a handler does not see half a body.
        if (!call.multipartValid)
            call.parts.clear();
    }
    return call;
}

FakeApi::FakeApi(FakeApiOptions options)
{
    tavix_test::HttpServerOptions serverOptions;
    serverOptions.builtinRoutes = false;
    serverOptions.tls = options.tls;
    server_ = std::make_unique<tavix_test::HttpServer>(serverOptions);
}

FakeApi::~FakeApi()
{
    // The derived destructors call StopServing() themselves, because requests run their Handle()
    // and use their members, which are gone by the time this destructor runs. This call covers the
    // base part and has to tolerate a server already stopped.
    StopServing();
}

// To be called at the end of the derived constructor: from here on requests reach the virtual
// Handle(), which needs the derived object and its state to be complete.
void FakeApi::Serve()
{
    server_->SetFallback([this](const tavix_test::ReceivedRequest& request) { return Dispatch(request); });
}

void FakeApi::StopServing()
{
    // Held answers are released first; otherwise a request could still be sitting in its wait of
    // up to two minutes while the server is being stopped.
    ReleaseHeldAnswers();
    server_->Stop();
}

// Parsing is done without the lock; recording and answering hold it. Handle() therefore runs for
// one call at a time with mutex_ already locked, and must not call a method that locks it again,
// since the mutex is not recursive.
HttpReply FakeApi::Dispatch(const tavix_test::ReceivedRequest& request)
{
    ApiCall call = ParseApiCall(request);
    std::unique_lock<std::mutex> lock(mutex_);
    // The call is recorded and announced before it is answered, so WaitForCalls() returns even
    // while the answer is held.
    calls_.push_back(call);
    arrived_.notify_all();

    // The answer is worked out before any hold, so the handler's changes are already made while
    // the client is still waiting.
    HttpReply reply = Answer(call);
    for (auto it = holds_.begin(); it != holds_.end(); ++it) {
        if (CallMatches(call, it->first, it->second)) {
            holds_.erase(it);
            // Waiting for the counter to change, rather than for a flag, lets one release wake
            // every answer held at that moment, while a hold set later waits for a new release.
            // wait_for() gives up the lock meanwhile, so other calls and ReleaseHeldAnswers() can
            // go on. After two minutes the reply is sent anyway.
            const std::uint64_t releases = releases_;
            released_.wait_for(lock, std::chrono::minutes(2), [&] { return releases_ != releases; });
            break;
        }
    }
    return reply;
}

// Only the first matching rule applies, in the order they were added. A Script() rule replies
// without running Handle(), a LoseAnswer() rule runs it and discards its reply, and a Delay() rule
// keeps the handler's reply but sets its head delay.
HttpReply FakeApi::Answer(const ApiCall& call)
{
    std::optional<Rule> rule;
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (!CallMatches(call, it->method, it->pattern))
            continue;
        // Copied because the rule may be erased just below.
        rule = *it;
        // A count of 2 goes to 1 and then to 0, when the rule is erased on its second use. A
        // negative count is never lowered, so that rule stays until ClearScript().
        if (it->remaining > 0 && --it->remaining == 0)
            rules_.erase(it);
        break;
    }
    if (rule && rule->reply && !rule->afterHandling)
        return *rule->reply;
    HttpReply reply = Handle(call);
    if (rule && rule->reply)
        return *rule->reply;
    if (rule)
        reply.headDelay = rule->delay;
    return reply;
}

std::vector<ApiCall> FakeApi::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<ApiCall> FakeApi::Calls(const std::string& method, const std::string& pattern) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ApiCall> out;
    for (const ApiCall& call : calls_)
        if (CallMatches(call, method, pattern))
            out.push_back(call);
    return out;
}

std::size_t FakeApi::CallCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

std::size_t FakeApi::CallCount(const std::string& method, const std::string& pattern) const
{
    // Takes no lock here, because Calls() locks the same mutex.
    return Calls(method, pattern).size();
}

ApiCall FakeApi::LastCall(const std::string& method, const std::string& pattern) const
{
    std::vector<ApiCall> calls = Calls(method, pattern);
    // Without a match this is a default ApiCall, which a test can tell from a real one by its
    // empty method.
    return calls.empty() ? ApiCall{} : calls.back();
}

// Counts everything recorded since the start or the last ClearCalls(), not just calls arriving
// from now on. It returns false when the timeout passes first.
bool FakeApi::WaitForCalls(std::size_t count, Ms timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

bool FakeApi::WaitForCalls(const std::string& method, const std::string& pattern, std::size_t count, Ms timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const ApiCall& call) {
                   return CallMatches(call, method, pattern);
               })) >= count;
    });
}

void FakeApi::ClearCalls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void FakeApi::Script(const std::string& method, const std::string& pattern, HttpReply reply, int times)
{
    // A stored count of 0 would never run out, because Answer() lowers only positive counts. Zero
    // times must therefore add no rule at all.
    if (times == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back(Rule{method, pattern, std::move(reply), Ms(0), times});
}

void FakeApi::Delay(const std::string& method, const std::string& pattern, Ms delay, int times)
{
    if (times == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back(Rule{method, pattern, std::nullopt, delay, times});
}

void FakeApi::LoseAnswer(const std::string& method, const std::string& pattern, HttpReply reply, int times)
{
    if (times == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The final `true` sets afterHandling: the handler does its work, but the client gets `reply`
    // instead. A post can thus exist although its sender saw an error, which is what retries have
    // to cope with.
    rules_.push_back(Rule{method, pattern, std::move(reply), Ms(0), times, true});
}

void FakeApi::ClearScript()
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
}

void FakeApi::HoldAnswer(const std::string& method, const std::string& pattern)
{
    std::lock_guard<std::mutex> lock(mutex_);
    holds_.emplace_back(method, pattern);
}

void FakeApi::ReleaseHeldAnswers()
{
    std::lock_guard<std::mutex> lock(mutex_);
    holds_.clear(); // a call that comes later is not held either
    ++releases_;
    released_.notify_all();
}

HttpReply FakeApi::JsonReply(int status, const Json& body)
{
    // dump() throws on a string that is not valid UTF-8, so text taken from a request must be
    // checked before it is echoed in a reply.
    return HttpReply::Text(status, body.dump(), "application/json; charset=utf-8");
}

GenericFakeApi::GenericFakeApi(FakeApiOptions options) : FakeApi(std::move(options))
{
    Serve();
}

GenericFakeApi::~GenericFakeApi()
{
    StopServing();
}

void GenericFakeApi::SetDefaultReply(HttpReply reply)
{
    std::lock_guard<std::mutex> lock(Mutex());
    default_ = std::move(reply);
}

HttpReply GenericFakeApi::Handle(const ApiCall&)
{
    // Read without locking, since Dispatch() already holds the mutex that SetDefaultReply() takes.
    return default_;
}

} // namespace tavix_fake

namespace tavix_fake {

std::string MediaSignature(std::string_view data)
{
    const auto startsWith = [&data](std::size_t at, std::string_view magic) {
        return data.size() >= at + magic.size() && data.substr(at, magic.size()) == magic;
    };
    if (startsWith(0, "\xFF\xD8\xFF"))
        return "image/jpeg";
    if (startsWith(0, "\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (startsWith(0, "GIF87a") || startsWith(0, "GIF89a"))
        return "image/gif";
    // Bytes 4 to 7 hold the RIFF size and are skipped; the form type behind them tells WebP from
    // other RIFF files such as WAV.
    if (startsWith(0, "RIFF") && startsWith(8, "WEBP"))
        return "image/webp";
    if (startsWith(0, "\x1A\x45\xDF\xA3"))
        return "video/webm";
    // An ISO media file: a "ftyp" box first, its major brand telling QuickTime.
    if (startsWith(4, "ftyp"))
        return startsWith(8, "qt  ") ? "video/quicktime" : "video/mp4";
    return {};
}

// Takes one sequence a round: the lead byte gives the number of bytes that follow and the range of
// the first of them. The leads 0xC0, 0xC1 and 0xF5 upwards, and a continuation byte standing
// alone, match no branch and are refused.
bool IsUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned char lead = byte(i);
        std::size_t extra = 0;
        unsigned int low = 0x80, high = 0xBF; // the range of the second byte
        if (lead < 0x80)
            extra = 0;
        else if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            // After 0xE0 a second byte below 0xA0 would be an overlong form of a character under
            // U+0800. After 0xED one above 0x9F would encode a surrogate, from U+D800 on.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            // The same for four bytes: F0 90 80 80 is U+10000, the first character that needs
            // them, and F4 8F BF BF is U+10FFFF, the last one there is.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        // i + extra is the index of the last byte needed. For E2 82 at the end of a text of two
        // bytes, 0 + 2 >= 2 refuses it before byte() reads past the end.
        if (i + extra >= text.size())
            return false; // a cut sequence
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = byte(i + k);
            if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF))
                return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace tavix_fake

// The fake Reddit web site and API host.
#include "tavix_social_fakes/FakeReddit.h"

#include <sstream>

namespace tavix_fake {

namespace {

// The token endpoint's refusals carry a short error code in "error", unlike Error(), which puts
// the HTTP status there and the words in "message".
HttpReply TokenError(int status, const std::string& error)
{
    return FakeApi::JsonReply(status, Json{{"error", error}});
}

std::string Base36(std::uint64_t value)
{
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    // The loop body runs before the test, so 0 gives "0" and not an empty string. Digits come out
    // lowest first and are put in front: 71 gives "z", then "1", thus "1z".
    do {
        out.insert(out.begin(), digits[value % 36]);
        value /= 36;
    } while (value != 0);
    return out;
}

// "<platform>:<app id>:<version>", then " (by /u/<user>)" when `user` is not
// empty; each of the three fields without blanks or colons.
bool DescriptiveAgent(const std::string& agent, const std::string& user)
{
    const std::string by = " (by /u/" + user + ")";
    std::string fields = agent;
    if (!user.empty()) {
        // The size test comes first because the subtraction would wrap around for an agent shorter
        // than the suffix. Using <= also refuses an agent that is nothing but the suffix.
        if (agent.size() <= by.size() || agent.compare(agent.size() - by.size(), by.size(), by) != 0)
            return false;
        // For "linux:app:1.0 (by /u/bob)" and the user "bob", the suffix has 12 of the 27
        // characters, which leaves "linux:app:1.0" plus nothing else to be split into fields.
        fields = agent.substr(0, agent.size() - by.size());
    } else if (const std::size_t by = agent.find(" (by /u/"); by != std::string::npos && agent.back() == ')') {
        fields = agent.substr(0, by);
    }
    // Fields are counted as colons plus one, so "linux:app:1.0" has 3. A blank anywhere in them
    // fails at once, which also refuses the usual browser agents.
    std::size_t parts = 1;
    for (const char c : fields) {
        if (c == ' ')
            return false;
        parts += c == ':' ? 1 : 0;
    }
    // The count alone would let empty fields through: "a::b" also has two colons. Testing it first
    // also keeps front() and back() off an empty string, since an empty string counts as one part.
    return parts == 3 && fields.find("::") == std::string::npos && fields.front() != ':' && fields.back() != ':';
}

// The same body as RateLimited() gives, but without the x-ratelimit headers, so a client gets no
// hint of when to try again.
HttpReply Throttled()
{
    return FakeApi::JsonReply(429, Json{{"message", "Too Many Requests"}, {"error", 429}});
}

} // namespace

FakeReddit::FakeReddit(FakeApiOptions options) : OAuthFakeApi(std::move(options), "reddit", false)
{
    // Runs in the constructor's body, when this class's own members already exist for Handle() to
    // use.
    Serve();
}

FakeReddit::~FakeReddit()
{
    // Runs before the members are destroyed, the reverse of the constructor's order.
    StopServing();
}

std::string FakeReddit::ClientId() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return clientId_;
}

void FakeReddit::SetUser(const std::string& name)
{
    std::lock_guard<std::mutex> lock(Mutex());
    user_ = name;
}

void FakeReddit::AddSubreddit(const std::string& name)
{
    std::lock_guard<std::mutex> lock(Mutex());
    subreddits_.insert(name);
}

std::vector<Json> FakeReddit::Posts() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return posts_;
}

HttpReply FakeReddit::Error(int status, const std::string& message)
{
    return JsonReply(status, Json{{"message", message}, {"error", status}});
}

HttpReply FakeReddit::RateLimited(int secondsToReset)
{
    HttpReply reply = Error(429, "Too Many Requests");
    reply.headers.emplace_back("x-ratelimit-used", "100");
    reply.headers.emplace_back("x-ratelimit-remaining", "0");
    reply.headers.emplace_back("x-ratelimit-reset", std::to_string(secondsToReset));
    return reply;
}

// A refused post is still HTTP 200: the reason sits in json.errors as a triple such as ["NO_TEXT",
// "we need something here", "title"]. A client that looks at the status alone would take it for a
// success.
HttpReply FakeReddit::SubmitError(const std::string& code, const std::string& text, const std::string& field)
{
    return JsonReply(200, Json{{"json", {{"errors", Json::array({Json::array({code, text, field})})}}}});
}

HttpReply FakeReddit::Handle(const ApiCall& call)
{
    const bool posting = call.method == "POST" && call.path == "/api/submit";
    // The consent page is the browser's; every other call is the app's.
    const bool browser = call.method == "GET" && call.path == "/api/v1/authorize";
    // The agent is checked before anything else, so a poor one gets 429 even with a valid token.
    // Only a submission has to name the current user; other calls pass "" and may leave the name
    // out.
    if (!browser && !DescriptiveAgent(call.Header("User-Agent"), posting ? user_ : ""))
        return Throttled();
    if (call.method == "GET" && call.path == "/api/v1/authorize")
        return Authorize(call);
    // This has to stay above the bearer check, because a client asking for its first token has
    // none to show; Token() checks Basic credentials instead.
    if (call.method == "POST" && call.path == "/api/v1/access_token")
        return Token(call);
    // From here on a valid access token is needed, so an unknown path without one gets 401 and not
    // 404.
    if (!Book().Valid(call.Bearer()))
        return Error(401, "Unauthorized");
    if (call.method == "GET" && call.path == "/api/v1/me")
        return JsonReply(200, Json{{"name", user_}, {"id", "t2_9xk1"}, {"total_karma", 1}});
    if (call.method == "POST" && call.path == "/api/submit")
        return Submit(call);
    return Error(404, "Not Found");
}

HttpReply FakeReddit::Authorize(const ApiCall& call)
{
    // Bad parameters are answered with an HTML page for the person at the browser, never with a
    // redirect. Only the consent decision itself travels back to the redirect URI, through
    // Answer().
    if (call.QueryParam("client_id") != clientId_)
        return HtmlPage(400, "invalid client id");
    if (call.QueryParam("redirect_uri") != kRedirectUri)
        return HtmlPage(400, "invalid redirect uri parameter");
    if (call.QueryParam("response_type") != "code")
        return HtmlPage(400, "invalid response type");
    if (call.QueryParam("duration") != "permanent" && call.QueryParam("duration") != "temporary")
        return HtmlPage(400, "invalid duration parameter");
    if (call.QueryParam("scope").empty())
        return HtmlPage(400, "invalid scope requested");
    return Book().Answer(CurrentConsent(), call.QueryParam("state"),
                         OAuthGrant{clientId_, kRedirectUri, call.QueryParam("scope"), ""});
}

HttpReply FakeReddit::Token(const ApiCall& call)
{
    std::string user;
    std::string password;
    // The app has no secret: it sends its client id as the user with an empty password, so the
    // decoded header must read "<client id>:" exactly.
    if (!BasicCredentials(call, user, password) || user != clientId_ || !password.empty())
        return Error(401, "Unauthorized");
    const std::string grantType = call.FormValue("grant_type");
    if (grantType == "authorization_code") {
        // Redeem() removes the code before the redirect URI is compared, so an exchange with the
        // wrong URI spends the code and a retry with the right one fails too.
        const std::optional<OAuthGrant> grant = Book().Redeem(call.FormValue("code"));
        if (!grant || grant->redirectUri != call.FormValue("redirect_uri"))
            return TokenError(400, "invalid_grant");
        const OAuthTokens tokens = Book().Issue();
        return JsonReply(200,
                         Json{{"access_token", tokens.accessToken},
                              {"token_type", "bearer"},
                              {"expires_in", 86400},
                              {"refresh_token", tokens.refreshToken},
                              {"scope", grant->scope}});
    }
    if (grantType == "refresh_token") {
        const std::optional<OAuthTokens> tokens = Book().Renew(call.FormValue("refresh_token"), Rotates());
        if (!tokens)
            return TokenError(400, "invalid_grant");
        Json reply{{"access_token", tokens->accessToken},
                   {"token_type", "bearer"},
                   {"expires_in", 86400},
                   {"scope", "identity submit"}};
        // Renew() fills this in only when it rotates; otherwise the field is absent, and the
        // client goes on with the refresh token it has.
        if (!tokens->refreshToken.empty())
            reply["refresh_token"] = tokens->refreshToken;
        return JsonReply(200, reply);
    }
    return TokenError(400, "unsupported_grant_type");
}

HttpReply FakeReddit::Submit(const ApiCall& call)
{
    const std::string sr = call.FormValue("sr");
    const std::string title = call.FormValue("title");
    if (call.FormValue("kind") != "self")
        return SubmitError("INVALID_OPTION", "that option is not valid", "kind");
    // Besides the communities added with AddSubreddit(), the user's own profile counts: for the
    // user "bob" that is "u_bob".
    if (subreddits_.count(sr) == 0 && sr != "u_" + user_)
        return SubmitError("SUBREDDIT_NOEXIST", "that community doesn't exist", "sr");
    if (title.empty())
        return SubmitError("NO_TEXT", "we need something here", "title");
    // The counter is raised first, so if it stood at 35 the post becomes number 36 with the id
    // "10" and the name "t3_10". Refused submissions return above and use up no id.
    const std::string id = Base36(++nextPost_);
    const std::string url = BaseUrl() + "/r/" + sr + "/comments/" + id + "/";
    // The record also holds what the reply leaves out, such as the text and api_type, so that
    // Posts() can show what the client really sent.
    posts_.push_back(Json{{"sr", sr},
                          {"title", title},
                          {"text", call.FormValue("text")},
                          {"id", id},
                          {"name", "t3_" + id},
                          {"url", url},
                          {"api_type", call.FormValue("api_type")}});
    return JsonReply(200,
                     Json{{"json",
                           {{"errors", Json::array()},
                            {"data", {{"url", url}, {"drafts_count", 0}, {"id", id}, {"name", "t3_" + id}}}}}});
}

} // namespace tavix_fake

// The Reddit connector.
#include "TavixSocial/RedditConnector.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/UserText.h"
#include "TavixSocial/WebRequests.h"
#include "TavixSocial/RateLimit.h"
#include "TavixCanvas/StringUtil.h"

#include "TavixNetOAuth2.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <string_view>
#include <utility>

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// The network's web site (consent page, token endpoint) and its OAuth API host.
const char* const kRedditWebBase = "https://www.reddit.com";
const char* const kRedditApiBase = "https://oauth.reddit.com";
constexpr std::int32_t kMaxTitlePoints = 300;

// The unique, descriptive User-Agent Reddit asks of every client:
// "<platform>:<app id>:<version> (by /u/<user>)". The app id names the user's
// own registered app; before the sign-in knows the user, the "(by ...)" part is
// left out.
HeaderPairs UserAgent(const std::string& clientId, const std::string& user)
{
    std::string app = "tavixsocial.";
    for (const char c : clientId) {
        const auto byte = static_cast<unsigned char>(c);
        app += std::isalnum(byte) || c == '-' || c == '_' ? c : '-';
    }
    std::string agent = "linux:" + app + ":" + TAVIX_SOCIAL_VERSION;
    if (!user.empty())
        agent += " (by /u/" + user + ")";
    return {{"user-agent", agent}};
}

// A token request (code exchange or refresh) at the web site's token endpoint,
// as the app itself: HTTP basic with the client id and an empty password. An
// error reply of the endpoint is reported through the token reader.
TavixNetResult ExchangeOrRefresh(const std::string& authBase, const std::string& clientId, const FormFields& fields,
                                 const HeaderPairs& userAgent, TavixNetOAuth2Token& token)
{
    token = TavixNetOAuth2Token{};
    JSONValue reply;
    int status = 0;
    TavixNetResult posted =
        FormPost(JoinUrl(authBase, "/api/v1/access_token"), fields, "", clientId, "", reply, &status, userAgent);
    if (!posted.ok && reply.IsNull())
        return posted;
    TavixNetResult read = TavixNet_OAuth2ParseTokenResponse(TavixCanvas::JSON::Serialize(reply), token);
    if (!read.ok) {
        read.httpStatus = status;
        return read;
    }
    if (!posted.ok) {
        // A failed exchange whose body happens to hold a token is still no token.
        token = TavixNetOAuth2Token{};
        return posted;
    }
    return read;
}

// The community as the user typed it, without leading and trailing slashes and
// one leading "r/"; the user's own community "u_<name>" when nothing is left.
std::string NormalizeSubreddit(const std::string& text, const std::string& name)
{
    const std::size_t start = text.find_first_not_of('/');
    std::string subreddit = start == std::string::npos ? std::string() : text.substr(start);
    if (subreddit.rfind("r/", 0) == 0)
        subreddit.erase(0, 2);
    while (!subreddit.empty() && subreddit.back() == '/')
        subreddit.pop_back();
    return subreddit.empty() ? "u_" + name : subreddit;
}

// The credentials text of a signed-in account.
std::string RedditCredentials(const BrowserSignIn& signIn, const std::string& clientId,
                              const TavixNetOAuth2Token& token, const std::string& subreddit, const std::string& name)
{
    JSONValue saved = BrowserSessionCredentials(signIn, true, clientId, "", token);
    saved.Set("subreddit", subreddit);
    saved.Set("username", name);
    return TavixCanvas::JSON::Serialize(saved);
}

// The seconds of the unit `text` begins with (case aside: "hour", "minute",
// "second", "millisecond", each also with more letters after it, as in
// "hours"); 0 when it begins with none, and `length` then stays 0.
double UnitSeconds(std::string_view text, std::size_t& length)
{
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"hour", 3600}, {"minute", 60}, {"second", 1}, {"millisecond", 0.001}};
    length = 0;
    for (const auto& [name, seconds] : kUnits) {
        if (text.size() >= name.size() && TavixCanvas::AsciiLower(std::string(text.substr(0, name.size()))) == name) {
            length = name.size();
            return seconds;
        }
    }
    return 0;
}

// The wait a text names ("take a break for 2 minutes and 30 seconds"): the sum
// of every count and unit in it, each count bounded before it is multiplied
// (a count of more digits than a wait can have counts as the longest wait).
// One pass over the text, whatever it holds.
double WaitNamedIn(std::string_view detail)
{
    constexpr double kMostCount = double(kLongestRateLimitWait) * 1000;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    double seconds = 0;
    std::size_t at = 0;
    while (at < detail.size()) {
        if (!isDigit(detail[at])) {
            ++at;
            continue;
        }
        double count = 0;
        for (; at < detail.size() && isDigit(detail[at]); ++at)
            count = std::min(count * 10 + (detail[at] - '0'), kMostCount);
        std::size_t unitAt = at;
        while (unitAt < detail.size() && isSpace(detail[unitAt]))
            ++unitAt;
        std::size_t length = 0;
        const double unit = UnitSeconds(detail.substr(unitAt), length);
        if (length == 0)
            continue;
        seconds += count * unit;
        at = unitAt + length;
    }
    return seconds;
}

// Reddit refuses a submit for its rate limit in the body of a 200: the wait
// in seconds as "ratelimit" beside the errors, or only in the text ("take a
// break for 9 minutes"). The time is noted for the publish under way and
// added to the message.
void NoteSubmitRateLimit(const JSONValue& answer, const std::string& detail, std::string& message)
{
    double seconds = answer.Get("ratelimit").GetNumber(0.0);
    if (!(seconds > 0))
        seconds = WaitNamedIn(detail);
    const std::int64_t until = RateLimitUntil(static_cast<std::int64_t>(std::time(nullptr)), seconds);
    if (until == 0)
        return;
    RateLimitScope::Note(until);
    message += " (rate limited; try again after " + UtcTimeText(until) + ")";
}

} // namespace

TavixNetResult RedditConnector::Authenticate(const AuthInput& input, Account& account, std::string& credentials)
{
    account = Account{};
    credentials.clear();
    BrowserSignIn signIn;
    TavixNetResult started = StartBrowserSignIn(
        SocialNetwork::Reddit, input, {"Reddit", "your app's client id", "register an 'installed app' with redirect"},
        false, kRedditWebBase, kRedditApiBase, signIn);
    if (!started.ok)
        return started;
    const std::string& authBase = signIn.authBase;
    const std::string& apiBase = signIn.apiBase;

    TavixNetOAuth2Config settings;
    settings.authorizationEndpoint = JoinUrl(authBase, "/api/v1/authorize");
    settings.clientId = input.clientId;
    settings.redirectUri = signIn.redirectUri;
    settings.scopes = {"identity", "submit"};
    settings.extraAuthParams = {{"duration", "permanent"}};
    std::string code;
    std::string verifier;
    TavixNetResult consented = AwaitBrowserConsent(input, settings, false, code, verifier);
    if (!consented.ok)
        return consented;

    const HeaderPairs userAgent = UserAgent(input.clientId, "");
    TavixNetOAuth2Token token;
    TavixNetResult exchanged = ExchangeOrRefresh(
        authBase, input.clientId,
        {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", signIn.redirectUri}}, userAgent, token);
    if (!exchanged.ok)
        return exchanged;

    JSONValue me;
    TavixNetResult identified = JsonRequest(TavixNetHttpMethod::Get, JoinUrl(apiBase, "/api/v1/me"), JSONValue(),
                                            token.accessToken, me, nullptr, userAgent);
    if (!identified.ok)
        return identified;
    const std::string name = me.Get("name").GetString("");
    if (name.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "/api/v1/me returned no user name");
    const std::string subreddit = NormalizeSubreddit(input.identifier, name);

    account.network = SocialNetwork::Reddit;
    account.id = MakeAccountId(SocialNetwork::Reddit, name, subreddit);
    account.displayName = "u/" + name;
    account.handle = "u/" + name + " \xE2\x86\x92 r/" + subreddit;
    account.server = apiBase;
    credentials = RedditCredentials(signIn, input.clientId, token, subreddit, name);
    return TavixNetResult::Success();
}

TavixNetResult RedditConnector::PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                            PostResult& result)
{
    result = PostResult{};
    result.retryRisk = RetryRisk::None;
    StoredSession session = ReadStoredSession(credentials, account, kRedditWebBase);
    const std::string subreddit = session.saved.Get("subreddit").GetString("");
    const HeaderPairs userAgent = UserAgent(session.clientId, session.saved.Get("username").GetString(""));
    if (session.accessToken.empty() || subreddit.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "account has no stored session");
    TavixNetResult allowed = CheckServerUrls({session.authBase, session.apiBase});
    if (!allowed.ok)
        return allowed;

    const std::string& text = post.draft.text;
    const std::size_t lineEnd = text.find('\n');
    const std::string firstLine = text.substr(0, lineEnd);
    const std::string rest = lineEnd == std::string::npos ? std::string() : text.substr(lineEnd + 1);
    const FormFields form = {{"api_type", "json"},
                             {"sr", subreddit},
                             {"kind", "self"},
                             {"title", TruncateToPoints(firstLine, kMaxTitlePoints)},
                             {"text", rest}};
    const std::string submitUrl = JoinUrl(session.apiBase, "/api/submit");
    JSONValue reply;
    TavixNetResult submitted = AttemptWithOneRenewal(
        session, credentials, !session.refreshToken.empty() && !session.clientId.empty(),
        [&](const std::string& token, int& status) {
            // Reddit knows no repeats: a submit sent without an answer may be there.
            const TavixNetResult sent = FormPost(submitUrl, form, token, "", "", reply, &status, userAgent);
            result.retryRisk = RiskAfterPostRequest(sent, false);
            return sent;
        },
        [&](TavixNetOAuth2Token& token) {
            return ExchangeOrRefresh(session.authBase, session.clientId,
                                     {{"grant_type", "refresh_token"}, {"refresh_token", session.refreshToken}},
                                     userAgent, token);
        });
    if (!submitted.ok)
        return submitted;

    // Reddit answers a refused post with 200 and a list of [code, text, field]
    // entries: any entry is a failure, whatever it says.
    const JSONValue& answer = reply.Get("json");
    const JSONValue& errors = answer.Get("errors");
    if (errors.GetSize() > 0) {
        const JSONValue& first = errors.At(0);
        std::string message = ExcerptOfAtMost(first.At(0).GetString(""));
        if (message.empty())
            message = "submit failed";
        const std::string detail = first.At(1).GetString("");
        if (!detail.empty())
            message += ": " + ExcerptOfAtMost(detail);
        if (first.At(0).GetString("") == "RATELIMIT")
            NoteSubmitRateLimit(answer, detail, message);
        return TavixNetResult::Error(TavixNetResultCode::HttpError, message);
    }
    const JSONValue& data = answer.Get("data");
    std::string postId = data.Get("name").GetString("");
    if (postId.empty())
        postId = data.Get("id").GetString("");
    // Reddit always names the post it made: an answer without its id is not
    // Reddit's (a proxy's page, say), and whether the post was made is unknown.
    if (postId.empty()) {
        result.retryRisk = RetryRisk::Duplicate;
        return TavixNetResult::Error(TavixNetResultCode::Unknown,
                                     "the answer to the post was not Reddit's (no post id)");
    }
    result.accountId = account.id;
    result.network = SocialNetwork::Reddit;
    result.postId = postId;
    result.url = data.Get("url").GetString("");
    return TavixNetResult::Success();
}

std::shared_ptr<ISocialConnector> MakeRedditConnector()
{
    return std::make_shared<RedditConnector>();
}

ConnectorProfile RedditProfile()
{
    return BrowserSignInProfile([](const BrowserSignIn& signIn, const TavixNetOAuth2Token& token) {
        return RedditCredentials(signIn, "example-client", token, "example", "example_user");
    });
}

} // namespace TavixSocial

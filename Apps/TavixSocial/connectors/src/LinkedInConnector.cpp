// The LinkedIn connector.
#include "TavixSocial/LinkedInConnector.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/WebRequests.h"
#include "TavixSocial/RateLimit.h"

#include "TavixNetOAuth2.h"

#include <ctime>
#include <optional>
#include <string_view>

namespace TavixSocial {

namespace {

// The first second of the next day in UTC.
std::int64_t NextUtcMidnight(std::int64_t now)
{
    // Integer division drops the part of the day already gone: 90000 / 86400 is 1, so the result
    // is 2 * 86400 = 172800. A time exactly on midnight gives the midnight a full day later, so
    // the result lies after any non-negative now.
    constexpr std::int64_t kDay = 24 * 3600;
    return (now / kDay + 1) * kDay;
}

using TavixCanvas::JSONValue;

// The network's web host (consent page, token endpoint, public post links) and
// its API host.
const char* const kLinkedInWebBase = "https://www.linkedin.com";
const char* const kLinkedInApiBase = "https://api.linkedin.com";

// The commentary's markup ("little text") gives these characters a meaning
// of their own; each is sent behind a backslash so that it shows as typed.
std::string EscapeLittleText(const std::string& text)
{
    std::string out;
    // An eighth more than the text leaves room for a few backslashes, 90 bytes for a text of 80; a
    // text with more markup than that only makes the string grow.
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        // One pass over the input, so an added backslash is not escaped again: "a_b #1" becomes
        // "a\_b \#1". The listed characters are all ASCII, so the bytes of a longer UTF-8
        // character match none of them and pass unchanged.
        if (std::string_view("|{}@[]()<>#\\*_~").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// One post on the member's feed. The new post's id comes back in the
// "x-restli-id" header, not in the body.
TavixNetResult CreatePost(const std::string& apiBase, const std::string& accessToken, const std::string& author,
                          const std::string& text, std::string& postId, int* status)
{
    TavixCanvas::JSONWriter body;
    // The commentary passes two layers of escaping: EscapeLittleText first, then the JSON writer's
    // own quoting. A typed "#" is thus "\#" as text and "\\#" inside the JSON. Swapping or
    // dropping a layer would change what readers see.
    body.BeginObject()
        .Key("author")
        .String(author)
        .Key("commentary")
        .String(EscapeLittleText(text))
        .Key("visibility")
        .String("PUBLIC")
        .Key("distribution")
        .BeginObject()
        .Key("feedDistribution")
        .String("MAIN_FEED")
        .Key("targetEntities")
        .BeginArray()
        .EndArray()
        .Key("thirdPartyDistributionChannels")
        .BeginArray()
        .EndArray()
        .EndObject()
        .Key("lifecycleState")
        .String("PUBLISHED")
        .Key("isReshareDisabledByAuthor")
        .Boolean(false)
        .EndObject();
    JSONValue reply;
    TavixNetHttpHeaders headers;
    TavixNetResult posted = JsonRequest(
        TavixNetHttpMethod::Post, JoinUrl(apiBase, "/rest/posts"), JsonText{body.Take()}, accessToken, reply, status,
        {{"linkedin-version", kLinkedInApiVersion}, {"x-restli-protocol-version", "2.0.0"}}, &headers);
    // Set whether or not the request succeeded, so a caller must look at the result before it
    // takes an empty id to mean anything.
    postId = headers.Get("x-restli-id");
    return posted;
}

// The credentials text of a signed-in member.
std::string MemberCredentials(const BrowserSignIn& signIn, const std::string& clientId, const std::string& clientSecret,
                              const TavixNetOAuth2Token& token, const std::string& sub, const std::string& name)
{
    // The session part is shared with the other browser sign-ins; "sub" and "name" are added on
    // top. PublishPost builds the author from "sub" and refuses credentials without it, so that
    // key must stay the same in both places.
    JSONValue saved = BrowserSessionCredentials(signIn, true, clientId, clientSecret, token);
    saved.Set("sub", sub);
    saved.Set("name", name);
    return TavixCanvas::JSON::Serialize(saved);
}

} // namespace

// Runs the browser consent, trades the code for a token, then asks the API who the member is. The
// account and the credentials are filled only after the last check, so a failure at any step
// leaves both empty.
TavixNetResult LinkedInConnector::Authenticate(const AuthInput& input, Account& account, std::string& credentials)
{
    account = Account{};
    credentials.clear();
    BrowserSignIn signIn;
    TavixNetResult started = StartBrowserSignIn(
        SocialNetwork::LinkedIn, input,
        {"LinkedIn", "your app's client id and client secret",
         "register an app with the 'Share on LinkedIn' and 'Sign In with LinkedIn' products, redirect"},
        true, kLinkedInWebBase, kLinkedInApiBase, signIn);
    if (!started.ok)
        return started;
    const std::string& authBase = signIn.authBase;
    const std::string& apiBase = signIn.apiBase;

    TavixNetOAuth2Config settings;
    settings.authorizationEndpoint = JoinUrl(authBase, "/oauth/v2/authorization");
    settings.tokenEndpoint = JoinUrl(authBase, "/oauth/v2/accessToken");
    settings.clientId = input.clientId;
    settings.clientSecret = input.secret;
    // "openid" and "profile" let the userinfo call below return the member's id and name;
    // "w_member_social" is what allows PublishPost to post for the member.
    settings.scopes = {"openid", "profile", "w_member_social"};
    settings.redirectUri = signIn.redirectUri;
    settings.usePkce = false;
    // The client secret travels as a form field of the token request, the same way PublishPost
    // sends it when it renews the token.
    settings.clientSecretInBody = true;
    TavixNetOAuth2Token token;
    const TavixNetResult signedIn = ConsentAndExchange(input, settings, false, token);
    if (!signedIn.ok)
        return signedIn;

    JSONValue me;
    TavixNetResult identified =
        JsonRequest(TavixNetHttpMethod::Get, JoinUrl(apiBase, "/v2/userinfo"), JSONValue(), token.accessToken, me);
    if (!identified.ok)
        return identified;
    // The stable member id: it becomes the account id here and the author of posts later, so a
    // sign-in without it is useless and fails.
    const std::string sub = me.Get("sub").GetString("");
    if (sub.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "userinfo returned no member id");
    // A missing name is no reason to fail; the member id then serves as display name and handle.
    std::string name = me.Get("name").GetString("");
    if (name.empty())
        name = sub;

    account.network = SocialNetwork::LinkedIn;
    // Made from the member id and not the name, so a member who changes names and signs in again
    // keeps the same account id.
    account.id = MakeAccountId(SocialNetwork::LinkedIn, sub, "");
    account.displayName = name;
    account.handle = name;
    account.server = apiBase;
    credentials = MemberCredentials(signIn, input.clientId, input.secret, token, sub, name);
    return TavixNetResult::Success();
}

// Posts with the stored token and, when that is turned down and a refresh token exists, renews it
// once through the second callback. The credentials are passed by reference because a renewal
// replaces the stored tokens.
TavixNetResult LinkedInConnector::PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                              PostResult& result)
{
    result = PostResult{};
    // Returns before the post request keep this value: nothing was sent, so trying again cannot
    // make a second post.
    result.retryRisk = RetryRisk::None;
    StoredSession session = ReadStoredSession(credentials, account, kLinkedInWebBase);
    const std::string sub = session.saved.Get("sub").GetString("");
    const std::string clientSecret = session.saved.Get("client_secret").GetString("");
    if (session.accessToken.empty() || sub.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "account has no stored session");
    // Both hosts come from the stored session and are checked before use, since the access token
    // goes to one and the client secret and refresh token to the other.
    TavixNetResult allowed = CheckServerUrls({session.authBase, session.apiBase});
    if (!allowed.ok)
        return allowed;

    const std::string author = "urn:li:person:" + sub;
    std::string postId;
    // The waits the replies name, seen here before they go on to the caller.
    std::optional<RateLimitScope> named(std::in_place);
    // The first callback may run again after a renewal. It overwrites postId and retryRisk on each
    // run, so afterwards both describe the last attempt, not the first. Without a refresh token
    // the renewal is ruled out from the start.
    TavixNetResult posted = AttemptWithOneRenewal(
        session, credentials, !session.refreshToken.empty(),
        [&](const std::string& token, int& status) {
            // A repeat of the same text is refused as a duplicate only for a
            // while: one sent without an answer may be there.
            const TavixNetResult sent = CreatePost(session.apiBase, token, author, post.draft.text, postId, &status);
            // The false says that a repeat is not reliably recognised by the network, so a request
            // whose outcome is unclear counts as a possible duplicate.
            result.retryRisk = RiskAfterPostRequest(sent, false);
            return sent;
        },
        [&](TavixNetOAuth2Token& token) {
            JSONValue reply;
            TavixNetResult renewed = FormPost(JoinUrl(session.authBase, "/oauth/v2/accessToken"),
                                              {{"grant_type", "refresh_token"},
                                               {"refresh_token", session.refreshToken},
                                               {"client_id", session.clientId},
                                               {"client_secret", clientSecret}},
                                              "", "", "", reply);
            if (!renewed.ok)
                return renewed;
            // Only a missing access token makes the renewal fail. A reply without a new refresh
            // token is accepted and leaves that field empty.
            token.accessToken = reply.Get("access_token").GetString("");
            token.refreshToken = reply.Get("refresh_token").GetString("");
            if (token.accessToken.empty())
                return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed,
                                             "token refresh returned no token");
            return TavixNetResult::Success();
        });
    // The order matters: the time must be read while the scope still exists, and the scope must
    // end before Note is called, so that the wait is reported to the caller's scope and not to
    // this local one.
    const std::int64_t namedUntil = named->Until();
    named.reset();
    // A time the server named wins over the computed midnight, which is a fallback for a 429
    // without one. Any other failure without a named time notes no wait.
    if (namedUntil > 0) {
        RateLimitScope::Note(namedUntil);
    } else if (posted.httpStatus == 429) {
        // The daily throttle names no time: LinkedIn counts its day in UTC.
        const std::int64_t until = NextUtcMidnight(static_cast<std::int64_t>(std::time(nullptr)));
        RateLimitScope::Note(until);
        // A 429 at 22:00 UTC thus names a time two hours ahead. The result stays a failure and is
        // returned just below with the longer message.
        posted.message += " (daily limit; try again after " + UtcTimeText(until) + ")";
    }
    if (!posted.ok)
        return posted;
    // LinkedIn names every post it made in "x-restli-id": a success without it
    // is not LinkedIn's answer (a proxy's empty one), and whether the post was
    // made is unknown.
    if (postId.empty()) {
        result.retryRisk = RetryRisk::Duplicate;
        return TavixNetResult::Error(TavixNetResultCode::Unknown,
                                     "the answer to the post was not LinkedIn's (no post id)");
    }
    result.accountId = account.id;
    result.network = SocialNetwork::LinkedIn;
    result.postId = postId;
    // The id goes into the path whole, and the host is the public web host even when the session
    // uses other servers.
    result.url = std::string(kLinkedInWebBase) + "/feed/update/" + postId;
    return TavixNetResult::Success();
}

std::shared_ptr<ISocialConnector> MakeLinkedInConnector()
{
    return std::make_shared<LinkedInConnector>();
}

ConnectorProfile LinkedInProfile()
{
    // The example goes through the same MemberCredentials as a real sign-in, so a change of the
    // stored format reaches both.
    return BrowserSignInProfile([](const BrowserSignIn& signIn, const TavixNetOAuth2Token& token) {
        return MemberCredentials(signIn, "example-client", "example-client-secret", token, "example-member",
                                 "Example Member");
    });
}

} // namespace TavixSocial

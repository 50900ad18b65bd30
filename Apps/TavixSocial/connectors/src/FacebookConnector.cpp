// The Facebook connector, over the Graph API.
#include "TavixSocial/FacebookConnector.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/WebRequests.h"

#include "TavixCanvas/StringUtil.h"
#include "TavixNetUrl.h"

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// The Graph API and the web host of public post links.
const char* const kGraphBase = "https://graph.facebook.com";
const char* const kFacebookWebBase = "https://www.facebook.com";
// The Graph API version every call names.
const char* const kGraphVersion = "v25.0";

// A Graph URL of the Page: "/<version>/<id><suffix>" on the server, the id
// percent-encoded so that it stays one path segment.
std::string PageUrl(const std::string& server, const std::string& pageId, const std::string& suffix)
{
    return JoinUrl(server, std::string("/") + kGraphVersion + "/" + TavixNet_UrlEncode(pageId) + suffix);
}

// The credentials text of a signed-in Page.
std::string PageCredentials(const std::string& server, const std::string& pageId, const std::string& token,
                            const std::string& name)
{
    JSONValue saved = JSONValue::MakeObject();
    saved.Set("server", server);
    saved.Set("page_id", pageId);
    saved.Set("page_token", token);
    saved.Set("page_name", name);
    return TavixCanvas::JSON::Serialize(saved);
}

TavixNetResult SignInWithPageToken(const AuthInput& input, Account& account, std::string& credentials)
{
    const std::string& pageId = input.identifier;
    const std::string& token = input.secret;
    if (pageId.empty() || token.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                                     "Facebook needs the Page id and a Page access token (create a Meta app, grant it "
                                     "pages_manage_posts for your Page, and generate a long-lived Page token)");
    const std::string server = input.server.empty() ? std::string(kGraphBase) : input.server;
    TavixNetResult allowed = CheckServerUrl(server);
    if (!allowed.ok)
        return allowed;

    JSONValue page;
    TavixNetResult looked =
        JsonRequest(TavixNetHttpMethod::Get, PageUrl(server, pageId, "?fields=id,name"), JSONValue(), token, page);
    if (!looked.ok)
        return looked;
    const std::string name = page.Get("name").GetString("");
    if (page.Get("id").GetString("") != pageId || name.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "the token does not match this Page");

    account.network = SocialNetwork::Facebook;
    account.id = MakeAccountId(SocialNetwork::Facebook, pageId, "");
    account.displayName = name;
    account.handle = name + " (Page)";
    account.server = server;
    credentials = PageCredentials(server, pageId, token, name);
    return TavixNetResult::Success();
}

// A text post, or a post of the first attachment with the text: a photo (the
// text as caption) or a video (the text as description), by what the file
// holds; any other file is refused before anything is sent.
TavixNetResult Send(const std::string& server, const std::string& pageId, const std::string& token,
                    const PostDraft& draft, std::int64_t maxMediaBytes, JSONValue& reply)
{
    if (draft.media.empty())
        return FormPost(PageUrl(server, pageId, "/feed"), {{"message", draft.text}, {"access_token", token}}, "", "",
                        "", reply);
    MediaAttachment file = draft.media.front();
    std::string type;
    TavixNetResult typed = ReadMediaType(file, type);
    if (!typed.ok)
        return typed;
    file.mime = TavixCanvas::AsciiLower(type);
    const bool video = file.mime.rfind("video/", 0) == 0;
    const std::string refusal = MediaTypeRefusal(SocialNetwork::Facebook, file.mime, file.path);
    if (!refusal.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, refusal);
    std::vector<MultipartField> fields{{"access_token", token}};
    if (!draft.text.empty())
        fields.push_back({video ? "description" : "caption", ValidUtf8(draft.text)});
    // The file is measured against the limit first, then read while it is sent.
    return WithMediaNamed(MultipartPost(PageUrl(server, pageId, video ? "/videos" : "/photos"), fields,
                                        {StreamedMediaPart("source", file)}, "", reply, nullptr, maxMediaBytes),
                          {file.path});
}

} // namespace

TavixNetResult FacebookConnector::Authenticate(const AuthInput& input, Account& account, std::string& credentials)
{
    return SignInHidingSecret(input.secret, account, credentials,
                              [&] { return SignInWithPageToken(input, account, credentials); });
}

TavixNetResult FacebookConnector::PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                              PostResult& result)
{
    result = PostResult{};
    result.retryRisk = RetryRisk::None;
    const JSONValue saved = ReadCredentials(credentials);
    const std::string server = saved.Get("server").GetString(account.server);
    const std::string pageId = saved.Get("page_id").GetString("");
    const std::string token = saved.Get("page_token").GetString("");
    if (pageId.empty() || token.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "account has no stored Page token");
    TavixNetResult sent = CheckServerUrl(server);
    JSONValue reply;
    if (sent.ok) {
        // The Graph API knows no repeats: a post sent without an answer may be there.
        sent = Send(server, pageId, token, post.draft, Capabilities().maxMediaBytes, reply);
        result.retryRisk = RiskAfterPostRequest(sent, false);
    }
    std::string postId = reply.Get("post_id").GetString("");
    if (postId.empty())
        postId = reply.Get("id").GetString("");
    if (!sent.ok) {
        ScrubSecret(sent, token);
        return sent;
    }
    // The Graph API always names what it made: an answer without an id is not
    // its own (a proxy's page, say), and whether the post was made is unknown.
    if (postId.empty()) {
        result.retryRisk = RetryRisk::Duplicate;
        return TavixNetResult::Error(TavixNetResultCode::Unknown,
                                     "the answer to the post was not Facebook's (no post id)");
    }
    result.accountId = account.id;
    result.network = SocialNetwork::Facebook;
    result.postId = postId;
    result.url = std::string(kFacebookWebBase) + "/" + postId;
    return TavixNetResult::Success();
}

std::shared_ptr<ISocialConnector> MakeFacebookConnector()
{
    return std::make_shared<FacebookConnector>();
}

ConnectorProfile FacebookProfile()
{
    ConnectorProfile profile;
    profile.signIn = SignInKind::Typed;
    profile.exampleSecret = "EAAB s3cr3t+page/tok=";
    profile.exampleIdentifier = "1234567890";
    profile.hidesSecret = true;
    profile.credentials = [](const std::string& server, const std::string& secret, const std::string&) {
        return PageCredentials(server, "1234567890", secret, "Example Page");
    };
    return profile;
}

} // namespace TavixSocial

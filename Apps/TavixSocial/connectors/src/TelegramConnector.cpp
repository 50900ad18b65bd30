// The Telegram connector, over the Bot API.
#include "TavixSocial/TelegramConnector.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/UserText.h"
#include "TavixSocial/WebRequests.h"

#include "TavixCanvas/StringUtil.h"

#include <algorithm>
#include <string_view>

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// The Bot API's public base URL and the start of public message links.
const char* const kBotApiUrl = "https://api.telegram.org";
const char* const kPublicLinkUrl = "https://t.me/";
// The Bot API takes photos of at most 10 MiB, and other files of at most 50 MiB
// from a bot.
constexpr std::int64_t kMaxPhotoBytes = 10 * 1024 * 1024;
constexpr std::int64_t kMaxFileBytes = 50 * 1024 * 1024;

// The URL of a Bot API method. The token is part of the path, as the API wants
// it: no result that may hold this URL leaves the connector unscrubbed.
std::string MethodUrl(const std::string& base, const std::string& token, const std::string& method)
{
    return JoinUrl(base, "/bot" + token + "/" + method);
}

// Opens the Bot API envelope {"ok", "result" | "description"} of one exchange.
// A 2xx answer without it (empty, "{}", a 204 from a proxy or a gateway) is
// not the Bot API's: whether the request was carried out is unknown.
TavixNetResult UnwrapResult(TavixNetResult exchange, const JSONValue& reply, JSONValue& result)
{
    if (!exchange.ok)
        return exchange;
    const JSONValue& ok = reply.Get("ok");
    if (ok.GetKind() != TavixCanvas::JSONKind::Boolean) {
        TavixNetResult foreign = TavixNetResult::Error(
            TavixNetResultCode::Unknown,
            "the answer was not the Bot API's (HTTP " + std::to_string(exchange.httpStatus) + " without its envelope)");
        foreign.httpStatus = exchange.httpStatus;
        return foreign;
    }
    if (ok.GetBoolean(false)) {
        result = reply.Get("result");
        return TavixNetResult::Success();
    }
    std::string description = ExcerptOfAtMost(reply.Get("description").GetString(""));
    if (description.empty())
        description = "Bot API reported a failure";
    return TavixNetResult::Error(TavixNetResultCode::HttpError, description);
}

// One Bot API call with a JSON body (a null value: a GET without one).
TavixNetResult CallJson(const std::string& base, const std::string& token, const std::string& method,
                        const JSONValue& body, JSONValue& result)
{
    JSONValue reply;
    const std::int32_t verb = body.IsNull() ? TavixNetHttpMethod::Get : TavixNetHttpMethod::Post;
    return UnwrapResult(JsonRequest(verb, MethodUrl(base, token, method), body, "", reply), reply, result);
}

// One Bot API call posting a JSON body written as text.
TavixNetResult CallJson(const std::string& base, const std::string& token, const std::string& method,
                        const JsonText& body, JSONValue& result)
{
    JSONValue reply;
    return UnwrapResult(JsonRequest(TavixNetHttpMethod::Post, MethodUrl(base, token, method), body, "", reply), reply,
                        result);
}

// A Bot API base URL: the account's server text without trailing slashes, or
// the public one. The token goes to it, so it must pass the server URL rules.
std::string BaseFromServer(const std::string& server)
{
    if (server.empty())
        return kBotApiUrl;
    std::string base = server;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// The file parts of a post's media and their kinds, checked before anything
// is sent (TelegramMediaRefusals): each file's type read from its content and
// its size against the Bot API's limit for its kind. Every file is read while
// it is sent.
TavixNetResult PrepareMedia(const std::vector<MediaAttachment>& media, std::vector<MultipartFile>& files,
                            std::vector<TelegramMedium>& kinds)
{
    std::vector<MediaFacts> facts;
    for (const MediaAttachment& medium : media) {
        MediaFacts known{medium.path, "", -1};
        TavixNetResult read = ReadMediaType(medium, known.type, &known.size);
        if (!read.ok)
            return read;
        known.type = TavixCanvas::AsciiLower(known.type);
        facts.push_back(std::move(known));
    }
    const std::vector<std::string> refusals = TelegramMediaRefusals(facts);
    if (!refusals.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, refusals.front());
    for (std::size_t i = 0; i < media.size(); ++i) {
        MediaAttachment typed = media[i];
        typed.mime = facts[i].type;
        const TelegramMedium medium = TelegramMediumOf(typed.mime, media.size() == 1);
        const std::string part = media.size() == 1 ? medium.kind : medium.kind + std::to_string(i);
        kinds.push_back(medium);
        files.push_back(StreamedMediaPart(part, typed));
    }
    return TavixNetResult::Success();
}

// The album of two or more media: one item per file part, the caption on the first.
std::string AlbumItems(const std::vector<MultipartFile>& files, const std::vector<TelegramMedium>& kinds,
                       const std::string& text)
{
    JSONValue items = JSONValue::MakeArray();
    for (std::size_t i = 0; i < files.size(); ++i) {
        JSONValue item = JSONValue::MakeObject();
        item.Set("type", kinds[i].kind);
        item.Set("media", "attach://" + files[i].name);
        if (i == 0 && !text.empty())
            item.Set("caption", text);
        items.Append(std::move(item));
    }
    return TavixCanvas::JSON::Serialize(items);
}

TavixNetResult SendToChat(const std::string& base, const std::string& token, const std::string& chat,
                          const PostDraft& draft, JSONValue& message)
{
    const std::vector<MediaAttachment>& media = draft.media;
    // The Bot API takes UTF-8 only: a text with other bytes (a caption made
    // from a file name in another encoding) goes with U+FFFD in their place.
    const std::string text = ValidUtf8(draft.text);
    if (media.empty()) {
        TavixCanvas::JSONWriter body;
        body.BeginObject().Key("chat_id").String(chat).Key("text").String(text).EndObject();
        return CallJson(base, token, "sendMessage", JsonText{body.Take()}, message);
    }

    // Every file is read before anything is sent.
    std::vector<MultipartFile> files;
    std::vector<TelegramMedium> kinds;
    TavixNetResult prepared = PrepareMedia(media, files, kinds);
    if (!prepared.ok)
        return prepared;
    std::vector<MultipartField> fields{{"chat_id", ValidUtf8(chat)}};
    std::string method;
    if (media.size() == 1) {
        method = kinds[0].method;
        if (!text.empty())
            fields.push_back({"caption", text});
    } else {
        method = "sendMediaGroup";
        fields.push_back({"media", AlbumItems(files, kinds, text)});
    }
    JSONValue reply;
    JSONValue result;
    TavixNetResult sent = UnwrapResult(
        MultipartPost(MethodUrl(base, token, method), fields, files, "", reply, nullptr, kMaxFileBytes), reply, result);
    if (!sent.ok) {
        std::vector<std::string> paths;
        for (const MediaAttachment& medium : media)
            paths.push_back(medium.path);
        return WithMediaNamed(std::move(sent), paths);
    }
    message = media.size() == 1 ? result : result.At(0);
    return sent;
}

TavixNetResult SignInWithBotToken(const AuthInput& input, Account& account, std::string& credentials)
{
    const std::string& token = input.secret;
    const std::string& chatId = input.identifier;
    if (token.empty() || chatId.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                                     "Telegram needs a bot token and a channel (@name or chat id)");
    const std::string base = BaseFromServer(input.server);
    TavixNetResult allowed = CheckServerUrl(base);
    if (!allowed.ok)
        return allowed;

    JSONValue bot;
    TavixNetResult checked = CallJson(base, token, "getMe", JSONValue(), bot);
    if (!checked.ok)
        return checked;
    JSONValue query = JSONValue::MakeObject();
    query.Set("chat_id", chatId);
    JSONValue chat;
    checked = CallJson(base, token, "getChat", query, chat);
    if (!checked.ok)
        return checked;

    const std::string chatUsername = chat.Get("username").GetString("");
    const std::string botUsername = bot.Get("username").GetString("");
    account.network = SocialNetwork::Telegram;
    account.id = MakeAccountId(SocialNetwork::Telegram, chatUsername.empty() ? chatId : chatUsername, botUsername);
    account.handle = chatUsername.empty() ? chatId : "@" + chatUsername;
    account.displayName = chat.Get("title").GetString(account.handle);
    account.server = base;
    JSONValue saved = JSONValue::MakeObject();
    saved.Set("server", base);
    saved.Set("bot_token", token);
    saved.Set("chat_id", chatId);
    saved.Set("chat_username", chatUsername);
    credentials = TavixCanvas::JSON::Serialize(saved);
    return TavixNetResult::Success();
}

} // namespace

TelegramMedium TelegramMediumOf(const std::string& type, bool alone)
{
    if (type == "image/gif" && alone)
        return {"animation", "sendAnimation", kMaxFileBytes};
    if (type == "image/jpeg" || type == "image/png" || type == "image/webp" || type == "image/gif")
        return {"photo", "sendPhoto", kMaxPhotoBytes};
    if (type.rfind("video/", 0) == 0)
        return {"video", "sendVideo", kMaxFileBytes};
    return {"document", "sendDocument", kMaxFileBytes};
}

std::vector<std::string> TelegramMediaRefusals(const std::vector<MediaFacts>& media)
{
    std::vector<std::string> refusals;
    std::size_t documents = 0;
    for (const MediaFacts& facts : media) {
        const TelegramMedium medium = TelegramMediumOf(facts.type, media.size() == 1);
        if (std::string_view(medium.kind) == "document")
            ++documents;
        if (facts.size > medium.maxBytes) {
            const bool photo = std::string_view(medium.kind) == "photo";
            refusals.push_back(std::string("Telegram takes ") +
                               (photo ? "a photo of at most 10 MB" : "a file of at most 50 MB from a bot") + "; " +
                               Utf8FileNameOf(facts.path) + " has " + std::to_string(facts.size) + " bytes");
        }
    }
    if (documents > 0 && documents < media.size())
        refusals.push_back("Telegram puts files other than pictures and videos only in an album of such files: "
                           "post the documents and the pictures or videos separately");
    return refusals;
}

TavixNetResult TelegramConnector::Authenticate(const AuthInput& input, Account& account, std::string& credentials)
{
    return SignInHidingSecret(input.secret, account, credentials,
                              [&] { return SignInWithBotToken(input, account, credentials); });
}

TavixNetResult TelegramConnector::PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                              PostResult& result)
{
    result = PostResult{};
    result.retryRisk = RetryRisk::None;
    const JSONValue saved = ReadCredentials(credentials);
    const std::string base = saved.Get("server").GetString(kBotApiUrl);
    const std::string token = saved.Get("bot_token").GetString("");
    const std::string chat = saved.Get("chat_id").GetString("");
    const std::string chatUsername = saved.Get("chat_username").GetString("");
    if (token.empty() || chat.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed,
                                     "account has no stored bot token / chat");
    TavixNetResult sent = CheckServerUrl(base);
    JSONValue message;
    if (sent.ok) {
        // The Bot API knows no repeats: a message sent without an answer may be there.
        sent = SendToChat(base, token, chat, post.draft, message);
        result.retryRisk = RiskAfterPostRequest(sent, false);
    }
    if (sent.ok && message.Get("message_id").GetInteger(0) <= 0) {
        sent = TavixNetResult::Error(TavixNetResultCode::HttpError, "Telegram returned no message id");
        result.retryRisk = RetryRisk::Duplicate; // answered as sent
    }
    if (!sent.ok) {
        ScrubSecret(sent, token);
        return sent;
    }

    const std::int64_t messageId = message.Get("message_id").GetInteger(0);
    result.accountId = account.id;
    result.network = SocialNetwork::Telegram;
    result.postId = std::to_string(messageId);
    if (!chatUsername.empty())
        result.url = kPublicLinkUrl + chatUsername + "/" + std::to_string(messageId);
    return TavixNetResult::Success();
}

std::shared_ptr<ISocialConnector> MakeTelegramConnector()
{
    return std::make_shared<TelegramConnector>();
}

ConnectorProfile TelegramProfile()
{
    ConnectorProfile profile;
    profile.signIn = SignInKind::Typed;
    profile.exampleSecret = "123456:AAE-s3cr3t_tok";
    profile.exampleIdentifier = "@examplechannel";
    profile.hidesSecret = true;
    profile.credentials = [](const std::string& server, const std::string& secret, const std::string&) {
        JSONValue saved = JSONValue::MakeObject();
        saved.Set("server", server);
        saved.Set("bot_token", secret);
        saved.Set("chat_id", "@examplechannel");
        saved.Set("chat_username", "examplechannel");
        return TavixCanvas::JSON::Serialize(saved);
    };
    return profile;
}

} // namespace TavixSocial

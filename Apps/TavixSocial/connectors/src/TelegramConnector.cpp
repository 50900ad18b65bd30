// The Telegram connector, over the Bot API.
#include "TavixSocial/TelegramConnector.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/WebRequests.h"

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// The Bot API's public base URL and the start of public message links.
const char* const kBotApiUrl = "https://api.telegram.org";
const char* const kPublicLinkUrl = "https://t.me/";
// The Bot API takes photos of at most 10 MB.
constexpr std::int64_t kMaxPhotoBytes = 10 * 1024 * 1024;

// The URL of a Bot API method. The token is part of the path, as the API wants
// it: no result that may hold this URL leaves the connector unscrubbed.
std::string MethodUrl(const std::string& base, const std::string& token, const std::string& method)
{
    return JoinUrl(base, "/bot" + token + "/" + method);
}

// Opens the Bot API envelope {"ok", "result" | "description"} of one exchange.
TavixNetResult UnwrapResult(TavixNetResult exchange, const JSONValue& reply, JSONValue& result)
{
    if (!exchange.ok)
        return exchange;
    if (reply.Get("ok").GetBoolean(false)) {
        result = reply.Get("result");
        return TavixNetResult::Success();
    }
    std::string description = reply.Get("description").GetString("");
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
    for (std::size_t i = 0; i < media.size(); ++i) {
        TavixNetBytes data;
        TavixNetResult loaded = LoadFileBytes(media[i].path, data, kMaxPhotoBytes);
        if (!loaded.ok)
            return loaded;
        const std::string part = media.size() == 1 ? "photo" : "photo" + std::to_string(i);
        files.push_back(MediaFilePart(part, media[i], std::move(data)));
    }
    std::vector<MultipartField> fields{{"chat_id", ValidUtf8(chat)}};
    std::string method;
    if (media.size() == 1) {
        method = "sendPhoto";
        if (!text.empty())
            fields.push_back({"caption", text});
    } else {
        method = "sendMediaGroup";
        JSONValue items = JSONValue::MakeArray();
        for (std::size_t i = 0; i < files.size(); ++i) {
            JSONValue item = JSONValue::MakeObject();
            item.Set("type", "photo");
            item.Set("media", "attach://" + files[i].name);
            if (i == 0 && !text.empty())
                item.Set("caption", text);
            items.Append(std::move(item));
        }
        fields.push_back({"media", TavixCanvas::JSON::Serialize(items)});
    }
    JSONValue reply;
    JSONValue result;
    TavixNetResult sent =
        UnwrapResult(MultipartPost(MethodUrl(base, token, method), fields, files, "", reply), reply, result);
    if (sent.ok)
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

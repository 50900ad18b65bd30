// The fake Telegram Bot API.
#include "tavix_social_fakes/FakeTelegram.h"

namespace tavix_fake {

namespace {

constexpr std::size_t kMaxPhotoBytes = 10 * 1024 * 1024;
constexpr std::size_t kMaxFileBytes = 50 * 1024 * 1024;

// What the Bot API refuses of a file sent as `kind` ("photo", "video",
// "document"): a film sent as a photo cannot be made a picture, and every
// kind has its size limit. Empty when it takes it.
std::string FileRefusal(const std::string& kind, const std::string& data)
{
    // A file of exactly the limit still passes: 10485760 bytes for a photo, 52428800 for the
    // others. An animation falls under the larger limit as well.
    if (data.size() > (kind == "photo" ? kMaxPhotoBytes : kMaxFileBytes))
        return "Bad Request: file is too big";
    // Judged by the bytes themselves, so a film labelled as a picture by its name or content type
    // is refused all the same.
    if (kind == "photo" && MediaSignature(data).rfind("video/", 0) == 0)
        return "Bad Request: IMAGE_PROCESS_FAILED";
    return {};
}
constexpr std::size_t kMaxTextBytes = 4096 * 4; // generous: the real limit counts characters
// Sizes are compared in bytes, and UTF-8 takes at most four for a character, so 1024 characters
// always fit into these 4096 bytes.
constexpr std::size_t kMaxCaptionBytes = 1024 * 4;

} // namespace

FakeTelegram::FakeTelegram(FakeApiOptions options) : FakeApi(std::move(options))
{
    // One default chat exists from the start, added before Serve() and therefore without the lock
    // that AddChat() takes.
    chats_.push_back(TelegramChat{});
    Serve();
}

FakeTelegram::~FakeTelegram()
{
    StopServing();
}

std::string FakeTelegram::BotToken() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return token_;
}

void FakeTelegram::SetBot(const std::string& token, const std::string& username)
{
    std::lock_guard<std::mutex> lock(Mutex());
    token_ = token;
    botUsername_ = username;
}

void FakeTelegram::AddChat(const TelegramChat& chat)
{
    std::lock_guard<std::mutex> lock(Mutex());
    chats_.push_back(chat);
}

void FakeTelegram::RevokeToken()
{
    std::lock_guard<std::mutex> lock(Mutex());
    // The token itself stays as it was; Handle() answers 401 to it from now on. SetBot() does not
    // clear this flag, so a new token is refused too.
    revoked_ = true;
}

std::vector<Json> FakeTelegram::Messages() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return messages_;
}

HttpReply FakeTelegram::Error(int status, const std::string& description)
{
    return JsonReply(status, Json{{"ok", false}, {"error_code", status}, {"description", description}});
}

HttpReply FakeTelegram::Ok(const Json& result)
{
    return JsonReply(200, Json{{"ok", true}, {"result", result}});
}

// Looks in the JSON body, then the form, then the multipart fields, then the query, and takes the
// first hit. `present` tells a parameter sent empty from one not sent, as both return an empty
// string.
std::string FakeTelegram::Param(const ApiCall& call, const std::string& name, bool& present)
{
    present = true;
    // The contains() test is needed because operator[] on a const Json must not be used with a
    // missing key.
    if (call.jsonValid && call.json.is_object() && call.json.contains(name)) {
        const Json& value = call.json[name];
        // Other JSON types are turned into their text, so a chat_id sent as the number -1001
        // compares equal to the string "-1001".
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    if (call.HasFormValue(name))
        return call.FormValue(name);
    // A part with a file name is an upload and not a parameter; SendFile() looks for those itself.
    if (const MultipartPart* part = call.Part(name); part != nullptr && !part->hasFileName)
        return part->data;
    const std::string needle = name + "=";
    // The name has to start the query or follow "&", otherwise "text=" would also be found inside
    // "subtext=".
    if (call.query.rfind(needle, 0) == 0 || call.query.find("&" + needle) != std::string::npos)
        return call.QueryParam(name);
    present = false;
    return {};
}

const TelegramChat* FakeTelegram::FindChat(const std::string& id) const
{
    for (const TelegramChat& chat : chats_) {
        // A chat without a username has to be left out of the second comparison, or the bare id
        // "@" would match it. The result points into chats_ and is not a copy.
        if (chat.id == id || (!chat.username.empty() && id == "@" + chat.username))
            return &chat;
    }
    return nullptr;
}

Json FakeTelegram::ChatJson(const TelegramChat& chat) const
{
    // The id goes out as a number, so a chat's id has to be decimal text that fits into 64 bits;
    // std::stoll throws on anything that does not begin with a number.
    Json json{{"id", std::stoll(chat.id)}, {"type", chat.type}};
    if (!chat.title.empty())
        json["title"] = chat.title;
    if (!chat.username.empty())
        json["username"] = chat.username;
    return json;
}

Json FakeTelegram::NewMessage(const TelegramChat& chat)
{
    // Each call uses up a message id, so the single-message senders call this only after all their
    // checks. The fixed date keeps replies independent of the clock.
    return Json{{"message_id", nextMessageId_++}, {"date", 1700000000}, {"chat", ChatJson(chat)}};
}

HttpReply FakeTelegram::Handle(const ApiCall& call)
{
    // /bot<token>/<method>
    if (call.path.rfind("/bot", 0) != 0)
        return Error(404, "Not Found");
    // The search starts behind the four characters of "/bot". In "/bot12:ab/getMe" the slash is
    // found at 9, which gives the token "12:ab" and the method "getMe".
    const std::size_t slash = call.path.find('/', 4);
    if (slash == std::string::npos)
        return Error(404, "Not Found");
    const std::string token = call.path.substr(4, slash - 4);
    const std::string method = call.path.substr(slash + 1);
    // A revoked token gets the same answer as a wrong one, and both are refused before the method
    // name is looked at.
    if (token != token_ || revoked_)
        return Error(401, "Unauthorized");
    if (call.method != "GET" && call.method != "POST")
        return Error(405, "Method Not Allowed");

    // Answered before chat_id is read, as it is the one method that needs no chat. The bot's id is
    // the part of the token before the colon, 12 for "12:ab", so the token has to begin with
    // digits.
    if (method == "getMe")
        return Ok(Json{{"id", std::stoll(token_.substr(0, token_.find(':')))},
                       {"is_bot", true},
                       {"first_name", "Tavix Test Bot"},
                       {"username", botUsername_}});

    bool present = false;
    const std::string chatId = Param(call, "chat_id", present);
    // Unknown methods are sorted out before the chat is checked, so they get 404 whatever chat_id
    // says. A new method has to be added to this list and to the branches below: a name in the
    // list without a branch ends up in SendMediaGroup().
    if (method != "getChat" && method != "sendMessage" && method != "sendPhoto" && method != "sendVideo" &&
        method != "sendDocument" && method != "sendAnimation" && method != "sendMediaGroup")
        return Error(404, "Not Found");
    if (!present || chatId.empty())
        return Error(400, "Bad Request: chat_id is empty");
    if (!IsUtf8(chatId))
        return Error(400, "Bad Request: strings must be encoded in UTF-8");
    const TelegramChat* chat = FindChat(chatId);
    if (chat == nullptr)
        return Error(400, "Bad Request: chat not found");
    // This comes before the dispatch, so even getChat is refused for a chat the bot does not
    // belong to.
    if (!chat->botIsMember)
        return Error(403, "Forbidden: bot is not a member of the channel chat");

    if (method == "getChat")
        return Ok(ChatJson(*chat));
    if (method == "sendMessage")
        return SendMessage(call, *chat);
    if (method == "sendPhoto")
        return SendFile(call, *chat, "photo");
    if (method == "sendVideo")
        return SendFile(call, *chat, "video");
    if (method == "sendDocument")
        return SendFile(call, *chat, "document");
    if (method == "sendAnimation")
        return SendFile(call, *chat, "animation");
    return SendMediaGroup(call, *chat);
}

HttpReply FakeTelegram::SendMessage(const ApiCall& call, const TelegramChat& chat)
{
    bool present = false;
    const std::string text = Param(call, "text", present);
    // Covers a missing text as well, because Param() returns an empty string for it; `present` is
    // not needed here.
    if (text.empty())
        return Error(400, "Bad Request: message text is empty");
    if (!IsUtf8(text))
        return Error(400, "Bad Request: strings must be encoded in UTF-8");
    if (text.size() > kMaxTextBytes)
        return Error(400, "Bad Request: message is too long");
    Json message = NewMessage(chat);
    message["text"] = text;
    messages_.push_back(
        Json{{"chat_id", chat.id}, {"message_id", message["message_id"]}, {"method", "sendMessage"}, {"text", text}});
    return Ok(message);
}

HttpReply FakeTelegram::SendFile(const ApiCall& call, const TelegramChat& chat, const std::string& kind)
{
    if (!call.multipartValid)
        return Error(400, "Bad Request: there is no " + kind + " in the request");
    const MultipartPart* photo = call.Part(kind);
    // The upload has to be in a part named after the kind, "photo" for sendPhoto, and has to carry
    // a file name. A plain field of that name does not count.
    if (photo == nullptr || !photo->hasFileName)
        return Error(400, "Bad Request: there is no " + kind + " in the request");
    if (photo->data.empty())
        return Error(400, "Bad Request: file must be non-empty");
    if (const std::string refusal = FileRefusal(kind, photo->data); !refusal.empty())
        return Error(400, refusal);
    bool hasCaption = false;
    const std::string caption = Param(call, "caption", hasCaption);
    if (caption.size() > kMaxCaptionBytes)
        return Error(400, "Bad Request: message caption is too long");
    if (!IsUtf8(caption))
        return Error(400, "Bad Request: strings must be encoded in UTF-8");
    Json message = NewMessage(chat);
    message[kind] = Json::array(
        {Json{{"file_id", "AgACAgIAAx0-" + kind + "-" + std::to_string(message["message_id"].get<std::int64_t>())},
              {"file_size", photo->data.size()}}});
    // Depends on whether the caption was sent, not on its length: an empty one that was sent
    // appears in the reply and in the record.
    if (hasCaption)
        message["caption"] = caption;
    // The record describes the request as it arrived, while the reply shows what the service made
    // of it. The list is called "photos" for every kind and holds one entry, the same shape
    // SendMediaGroup() writes, so a test can read both alike.
    Json record{{"chat_id", chat.id},
                {"message_id", message["message_id"]},
                {"method",
                 kind == "photo"           ? "sendPhoto"
                     : kind == "video"     ? "sendVideo"
                     : kind == "animation" ? "sendAnimation"
                                           : "sendDocument"},
                {"photos",
                 Json::array({Json{{"type", kind},
                                   {"part", photo->name},
                                   {"file_name", photo->fileName},
                                   {"content_type", photo->contentType},
                                   {"size", photo->data.size()}}})}};
    if (hasCaption)
        record["caption"] = caption;
    messages_.push_back(record);
    return Ok(message);
}

HttpReply FakeTelegram::SendMediaGroup(const ApiCall& call, const TelegramChat& chat)
{
    if (!call.multipartValid)
        return Error(400, "Bad Request: parameter \"media\" is required");
    bool present = false;
    // With exceptions turned off, bad JSON yields a discarded value, which the next test turns
    // into a 400. A missing parameter is parsed as an empty string and ends there too.
    const Json media = Json::parse(Param(call, "media", present), nullptr, false);
    if (!present || media.is_discarded() || !media.is_array())
        return Error(400, "Bad Request: can't parse media JSON object");
    if (media.size() < 2 || media.size() > 10)
        return Error(400, "Bad Request: wrong number of media items specified");
    Json result = Json::array();
    Json photos = Json::array();
    std::string caption;
    bool hasCaption = false;
    // Taken before the loop raises the id, so all items share it: with nextMessageId_ at 7 it is
    // "13600000007".
    const std::string groupId = "1360000000" + std::to_string(nextMessageId_);
    std::size_t documents = 0;
    for (const Json& item : media)
        documents += item.is_object() && item.value("type", "") == "document" ? 1 : 0;
    // Documents go only with documents: 3 of 3 or 0 of 3 pass, 1 of 3 is refused. Photos and
    // videos may be mixed.
    if (documents > 0 && documents < media.size())
        return Error(400, "Bad Request: document can't be mixed with other media types");
    for (std::size_t i = 0; i < media.size(); ++i) {
        const Json& item = media[i];
        const std::string type = item.is_object() ? item.value("type", "") : "";
        if ((type != "photo" && type != "video" && type != "document") || !item.contains("media") ||
            !item["media"].is_string())
            return Error(400, "Bad Request: wrong media type specified");
        const std::string ref = item["media"].get<std::string>();
        if (ref.rfind("attach://", 0) != 0)
            return Error(400, "Bad Request: wrong HTTP URL specified");
        const MultipartPart* part = call.Part(ref.substr(9));
        if (part == nullptr || !part->hasFileName)
            return Error(400,
                         "Bad Request: failed to send message #" + std::to_string(i + 1) +
                             " with the error message \"MEDIA_EMPTY\"");
        if (const std::string refusal = FileRefusal(type, part->data); !refusal.empty())
            return Error(400, refusal);
        // Each item becomes a message with its own id. A later item that is refused ends the call
        // before messages_ is touched, so a group is recorded whole or not at all, though the ids
        // already drawn are not given back.
        Json message = NewMessage(chat);
        message["media_group_id"] = groupId;
        message[type] = Json::array(
            {Json{{"file_id", "AgACAgIAAx0-group-" + std::to_string(i)}, {"file_size", part->data.size()}}});
        if (item.contains("caption")) {
            message["caption"] = item["caption"];
            // The first item's caption stands for the group in the record; for the other items
            // only has_caption notes that there was one.
            if (i == 0) {
                caption = item["caption"].is_string() ? item["caption"].get<std::string>() : item["caption"].dump();
                hasCaption = true;
            }
        }
        result.push_back(message);
        photos.push_back(Json{{"type", type},
                              {"part", part->name},
                              {"file_name", part->fileName},
                              {"content_type", part->contentType},
                              {"size", part->data.size()},
                              {"has_caption", item.contains("caption")}});
    }
    Json record{{"chat_id", chat.id},
                {"message_id", result[0]["message_id"]},
                {"method", "sendMediaGroup"},
                {"photos", photos}};
    if (hasCaption)
        record["caption"] = caption;
    messages_.push_back(record);
    return Ok(result);
}

} // namespace tavix_fake

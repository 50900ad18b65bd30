// A Telegram Bot API server on loopback: /bot<token>/<method> for getMe,
// getChat, sendMessage, sendPhoto, sendVideo, sendDocument, sendAnimation and sendMediaGroup
// (photos and videos, or documents only; a film sent as a photo is refused),
// taking parameters as a query, a JSON body, a form or multipart/form-data as
// the real API does.
// Every reply is the Bot API envelope: {"ok": true, "result": ...} or
// {"ok": false, "error_code": n, "description": text}. A text parameter that
// is not UTF-8 is refused, as the real API refuses it.
#pragma once

#include "FakeApi.h"

#include <string>
#include <vector>

namespace tavix_fake {

struct TelegramChat {
    std::string id = "-1001234567890";
    std::string username = "tavixchannel"; // empty: a private chat without a public name
    std::string title = "Tavix Channel";
    std::string type = "channel";
    bool botIsMember = true;
};

class FakeTelegram : public FakeApi {
public:
    explicit FakeTelegram(FakeApiOptions options = {});
    ~FakeTelegram() override;

    // The bot's token (a realistic "<id>:<secret>") and user name.
    std::string BotToken() const;
    void SetBot(const std::string& token, const std::string& username);
    // Chats the bot knows (one default chat is there from the start).
    void AddChat(const TelegramChat& chat);
    // The token answers 401 Unauthorized from now on.
    void RevokeToken();

    // Messages sent, each {"chat_id", "message_id", "method", "text" or
    // "caption", "photos": [{"type", "part", "file_name", "content_type",
    // "size"}]} (every medium, whatever its type).
    std::vector<Json> Messages() const;

    // A Bot API error reply with that HTTP status as error_code.
    static HttpReply Error(int status, const std::string& description);
    // A successful envelope around `result`.
    static HttpReply Ok(const Json& result);

protected:
    HttpReply Handle(const ApiCall& call) override;

private:
    // A parameter from the query, the JSON body, the form or a multipart text part.
    static std::string Param(const ApiCall& call, const std::string& name, bool& present);
    const TelegramChat* FindChat(const std::string& id) const;
    Json ChatJson(const TelegramChat& chat) const;
    Json NewMessage(const TelegramChat& chat);
    HttpReply SendMessage(const ApiCall& call, const TelegramChat& chat);
    // sendPhoto, sendVideo, sendDocument or sendAnimation: the file in the part named `kind`.
    HttpReply SendFile(const ApiCall& call, const TelegramChat& chat, const std::string& kind);
    HttpReply SendMediaGroup(const ApiCall& call, const TelegramChat& chat);

    std::string token_ = "7012345678:AAHfakeBotSecret_x9Q-Zk3LmN0pQrStUvWx";
    std::string botUsername_ = "tavix_test_bot";
    bool revoked_ = false;
    std::vector<TelegramChat> chats_;
    std::int64_t nextMessageId_ = 41;
    std::vector<Json> messages_;
};

} // namespace tavix_fake

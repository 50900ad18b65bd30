// The Telegram connector against a fake Bot API on loopback: the token and
// chat check, messages, photos and albums, and a token that never leaves in a
// result.
#include "TavixSocial/TelegramConnector.h"

#include "TavixSocial/Adaptation.h"
#include "TavixSocial/RequestBodies.h"
#include "social_test_util.h"
#include "tavix_social_fakes/FakeTelegram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace TavixSocial;
using social_test::MediaFile;
using social_test::NoSecretIn;
using social_test::TextPost;
using tavix_fake::FakeTelegram;
using tavix_fake::HttpReply;
using tavix_fake::Json;
using tavix_fake::TelegramChat;

Json ParseTelegramJson(const std::string& text)
{
    // The arguments after the text mean no callback and no exceptions: malformed text gives a
    // discarded value instead of a throw, so a comparison with the expected object fails as an
    // ordinary test failure.
    return Json::parse(text, nullptr, false);
}

// GoogleTest builds a new fixture for each test, so scripted replies, recorded calls and added
// chats don't carry over from one test to the next. SetUp only fills in `input`; a test that
// publishes needs `account` and `credentials` from SignIn, or from its own Authenticate call,
// first.
class Telegram : public social_test::NetTest {
protected:
    void SetUp() override
    {
        // Goes first because it starts the networking library the connector's requests run on.
        NetTest::SetUp();
        token = fake.BotToken();
        input.server = fake.BaseUrl();
        // The fake knows this channel without an AddChat; other chats must be added before signing
        // in to them.
        input.identifier = "@tavixchannel";
        input.secret = token;
    }

    // Authenticate fills `account` and `credentials`, which Publish then hands back to the
    // connector. The calls made here, getMe and getChat, are cleared so that a later CallCount()
    // of 0 means the publish itself sent nothing. The return type is void because ASSERT_ macros
    // leave the function without a value.
    void SignIn()
    {
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        ASSERT_TRUE(r.ok) << r.message;
        fake.ClearCalls();
    }

    // The Bot API takes the token in the path, so Path("getMe") is "/bot", the token and "/getMe".
    // Script and LastCall go by this path, so it has to match what the connector requests.
    std::string Path(const std::string& method) const { return "/bot" + token + "/" + method; }

    // Tests that publish through here also get the check that the token is in neither the message
    // nor the context, whatever the outcome. EXPECT_ is used since ASSERT_ can't leave a function
    // that returns a value.
    TavixNetResult Publish(const AdaptedPost& post)
    {
        const TavixNetResult r = connector.PublishPost(account, credentials, post, result);
        EXPECT_TRUE(NoSecretIn(r, token));
        return r;
    }

    // Members are destroyed in reverse order, so the connector goes before the fake server it
    // talks to.
    FakeTelegram fake;
    TelegramConnector connector;
    tavix_test::TempDir dir;
    std::string token;
    AuthInput input;
    Account account;
    std::string credentials;
    // Filled by the publish calls and reused within a test, so it tells of the latest one only.
    PostResult result;
};

TEST_F(Telegram, SignsInWithTheBotAndAPublicChannel)
{
    // The extra slashes must be gone from the stored server and from the request paths; the checks
    // below compare both with the plain base URL.
    input.server = fake.BaseUrl() + "//";
    const TavixNetResult r = connector.Authenticate(input, account, credentials);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(account.network, SocialNetwork::Telegram);
    // The id joins the network, the channel's name without its "@" and the bot's user name, so the
    // same channel reached through a differently named bot gets another id.
    EXPECT_EQ(account.id, "telegram-tavixchannel-tavix_test_bot");
    EXPECT_EQ(account.handle, "@tavixchannel");
    EXPECT_EQ(account.displayName, "Tavix Channel");
    EXPECT_EQ(account.server, fake.BaseUrl());
    // `chat_id` keeps the "@" because it is what requests send; `chat_username` drops it, as in
    // the t.me link of a post.
    EXPECT_EQ(ParseTelegramJson(credentials),
              (Json{{"server", fake.BaseUrl()},
                    {"bot_token", token},
                    {"chat_id", "@tavixchannel"},
                    {"chat_username", "tavixchannel"}}));
    // The order matters: getMe proves the token before getChat asks about the channel, so a wrong
    // token ends the sign-in after one call.
    const std::vector<tavix_fake::ApiCall> calls = fake.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "GET");
    EXPECT_EQ(calls[0].path, Path("getMe"));
    EXPECT_TRUE(calls[0].body.empty());
    EXPECT_EQ(calls[1].method, "POST");
    EXPECT_EQ(calls[1].path, Path("getChat"));
    EXPECT_EQ(calls[1].json, (Json{{"chat_id", "@tavixchannel"}}));
    // The token travels in the path, so it must not be sent a second time in a header.
    for (const tavix_fake::ApiCall& call : calls)
        EXPECT_FALSE(call.HasHeader("authorization"));
}

TEST_F(Telegram, ChatsWithoutUsernameOrTitle)
{
    // The second field is the user name and the third the title. This chat lacks the first, the
    // next one lacks both.
    fake.AddChat(TelegramChat{"-100777", "", "Private Group", "supergroup", true});
    fake.AddChat(TelegramChat{"-100888", "", "", "group", true});
    input.identifier = "-100777";
    ASSERT_TRUE(connector.Authenticate(input, account, credentials).ok);
    EXPECT_EQ(account.handle, "-100777");
    // The two hyphens are the separator followed by the minus sign of the chat id -100777.
    EXPECT_EQ(account.id, "telegram--100777-tavix_test_bot");
    EXPECT_EQ(account.displayName, "Private Group");
    EXPECT_EQ(fake.LastCall("POST", Path("getChat")).json["chat_id"], "-100777"); // sent as a string
    // An empty name is stored rather than left out; it is what leaves the post below without a
    // link.
    EXPECT_EQ(ParseTelegramJson(credentials)["chat_username"], "");

    // Posts in such a chat carry no link.
    ASSERT_TRUE(Publish(TextPost(SocialNetwork::Telegram, "hi")).ok);
    // The message id doesn't depend on a user name, so the post still counts as published and can
    // be identified.
    EXPECT_FALSE(result.postId.empty());
    EXPECT_TRUE(result.url.empty());

    input.identifier = "-100888";
    ASSERT_TRUE(connector.Authenticate(input, account, credentials).ok);
    // With neither a title nor a user name to show, the chat id is the display name.
    EXPECT_EQ(account.displayName, "-100888");
}

TEST_F(Telegram, SignInFailuresNeverShowTheToken)
{
    // InvalidArgument and InvalidUrl rows are judged from the input and carry the connector's own
    // wording. HttpError rows get as far as the fake, and their message is the description in its
    // answer.
    const struct {
        const char* name;
        std::string server;
        std::string chat;
        std::string secret;
        TavixNetResultCode code;
        std::string message;
    } cases[] = {
        {"no token", fake.BaseUrl(), "@tavixchannel", "", TavixNetResultCode::InvalidArgument,
         "Telegram needs a bot token and a channel (@name or chat id)"},
        {"no chat", fake.BaseUrl(), "", token, TavixNetResultCode::InvalidArgument,
         "Telegram needs a bot token and a channel (@name or chat id)"},
        {"only slashes", "///", "@tavixchannel", token, TavixNetResultCode::InvalidUrl, "server URL is not valid"},
        {"no scheme", "127.0.0.1:" + std::to_string(fake.Port()), "@tavixchannel", token,
         TavixNetResultCode::InvalidUrl, "server URL is not valid"},
        {"plain http elsewhere", "http://bots.example", "@tavixchannel", token, TavixNetResultCode::InvalidUrl,
         "server URL must use https (http only on a loopback address)"},
        {"unknown chat", fake.BaseUrl(), "@nosuchchat", token, TavixNetResultCode::HttpError,
         "Bad Request: chat not found"},
        {"wrong token", fake.BaseUrl(), "@tavixchannel", "123:wrong-token", TavixNetResultCode::HttpError,
         "Unauthorized"},
    };
    for (const auto& c : cases) {
        fake.ClearCalls();
        input.server = c.server;
        input.identifier = c.chat;
        input.secret = c.secret;
        // Both outputs start with old values, so a connector that merely left them untouched on
        // failure would not pass the checks for empty ones below.
        account.id = "stale";
        credentials = "stale";
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_TRUE(account.id.empty()) << c.name;
        EXPECT_TRUE(credentials.empty()) << c.name;
        EXPECT_TRUE(NoSecretIn(r, token)) << c.name;
        EXPECT_TRUE(NoSecretIn(r, "123:wrong-token")) << c.name;
        if (std::string(c.name) == "wrong token") {
            // Rejected at getMe; getChat is never asked.
            EXPECT_EQ(fake.CallCount(), 1u);
            EXPECT_EQ(r.httpStatus, 401);
        }
    }
}

TEST_F(Telegram, EnvelopeFailuresWithStatus200)
{
    // The Bot API tells success by the "ok" field of its JSON envelope, not by the HTTP status
    // alone, so a 200 with "ok" false has to end the sign-in.
    fake.Script("GET", Path("getMe"),
                FakeTelegram::JsonReply(200, Json{{"ok", false}, {"description", "Bot was blocked"}}));
    TavixNetResult r = connector.Authenticate(input, account, credentials);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "Bot was blocked");
    // The HTTP exchange itself succeeded, so the result doesn't give 200 as the status of a
    // failure.
    EXPECT_EQ(r.httpStatus, 0);
    EXPECT_TRUE(r.context.empty());

    // Without a description there is no text to pass on, and the connector's fallback message is
    // expected.
    fake.Script("GET", Path("getMe"), FakeTelegram::JsonReply(200, Json{{"ok", false}}));
    r = connector.Authenticate(input, account, credentials);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "Bot API reported a failure");

    // Without the envelope the answer is not the Bot API's: nothing tells
    // what became of the request.
    fake.Script("GET", Path("getMe"), FakeTelegram::JsonReply(200, Json{{"result", Json::object()}}));
    r = connector.Authenticate(input, account, credentials);
    // Unknown and not HttpError: HttpError above stands for an answer that says it failed, while
    // this one has no "ok" to go by.
    EXPECT_EQ(r.code, TavixNetResultCode::Unknown);
    EXPECT_EQ(r.message, "the answer was not the Bot API's (HTTP 200 without its envelope)");
}

TEST_F(Telegram, TextPostIsAMessage)
{
    SignIn();
    ASSERT_TRUE(Publish(TextPost(SocialNetwork::Telegram, "Hello channel")).ok);
    const tavix_fake::ApiCall call = fake.LastCall("POST", Path("sendMessage"));
    // The whole body is compared, so a field added to the request, such as a formatting option,
    // fails here and has to be a deliberate change.
    EXPECT_EQ(call.json, (Json{{"chat_id", "@tavixchannel"}, {"text", "Hello channel"}}));
    EXPECT_FALSE(call.HasHeader("authorization"));
    const Json sent = fake.Messages().at(0);
    EXPECT_EQ(result.postId, std::to_string(sent["message_id"].get<int>()));
    // The link is made of the stored `chat_username` and the message id; the id is a number in the
    // answer and kept as decimal text.
    EXPECT_EQ(result.url, "https://t.me/tavixchannel/" + result.postId);
    EXPECT_EQ(result.accountId, account.id);
    EXPECT_EQ(result.network, SocialNetwork::Telegram);
}

TEST_F(Telegram, OneMediumIsAPhotoWithItsCaption)
{
    SignIn();
    // MediaFile writes a byte pattern, not a picture: the name has 10 characters, so the bytes
    // start 10, 17, 24. No type is given either, so "image/jpeg" below can come only from the
    // extension, which must match in upper case too.
    const MediaAttachment photo = MediaFile(dir, "sunset.JPG", 5000);
    ASSERT_TRUE(Publish(TextPost(SocialNetwork::Telegram, "Evening", {photo})).ok);
    tavix_fake::ApiCall call = fake.LastCall("POST", Path("sendPhoto"));
    ASSERT_TRUE(call.multipartValid);
    // The parts are the chat id, the caption and the file, in that order.
    ASSERT_EQ(call.parts.size(), 3u);
    EXPECT_EQ(call.parts[0].name, "chat_id");
    EXPECT_EQ(call.parts[0].data, "@tavixchannel");
    EXPECT_EQ(call.parts[1].name, "caption");
    EXPECT_EQ(call.parts[1].data, "Evening");
    EXPECT_EQ(call.parts[2].name, "photo");
    EXPECT_EQ(call.parts[2].fileName, "sunset.JPG");
    EXPECT_EQ(call.parts[2].contentType, "image/jpeg");
    EXPECT_EQ(call.parts[2].data, *tavix_test::ReadFile(photo.path));
    EXPECT_EQ(result.postId, std::to_string(fake.Messages().back()["message_id"].get<int>()));

    // An empty text leaves the caption part out altogether rather than sending it empty, so two
    // parts remain.
    ASSERT_TRUE(Publish(TextPost(SocialNetwork::Telegram, "", {photo})).ok);
    call = fake.LastCall("POST", Path("sendPhoto"));
    EXPECT_EQ(call.Part("caption"), nullptr);
    EXPECT_EQ(call.parts.size(), 2u);
}

TEST_F(Telegram, AFileNameIsSentAsUtf8WhileTheFileIsReadByItsOwnBytes)
{
    SignIn();
    struct Case {
        std::string name;
        std::string sent;
    };
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string replacement = "\xEF\xBF\xBD";
    // In the second row E9 would open a three-byte sequence, but "." can't continue it, so that
    // one byte is replaced. In the third, E2 82 is a correct start that breaks off, and the two
    // bytes share one replacement. FF and FE can't occur in UTF-8 at all, so they get one each.
    const Case cases[] = {
        {"Zo\xC3\xAB.png", "Zo\xC3\xAB.png"}, // well-formed: as it is
        {"caf\xE9.png", "caf" + replacement + ".png"}, // Latin-1
        {"cut\xE2\x82.png", "cut" + replacement + ".png"}, // a cut sequence is one character
        {"\xFF\xFE.png", replacement + replacement + ".png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        const MediaAttachment photo = MediaFile(dir, c.name, 300, "image/png");
        ASSERT_TRUE(Publish(TextPost(SocialNetwork::Telegram, "", {photo})).ok);
        const tavix_fake::ApiCall call = fake.LastCall("POST", Path("sendPhoto"));
        ASSERT_TRUE(call.multipartValid);
        const tavix_fake::MultipartPart* part = call.Part("photo");
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->fileName, c.sent);
        // Equal data shows the file was opened under its original bytes; only the name in the
        // request is converted.
        EXPECT_EQ(part->data, *tavix_test::ReadFile(photo.path));
        EXPECT_EQ(photo.path, dir.File(c.name)) << "the path keeps its bytes";
    }
}

TEST_F(Telegram, ATextOrCaptionThatIsNotUtf8GoesAsUtf8)
{
    SignIn();
    // A caption made from a file name in Latin-1, as a file from an old camera
    // card is named: the Bot API takes UTF-8 only.
    const std::string name = "caf\xE9 \xFF.jpg";
    // E9 and FF are replaced separately, and the space between them stays.
    const std::string sent = "caf\xEF\xBF\xBD \xEF\xBF\xBD.jpg";
    const MediaAttachment photo = MediaFile(dir, name, 300, "image/jpeg");
    const MediaAttachment other = MediaFile(dir, "b.png", 200);
    // The same text goes out three ways: as the caption of one photo, as the caption inside an
    // album's JSON, and as the text of a plain message. The conversion has to hold on each path.
    const struct {
        const char* method;
        std::vector<MediaAttachment> media;
        const char* field;
    } cases[] = {
        {"sendPhoto", {photo}, "caption"},
        {"sendMediaGroup", {photo, other}, "caption"},
        {"sendMessage", {}, "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const TavixNetResult r = Publish(TextPost(SocialNetwork::Telegram, FileNameOf(photo.path), c.media));
        ASSERT_TRUE(r.ok) << r.message;
        const Json message = fake.Messages().back();
        EXPECT_EQ(message["method"], c.method);
        EXPECT_EQ(message[c.field], sent);
    }
    EXPECT_EQ(photo.path, dir.File(name)) << "the file keeps its name";
}

TEST_F(Telegram, SeveralMediaAreAnAlbumWithOneCaption)
{
    SignIn();
    // The first two types come from the extension. The third file has no extension and a pattern
    // for content, so its type is the one given with it.
    const std::vector<MediaAttachment> media = {MediaFile(dir, "a.png", 10), MediaFile(dir, "b.webp", 20),
                                                MediaFile(dir, "c", 30, "image/gif")};
    ASSERT_TRUE(Publish(TextPost(SocialNetwork::Telegram, "Album", media)).ok);
    const tavix_fake::ApiCall call = fake.LastCall("POST", Path("sendMediaGroup"));
    ASSERT_TRUE(call.multipartValid);
    // One part for the chat id, one for the album's JSON and three for the files.
    ASSERT_EQ(call.parts.size(), 5u);
    EXPECT_EQ(call.parts[0].name, "chat_id");
    EXPECT_EQ(call.parts[1].name, "media");
    EXPECT_EQ(Json::parse(call.parts[1].data),
              (Json{{{"type", "photo"}, {"media", "attach://photo0"}, {"caption", "Album"}},
                    {{"type", "photo"}, {"media", "attach://photo1"}},
                    {{"type", "photo"}, {"media", "attach://photo2"}}}));
    const char* types[] = {"image/png", "image/webp", "image/gif"};
    for (int i = 0; i < 3; ++i) {
        // The files follow "chat_id" and "media", so file i is part i + 2.
        const tavix_fake::MultipartPart& part = call.parts[static_cast<std::size_t>(i) + 2];
        EXPECT_EQ(part.name, "photo" + std::to_string(i));
        EXPECT_EQ(part.contentType, types[i]);
        EXPECT_EQ(part.data, *tavix_test::ReadFile(media[static_cast<std::size_t>(i)].path));
    }
    // The album's first message is the post.
    EXPECT_EQ(result.postId, std::to_string(fake.Messages().back()["message_id"].get<int>()));
}

TEST_F(Telegram, EachMediumGoesAsTheBotApiTakesIt)
{
    SignIn();
    // By what the file holds: pictures as photos, films as videos, any other
    // file as a document; an album of photos and videos, or of documents.
    const MediaAttachment photo = MediaFile(dir, "sunset.jpg", 500);
    const MediaAttachment film = {dir.Write("clip.mp4", social_test::Mp4Film()), "", ""};
    // The name says picture and the bytes say film. The content must win, or the film would go to
    // sendPhoto.
    const MediaAttachment phoneFilm = {dir.Write("IMG_0001.jpg", social_test::QuickTimeFilm()), "", ""};
    const MediaAttachment pdf = {dir.Write("notes.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n"), "",
                                 ""};
    const MediaAttachment text = {dir.Write("readme.txt", "plain words\n"), "", ""};
    // In an album the number in a part name is the position among all its media, not among those
    // of one kind: the film after a photo is video1, not video0.
    const struct {
        const char* what;
        std::vector<MediaAttachment> media;
        const char* method;
        std::vector<std::string> parts; // "<type> <part name>"
    } cases[] = {
        {"a film", {film}, "sendVideo", {"video video"}},
        {"a phone's film named .jpg", {phoneFilm}, "sendVideo", {"video video"}},
        {"a PDF", {pdf}, "sendDocument", {"document document"}},
        {"a photo and a film", {photo, film}, "sendMediaGroup", {"photo photo0", "video video1"}},
        {"two documents", {pdf, text}, "sendMediaGroup", {"document document0", "document document1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TavixNetResult r = Publish(TextPost(SocialNetwork::Telegram, "Look", c.media));
        ASSERT_TRUE(r.ok) << r.message;
        const Json message = fake.Messages().back();
        EXPECT_EQ(message["method"], c.method);
        std::vector<std::string> parts;
        // The fake lists a message's media under "photos" whatever their kind, so films and
        // documents are found there too.
        for (const Json& medium : message["photos"])
            parts.push_back(medium["type"].get<std::string>() + " " + medium["part"].get<std::string>());
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(message["caption"], "Look");
    }

    // Documents go in an album of their own only: refused before sending.
    fake.ClearCalls();
    const TavixNetResult mixed = Publish(TextPost(SocialNetwork::Telegram, "Look", {photo, pdf}));
    EXPECT_EQ(mixed.code, TavixNetResultCode::InvalidArgument);
    EXPECT_NE(mixed.message.find("separately"), std::string::npos) << mixed.message;
    // Nothing was sent, so trying again can't post twice.
    EXPECT_EQ(result.retryRisk, RetryRisk::None);
    EXPECT_EQ(fake.CallCount(), 0u);
}

TEST_F(Telegram, UnreadableOrTooLargeMediaEndTheCallBeforeAnyRequest)
{
    SignIn();
    // The file is written under x.png, then the path is turned to a name that was not written,
    // which leaves an attachment that can't be opened.
    MediaAttachment missing = MediaFile(dir, "x.png", 1);
    missing.path = dir.File("missing.png");
    // The missing file stands between two readable ones: reading the first must not start a
    // request before the others have been read.
    TavixNetResult r = Publish(
        TextPost(SocialNetwork::Telegram, "x", {MediaFile(dir, "a.png", 10), missing, MediaFile(dir, "b.png", 10)}));
    EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed);
    EXPECT_EQ(r.message, "cannot read media file: " + missing.path);

    MediaAttachment huge;
    huge.path = dir.File("huge.jpg");
    const int fd = ::open(huge.path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the size without writing the content. 10 * 1024 * 1024 + 1 is 10485761, one byte over
    // the limit, and the number the message must show.
    ASSERT_EQ(::ftruncate(fd, 10 * 1024 * 1024 + 1), 0);
    ::close(fd);
    r = Publish(TextPost(SocialNetwork::Telegram, "x", {huge}));
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "Telegram takes a photo of at most 10 MB; huge.jpg has 10485761 bytes");
    // Covers both publishes, since the calls were last cleared in SignIn.
    EXPECT_EQ(fake.CallCount(), 0u);
}

TEST_F(Telegram, AReplyWithoutMessageIdIsNoPost)
{
    SignIn();
    // The envelope reports success, but its result has a date and no message_id. Without an id
    // there is nothing to record the post by, so the publish must count as failed.
    fake.Script("POST", Path("sendMessage"), FakeTelegram::Ok(Json{{"date", 1}}));
    const TavixNetResult r = Publish(TextPost(SocialNetwork::Telegram, "x"));
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "Telegram returned no message id");
    EXPECT_TRUE(result.postId.empty());
}

TEST_F(Telegram, TheTokenIsInNoResultOfAnyFailure)
{
    SignIn();
    // The context names the request's URL with the token masked as ***, so the failure can still
    // be placed.
    const std::string url = fake.BaseUrl() + "/bot***/sendMessage";
    // A Bot API error, an error page that is no JSON, a redirect, and a server that is gone.
    fake.Script("POST", Path("sendMessage"),
                FakeTelegram::Error(403, "Forbidden: bot was kicked from the channel chat"));
    TavixNetResult r = Publish(TextPost(SocialNetwork::Telegram, "x"));
    EXPECT_EQ(r.message, "Forbidden: bot was kicked from the channel chat");

    // The page repeats the token. The expected message is made of the status and the content type,
    // so no text of the page gets into it.
    fake.Script("POST", Path("sendMessage"),
                HttpReply::Text(502, "<html>Bad Gateway " + token + "</html>", "text/html"));
    r = Publish(TextPost(SocialNetwork::Telegram, "x"));
    EXPECT_EQ(r.message, "the answer was not the service's (HTTP 502, text/html)");
    EXPECT_EQ(r.context, url);

    // Here the description is worth passing on, but it holds the token: only the token is masked
    // and the words around it stay.
    fake.Script("POST", Path("sendMessage"),
                FakeTelegram::JsonReply(400, Json{{"ok", false}, {"description", "token " + token + " is bad"}}));
    r = Publish(TextPost(SocialNetwork::Telegram, "x"));
    EXPECT_EQ(r.message, "token *** is bad");

    // A second server as the redirect's target. The new location has the token in its path, so
    // following it would hand the token to another host; the call count of 0 shows that nothing
    // arrived there.
    tavix_fake::GenericFakeApi elsewhere;
    fake.Script("POST", Path("sendMessage"), HttpReply::Redirect(302, elsewhere.BaseUrl() + Path("sendMessage")));
    r = Publish(TextPost(SocialNetwork::Telegram, "x"));
    EXPECT_EQ(r.message, "redirect refused (HTTP 302)");
    EXPECT_EQ(r.context, url);
    EXPECT_EQ(elsewhere.CallCount(), 0u);

    // Comes last because the fake answers no more requests after this.
    fake.StopServing();
    r = Publish(TextPost(SocialNetwork::Telegram, "x"));
    EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed);
    EXPECT_EQ(r.context, url);
}

TEST_F(Telegram, StoredCredentialsAreChecked)
{
    // In turn: no text, JSON that is not an object, a token without a chat, and a chat without a
    // token.
    for (const std::string& text :
         {std::string(), std::string("[]"), std::string(R"({"bot_token":"t"})"), std::string(R"({"chat_id":"@c"})")}) {
        std::string creds = text;
        // Calls the connector directly because the Publish helper passes the fixture's own
        // credentials, not the text under test.
        const TavixNetResult r = connector.PublishPost(account, creds, TextPost(SocialNetwork::Telegram, "x"), result);
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed) << text;
        EXPECT_EQ(r.message, "account has no stored bot token / chat") << text;
    }
    // The rule that plain http is for loopback addresses only applies to the stored server as
    // well, not just to the one typed in at sign-in.
    std::string remote = R"({"server":"http://bots.example","bot_token":"t","chat_id":"@c"})";
    EXPECT_EQ(connector.PublishPost(account, remote, TextPost(SocialNetwork::Telegram, "x"), result).code,
              TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(fake.CallCount(), 0u);
}

} // namespace

namespace {

// A file of `size` bytes that begins with `head` and holds nothing more on disk.
std::string SparseMedia(const tavix_test::TempDir& dir, const std::string& name, const std::string& head, off_t size)
{
    const std::string path = dir.Write(name, head);
    // Extending the file fills it with zeros that need not take up disk space, so the head still
    // tells the type while the size can pass 50 MiB.
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
}

} // namespace

// What the Bot API takes, by the files' content and sizes: the compose view
// is told the same refusals (MediaRefusals) as the publish meets before it
// sends anything, and a GIF alone goes as an animation.
TEST_F(Telegram, WhatTheBotApiTakesIsCheckedBeforeThePostsTime)
{
    SignIn();
    const std::string gif = "GIF89a\x01\x00\x01\x00\x80\x00\x00";
    const std::string png = "\x89PNG\r\n\x1a\n";
    constexpr off_t kMiB = 1024 * 1024;
    // `method` and `refusal` exclude each other: a row with a method is sent and its `kinds` are
    // compared, a row without one must be refused with a text that starts with `refusal`.
    const struct {
        const char* what;
        std::vector<std::string> paths;
        const char* method; // nullptr: refused before sending
        std::vector<std::string> kinds; // the parts' kinds, in order
        const char* refusal;
    } cases[] = {
        {"a GIF alone is an animation",
         {SparseMedia(dir, "moving.gif", gif, 4096)},
         "sendAnimation",
         {"animation"},
         nullptr},
        {"a GIF in an album is a photo",
         {SparseMedia(dir, "still.gif", gif, 4096), SparseMedia(dir, "pic.png", png, 4096)},
         "sendMediaGroup",
         {"photo", "photo"},
         nullptr},
        {"an album of a document and a picture",
         {dir.Write("notes.txt", "plain words\n"), SparseMedia(dir, "pic2.png", png, 4096)},
         nullptr,
         {},
         "Telegram puts files other than pictures and videos only in an album of such files"},
        {"a photo over 10 MiB",
         {SparseMedia(dir, "large.png", png, 10 * kMiB + 1)},
         nullptr,
         {},
         "Telegram takes a photo of at most 10 MB; large.png has 10485761 bytes"},
        {"a document over 50 MiB",
         {SparseMedia(dir, "archive.bin", "\x01\x02\x03", 50 * kMiB + 1)},
         nullptr,
         {},
         "Telegram takes a file of at most 50 MB from a bot; archive.bin has 52428801 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MediaAttachment> media;
        std::vector<MediaFacts> facts;
        for (const std::string& path : c.paths) {
            media.push_back({path, "", ""});
            // The size starts as -1 and the type empty; ReadMediaType fills in both from the file.
            MediaFacts known{path, "", -1};
            ASSERT_TRUE(ReadMediaType(media.back(), known.type, &known.size).ok);
            facts.push_back(known);
        }
        // Judges by the facts alone, while the publish below works from the attachments
        // themselves. Comparing the two outcomes keeps the early warning and the real refusal in
        // step.
        const std::vector<std::string> told = MediaRefusals(SocialNetwork::Telegram, facts);
        fake.ClearCalls();
        const TavixNetResult r = Publish(TextPost(SocialNetwork::Telegram, "x", media));
        if (c.method == nullptr) {
            ASSERT_EQ(told.size(), 1u);
            // rfind with position 0 tests for a prefix, so the refusal may go on after the text in
            // the table.
            EXPECT_EQ(told[0].rfind(c.refusal, 0), 0u) << told[0];
            EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
            EXPECT_EQ(r.message, told[0]);
            EXPECT_EQ(fake.CallCount(), 0u);
            continue;
        }
        // The streamed front() is evaluated only when the expectation fails, so it is not called
        // on an empty vector.
        EXPECT_TRUE(told.empty()) << told.front();
        ASSERT_TRUE(r.ok) << r.message;
        const tavix_fake::ApiCall call = fake.LastCall("POST", Path(c.method));
        ASSERT_TRUE(call.multipartValid);
        // A medium sent alone has its kind as the name of its part, such as "animation". In an
        // album the kinds are in the "media" JSON, so that is read instead.
        if (c.kinds.size() == 1) {
            EXPECT_NE(call.Part(c.kinds[0]), nullptr);
            continue;
        }
        const Json album = Json::parse(call.Part("media")->data);
        ASSERT_EQ(album.size(), c.kinds.size());
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            EXPECT_EQ(album[i]["type"], c.kinds[i]) << i;
    }
}

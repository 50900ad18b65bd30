// Publishing now and flushing the outbox, with a connector of the tests, a store
// on a temporary SQLite file and a vault in a temporary folder.
#include "PublishFixture.h"
#include "TavixSocial/UserText.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace TavixSocial;
using namespace social_test;
using tavix_test::ReadFile;

// Runs publishing end to end against a scripted connector: a test stores an account, sets the
// steps the connector will play and publishes a draft. The outcome is then checked from several
// sides: the returned entry, the calls the connector saw, the history rows and the vault's file.
// Failures come back in the entry's error and not as exceptions. The last tests need no fixture
// and check the text functions that shorten addresses and word an outcome that could not be
// confirmed.
TEST(PublishOne, SuccessRecordsTheAttemptAndTheAdaptedText)
{
    PublishFixture f;
    const Account account = f.Add("mastodon-me", SocialNetwork::Mastodon);
    f.script->steps = {ConnectorScript::Succeed("109", "https://social.example/@me/109")};
    // The text expected below is 499 letters and one ellipsis, 500 characters for Mastodon; the
    // ellipsis takes three bytes in UTF-8 but counts as one character.
    const std::string text(600, 'w');
    const HistoryEntry entry = f.PublishOne(account, Draft(text));
    EXPECT_TRUE(entry.succeeded);
    EXPECT_EQ(entry.error, "");
    EXPECT_EQ(entry.postId, "109");
    EXPECT_EQ(entry.url, "https://social.example/@me/109");
    EXPECT_EQ(entry.text, std::string(499, 'w') + "\xE2\x80\xA6");
    ASSERT_EQ(f.script->calls.size(), 1u);
    // The connector gets the same adapted text that the history keeps, so the entry shows what was
    // sent and not what was typed.
    EXPECT_EQ(f.script->calls[0].post.draft.text, entry.text);
    EXPECT_EQ(f.script->calls[0].credentials, R"({"token":"t0"})");
    const auto rows = f.History();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, entry.id);
    EXPECT_GT(entry.id, 0);
    EXPECT_EQ(rows[0].createdAt, entry.createdAt);
    EXPECT_GT(entry.createdAt, 0);
    EXPECT_EQ(rows[0].text, entry.text);
}

TEST(PublishOne, MediaDroppedByAdaptationStillCountInTheEntry)
{
    PublishFixture f;
    const Account account = f.Add("reddit-me", SocialNetwork::Reddit);
    f.script->steps = {ConnectorScript::Succeed("t3_abc")};
    // Adaptation drops the media before files are checked, otherwise this would end in "media file
    // not readable". The count comes from the draft as given, 2, although no attachment is sent.
    const HistoryEntry entry =
        f.PublishOne(account, Draft("text only", {{"/nope/a.png", "image/png", ""}, {"/nope/b.png", "", ""}}));
    EXPECT_TRUE(entry.succeeded) << entry.error;
    EXPECT_EQ(entry.mediaCount, 2);
    ASSERT_EQ(f.script->calls.size(), 1u);
    EXPECT_TRUE(f.script->calls[0].post.draft.media.empty());
}

TEST(PublishOne, FailuresBeforeTheNetworkInTheirFixedOrder)
{
    PublishFixture f;
    f.script->steps = {ConnectorScript::Succeed("never")};
    const Account noCreds = f.Add("bluesky-none", SocialNetwork::Bluesky, "");
    // The account has no credentials in any row, so the first two rows carry a later fault as
    // well: the empty draft and the missing file are reported before it. That fixes the order as
    // text, media, credentials.
    const struct {
        const char* what;
        PostDraft draft;
        std::string error;
    } table[] = {
        {"empty draft", Draft(""), "post is empty"},
        {"missing media and no credentials", Draft("hi", {{f.temp.File("gone.png"), "", ""}}),
         "media file not readable: " + f.temp.File("gone.png")},
        {"no credentials", Draft("hi"), kNoCredentialsError},
    };
    for (const auto& row : table) {
        const HistoryEntry entry = f.PublishOne(noCreds, row.draft);
        EXPECT_FALSE(entry.succeeded) << row.what;
        EXPECT_EQ(entry.error, row.error) << row.what;
        EXPECT_GT(entry.id, 0) << row.what;
    }
    EXPECT_EQ(f.History().size(), std::size(table)) << "one history row per attempt";
    EXPECT_TRUE(f.script->calls.empty()) << "the network is never contacted";
    // The table compares the constant with itself, so its wording is pinned here.
    EXPECT_EQ(std::string(kNoCredentialsError), "no stored credentials \xE2\x80\x94 remove and re-add the account");
}

TEST(PublishOne, EmptyDraftNeverTouchesTheVault)
{
    PublishFixture f;
    // Stored without f.Add, which would also put credentials in the vault and so create its
    // folder; the last check needs a folder that only publishing could have made.
    const Account account = MakeAccount("x-me", SocialNetwork::X);
    ASSERT_TRUE(f.store.UpsertAccount(account).ok);
    const HistoryEntry entry = f.PublishOne(account, Draft(""));
    EXPECT_EQ(entry.error, "post is empty");
    EXPECT_FALSE(Exists(f.vault.directory));
}

TEST(PublishOne, NoConnectorForTheNetwork)
{
    PublishFixture f;
    const Account account = f.Add("odd", static_cast<SocialNetwork>(9));
    const ConnectorFactory none = [](SocialNetwork) { return std::shared_ptr<ISocialConnector>(); };
    const HistoryEntry entry = PublishOne(f.store, f.vault, account, Draft("as typed", {{"/a", "", ""}}), none);
    EXPECT_FALSE(entry.succeeded);
    EXPECT_EQ(entry.error, "no connector for this network");
    // Even with no connector the entry is filled from the draft, so the history can show which
    // post failed.
    EXPECT_EQ(entry.text, "as typed");
    EXPECT_EQ(entry.mediaCount, 1);
    // A factory object that holds no function ends in the same error as one that returns a null
    // connector.
    EXPECT_EQ(PublishOne(f.store, f.vault, account, Draft("x"), ConnectorFactory()).error,
              "no connector for this network");
}

TEST(PublishOne, RenewedCredentialsAreKeptWhateverThePublishGave)
{
    PublishFixture f;
    const Account account = f.Add("x-me", SocialNetwork::X, R"({"access_token":"old","refresh_token":"r1"})");
    // Renewed, then the post is refused: the new refresh token must not be lost.
    f.script->steps = {
        ConnectorScript::Renew(R"({"access_token":"new","refresh_token":"r2"})", ConnectorScript::Fail("HTTP 500"))};
    HistoryEntry entry = f.PublishOne(account, Draft("hi"));
    EXPECT_FALSE(entry.succeeded);
    EXPECT_EQ(entry.error, "HTTP 500");
    // A server that rotates refresh tokens may refuse r1 once it has handed out r2, so the vault
    // has to take the new pair even though the post itself failed.
    EXPECT_EQ(f.Credentials("x-me"), R"({"access_token":"new","refresh_token":"r2"})");

    // Renewed and posted.
    f.script->calls.clear();
    f.script->steps = {
        ConnectorScript::Renew(R"({"access_token":"newer","refresh_token":"r3"})", ConnectorScript::Succeed("1"))};
    entry = f.PublishOne(account, Draft("hi"));
    EXPECT_TRUE(entry.succeeded);
    EXPECT_EQ(f.Credentials("x-me"), R"({"access_token":"newer","refresh_token":"r3"})");

    // Unchanged credentials are not rewritten.
    const std::string before = ReadFile(f.vault.directory + "/creds.dat").value_or("");
    f.script->steps = {ConnectorScript::Succeed("2")};
    EXPECT_TRUE(f.PublishOne(account, Draft("hi")).succeeded);
    // Compared as bytes, since f.Credentials would give the same text after a rewrite too.
    EXPECT_EQ(ReadFile(f.vault.directory + "/creds.dat").value_or(""), before);
}

TEST(PublishOne, RenewedCredentialsThatCannotBeStoredAreReported)
{
    PublishFixture f;
    const Account account = f.Add("x-me", SocialNetwork::X);
    const std::string lockPath = f.vault.directory + "/vault.lock";
    // While the post is made, the vault's lock file turns into a folder, so the
    // vault cannot be written any more.
    auto sabotage = [lockPath](ConnectorScript::Step then) -> ConnectorScript::Step {
        // The damage is done inside the connector's call, when the credentials have been read and
        // only the write back is left. The file is unlinked first because mkdir fails on a path
        // that exists. Capturing by value keeps the path and the inner step usable after sabotage
        // has returned.
        return [=](std::string& credentials, PostResult& result) {
            ::unlink(lockPath.c_str());
            ::mkdir(lockPath.c_str(), 0700);
            // Unchanged credentials are not written back, so without this change the broken vault
            // would go unnoticed.
            credentials = "renewed";
            return then(credentials, result);
        };
    };
    f.script->steps = {sabotage(ConnectorScript::Succeed("1"))};
    HistoryEntry entry = f.PublishOne(account, Draft("hi"));
    EXPECT_TRUE(entry.succeeded);
    // The post is out, so the entry stays a success although its error is not empty; callers have
    // to go by succeeded. Searching with rfind at position 0 tests for a prefix, after which the
    // vault's own reason follows.
    EXPECT_EQ(entry.error.rfind("posted, but the renewed credentials could not be stored: ", 0), 0u) << entry.error;

    ::rmdir(lockPath.c_str());
    f.script->calls.clear();
    // The folder was removed above so that the vault works again until the connector's call. A
    // failed post keeps its own error in front and gets the vault's in brackets.
    f.script->steps = {sabotage(ConnectorScript::Fail("HTTP 502"))};
    entry = f.PublishOne(account, Draft("hi"));
    EXPECT_FALSE(entry.succeeded);
    EXPECT_EQ(entry.error.rfind("HTTP 502 (the renewed credentials could not be stored: ", 0), 0u) << entry.error;
}

TEST(PublishOne, ExceptionsBecomeTheErrorText)
{
    PublishFixture f;
    const Account account = f.Add("telegram-c", SocialNetwork::Telegram);
    f.script->steps = {ConnectorScript::Throw("socket exploded")};
    HistoryEntry entry = f.PublishOne(account, Draft("hi"));
    EXPECT_FALSE(entry.succeeded);
    EXPECT_EQ(entry.error, "unexpected error: socket exploded");
    EXPECT_GT(entry.id, 0) << "the attempt is recorded";

    // An int has no what() to quote, so the error text has no detail after it.
    f.script->steps = {[](std::string&, PostResult&) -> TavixNetResult { throw 42; }};
    EXPECT_EQ(f.PublishOne(account, Draft("hi")).error, "unexpected error");

    // The factory's exceptions are caught like the connector's, so a throw before there is any
    // connector still ends in a recorded entry.
    const ConnectorFactory throwing = [](SocialNetwork) -> std::shared_ptr<ISocialConnector> {
        throw std::logic_error("no factory today");
    };
    EXPECT_EQ(PublishOne(f.store, f.vault, account, Draft("hi"), throwing).error, "unexpected error: no factory today");
    EXPECT_EQ(f.History().size(), 3u);
}

TEST(PublishOne, DamagedCredentialsAreAnErrorNotAnotherText)
{
    PublishFixture f;
    const Account account = f.Add("x-me", SocialNetwork::X);
    const std::string creds = f.vault.directory + "/creds.dat";
    auto lines = CredsLines(creds);
    // Flipping one bit changes the byte whatever its value. Both parts are encoded again below, so
    // the line keeps its form and the damage lies in the stored bytes.
    lines[0].second[lines[0].second.size() - 1] ^= 0x40;
    {
        // The inner block closes the stream, so the file is complete on disk before publishing
        // reads it.
        std::ofstream out(creds, std::ios::binary | std::ios::trunc);
        out << B64(lines[0].first) << '\t' << B64(lines[0].second) << '\n';
    }
    f.script->steps = {ConnectorScript::Succeed("1")};
    const HistoryEntry entry = f.PublishOne(account, Draft("hi"));
    EXPECT_FALSE(entry.succeeded);
    // The prefix tells damaged credentials from missing ones, which give kNoCredentialsError.
    EXPECT_EQ(entry.error.rfind("cannot read the stored credentials: ", 0), 0u) << entry.error;
    EXPECT_TRUE(f.script->calls.empty());
}

TEST(UserText, AddressesLoseTheirQueryStrings)
{
    // The query ends at a space, bracket or quote, and a fragment goes with it: "?token=2#top"
    // becomes a question mark and an ellipsis. A question mark outside an address stays as it is.
    const struct {
        std::string text;
        std::string told;
    } cases[] = {
        {"no address here? none", "no address here? none"},
        {"stored at https://cdn.example/a.png?sig=abc&exp=1 for now",
         "stored at https://cdn.example/a.png?\xE2\x80\xA6 for now"},
        {"(see http://h/x?q=1) and \"https://h/y?token=2#top\", then https://h/z",
         "(see http://h/x?\xE2\x80\xA6) and \"https://h/y?\xE2\x80\xA6\", then https://h/z"},
        {"https://h/only?", "https://h/only?\xE2\x80\xA6"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WithoutQueryStrings(c.text), c.told);
    }
}

TEST(MayHavePostedText, TheReasonIsOneShortLineWithoutCredentials)
{
    const std::string telegram = "may have been posted: check Telegram before posting again";
    const std::string token = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
    std::string accented;
    for (int i = 0; i < 300; ++i)
        accented += "\xC3\xA9";
    // The reason is cut by characters, not bytes: of 300 two-byte letters (600 bytes) 200 stay
    // (400 bytes), and the ellipsis follows.
    std::string cut;
    for (int i = 0; i < 200; ++i)
        cut += "\xC3\xA9";
    // Names such as access_token stay readable and only their values are hidden; a bot token is
    // also found with its colon escaped as %3A. A reason that already starts with "may have been
    // posted" adds nothing, so one such text is never nested in another.
    const struct {
        const char* what;
        std::string reason;
        std::string told;
    } cases[] = {
        {"none", "", telegram},
        {"the connector's words", "the reply's header is too large", telegram + " (the reply's header is too large)"},
        {"lines and tabs", "no answer\r\n\twithin 30 s ", telegram + " (no answer within 30 s)"},
        {"a Bot API address", "cannot reach https://api.example/bot" + token + "/sendMessage",
         telegram + " (cannot reach https://api.example/bot<hidden>/sendMessage)"},
        {"a token alone, escaped", "token 123456789%3AAAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw refused",
         telegram + " (token <hidden> refused)"},
        {"named values", "GET /me?access_token=s3cr3t&client_secret=xyz&page=2 with Bearer abc.def failed",
         telegram + " (GET /me?access_token=<hidden>&client_secret=<hidden>&page=2 with Bearer <hidden> failed)"},
        {"300 characters", accented, telegram + " (" + cut + "\xE2\x80\xA6)"},
        {"broken bytes",
         "\xFF\xFE"
         "gone \xC3",
         telegram + " (gone)"},
        {"nothing more", "may have been posted", telegram},
        {"the text itself", MayHavePostedText(SocialNetwork::Mastodon, "late"), telegram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = MayHavePostedText(SocialNetwork::Telegram, c.reason);
        EXPECT_EQ(text, c.told);
        EXPECT_TRUE(IsMayHavePostedText(text));
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    }
}

TEST(MayHavePostedText, StoredRowsWithAndWithoutAReasonAreRecognised)
{
    EXPECT_TRUE(IsMayHavePostedText("may have been posted: check Mastodon before posting again"));
    EXPECT_TRUE(IsMayHavePostedText("may have been posted: check X before posting again (no answer within 30 s)"));
    EXPECT_FALSE(IsMayHavePostedText(""));
    EXPECT_FALSE(IsMayHavePostedText("Bad Request: chat not found"));
    // The phrase counts only at the start of the text, so a post known to be out is not taken for
    // a doubtful one.
    EXPECT_FALSE(IsMayHavePostedText("posted, but may have been posted: check X before posting again"));
}

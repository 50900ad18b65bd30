// The token response reader: members, escapes, nested values, outcomes and their order.
#include "TavixCanvas/JSON.h"
#include "TavixNet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds response bodies straight to TavixNet_OAuth2ParseTokenResponse, without a server, and
// checks the result together with the token record. Most tests walk a table of bodies, and the
// constants here hold the messages the tables share. Two outcomes are kept apart: a body that
// cannot be read, and a readable one without a usable token. An error member takes precedence over
// both when it is reached first. The record is filled while reading, so some tests look at it
// after a failure too.
const std::string kMalformed = "token endpoint returned a malformed response";
const std::string kNoAccessToken = "token endpoint response carries no access_token";
const std::string kDash = " \xE2\x80\x94 ";

// The reader sees only the body, which is why httpStatus is expected to be 0 in these tests, even
// for error answers.
TavixNetResult Parse(const std::string& body, TavixNetOAuth2Token& token)
{
    return TavixNet_OAuth2ParseTokenResponse(body, token);
}

TEST(OAuth2TokenReader, FullAnswerFillsEveryField)
{
    // Line breaks, tabs and spaces around names and colons must not matter to the reader, while
    // raw has to keep them byte for byte.
    const std::string body = "\r\n\t {\n  \"access_token\" : \"QD\",\n  \"token_type\":\"Bearer\",\n"
                             "  \"refresh_token\":\"KF\", \"scope\":\"read write\", \"id_token\":\"a.b.c\",\n"
                             "  \"expires_in\" : 3600\n}\n";
    TavixNetOAuth2Token token;
    TavixNetResult r = Parse(body, token);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.code, TavixNetResultCode::Ok);
    EXPECT_EQ(r.httpStatus, 0);
    EXPECT_EQ(r.context, "");
    EXPECT_EQ(token.accessToken, "QD");
    EXPECT_EQ(token.tokenType, "Bearer");
    EXPECT_EQ(token.refreshToken, "KF");
    EXPECT_EQ(token.scope, "read write");
    EXPECT_EQ(token.idToken, "a.b.c");
    EXPECT_EQ(token.expiresInSeconds, 3600);
    EXPECT_EQ(token.raw, body);
}

TEST(OAuth2TokenReader, ExpiresInIsReadLikeStrtoll)
{
    // The value may be a number or a string, and its text is read up to the first character that
    // does not fit: 3600.9 gives 3600, and " 3600x" skips the space and stops at the x. Text
    // without digits, such as true, gives 0. Values out of range stick at the nearest limit
    // instead of wrapping.
    const struct {
        const char* value;
        std::int64_t seconds;
    } cases[] = {
        {"3600", 3600},
        {"\"7200\"", 7200},
        {"3600.9", 3600},
        {"\" 3600x\"", 3600},
        {"-5", -5},
        {"true", 0},
        {"\"\"", 0},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const auto& c : cases) {
        TavixNetOAuth2Token token;
        const std::string body = std::string("{\"access_token\":\"a\",\"expires_in\":") + c.value + "}";
        ASSERT_TRUE(Parse(body, token).ok) << body;
        EXPECT_EQ(token.expiresInSeconds, c.seconds) << body;
    }
    // A missing member also gives 0, so 0 does not tell an absent lifetime from an unreadable one.
    TavixNetOAuth2Token token;
    ASSERT_TRUE(Parse(R"({"access_token":"a"})", token).ok);
    EXPECT_EQ(token.expiresInSeconds, 0);
}

// One rule for the escapes of every JSON reader: the token reader and the
// JSON values' reader decode a string alike, or both refuse it. A \u escape of
// a lone surrogate is refused: a high half takes a low half right after it.
TEST(OAuth2TokenReader, EscapesAreDecodedAsTheJsonReaderDecodesThem)
{
    const struct {
        const char* json; // the access token as written in the body, quotes included
        std::string text; // empty: refused
    } cases[] = {
        {R"("k\u0069m\n\"z\"")", "kim\n\"z\""},
        {R"("\\\/\b\f\r\t")", "\\/\b\f\r\t"},
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {R"("\uFFFF")", "\xEF\xBF\xBF"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("\ud800\u0041")", ""}, // a high half and no low half
        {R"("\ud83dx")", ""},
        {R"("\ud83d")", ""},
        {R"("\ud83d\ud83d")", ""},
        {R"("\ud83d\n")", ""},
        {R"("\udc00")", ""}, // a low half first
        {R"("\ude00\ud83d")", ""},
        {R"("\u0041\u00")", ""}, // cut escape
        {R"("\u12G4")", ""},
        {R"("\x")", ""},
    };
    for (const auto& c : cases) {
        TavixNetOAuth2Token token;
        const std::string body = std::string("{\"access_token\":") + c.json + "}";
        TavixNetResult r = Parse(body, token);
        TavixCanvas::JSONParseResult json;
        // The same body goes through the other reader, so a change to the escape rules of just one
        // of them fails here.
        const std::string read = TavixCanvas::JSON::Parse(body, &json).Get("access_token").GetString();
        if (c.text.empty()) {
            EXPECT_EQ(r.message, kMalformed) << body;
            EXPECT_FALSE(json.success) << body;
        } else {
            // Fatal, unlike the checks after it: one unexpected refusal ends the whole table.
            ASSERT_TRUE(r.ok) << body << ": " << r.message;
            EXPECT_EQ(token.accessToken, c.text) << body;
            EXPECT_TRUE(json.success) << body << ": " << json.error;
            EXPECT_EQ(read, c.text) << body;
        }
    }
    // Raw bytes pass the token reader unchanged.
    TavixNetOAuth2Token token;
    // The 0x01 byte is a bare control character, which strict JSON does not allow inside a string;
    // the token reader takes it anyway. The other reader is not asked about this body.
    ASSERT_TRUE(Parse("{\"access_token\":\"caf\xC3\xA9\x01\"}", token).ok);
    EXPECT_EQ(token.accessToken, "caf\xC3\xA9\x01");
}

TEST(OAuth2TokenReader, BadEscapesMakeTheBodyMalformed)
{
    for (const char* body : {R"({"access_token":"a\xb"})", R"({"access_token":"a\u12G4"})",
                             R"({"access_token":"\ud83d\uZZZZ"})", "{\"access_token\":\"a\\"}) {
        TavixNetOAuth2Token token;
        TavixNetResult r = Parse(body, token);
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed) << body;
        EXPECT_EQ(r.message, kMalformed) << body;
        // The body is kept even when it cannot be read, so a caller can still log or inspect it.
        EXPECT_EQ(token.raw, body);
    }
}

TEST(OAuth2TokenReader, ErrorAnswerWinsOverEverythingElse)
{
    // An empty message marks a row that must succeed; the loop derives the expected r.ok from it.
    // Only a non-empty string counts as an error: "", null and an object are passed over. An array
    // is passed over too, and that row then fails for want of an access token.
    const struct {
        const char* body;
        std::string message;
    } cases[] = {
        {R"({"error":"invalid_grant","error_description":"code expired"})",
         "token endpoint error: invalid_grant" + kDash + "code expired"},
        {R"({"error":"invalid_grant"})", "token endpoint error: invalid_grant"},
        {R"({"error":"invalid_grant","error_description":""})", "token endpoint error: invalid_grant"},
        {R"({"access_token":"a","error":"invalid_client"})", "token endpoint error: invalid_client"},
        // Reached before the syntax error: still an error answer.
        {R"({"error":"server_error","x":})", "token endpoint error: server_error"},
        // Not error answers.
        {R"({"error":"","access_token":"a"})", ""},
        {R"({"error":null,"access_token":"a"})", ""},
        {R"({"error":{"code":1},"access_token":"a"})", ""},
        {R"({"error":["x"]})", kNoAccessToken},
    };
    for (const auto& c : cases) {
        TavixNetOAuth2Token token;
        TavixNetResult r = Parse(c.body, token);
        EXPECT_EQ(r.message, c.message) << c.body;
        EXPECT_EQ(r.ok, c.message.empty()) << c.body;
        if (!r.ok) {
            EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
        }
        EXPECT_EQ(r.httpStatus, 0);
    }
}

TEST(OAuth2TokenReader, MalformedAndEmptyAnswers)
{
    // The rows with kMalformed break the syntax or have no object at the top level, so an array
    // around a good object is refused too. The rows with kNoAccessToken are well formed. Among
    // them, the string "null" counts as no token, just like the literal, and names are matched
    // with their case, so Access_Token is not recognized.
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {"", kMalformed},
        {"   \r\n", kMalformed},
        {"not json at all", kMalformed},
        {"<html><body>error</body></html>", kMalformed},
        {"{\"access_token\":", kMalformed},
        {"{\"access_token\":\"QD\"", kMalformed},
        {"{\"access_token\":\"QD\",", kMalformed},
        {"{\"access_token\":\"QD\",}", kMalformed},
        {"{\"access_token\" \"QD\"}", kMalformed},
        {"{access_token:\"QD\"}", kMalformed},
        {"{\"access_token\":,}", kMalformed},
        {"{\"access_token\":\"QD\" \"x\":1}", kMalformed},
        {"{\"n\":{\"a\":[1,2}", kMalformed},
        {"{", kMalformed},
        {"[{\"access_token\":\"QD\"}]", kMalformed},
        {"{}", kNoAccessToken},
        {" { } ", kNoAccessToken},
        {"{\"token_type\":\"Bearer\"}", kNoAccessToken},
        {"{\"access_token\":null}", kNoAccessToken},
        {"{\"access_token\":\"null\"}", kNoAccessToken},
        {"{\"Access_Token\":\"QD\"}", kNoAccessToken},
    };
    for (const auto& c : cases) {
        TavixNetOAuth2Token token;
        token.accessToken = "old";
        TavixNetResult r = Parse(c.body, token);
        EXPECT_FALSE(r.ok) << c.body;
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed) << c.body;
        EXPECT_EQ(r.message, c.message) << c.body;
        EXPECT_EQ(token.raw, c.body);
    }
}

TEST(OAuth2TokenReader, FieldsReadBeforeASyntaxErrorStay)
{
    TavixNetOAuth2Token token;
    // Members are stored as they are read, so the two before the stray word survive the failure. A
    // filled accessToken is therefore no sign of success; r.ok is.
    TavixNetResult r = Parse(R"({"access_token":"QD","token_type":"Bearer" oops)", token);
    EXPECT_EQ(r.message, kMalformed);
    EXPECT_EQ(token.accessToken, "QD");
    EXPECT_EQ(token.tokenType, "Bearer");
}

TEST(OAuth2TokenReader, NestedValuesAndLiteralsAreSkipped)
{
    // Brackets inside strings, as in "}]" and "{[", must not count towards the nesting, or the
    // skipped value would end in the wrong place and access_token would be missed. Reading stops
    // at the brace that closes the top object, so the text after it does no harm.
    const std::string body = R"({"a":{"b":[1,2,{"c":"}]"}],"d":"{["},"access_token":"QD","e":[{"x":"]"},[3]],)"
                             R"("f":true,"g":null,"h":-1.5e3,"token_type":"Bearer"} trailing text is ignored)";
    TavixNetOAuth2Token token;
    TavixNetResult r = Parse(body, token);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(token.accessToken, "QD");
    EXPECT_EQ(token.tokenType, "Bearer");
}

TEST(OAuth2TokenReader, NumericAccessTokenAndRepeatedKeys)
{
    TavixNetOAuth2Token token;
    // A number is taken over as its text, digit for digit.
    ASSERT_TRUE(Parse(R"({"access_token":12345})", token).ok);
    EXPECT_EQ(token.accessToken, "12345");
    // When a name is repeated, the later value replaces the earlier one.
    ASSERT_TRUE(Parse(R"({"access_token":"first","access_token":"second"})", token).ok);
    EXPECT_EQ(token.accessToken, "second");
}

TEST(OAuth2TokenReader, ResetsTheRecordAndMayReadItsOwnRaw)
{
    TavixNetOAuth2Token token;
    token.refreshToken = "stale";
    token.expiresInSeconds = 99;
    token.raw = R"({"access_token":"QD"})";
    // The body is the record's own raw field, which the call resets and fills again. The text must
    // survive that reset, and raw must end up holding the same body.
    TavixNetResult r = Parse(token.raw, token);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(token.accessToken, "QD");
    EXPECT_EQ(token.refreshToken, "");
    EXPECT_EQ(token.expiresInSeconds, 0);
    EXPECT_EQ(token.raw, R"({"access_token":"QD"})");
}

} // namespace

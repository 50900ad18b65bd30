// URL parsing, building, query strings and percent-encoding.
#include "TavixNetUrl.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Params = std::map<std::string, std::string>;

TEST(UrlEncode, EncodesAllButUnreservedWithUpperCaseHex)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"hello world", "hello%20world"},
        {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"+", "%2B"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavixNet_UrlEncode(c.in), c.out) << c.in;
}

TEST(UrlDecode, UndoesPercentEncodingOnly)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"hello%20world", "hello world"}, {"a%2Fb%3Fc%3Dd", "a/b?c=d"}, {"a+b", "a+b"},
        {"%00", std::string(1, '\0')},    {"%e9%C3", "\xE9\xC3"},       {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavixNet_UrlDecode(c.in), c.out) << c.in;
}

TEST(UrlEncode, EveryByteRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string encoded = TavixNet_UrlEncode(all);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
              std::string::npos);
    EXPECT_EQ(TavixNet_UrlDecode(encoded), all);
    const std::string punctuation = "Some-Text!@#$%^&*()_+={}[]|:;'\",<>?/`~";
    ASSERT_EQ(punctuation.size(), 38u);
    EXPECT_EQ(TavixNet_UrlDecode(TavixNet_UrlEncode(punctuation)), punctuation);
}

TEST(ParseUrl, SplitsEveryComponent)
{
    TavixNetUrlComponents c;
    TavixNetResult r = TavixNet_ParseUrl("https://api.example.com:8443/path/to?a=1&b=hello%20world#frag", c);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.code, TavixNetResultCode::Ok);
    EXPECT_EQ(c.scheme, "https");
    EXPECT_EQ(c.host, "api.example.com");
    EXPECT_EQ(c.port, 8443);
    EXPECT_EQ(c.path, "/path/to");
    EXPECT_EQ(c.query, "a=1&b=hello%20world");
    EXPECT_EQ(c.fragment, "frag");
    EXPECT_EQ(c.queryParams, (Params{{"a", "1"}, {"b", "hello world"}}));
}

TEST(ParseUrl, UserInfoKeepsEncodingAndIpv6KeepsBrackets)
{
    TavixNetUrlComponents c;
    ASSERT_TRUE(TavixNet_ParseUrl("https://tester:peb%40ble@api.example.com/", c).ok);
    EXPECT_EQ(c.username, "tester");
    EXPECT_EQ(c.password, "peb%40ble");
    EXPECT_EQ(c.port, -1);

    ASSERT_TRUE(TavixNet_ParseUrl("http://[::1]:8080/x", c).ok);
    EXPECT_EQ(c.host, "[::1]");
    EXPECT_EQ(c.port, 8080);
    EXPECT_EQ(c.username, "");
}

TEST(ParseUrl, MissingPortIsMinusOneForEveryScheme)
{
    for (const char* url : {"https://api.example.com/", "http://api.example.com", "ftp://api.example.com/f"}) {
        TavixNetUrlComponents c;
        ASSERT_TRUE(TavixNet_ParseUrl(url, c).ok) << url;
        EXPECT_EQ(c.port, -1) << url;
    }
}

TEST(ParseUrl, QueryParameterRules)
{
    const struct {
        std::string query;
        Params params;
    } cases[] = {
        {"a=1&a=2", {{"a", "2"}}},
        {"flag", {{"flag", ""}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"=v", {{"", "v"}}},
        {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
        {"a=1&", {{"a", "1"}}},
        {"&a=1", {{"", ""}, {"a", "1"}}},
        {"a%20b=c%26d", {{"a b", "c&d"}}},
        {"p=a+b", {{"p", "a+b"}}},
    };
    for (const auto& c : cases) {
        TavixNetUrlComponents parsed;
        ASSERT_TRUE(TavixNet_ParseUrl("http://h.example.com/?" + c.query, parsed).ok) << c.query;
        EXPECT_EQ(parsed.query, c.query);
        EXPECT_EQ(parsed.queryParams, c.params) << c.query;
    }
}

TEST(ParseUrl, FailuresResetTheRecord)
{
    const struct {
        std::string url;
        TavixNetResultCode code;
        std::string message;
    } cases[] = {
        {"", TavixNetResultCode::InvalidUrl, "empty URL"},
        {"not a url", TavixNetResultCode::InvalidUrl, "invalid URL"},
        {"api.example.com/path", TavixNetResultCode::InvalidUrl, "invalid URL"},
        {"nosuchscheme://api.example.com/", TavixNetResultCode::InvalidUrl, "invalid URL"},
    };
    for (const auto& c : cases) {
        TavixNetUrlComponents parsed;
        ASSERT_TRUE(TavixNet_ParseUrl("https://u:p@api.example.com:1/x?a=1#f", parsed).ok);
        TavixNetResult r = TavixNet_ParseUrl(c.url, parsed);
        EXPECT_FALSE(r.ok) << c.url;
        EXPECT_EQ(r.code, c.code) << c.url;
        EXPECT_EQ(r.message, c.message) << c.url;
        EXPECT_EQ(r.context, "");
        EXPECT_EQ(parsed.scheme, "");
        EXPECT_EQ(parsed.username, "");
        EXPECT_EQ(parsed.password, "");
        EXPECT_EQ(parsed.host, "");
        EXPECT_EQ(parsed.port, -1);
        EXPECT_EQ(parsed.path, "");
        EXPECT_EQ(parsed.query, "");
        EXPECT_EQ(parsed.fragment, "");
        EXPECT_TRUE(parsed.queryParams.empty());
    }
}

TEST(BuildQueryString, WritesEncodedPairsInByteOrder)
{
    EXPECT_EQ(TavixNet_BuildQueryString({}), "");
    EXPECT_EQ(TavixNet_BuildQueryString({{"msg", "hello world"}}), "msg=hello%20world");
    Params params;
    params["b"] = "second";
    params["a"] = "first";
    EXPECT_EQ(TavixNet_BuildQueryString(params), "a=first&b=second");
    EXPECT_EQ(TavixNet_BuildQueryString({{"a", "1"}, {"B", "2"}}), "B=2&a=1");
    EXPECT_EQ(TavixNet_BuildQueryString({{"", "v"}, {"k", ""}}), "=v&k=");
}

TEST(BuildUrl, AssemblesPresentParts)
{
    TavixNetUrlComponents c;
    c.scheme = "https";
    c.username = "u";
    c.password = "p";
    c.host = "api.example.com";
    c.port = 8443;
    c.path = "/x";
    c.query = "a=1";
    c.fragment = "f";
    EXPECT_EQ(TavixNet_BuildUrl(c), "https://u:p@api.example.com:8443/x?a=1#f");

    c.queryParams = {{"ignored", "yes"}};
    EXPECT_EQ(TavixNet_BuildUrl(c), "https://u:p@api.example.com:8443/x?a=1#f");

    c.query.clear();
    c.queryParams = {{"q", "a b"}};
    c.port = -1;
    c.username.clear();
    c.password.clear();
    c.fragment.clear();
    EXPECT_EQ(TavixNet_BuildUrl(c), "https://api.example.com/x?q=a%20b");

    c.scheme.clear();
    EXPECT_EQ(TavixNet_BuildUrl(c), "");
    EXPECT_EQ(TavixNet_BuildUrl(TavixNetUrlComponents{}), "");
}

TEST(BuildUrl, RoundTripsThroughParse)
{
    for (const char* url : {"http://api.example.com:8080/p?q=v", "https://u:p@api.example.com/a/b?x=1&y=%20#frag",
                            "http://[::1]:9000/", "ftp://api.example.com/dir/file.txt",
                            // The host is read decoded: "a%41.com", which must not come back as "aA.com".
                            "http://a%2541.com/", "http://a%25%34%31b/", "http://a%zz.com/"}) {
        TavixNetUrlComponents c;
        ASSERT_TRUE(TavixNet_ParseUrl(url, c).ok) << url;
        const std::string built = TavixNet_BuildUrl(c);
        TavixNetUrlComponents again;
        ASSERT_TRUE(TavixNet_ParseUrl(built, again).ok) << built;
        EXPECT_EQ(again.scheme, c.scheme);
        EXPECT_EQ(again.username, c.username);
        EXPECT_EQ(again.password, c.password);
        EXPECT_EQ(again.host, c.host);
        EXPECT_EQ(again.port, c.port);
        EXPECT_EQ(again.path, c.path);
        EXPECT_EQ(again.query, c.query);
        EXPECT_EQ(again.fragment, c.fragment);
        EXPECT_EQ(again.queryParams, c.queryParams);
    }
}

} // namespace

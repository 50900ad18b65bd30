// The authorization request URL: parameter order, separators, encoding.
#include "TavixNet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the URL that TavixNet_OAuth2BuildAuthUrl makes from a config, a PKCE record and a state.
// Whole strings are compared where the order matters, and prefixes or fragments where one part is
// in question. Pkce fills in the verifier and challenge and leaves the method at its default,
// which appears in the URLs as S256. The order is response_type, client_id, redirect_uri, scope,
// state, the two challenge parameters and then the extra ones.
TavixNetOAuth2Pkce Pkce(const std::string& verifier, const std::string& challenge)
{
    TavixNetOAuth2Pkce pkce;
    pkce.codeVerifier = verifier;
    pkce.codeChallenge = challenge;
    return pkce;
}

TEST(OAuth2AuthUrl, FullRequestInFixedOrder)
{
    TavixNetOAuth2Config config;
    config.authorizationEndpoint = "https://auth.example.com/authorize";
    config.clientId = "my client";
    config.redirectUri = "http://127.0.0.1:7777/cb";
    config.scopes = {"read", "write"};
    config.extraAuthParams["prompt"] = "consent";
    config.usePkce = false; // not consulted: the record decides
    // The verifier "v" must not show up in the URL; only the challenge goes out here. The
    // challenge and state consist of characters that need no encoding, so they appear unchanged.
    const std::string url = TavixNet_OAuth2BuildAuthUrl(config, Pkce("v", "CH-_"), "St4te_-x");
    EXPECT_EQ(url,
              "https://auth.example.com/authorize?response_type=code&client_id=my%20client"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2Fcb&scope=read%20write&state=St4te_-x"
              "&code_challenge=CH-_&code_challenge_method=S256&prompt=consent");
}

TEST(OAuth2AuthUrl, EndpointQueryAndSeparators)
{
    // An endpoint without a question mark gets one, and an endpoint that has one gets an
    // ampersand, even right after a trailing question mark. The endpoint text is not validated: an
    // empty or malformed one is used as it stands.
    const struct {
        const char* endpoint;
        const char* prefix;
    } cases[] = {
        {"https://a.example.com/auth", "https://a.example.com/auth?response_type=code&client_id="},
        {"https://a.example.com/auth?tenant=t1", "https://a.example.com/auth?tenant=t1&response_type=code&"},
        {"https://a.example.com/auth?", "https://a.example.com/auth?&response_type=code&"},
        {"", "?response_type=code&client_id="},
        {"not a url at all", "not a url at all?response_type=code&"},
    };
    for (const auto& c : cases) {
        TavixNetOAuth2Config config;
        config.authorizationEndpoint = c.endpoint;
        const std::string url = TavixNet_OAuth2BuildAuthUrl(config, {}, "");
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(url.rfind(c.prefix, 0), 0u) << url;
    }
}

TEST(OAuth2AuthUrl, EmptyValuesKeepTheirKeysOptionalOnesAreLeftOut)
{
    TavixNetOAuth2Config config;
    config.authorizationEndpoint = "https://a.example.com/auth";
    // response_type, client_id and redirect_uri stay even when empty, while an empty scope list or
    // state adds no parameter.
    EXPECT_EQ(TavixNet_OAuth2BuildAuthUrl(config, {}, ""),
              "https://a.example.com/auth?response_type=code&client_id=&redirect_uri=");
    // A PKCE record missing either value adds neither parameter.
    EXPECT_EQ(TavixNet_OAuth2BuildAuthUrl(config, Pkce("v", ""), "").find("code_challenge"), std::string::npos);
    EXPECT_EQ(TavixNet_OAuth2BuildAuthUrl(config, Pkce("", "c"), "").find("code_challenge"), std::string::npos);
    // The method goes out as it is, even empty.
    TavixNetOAuth2Pkce noMethod = Pkce("v", "c");
    noMethod.method.clear();
    const std::string url = TavixNet_OAuth2BuildAuthUrl(config, noMethod, "");
    EXPECT_NE(url.find("&code_challenge=c&code_challenge_method="), std::string::npos) << url;
    EXPECT_EQ(url.back(), '=');
}

TEST(OAuth2AuthUrl, ScopesJoinWithEncodedSpaces)
{
    // The results fit a join that adds a space whenever text is already there: an empty first
    // scope leaves no trace, one in the middle gives two spaces and one at the end leaves a
    // trailing space. Encoding comes after the join, so a plus sign inside a scope becomes %2B.
    const struct {
        std::vector<std::string> scopes;
        const char* param;
    } cases[] = {
        {{"read", "write"}, "&scope=read%20write"},
        {{"", "read"}, "&scope=read"},
        {{"read", "", "write"}, "&scope=read%20%20write"},
        {{"read", ""}, "&scope=read%20"},
        {{"a b+c"}, "&scope=a%20b%2Bc"},
    };
    for (const auto& c : cases) {
        TavixNetOAuth2Config config;
        config.authorizationEndpoint = "https://a.example.com/auth";
        config.scopes = c.scopes;
        const std::string url = TavixNet_OAuth2BuildAuthUrl(config, {}, "");
        EXPECT_NE(url.find(c.param), std::string::npos) << url;
        EXPECT_EQ(url.find(c.param), url.rfind("&")) << url; // the scope is the last parameter here
    }
}

TEST(OAuth2AuthUrl, ExtraParametersLastInKeyOrderAndNeverMerged)
{
    TavixNetOAuth2Config config;
    config.authorizationEndpoint = "https://a.example.com/auth";
    config.clientId = "c";
    // The keys go in as b, a, client_id and come out sorted. The extra client_id does not replace
    // the configured one, so the URL holds both.
    config.extraAuthParams["b"] = "2";
    config.extraAuthParams["a"] = "x y";
    config.extraAuthParams["client_id"] = "other";
    const std::string url = TavixNet_OAuth2BuildAuthUrl(config, Pkce("v", "ch"), "s");
    EXPECT_EQ(url,
              "https://a.example.com/auth?response_type=code&client_id=c&redirect_uri=&state=s"
              "&code_challenge=ch&code_challenge_method=S256&a=x%20y&b=2&client_id=other");
}

TEST(OAuth2AuthUrl, KeysAreEncodedLikeValues)
{
    TavixNetOAuth2Config config;
    config.authorizationEndpoint = "https://a.example.com/auth";
    // Left as they are, the ampersand and equals sign in this key would split it into two
    // parameters.
    config.extraAuthParams["k&=y"] = "~._-";
    const std::string url = TavixNet_OAuth2BuildAuthUrl(config, {}, "");
    EXPECT_NE(url.find("&k%26%3Dy=~._-"), std::string::npos) << url;
}

} // namespace

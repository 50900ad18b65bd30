// URL parsing, building, query strings and percent-encoding.
#include "TavixNet.h"
#include "tavixnet_test.h"

#include <map>
#include <string>

TAVIXNET_TEST(url_parse_basic)
{
    TavixNet_Initialize(TavixNetConfig::Default());
    TavixNetUrlComponents c;
    TavixNetResult r = TavixNet_ParseUrl("https://api.example.com:8443/path/to?a=1&b=hello%20world#frag", c);
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_REQUIRE_EQ(c.scheme, std::string{"https"});
    TAVIXNET_REQUIRE_EQ(c.host, std::string{"api.example.com"});
    TAVIXNET_REQUIRE_EQ(c.port, 8443);
    TAVIXNET_REQUIRE_EQ(c.path, std::string{"/path/to"});
    TAVIXNET_REQUIRE_EQ(c.query, std::string{"a=1&b=hello%20world"});
    TAVIXNET_REQUIRE_EQ(c.fragment, std::string{"frag"});
    TAVIXNET_REQUIRE_EQ(c.queryParams["a"], std::string{"1"});
    TAVIXNET_REQUIRE_EQ(c.queryParams["b"], std::string{"hello world"});
}

TAVIXNET_TEST(url_parse_userinfo)
{
    TavixNetUrlComponents c;
    TavixNetResult r = TavixNet_ParseUrl("https://tester:pebble@api.example.com/", c);
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_REQUIRE_EQ(c.username, std::string{"tester"});
    TAVIXNET_REQUIRE_EQ(c.password, std::string{"pebble"});
}

TAVIXNET_TEST(url_parse_default_port_is_minus_one)
{
    TavixNetUrlComponents c;
    TavixNetResult r = TavixNet_ParseUrl("https://api.example.com/", c);
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_REQUIRE_EQ(c.port, -1);
}

TAVIXNET_TEST(url_parse_invalid_returns_error)
{
    TavixNetUrlComponents c;
    TavixNetResult r = TavixNet_ParseUrl("not a url", c);
    TAVIXNET_CHECK(!bool(r));
    TAVIXNET_REQUIRE_EQ(r.code, TavixNetResultCode::InvalidUrl);
}

TAVIXNET_TEST(url_parse_empty_returns_error)
{
    TavixNetUrlComponents c;
    TavixNetResult r = TavixNet_ParseUrl("", c);
    TAVIXNET_REQUIRE(!bool(r));
}

TAVIXNET_TEST(url_encode_special_chars)
{
    TAVIXNET_REQUIRE_EQ(TavixNet_UrlEncode("hello world"), std::string{"hello%20world"});
    TAVIXNET_REQUIRE_EQ(TavixNet_UrlEncode("a/b?c=d&e"), std::string{"a%2Fb%3Fc%3Dd%26e"});
    TAVIXNET_REQUIRE_EQ(TavixNet_UrlEncode(""), std::string{""});
}

TAVIXNET_TEST(url_decode_special_chars)
{
    TAVIXNET_REQUIRE_EQ(TavixNet_UrlDecode("hello%20world"), std::string{"hello world"});
    TAVIXNET_REQUIRE_EQ(TavixNet_UrlDecode("a%2Fb%3Fc%3Dd"), std::string{"a/b?c=d"});
}

TAVIXNET_TEST(url_encode_decode_roundtrip)
{
    const std::string input = "Some-Text!@#$%^&*()_+={}[]|:;'\",<>?/`~";
    TAVIXNET_REQUIRE_EQ(TavixNet_UrlDecode(TavixNet_UrlEncode(input)), input);
}

TAVIXNET_TEST(url_build_query_string_sorts_alphabetically)
{
    std::map<std::string, std::string> params;
    params["b"] = "second";
    params["a"] = "first";
    const std::string qs = TavixNet_BuildQueryString(params);
    TAVIXNET_REQUIRE_EQ(qs, std::string{"a=first&b=second"});
}

TAVIXNET_TEST(url_build_query_string_encodes_values)
{
    std::map<std::string, std::string> params;
    params["msg"] = "hello world";
    TAVIXNET_REQUIRE_EQ(TavixNet_BuildQueryString(params), std::string{"msg=hello%20world"});
}

TAVIXNET_TEST(url_build_round_trips_with_parse)
{
    TavixNetUrlComponents c;
    TavixNet_ParseUrl("http://api.example.com:8080/p?q=v", c);
    const std::string built = TavixNet_BuildUrl(c);
    TavixNetUrlComponents c2;
    TavixNet_ParseUrl(built, c2);
    TAVIXNET_REQUIRE_EQ(c2.host, c.host);
    TAVIXNET_REQUIRE_EQ(c2.port, c.port);
    TAVIXNET_REQUIRE_EQ(c2.path, c.path);
}

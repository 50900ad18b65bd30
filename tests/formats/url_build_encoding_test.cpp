// Building a URL keeps the parts exactly as given: their percent-encoding is not
// rewritten, and parts that cannot be joined into a URL that reads back the same
// give no URL.
#include "TavixNetUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(BuildUrlEncoding, PercentEncodingIsKeptAsGiven)
{
    TavixNetUrlComponents c;
    c.scheme = "https";
    c.username = "us%3Ar";
    c.password = "p%2Fw";
    c.host = "api.example.com";
    c.path = "/a%2Fb/%C3%A4";
    c.query = "redirect_uri=http%3A%2F%2F127.0.0.1%3A8765%2Fcb&x=%AB";
    c.fragment = "f%3F";
    EXPECT_EQ(TavixNet_BuildUrl(c),
              "https://us%3Ar:p%2Fw@api.example.com/a%2Fb/%C3%A4"
              "?redirect_uri=http%3A%2F%2F127.0.0.1%3A8765%2Fcb&x=%AB#f%3F");
}

TEST(BuildUrlEncoding, ParsedRecordBuildsBackToTheSameRecord)
{
    for (const char* url : {"https://accounts.example.com/o/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A8765%2Fcb",
                            "http://[::1]:9000/%E2%82%AC?q=%7B%7D#%5B", "ftp://a%3Ab:c%3Ad@h.example/%2F"}) {
        TavixNetUrlComponents c;
        ASSERT_TRUE(TavixNet_ParseUrl(url, c).ok) << url;
        EXPECT_EQ(TavixNet_BuildUrl(c), url);
        TavixNetUrlComponents again;
        ASSERT_TRUE(TavixNet_ParseUrl(TavixNet_BuildUrl(c), again).ok) << url;
        EXPECT_EQ(again.path, c.path);
        EXPECT_EQ(again.query, c.query);
        EXPECT_EQ(again.fragment, c.fragment);
        EXPECT_EQ(again.username, c.username);
        EXPECT_EQ(again.password, c.password);
    }
}

TEST(BuildUrlEncoding, PartsThatDoNotReadBackGiveNoUrl)
{
    struct Case {
        const char* what;
        void (*change)(TavixNetUrlComponents&);
        const char* built;
    };
    const Case cases[] = {
        {"nothing changed", [](TavixNetUrlComponents&) {}, "https://h.example/p"},
        {"a relative path", [](TavixNetUrlComponents& c) { c.path = "relative"; }, "https://h.example/relative"},
        {"a port out of range is not dropped", [](TavixNetUrlComponents& c) { c.port = 70000; }, ""},
        {"a host holding a path", [](TavixNetUrlComponents& c) { c.host = "evil.example/x"; }, ""},
        {"a user name holding '@'", [](TavixNetUrlComponents& c) { c.username = "a@b"; }, ""},
        {"a path holding '?'", [](TavixNetUrlComponents& c) { c.path = "/a?b"; }, ""},
        {"a path holding a space", [](TavixNetUrlComponents& c) { c.path = "/a b"; }, ""},
        {"a query holding NUL", [](TavixNetUrlComponents& c) { c.query = std::string("a=1\0b", 5); }, ""},
    };
    for (const Case& c : cases) {
        TavixNetUrlComponents parts;
        parts.scheme = "https";
        parts.host = "h.example";
        parts.path = "/p";
        c.change(parts);
        EXPECT_EQ(TavixNet_BuildUrl(parts), c.built) << c.what;
    }
}

} // namespace

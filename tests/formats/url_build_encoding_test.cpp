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
    EXPECT_EQ(TavixNet_BuildUrl(c), "https://us%3Ar:p%2Fw@api.example.com/a%2Fb/%C3%A4"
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
    auto base = [] {
        TavixNetUrlComponents c;
        c.scheme = "https";
        c.host = "h.example";
        c.path = "/p";
        return c;
    };
    TavixNetUrlComponents c = base();
    EXPECT_EQ(TavixNet_BuildUrl(c), "https://h.example/p");
    c.port = 70000;
    EXPECT_EQ(TavixNet_BuildUrl(c), "") << "a port out of range is not dropped silently";
    c = base();
    c.host = "evil.example/x";
    EXPECT_EQ(TavixNet_BuildUrl(c), "");
    c = base();
    c.username = "a@b";
    EXPECT_EQ(TavixNet_BuildUrl(c), "");
    c = base();
    c.path = "/a?b";
    EXPECT_EQ(TavixNet_BuildUrl(c), "");
    c = base();
    c.path = "/a b";
    EXPECT_EQ(TavixNet_BuildUrl(c), "");
    c = base();
    c.query = std::string("a=1\0b", 5);
    EXPECT_EQ(TavixNet_BuildUrl(c), "");
    c = base();
    c.path = "relative";
    EXPECT_EQ(TavixNet_BuildUrl(c), "https://h.example/relative");
}

} // namespace

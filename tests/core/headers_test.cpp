// Header list semantics and the refusal of header text that would split a line.
#include "TavixNet.h"
#include "core/Internal.h"

#include <gtest/gtest.h>

namespace {

// The last two rows sit at the edges of the folded range. '[' and '{', like '@' and '`', differ by
// 0x20 just as 'A' and 'a' do, so a fold that set that bit without a range check would match them.
TEST(Headers, NameMatchingTable)
{
    struct Case {
        std::string a, b;
        bool match;
    };
    const Case cases[] = {
        {"Content-Type", "content-type", true},
        {"CONTENT-TYPE", "content-type", true},
        {"X-1_2", "x-1_2", true},
        {"", "", true},
        {"", "A", false},
        {"Accept", "Accept ", false}, // length differs
        {"caf\xC3\xA9", "CAF\xC3\x89", false}, // bytes of 128 and above are not folded
        {"caf\xC3\xA9", "CAF\xC3\xA9", true},
        {"[", "{", false}, // only A-Z fold
        {"@", "`", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavixNetHttpHeaders::NamesMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(Headers, SetMovesTheSinglePairToTheEndWithItsSpelling)
{
    TavixNetHttpHeaders h;
    h.Add("Accept", "1");
    h.Add("Other", "x");
    h.Add("accept", "2");
    // The list holds Accept:1, Other:x, accept:2 at this point. Set drops both spellings of Accept
    // and appends ACCEPT:3, which leaves two pairs with Other in front.
    h.Set("ACCEPT", "3");
    ASSERT_EQ(h.Entries().size(), 2u);
    EXPECT_EQ(h.Entries()[0].first, "Other");
    EXPECT_EQ(h.Entries()[1].first, "ACCEPT");
    EXPECT_EQ(h.GetAll("accept"), std::vector<std::string>{"3"});
}

TEST(Headers, RemoveDropsEveryMatchAndKeepsOrder)
{
    TavixNetHttpHeaders h;
    h.Add("A", "1");
    h.Add("B", "2");
    h.Add("a", "3");
    h.Add("C", "4");
    h.Remove("a");
    ASSERT_EQ(h.Entries().size(), 2u);
    EXPECT_EQ(h.Entries()[0].first, "B");
    EXPECT_EQ(h.Entries()[1].first, "C");
    EXPECT_TRUE(h.GetAll("A").empty());
}

TEST(Headers, DuplicatesAndFirstMatch)
{
    TavixNetHttpHeaders h;
    EXPECT_TRUE(h.Empty());
    h.Add("Set-Cookie", "a=1");
    h.Add("set-cookie", "b=2");
    EXPECT_FALSE(h.Empty());
    // With duplicates, Get answers with the pair added first, while GetAll returns both values in
    // the order they were added.
    EXPECT_EQ(h.Get("SET-COOKIE"), "a=1");
    EXPECT_EQ(h.GetAll("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    h.Clear();
    EXPECT_TRUE(h.Empty());
    EXPECT_FALSE(h.Has("Set-Cookie"));
}

TEST(Headers, DefaultResponse)
{
    TavixNetResponse r;
    EXPECT_EQ(r.contentLength, -1);
    EXPECT_EQ(r.statusCode, 0);
    r.body = {'h', 'i', 0, 'x'};
    // The explicit length of 4 is needed because a plain literal would end at the embedded zero
    // and compare against "hi".
    EXPECT_EQ(r.GetBodyAsString(), std::string("hi\0x", 4));
}

TEST(Headers, OptionsCopyAndSelfAssignment)
{
    TavixNetHttpOptions o;
    o.headers.Add("X", "1");
    o.timeoutMs = 5;
    o.clientCertPem = {1, 2, 3};
    o.credentials.token = "t";
    TavixNetHttpOptions copy;
    copy = o;
    EXPECT_EQ(copy.headers.Get("x"), "1");
    EXPECT_EQ(copy.timeoutMs, 5);
    EXPECT_EQ(copy.clientCertPem.size(), 3u);
    // The reference names o itself, so the next line is a self-assignment. An operator that
    // cleared its target before copying would lose the header and the token.
    TavixNetHttpOptions& self = o;
    o = self;
    EXPECT_EQ(o.headers.Get("X"), "1");
    EXPECT_EQ(o.credentials.token, "t");
}

TEST(HeaderSafety, RefusesLineBreaksAndNul)
{
    struct Case {
        const char* what;
        std::function<void(TavixNetHttpRequest&)> edit;
        bool refused;
    };
    // The length of 3 keeps the zero byte inside the string; without it the text would be just
    // "a". Two cases below capture this string by reference, so it has to outlive the table.
    const std::string nul("a\0b", 3);
    // The "unused custom method text" case leaves the method at its default and expects the bad
    // text to be ignored, since customMethod counts only when the method is Custom.
    const Case cases[] = {
        {"plain headers", [](TavixNetHttpRequest& r) { r.headers.Add("X-A", "value with: colon"); }, false},
        {"CR in value", [](TavixNetHttpRequest& r) { r.headers.Add("X-A", "v\rInjected: 1"); }, true},
        {"LF in value", [](TavixNetHttpRequest& r) { r.headers.Add("X-A", "v\nInjected: 1"); }, true},
        {"NUL in value", [&](TavixNetHttpRequest& r) { r.headers.Add("X-A", nul); }, true},
        {"LF in name", [](TavixNetHttpRequest& r) { r.headers.Add("X\nB", "v"); }, true},
        {"CR in option header", [](TavixNetHttpRequest& r) { r.options.headers.Add("X-B", "1\r\n"); }, true},
        {"custom method with LF",
         [](TavixNetHttpRequest& r) {
             r.method = TavixNetHttpMethod::Custom;
             // Written into a request line as it stands, this text would end the line after
             // "HTTP/1.1" and begin a header of its own.
             r.customMethod = "GET / HTTP/1.1\nX:";
         },
         true},
        {"custom method plain",
         [](TavixNetHttpRequest& r) {
             r.method = TavixNetHttpMethod::Custom;
             r.customMethod = "PROPFIND";
         },
         false},
        {"unused custom method text", [](TavixNetHttpRequest& r) { r.customMethod = "bad\r\n"; }, false},
        {"bearer token with CR LF",
         [](TavixNetHttpRequest& r) {
             r.options.authType = TavixNetAuthType::Bearer;
             r.options.credentials.token = "t\r\nX: 1";
         },
         true},
        {"raw authorization with NUL",
         [&](TavixNetHttpRequest& r) {
             r.options.authType = TavixNetAuthType::RawAuthorization;
             r.options.credentials.token = nul;
         },
         true},
    };
    for (const auto& c : cases) {
        // Each case edits a new request, so an edit cannot carry over into the next case.
        TavixNetHttpRequest req;
        req.url = "http://127.0.0.1/";
        c.edit(req);
        TavixNetResult r = tavixnet_internal::CheckHeaderSafety(req);
        // Comparing both ways also catches a check that is too strict, such as one that refuses
        // the colon in "value with: colon".
        EXPECT_EQ(!r.ok, c.refused) << c.what;
        if (c.refused) {
            EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument) << c.what;
        }
    }
}

} // namespace

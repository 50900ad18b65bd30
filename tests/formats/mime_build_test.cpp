// The MIME builder: exact output, defaults, refusals, file names and boundaries.
#include "TavixNetMime.h"
#include "mime_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Feeds TavixNet_MimeBuild small variations of one base input, then checks the raw text directly
// or passes it to TavixNet_MimeParse and compares what comes out with what went in. The base input
// pins the date and message id, so that together with a set boundary the output can be compared
// byte for byte. An empty boundary lets the builder generate one, which shows up once an
// attachment makes the message multipart. A refused build returns an empty string and gives its
// reason through the optional result. The tests share no state of their own, but the builder's
// boundary counter runs on from one call to the next.
TavixNetMimeBuildInput FixedInput()
{
    TavixNetMimeBuildInput in;
    in.from = "a@x.org";
    in.to = {"b@y.org"};
    in.date = "Tue, 01 Jan 2026 00:00:00 +0000";
    in.messageId = "<fixed@tavixnet.invalid>";
    return in;
}

// A failed parse is reported with EXPECT because the ASSERT macros cannot be used in a function
// that returns a value. The caller therefore goes on with whatever the message holds, so tests
// that index into it check sizes first.
TavixNetMimeMessage ParseBuilt(const std::string& text)
{
    TavixNetMimeMessage msg;
    EXPECT_TRUE(TavixNet_MimeParse(text, msg));
    return msg;
}

// The key has to include the opening quote, as in boundary=", because the value is taken from the
// end of the key up to the next quote. The first match in the text wins. A missing key gives an
// empty string, and a missing closing quote gives the rest of the text.
std::string ParamOf(const std::string& text, const std::string& key)
{
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + key.size();
    return text.substr(start, text.find('"', start) - start);
}

TEST(MimeBuild, FlatMessageExactly)
{
    TavixNetMimeBuildInput in = FixedInput();
    in.cc = {"c@z.org", "d@z.org"};
    in.bcc = {"hidden@z.org"};
    in.subject = "H\xC3\xA9llo";
    in.bodyText = "Just a plain body.";
    in.boundary = "B";
    // The keys that name fields the builder writes itself, or Bcc, are dropped whatever their
    // case: BCC, Subject, content-TYPE and Mime-Version leave no second line in the output. The
    // rest come out in byte order of their names, so X-Upper stands before x-lower although it was
    // listed later.
    in.extraHeaders = {{"x-lower", "2"},       {"X-Upper", "1"},       {"BCC", "no"},          {"Subject", "no"},
                       {"content-TYPE", "no"}, {"Mime-Version", "no"}, {"Reply-To", "r@x.org"}};
    // Starts as an error so that the check below proves a successful build overwrites the result
    // rather than leaving it alone.
    TavixNetResult result = TavixNetResult::Error(TavixNetResultCode::Unknown, "stale");
    const std::string raw = TavixNet_MimeBuild(in, &result);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(raw,
              "From: a@x.org\r\n"
              "To: b@y.org\r\n"
              "Cc: c@z.org, d@z.org\r\n"
              "Subject: =?UTF-8?Q?H=C3=A9llo?=\r\n"
              "Date: Tue, 01 Jan 2026 00:00:00 +0000\r\n"
              "Message-ID: <fixed@tavixnet.invalid>\r\n"
              "MIME-Version: 1.0\r\n"
              "Reply-To: r@x.org\r\n"
              "X-Upper: 1\r\n"
              "x-lower: 2\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n"
              "Just a plain body.");
    // The result pointer may be left out, and with date, id and boundary all fixed a second build
    // gives the same bytes.
    EXPECT_EQ(TavixNet_MimeBuild(in), raw);
    const TavixNetMimeMessage msg = ParseBuilt(raw);
    EXPECT_EQ(msg.subject, "H\xC3\xA9llo");
    EXPECT_EQ(msg.cc.size(), 2u);
}

TEST(MimeBuild, MultipartMessageExactly)
{
    TavixNetMimeBuildInput in = FixedInput();
    in.subject = "report";
    in.bodyText = "body with file";
    in.boundary = "BND";
    TavixNetMimeBuildAttachment file;
    file.filename = "data.bin";
    // Seven bytes do not divide by three, so the encoding ends in padding: 01 02 03 gives AQID, 04
    // FA 00 gives BPoA and the lone 63 gives Yw==. The zero byte also shows that the data is not
    // cut off at a NUL.
    file.data = {0x01, 0x02, 0x03, 0x04, 0xFA, 0x00, 0x63};
    // The content id is written for inline attachments. This one is not inline, so the expected
    // text has no Content-ID line for data.bin.
    file.contentId = "not-written";
    in.attachments.push_back(file);
    TavixNetMimeBuildAttachment logo;
    logo.filename = "logo.png";
    logo.mediaType = "image/png";
    logo.data = {'P', 'N', 'G'};
    logo.isInline = true;
    logo.contentId = "logo@x";
    in.attachments.push_back(logo);
    const std::string raw = TavixNet_MimeBuild(in);
    EXPECT_EQ(raw,
              "From: a@x.org\r\n"
              "To: b@y.org\r\n"
              "Subject: report\r\n"
              "Date: Tue, 01 Jan 2026 00:00:00 +0000\r\n"
              "Message-ID: <fixed@tavixnet.invalid>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"BND\"\r\n"
              "\r\n"
              "This is a multi-part message in MIME format.\r\n"
              "--BND\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n"
              "body with file\r\n"
              "--BND\r\n"
              "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
              "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "AQIDBPoAYw==\r\n"
              "--BND\r\n"
              "Content-Type: image/png; name=\"logo.png\"\r\n"
              "Content-Disposition: inline; filename=\"logo.png\"\r\n"
              "Content-ID: <logo@x>\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "UE5H\r\n"
              "--BND--\r\n");

    const TavixNetMimeMessage msg = ParseBuilt(raw);
    std::vector<TavixNetMimeAttachmentView> views;
    TavixNet_MimeCollectAttachments(msg, views, true);
    // The body part is not counted, so two attachments give two views, and the assertion guards
    // the indexing that follows.
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].filename, "data.bin");
    EXPECT_EQ(views[0].data, file.data);
    EXPECT_EQ(views[1].contentId, "logo@x");
    EXPECT_FALSE(views[1].isInline); // a named non-text part counts as an attachment
    std::string body;
    bool isHtml = true;
    ASSERT_TRUE(TavixNet_MimeGetDisplayBody(msg, body, isHtml));
    EXPECT_EQ(body, "body with file");
}

TEST(MimeBuild, ContentTypeAndDefaults)
{
    // The charset parameter is added to types that start with lower-case "text/", so
    // application/json and Text/plain go out without it. An empty type becomes text/plain, and an
    // empty charset adds no parameter. Each expected line includes its CRLF, so an unwanted
    // parameter at the end makes the search fail.
    const struct {
        std::string type;
        std::string charset;
        std::string line;
    } cases[] = {
        {"text/html", "utf-8", "Content-Type: text/html; charset=utf-8\r\n"},
        {"application/json", "utf-8", "Content-Type: application/json\r\n"},
        {"text/plain", "", "Content-Type: text/plain\r\n"},
        {"", "iso-8859-1", "Content-Type: text/plain; charset=iso-8859-1\r\n"},
        {"Text/plain", "utf-8", "Content-Type: Text/plain\r\n"},
    };
    for (const auto& c : cases) {
        TavixNetMimeBuildInput in = FixedInput();
        in.bodyContentType = c.type;
        in.charset = c.charset;
        EXPECT_NE(TavixNet_MimeBuild(in).find(c.line), std::string::npos) << c.type;
    }

    TavixNetMimeBuildInput in = FixedInput();
    // An attachment with neither media type nor file name is still written: the type falls back to
    // application/octet-stream and the name parameter stays, with an empty value.
    TavixNetMimeBuildAttachment empty;
    empty.mediaType = "";
    in.attachments.push_back(empty);
    EXPECT_NE(TavixNet_MimeBuild(in).find("Content-Type: application/octet-stream; name=\"\"\r\n"), std::string::npos);
}

// The text of the header line that starts with name, without its line end.
std::string HeaderLine(const std::string& raw, const std::string& name)
{
    // Searching with the CRLF in front keeps a name from matching in the middle of a line, but it
    // also means the very first line of the message cannot be found. The 2 added below skips that
    // CRLF. The value stops at the next CRLF, so folded continuation lines are not included.
    const std::size_t at = raw.find("\r\n" + name);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + 2 + name.size();
    return raw.substr(start, raw.find("\r\n", start) - start);
}

bool AllDigits(const std::string& text)
{
    // Empty text is turned down explicitly, since a search for a non-digit in it finds nothing and
    // would otherwise count as success.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

TEST(MimeBuild, GeneratedDateIdAndBoundary)
{
    // With a default input, From and Subject are written with empty values, while To and Cc are
    // left out because their lists are empty. The Date line coming straight after Subject shows
    // this.
    const std::string raw = TavixNet_MimeBuild(TavixNetMimeBuildInput{});
    EXPECT_TRUE(raw.starts_with("From: \r\nSubject: \r\nDate: "));

    // "Tue, 01 Jan 2026 00:00:00 +0000"
    const std::string date = HeaderLine(raw, "Date: ");
    // The fixed layout adds up to 31 characters, and the offsets below depend on it. The assertion
    // stops the test on a shorter date, where substr could throw for a start beyond the end.
    ASSERT_EQ(date.size(), 31u) << date;
    EXPECT_NE(std::string("MonTueWedThuFriSatSun").find(date.substr(0, 3)), std::string::npos) << date;
    EXPECT_EQ(date.substr(3, 2), ", ");
    EXPECT_TRUE(AllDigits(date.substr(5, 2))) << date;
    EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(date.substr(8, 3)), std::string::npos);
    EXPECT_TRUE(AllDigits(date.substr(12, 4))) << date;
    // Picks out the three separators around the time: the blank before the hour at 16 and the
    // colons at 19 and 22. The digits between them are checked in the next step.
    EXPECT_EQ(date.substr(16, 1) + date.substr(19, 1) + date.substr(22, 1), " ::");
    EXPECT_TRUE(AllDigits(date.substr(17, 2) + date.substr(20, 2) + date.substr(23, 2))) << date;
    EXPECT_EQ(date.substr(25), " +0000");

    const std::string id = HeaderLine(raw, "Message-ID: ");
    ASSERT_TRUE(id.starts_with("<") && id.ends_with("@tavixnet.invalid>")) << id;
    // Skips the opening angle bracket and stops before the @. The count is the position of the @
    // minus one because the text starts at index 1.
    const std::string hex = id.substr(1, id.find('@') - 1);
    EXPECT_FALSE(hex.empty());
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(raw.ends_with("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"));

    TavixNetMimeBuildInput in = FixedInput();
    // One default attachment turns the message into a multipart, which needs a boundary, and
    // FixedInput leaves that field empty so the builder has to make one.
    in.attachments.emplace_back();
    const std::string first = ParamOf(TavixNet_MimeBuild(in), "boundary=\"");
    const std::string second = ParamOf(TavixNet_MimeBuild(in), "boundary=\"");
    for (const std::string& b : {first, second}) {
        ASSERT_TRUE(b.starts_with("----=_TavixNet_")) << b;
        // The prefix ----=_TavixNet_ is 15 characters long. What follows must be two runs of
        // digits joined by an underscore.
        const std::string rest = b.substr(15);
        const std::size_t sep = rest.find('_');
        ASSERT_NE(sep, std::string::npos) << b;
        EXPECT_TRUE(AllDigits(rest.substr(0, sep))) << b;
        EXPECT_TRUE(AllDigits(rest.substr(sep + 1))) << b;
    }
    // The last run of digits is a counter that goes up by one for each generated boundary. The two
    // builds above have to stay next to each other, because another build that generates a
    // boundary between them would widen the gap.
    const auto counter = [](const std::string& b) { return std::stoull(b.substr(b.rfind('_') + 1)); };
    EXPECT_EQ(counter(second), counter(first) + 1);
}

TEST(MimeBuild, RefusesLineBreaksInHeaderFields)
{
    using Edit = std::function<void(TavixNetMimeBuildInput&, const std::string&)>;
    // Each field text is also the start of the expected message, so it has to match the builder's
    // wording exactly. Some edits set more than the value because the field is checked only where
    // it gets written: the boundary needs an attachment, and the content id needs the inline flag.
    // The second subject starts with a non-ASCII character, which shows that line breaks are
    // refused even when the text would be sent as an encoded word.
    const struct {
        const char* field;
        Edit edit;
    } cases[] = {
        {"from", [](auto& in, const auto& v) { in.from = v; }},
        {"to", [](auto& in, const auto& v) { in.to.push_back(v); }},
        {"cc",
         [](auto& in, const auto& v) {
             in.cc = {"ok@x.org", v};
         }},
        {"subject", [](auto& in, const auto& v) { in.subject = v; }},
        {"subject", [](auto& in, const auto& v) { in.subject = "\xC3\xA9" + v; }},
        {"date", [](auto& in, const auto& v) { in.date = v; }},
        {"message id", [](auto& in, const auto& v) { in.messageId = v; }},
        {"boundary",
         [](auto& in, const auto& v) {
             in.boundary = v;
             in.attachments.emplace_back();
         }},
        {"body content type", [](auto& in, const auto& v) { in.bodyContentType = v; }},
        {"charset", [](auto& in, const auto& v) { in.charset = v; }},
        {"extra header", [](auto& in, const auto& v) { in.extraHeaders["X-Tag"] = v; }},
        {"extra header", [](auto& in, const auto& v) { in.extraHeaders["X-" + v] = "1"; }},
        {"attachment file name",
         [](auto& in, const auto& v) {
             in.attachments.push_back({v, "a/b", {}, false, ""});
         }},
        {"attachment media type",
         [](auto& in, const auto& v) {
             in.attachments.push_back({"f", v, {}, false, ""});
         }},
        {"attachment content id",
         [](auto& in, const auto& v) {
             in.attachments.push_back({"f", "a/b", {}, true, v});
         }},
    };
    for (const auto& c : cases) {
        // Covers a CRLF pair, a bare LF and a lone CR at the very end, as either character on its
        // own is enough for a refusal.
        for (const std::string bad : {"x\r\nBcc: evil@x.org", "x\nX-Evil: 1", "x\r"}) {
            TavixNetMimeBuildInput in = FixedInput();
            c.edit(in, bad);
            TavixNetResult result;
            EXPECT_EQ(TavixNet_MimeBuild(in, &result), "") << c.field;
            EXPECT_FALSE(result.ok) << c.field;
            EXPECT_EQ(result.code, TavixNetResultCode::InvalidArgument) << c.field;
            EXPECT_EQ(result.message, std::string(c.field) + " contains CR or LF");
            EXPECT_EQ(TavixNet_MimeBuild(in), "");
        }
        TavixNetMimeBuildInput in = FixedInput();
        // The same edit with harmless text must succeed, which proves that the refusal above came
        // from the line break and not from the edit itself.
        c.edit(in, "fine");
        TavixNetResult result;
        EXPECT_NE(TavixNet_MimeBuild(in, &result), "") << c.field;
        EXPECT_TRUE(result.ok) << c.field;
    }
}

// Each recipient, between two others in To and in Cc, reads back as itself;
// one the reader would cut differently is refused, naming where it is.
TEST(MimeBuild, OddRecipientsRoundTripOrAreRefused)
{
    const struct {
        const char* recipient;
        const char* refusal; // empty: must round-trip
    } cases[] = {
        {"Su\"e@example.com", "has an unbalanced '\"'"},
        {"\"Sue <s@example.com>", "has an unbalanced '\"'"},
        {"\"Sue \\\" <s@example.com>", "has an unbalanced '\"'"},
        {"\"Sue\\", "has an unbalanced '\"'"},
        {"Sue <s@example.com", "has a '<' that is not closed"},
        {"<<s@example.com>", "has a '<' that is not closed"},
        {"a@example.com, b@example.com", "holds a comma outside quotes and angle brackets"},
        {"", "is empty"},
        {" \t", "is empty"},
        {"\"Doe, John\" <j@example.com>", ""},
        {"\"quote \\\" and, comma\" <q@example.com>", ""},
        {"\"back\\\\slash\" <b@example.com>", ""},
        {"<a,b@example.com>", ""},
        {"Sue > <s@example.com>", ""},
        {"\"Su\\\"e\"@example.com", ""},
        {"J\xC3\xB6rg <j@example.com>", ""},
        {"Team: a@example.com;", ""},
    };
    for (const auto& c : cases) {
        TavixNetMimeBuildInput in = FixedInput();
        // The odd entry sits second in To and first in Cc, which gives the positions named in the
        // refusals, counted from one. The neighbours reveal a recipient that swallows the next one
        // or is cut in two.
        in.to = {"first@example.com", c.recipient, "octh@example.com"};
        in.cc = {c.recipient, "last@example.com"};
        TavixNetResult result;
        const std::string raw = TavixNet_MimeBuild(in, &result);
        if (*c.refusal != '\0') {
            EXPECT_EQ(raw, "") << c.recipient;
            EXPECT_EQ(result.code, TavixNetResultCode::InvalidArgument) << c.recipient;
            // Calling rfind with position 0 tests for a prefix, so the builder's message may go on
            // after the expected words.
            EXPECT_EQ(result.message.rfind(std::string("to recipient 2 ") + c.refusal, 0), 0u)
                << c.recipient << ": " << result.message;
            // To is checked before Cc, so the bad entry has to leave To before the refusal for Cc
            // can be seen.
            in.to = {"first@example.com"};
            TavixNet_MimeBuild(in, &result);
            EXPECT_EQ(result.message.rfind(std::string("cc recipient 1 ") + c.refusal, 0), 0u)
                << c.recipient << ": " << result.message;
            continue;
        }
        ASSERT_TRUE(result.ok) << c.recipient << ": " << result.message;
        const TavixNetMimeMessage msg = ParseBuilt(raw);
        EXPECT_EQ(msg.to, in.to) << c.recipient;
        EXPECT_EQ(msg.cc, in.cc) << c.recipient;
    }
}

// Line breaks are refused where they would end up in a header. Bcc is not written, an extra
// Subject gives way to the builder's own, and the content id of an attachment that is not inline
// is left out, so the breaks in them do no harm to the output. The body may hold line breaks and
// keeps them unchanged.
TEST(MimeBuild, FieldsItDoesNotWriteAreNotRefused)
{
    TavixNetMimeBuildInput in = FixedInput();
    in.bcc = {"x\r\nY: 1"};
    in.extraHeaders["Subject"] = "x\r\nY: 1";
    in.attachments.push_back({"f", "a/b", {}, false, "x\r\nY: 1"});
    in.bodyText = "line one\r\nline two\n";
    TavixNetResult result;
    const std::string raw = TavixNet_MimeBuild(in, &result);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(raw.find("Y: 1"), std::string::npos);
    EXPECT_NE(raw.find("line one\r\nline two\n"), std::string::npos);

    // A flat message writes no boundary.
    TavixNetMimeBuildInput flat = FixedInput();
    flat.boundary = "x\r\nY: 1";
    const std::string flatRaw = TavixNet_MimeBuild(flat, &result);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(flatRaw.find("Y: 1"), std::string::npos);
}

TEST(MimeBuild, FileNamesThatNeedItAreEncoded)
{
    // Plain ASCII names without quotes or control characters go out as a quoted parameter. A name
    // that already looks like an encoded word is encoded as well, because a reader that decodes
    // such words inside parameters would otherwise change it.
    const struct {
        std::string name;
        bool encoded;
    } cases[] = {
        {"data.bin", false},
        {"with space & (parens).txt", false},
        {"r\xC3\xA9sum\xC3\xA9.pdf", true},
        {"say \"hi\".txt", true},
        {"=?UTF-8?Q?looks_encoded?=", true},
        {"tab\there", true},
        {"\xE6\x97\xA5\xE6\x9C\xAC.doc", true},
    };
    for (const auto& c : cases) {
        TavixNetMimeBuildInput in = FixedInput();
        in.boundary = "BND";
        in.attachments.push_back({c.name, "application/pdf", {'x'}, false, ""});
        in.attachments.push_back({c.name, "image/png", {'y'}, true, "cid"});
        const std::string raw = TavixNet_MimeBuild(in);
        if (c.encoded) {
            EXPECT_EQ(raw.find("filename=\""), std::string::npos) << c.name;
            // The leading blank fits both a parameter after a semicolon and one that starts a
            // folded line. It also keeps the search for name* below from matching the tail of
            // filename*.
            EXPECT_NE(raw.find(" filename*"), std::string::npos) << c.name;
            EXPECT_NE(raw.find(" name*"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(ParamOf(raw, "filename=\""), c.name);
            // The shorter key also occurs inside filename=", but the Content-Type line with its
            // name parameter is written first, so the first match is the intended one.
            EXPECT_EQ(ParamOf(raw, "name=\""), c.name);
        }
        const TavixNetMimeMessage msg = ParseBuilt(raw);
        std::vector<TavixNetMimeAttachmentView> views;
        TavixNet_MimeCollectAttachments(msg, views, true);
        ASSERT_EQ(views.size(), 2u) << c.name;
        EXPECT_EQ(views[0].filename, c.name);
        EXPECT_EQ(views[1].filename, c.name);
        EXPECT_EQ(views[0].data, TavixNetBytes{'x'});
    }
}

// The builder searches the parts for the delimiter, here --B, and generates a new boundary if it
// turns up anywhere, even in the middle of a line or in a part header. A quote in the boundary
// also leads to a new one, since it would end the quoted parameter early.
TEST(MimeBuild, ABoundaryFoundInThePartsIsReplaced)
{
    const struct {
        const char* what;
        std::function<void(TavixNetMimeBuildInput&)> edit;
    } cases[] = {
        {"delimiter line in the body", [](auto& in) { in.bodyText = "before\r\n--B\r\nafter"; }},
        {"closing delimiter in the body", [](auto& in) { in.bodyText = "--B--"; }},
        {"delimiter inside a line", [](auto& in) { in.bodyText = "x--Bxyz"; }},
        {"delimiter in a file name", [](auto& in) { in.attachments[0].filename = "a--B.txt"; }},
        {"delimiter in a media type", [](auto& in) { in.attachments[0].mediaType = "application/x--B"; }},
        {"delimiter in the body type", [](auto& in) { in.bodyContentType = "text/x--B"; }},
        {"quote in the boundary", [](auto& in) { in.boundary = "a\"b"; }},
    };
    for (const auto& c : cases) {
        TavixNetMimeBuildInput in = FixedInput();
        in.boundary = "B";
        in.bodyText = "text";
        in.attachments.push_back({"f.bin", "application/octet-stream", {0x00, 0x01, 0xFF}, false, ""});
        // The edit runs last because it overrides the defaults set above, and several edits reach
        // into the first attachment, which must exist by then.
        c.edit(in);
        const std::string raw = TavixNet_MimeBuild(in);
        const std::string boundary = ParamOf(raw, "boundary=\"");
        EXPECT_TRUE(boundary.starts_with("----=_TavixNet_")) << c.what << ": " << boundary;

        const TavixNetMimeMessage msg = ParseBuilt(raw);
        ASSERT_EQ(msg.root.children.size(), 2u) << c.what;
        // A boundary that still matched the body would cut it short or add a part, so the count of
        // two and the whole text together show that the replacement worked.
        EXPECT_EQ(std::string(msg.root.children[0].body.begin(), msg.root.children[0].body.end()), in.bodyText)
            << c.what;
        EXPECT_EQ(msg.root.children[1].body, in.attachments[0].data) << c.what;
    }

    // A flat message has no delimiters: its body is kept as it is, whatever it holds.
    TavixNetMimeBuildInput flat = FixedInput();
    flat.boundary = "B";
    flat.bodyText = "--B\r\n";
    EXPECT_TRUE(TavixNet_MimeBuild(flat).ends_with("\r\n\r\n--B\r\n"));
}

TEST(MimeBuild, LargeAttachmentsRoundTrip)
{
    TavixNetMimeBuildInput in = FixedInput();
    // 57 bytes encode to 76 base64 characters, the longest encoded line MIME allows, so 56, 57 and
    // 58 lie on both sides of a line break. Size 0 checks that an empty attachment still yields a
    // view, and the large one spans many lines.
    for (std::size_t size : {0u, 1u, 56u, 57u, 58u, 100000u}) {
        TavixNetMimeBuildAttachment a;
        a.filename = "f" + std::to_string(size);
        // As 131 is odd, any 256 bytes in a row hold each byte value once: the data starts 7, 138,
        // 13. A dropped or shifted byte therefore shows up in the comparison.
        for (std::size_t i = 0; i < size; ++i)
            a.data.push_back(static_cast<std::uint8_t>(i * 131 + 7));
        in.attachments.push_back(a);
    }
    const TavixNetMimeMessage msg = ParseBuilt(TavixNet_MimeBuild(in));
    std::vector<TavixNetMimeAttachmentView> views;
    TavixNet_MimeCollectAttachments(msg, views, false);
    ASSERT_EQ(views.size(), in.attachments.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(views[i].filename, in.attachments[i].filename);
        EXPECT_EQ(views[i].data, in.attachments[i].data) << views[i].filename;
    }
}

} // namespace

namespace {

// Returns the physical lines before the first blank line and leaves folds in place, because the
// length limits apply to lines as sent. Text without a blank line is treated as all header.
std::vector<std::string> HeaderLines(const std::string& raw)
{
    std::vector<std::string> lines;
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    std::size_t start = 0;
    // The last line has no CRLF after it, so its end is the end of the text, and the step of 2
    // then carries start past it and ends the loop. For "A", CRLF, "B" start goes 0, 3, 6 with a
    // size of 4.
    while (start <= head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            end = head.size();
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

using mime_test::Repeat;

// Long header values are folded into lines of at most 78 octets, encoded
// words are at most 75 characters, and the parser reads the values back.
TEST(MimeBuild, LongHeaderLinesAreFolded)
{
    // The subject of 2000 x characters has no blank where a line could be folded, so it meets the
    // limit only when it is sent as encoded words. The short and empty subjects go through the
    // same checks to show that folding leaves them intact.
    const struct {
        const char* what;
        std::string subject;
    } cases[] = {
        {"non-ASCII, 1800 octets", Repeat("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC ", 200) + "fin"},
        {"long ASCII", Repeat("word ", 300) + "end"},
        {"ASCII without blanks", Repeat("x", 2000)},
        {"four-byte characters", Repeat("\xF0\x9F\x98\x80", 300)},
        {"short", "Hi"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        TavixNetMimeBuildInput in = FixedInput();
        in.subject = c.subject;
        // Forty quoted names make the To line far longer than the limit. The comma inside each
        // name must not be taken for the end of a recipient when the folded list is read back.
        for (int i = 0; i < 40; ++i)
            in.to.push_back("\"Name, " + std::to_string(i) + "\" <n" + std::to_string(i) + "@example.org>");
        in.extraHeaders["X-Long"] = Repeat("value ", 50) + "end";
        const std::string raw = TavixNet_MimeBuild(in);
        for (const std::string& line : HeaderLines(raw)) {
            EXPECT_LE(line.size(), 78u) << c.what << ": " << line;
            std::size_t at = 0;
            while ((at = line.find("=?UTF-8?", at)) != std::string::npos) {
                // The search starts 10 characters in, past =?UTF-8? and the encoding letter with
                // its question mark. Starting earlier would go wrong for a word such as
                // =?UTF-8?Q?=C3=A9?=, where the question mark after Q and the next equals sign
                // look like the end.
                const std::size_t end = line.find("?=", at + 10);
                ASSERT_NE(end, std::string::npos) << line;
                EXPECT_LE(end + 2 - at, 75u) << line;
                at = end + 2;
            }
        }
        const TavixNetMimeMessage msg = ParseBuilt(raw);
        EXPECT_EQ(msg.subject, c.subject) << c.what;
        EXPECT_EQ(msg.to, in.to) << c.what;
        EXPECT_EQ(msg.root.headers.at("X-Long"), in.extraHeaders["X-Long"]) << c.what;
    }
}

TEST(MimeBuild, ShortLinesAreNotFolded)
{
    // The line stays under the limit, so the subject is one encoded word with its blank written as
    // an underscore. Date following at once proves that no continuation line was added.
    TavixNetMimeBuildInput in = FixedInput();
    in.subject = "H\xC3\xA9llo w\xC3\xB6rld";
    const std::string raw = TavixNet_MimeBuild(in);
    EXPECT_NE(raw.find("\r\nSubject: =?UTF-8?Q?H=C3=A9llo_w=C3=B6rld?=\r\nDate: "), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\nTo: b@y.org\r\n"), std::string::npos);
}

// A long file name goes out in RFC 2231 sections that fit on folded lines.
TEST(MimeBuild, LongFileNamesAreCutIntoSections)
{
    // The first name needs encoding in any case. The second is plain ASCII of 184 characters, so
    // its length alone must lead to sections.
    for (const std::string& name : {Repeat("\xC3\xBC", 100) + ".pdf", Repeat("plain-", 30) + ".txt"}) {
        TavixNetMimeBuildInput in = FixedInput();
        in.attachments.push_back({name, "application/pdf", {'x'}, false, ""});
        const std::string raw = TavixNet_MimeBuild(in);
        // Sections are counted from 0, so number 1 is the second piece, and the trailing asterisk
        // marks its value as percent-encoded. Finding it right after a CRLF and a blank shows that
        // it begins a folded line.
        EXPECT_NE(raw.find("\r\n filename*1*="), std::string::npos) << raw;
        // Cutting the text at the attachment's Content-Type makes HeaderLines stop at the end of
        // that part's headers instead of the message's own.
        const std::string part = raw.substr(raw.find("Content-Type: application/pdf"));
        for (const std::string& line : HeaderLines(part))
            EXPECT_LE(line.size(), 78u) << line;
        const TavixNetMimeMessage msg = ParseBuilt(raw);
        ASSERT_EQ(msg.root.children.size(), 2u);
        EXPECT_EQ(msg.root.children[1].filename, name);
    }
}

} // namespace

// The MIME parser: header blocks, parameters, multipart trees and the depth limit.
#include "FormatsInternal.h"
#include "TavixNetImap.h"
#include "TavixNetMime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using StringMap = std::map<std::string, std::string>;

// Feeds literal message texts to the MIME parser and compares the part tree, the decoded fields
// and the bodies with fixed expectations. Parse wraps the call that the tests share, and Body
// turns the bytes of a part into a string that can be compared. The table-driven tests stream a
// label for each row, so a failure names its case. For the depth tests NestedMessage writes
// multiparts inside one another and Innermost walks back down the resulting tree and counts them.
// Tests share only constant texts, so they can run in any order.
std::string Body(const TavixNetMimePart& part)
{
    return std::string(part.body.begin(), part.body.end());
}

// Records a failed parse with EXPECT_TRUE because the ASSERT macros return without a value and do
// not compile in a function that returns one. After a failure the caller still gets the message
// and its checks go on.
TavixNetMimeMessage Parse(const std::string& text)
{
    TavixNetMimeMessage msg;
    EXPECT_TRUE(TavixNet_MimeParse(text, msg));
    return msg;
}

const std::string kFlat = "From: a@x.org\r\n"
                          "To: b@y.org\r\n"
                          "Subject: Hi there\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "\r\n"
                          "Hello body";

const std::string kAlternative = "Subject: alt\r\n"
                                 "MIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/alternative; boundary=\"X\"\r\n"
                                 "\r\n"
                                 "--X\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "\r\n"
                                 "the plain part\r\n"
                                 "--X\r\n"
                                 "Content-Type: text/html; charset=utf-8\r\n"
                                 "\r\n"
                                 "<p>the html part</p>\r\n"
                                 "--X--\r\n";

// Drops each CR, which turns CR LF into a bare LF. The texts passed in have CR only as part of a
// line end, so nothing else changes.
std::string ToBareLf(std::string text)
{
    std::string out;
    for (char c : text) {
        if (c != '\r')
            out += c;
    }
    return out;
}

TEST(MimeParse, EmptyInputLeavesMessageAlone)
{
    // The message is filled first, so that the rejected empty input can be seen to leave the old
    // values in place.
    TavixNetMimeMessage msg = Parse(kFlat);
    EXPECT_FALSE(TavixNet_MimeParse("", msg));
    EXPECT_EQ(msg.subject, "Hi there");
    EXPECT_EQ(msg.to.size(), 1u);

    // A successful parse into a used message must replace all of it. The new text has no To, From
    // or Content-Type, so values left over from the first parse would show up in the checks below.
    ASSERT_TRUE(TavixNet_MimeParse("Subject: other\r\n\r\nx", msg));
    EXPECT_EQ(msg.subject, "other");
    EXPECT_TRUE(msg.to.empty());
    EXPECT_EQ(msg.from, "");
    EXPECT_EQ(msg.root.charset, "");
}

TEST(MimeParse, FlatMessageWithCrLfOrBareLf)
{
    for (const std::string& text : {kFlat, ToBareLf(kFlat)}) {
        const TavixNetMimeMessage msg = Parse(text);
        EXPECT_EQ(msg.subject, "Hi there");
        EXPECT_EQ(msg.from, "a@x.org");
        EXPECT_EQ(msg.to, std::vector<std::string>{"b@y.org"});
        EXPECT_EQ(msg.root.mediaType, "text/plain");
        EXPECT_EQ(msg.root.charset, "utf-8");
        EXPECT_FALSE(msg.root.isMultipart);
        EXPECT_EQ(Body(msg.root), "Hello body");
        EXPECT_EQ(msg.root.headers.size(), 4u);
    }
}

TEST(MimeParse, HeaderBlockRules)
{
    // No blank line: all header block.
    TavixNetMimeMessage msg = Parse("Subject: only headers\r\nX-A: 1");
    // The last line has no line end and still counts as a field.
    EXPECT_EQ(msg.subject, "only headers");
    EXPECT_TRUE(msg.root.body.empty());
    EXPECT_EQ(msg.root.headers, (StringMap{{"Subject", "only headers"}, {"X-A", "1"}}));

    // Folding, blanks-only continuation, lines without ':', empty names.
    msg = Parse("Subject: first\r\n   second  \r\n \r\nno colon here\r\n: empty name\r\n"
                " X-Spaced Name : v \r\n\r\nbody");
    // The folded line is joined with one blank and its trailing blanks go. The line holding a
    // single blank is a continuation, not the end of the header block. " X-Spaced Name : v" starts
    // with a blank too, so it continues the line with the empty name and is dropped along with it;
    // only Subject is left.
    EXPECT_EQ(msg.subject, "first second");
    EXPECT_EQ(msg.root.headers, (StringMap{{"Subject", "first second"}}));

    // The same field at the start of a line is now kept: the blank before the colon is cut from
    // the name, the one inside it stays.
    msg = Parse("Subject: a\r\nX-Spaced Name : v\r\n\r\n");
    EXPECT_EQ(msg.root.headers.at("X-Spaced Name"), "v");

    // CR LF CR LF wins over an earlier LF LF.
    msg = Parse("A: 1\n\nB: 2\r\n\r\nbody");
    // Had the earlier LF LF ended the header block, "B: 2" would be part of the body. Here it is a
    // field, and the empty line before it is passed over.
    EXPECT_EQ(msg.root.headers, (StringMap{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(Body(msg.root), "body");
}

TEST(MimeParse, RepeatedAndCaseDifferingFields)
{
    TavixNetMimeMessage msg = Parse("Subject: one\r\nSubject: two\r\n"
                                    "Content-Type: text/html\r\nContent-Type: image/png\r\n\r\nx");
    // For a repeated field the header map and the subject hold the last value, but the media type
    // comes from the first Content-Type. The two can therefore differ: the map says image/png
    // while the part is text/html.
    EXPECT_EQ(msg.subject, "two");
    EXPECT_EQ(msg.root.headers.count("Subject"), 1u);
    EXPECT_EQ(msg.root.mediaType, "text/html");
    EXPECT_EQ(msg.root.headers.at("Content-Type"), "image/png");

    // Names differing only in case: the one first in byte order wins.
    msg = Parse("subject: small\r\nSUBJECT: capital\r\n\r\n");
    // Capitals have lower byte values than small letters, so "SUBJECT" sorts before "subject" in
    // the map and is found first, although it comes second in the text. Both spellings stay in the
    // map as separate entries.
    EXPECT_EQ(msg.subject, "capital");
    EXPECT_EQ(msg.root.headers.size(), 2u);
}

TEST(MimeParse, AddressListsAndDecodedFields)
{
    const TavixNetMimeMessage msg = Parse("From: =?UTF-8?Q?J=C3=B6rg?= <j@x.org>\r\n"
                                          "To: \"Doe, John\" <j@x.org>, , b@y.org,\r\n"
                                          "Cc: =?UTF-8?B?w6k=?= <e@x.org>\r\n"
                                          "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
                                          "Date: =?UTF-8?Q?not_decoded?=\r\n"
                                          "Message-ID: <=?UTF-8?Q?id?=@x>\r\n"
                                          "In-Reply-To: <prev@x>\r\n\r\n");
    EXPECT_EQ(msg.from, "J\xC3\xB6rg <j@x.org>");
    // The comma inside the quotes does not split the address, and the blank entry between two
    // commas and the one after the last comma are left out. That makes two addresses out of four
    // pieces.
    EXPECT_EQ(msg.to, (std::vector<std::string>{"\"Doe, John\" <j@x.org>", "b@y.org"}));
    EXPECT_EQ(msg.cc, std::vector<std::string>{"\xC3\xA9 <e@x.org>"});
    // The literal is split because a hex escape takes in all hex digits that follow it; "\x9Fe"
    // would be read as one escape that is too large for a char.
    EXPECT_EQ(msg.subject,
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    // Encoded words are decoded in the subject and the address fields only. The date and the
    // message ids keep their raw text.
    EXPECT_EQ(msg.date, "=?UTF-8?Q?not_decoded?=");
    EXPECT_EQ(msg.messageId, "<=?UTF-8?Q?id?=@x>");
    EXPECT_EQ(msg.inReplyTo, "<prev@x>");
}

TEST(MimeParse, AlternativeGivesTwoChildrenWithoutTrailingLineEnds)
{
    for (const std::string& text : {kAlternative, ToBareLf(kAlternative)}) {
        const TavixNetMimeMessage msg = Parse(text);
        ASSERT_TRUE(msg.root.isMultipart);
        // The root of a multipart keeps no body of its own; its content is found in the children
        // alone.
        EXPECT_TRUE(msg.root.body.empty());
        ASSERT_EQ(msg.root.children.size(), 2u);
        EXPECT_EQ(msg.root.children[0].mediaType, "text/plain");
        // The line end in front of a delimiter belongs to the delimiter, so the text comes without
        // its CR LF or LF.
        EXPECT_EQ(Body(msg.root.children[0]), "the plain part");
        EXPECT_EQ(msg.root.children[1].mediaType, "text/html");
        EXPECT_EQ(Body(msg.root.children[1]), "<p>the html part</p>");
    }
}

TEST(MimeParse, MultipartDelimiterRules)
{
    // A delimiter is "--" plus the boundary, matched as a prefix, and the rest of its line is
    // ignored: with boundary b both "--bcd" and "--bx" separate parts. An empty boundary makes the
    // delimiter "--" and the closing form "----". Two delimiter lines in a row enclose an empty
    // child, whereas a mere line end after the last delimiter yields no child.
    const struct {
        const char* what;
        std::string text;
        bool isMultipart;
        // Bodies of the direct children, in the order of the text.
        std::vector<std::string> childBodies;
        // Body of the root itself. It is filled only in the row without a boundary parameter,
        // where the entity is not treated as a multipart and keeps its raw text.
        std::string body;
    } cases[] = {
        {"capitals, mixed-case boundary",
         "Content-Type: MULTIPART/Mixed; BOUNDARY=\"AbC\"\r\n\r\n--AbC\r\nX: 1\r\n\r\none\r\n--AbC--\r\n",
         true,
         {"one"},
         ""},
        {"last part without closing delimiter kept",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX: 1\r\n\r\none\r\n--b\r\nX: 1\r\n\r\ntwo\r\n",
         true,
         {"one", "two"},
         ""},
        {"cut-off last part without a line end",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nX: 1\n\none\n--b\nX: 1\n\nt",
         true,
         {"one", "t"},
         ""},
        {"nothing but a line end after the last delimiter",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX: 1\r\n\r\none\r\n--b\r\n\r\n",
         true,
         {"one"},
         ""},
        {"no delimiter at all", "Content-Type: multipart/mixed; boundary=b\r\n\r\njust text\r\n", true, {}, ""},
        {"no boundary parameter",
         "Content-Type: multipart/mixed\r\n\r\n--b\r\nX: 1\r\n\r\none\r\n--b--\r\n",
         false,
         {},
         "--b\r\nX: 1\r\n\r\none\r\n--b--\r\n"},
        {"empty boundary",
         "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\nX: 1\r\n\r\none\r\n----\r\n",
         true,
         {"one"},
         ""},
        {"text after delimiter, preamble and epilogue",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\npreamble\r\n--b  trailing\r\nX: 1\r\n\r\none\r\n"
         "--b--\r\nepilogue",
         true,
         {"one"},
         ""},
        {"longer boundary matches too",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--bcd\r\nX: 1\r\n\r\none\r\n--bx\r\nX: 1\r\n\r\n"
         "two\r\n--b--",
         true,
         {"one", "two"},
         ""},
        {"two delimiter lines in a row",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n--b\r\nX: 1\r\n\r\ntwo\r\n--b--\r\n",
         true,
         {"", "two"},
         ""},
        {"delimiter inside a line",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX: 1\r\n\r\none x--b\r\nX: 1\r\n\r\ntwo\r\n--b--",
         true,
         {"one x", "two"},
         ""},
        {"bare LF before the delimiter",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nX: 1\n\none\n--b--",
         true,
         {"one"},
         ""},
    };
    for (const auto& c : cases) {
        const TavixNetMimeMessage msg = Parse(c.text);
        EXPECT_EQ(msg.root.isMultipart, c.isMultipart) << c.what;
        std::vector<std::string> bodies;
        for (const auto& child : msg.root.children)
            bodies.push_back(Body(child));
        // Comparing whole vectors checks the number and the order of the children as well as their
        // bodies.
        EXPECT_EQ(bodies, c.childBodies) << c.what;
        EXPECT_EQ(Body(msg.root), c.body) << c.what;
    }
}

TEST(MimeParse, EmptyChildAndHeaderlessParts)
{
    // The first part lies between two delimiter lines and is empty. The second starts with CR LF
    // CR LF, which ends an empty header block, so "no headers" is its body. The third has only one
    // line end in front of its text and no blank line after it, so the text counts as a header
    // block, has no colon and is dropped.
    const TavixNetMimeMessage msg =
        Parse("Content-Type: multipart/digest; boundary=b\r\n\r\n--b\r\n--b\r\n\r\n\r\nno headers\r\n"
              "--b\r\n\r\nno further blank line\r\n--b--\r\n");
    ASSERT_EQ(msg.root.children.size(), 3u);
    const TavixNetMimePart& empty = msg.root.children[0];
    // A part without a Content-Type gets text/plain, inside multipart/digest as well.
    EXPECT_EQ(empty.mediaType, "text/plain");
    EXPECT_TRUE(empty.headers.empty());
    EXPECT_TRUE(empty.body.empty());
    EXPECT_EQ(Body(msg.root.children[1]), "no headers");
    EXPECT_EQ(msg.root.children[1].mediaType, "text/plain");
    EXPECT_TRUE(msg.root.children[2].body.empty());
}

TEST(MimeParse, PartFields)
{
    const struct {
        const char* what;
        std::string headers;
        // Names the member of the part to compare. The chain of conditions in the loop maps it,
        // and a name it does not list falls through to mediaType, so a new field needs its own
        // branch there.
        std::string field;
        std::string expected;
    } cases[] = {
        {"content id in brackets with blanks", "Content-ID:   <abc@x>  ", "contentId", "abc@x"},
        {"bare brackets", "Content-ID: <>", "contentId", ""},
        {"content id without brackets", "Content-ID: abc@x", "contentId", "abc@x"},
        {"filename* wins, decoded",
         "Content-Disposition: attachment; filename*=UTF-8''a%20b.txt; filename=\"plain.txt\"", "filename", "a b.txt"},
        {"filename", "Content-Disposition: attachment; filename=\"plain.txt\"", "filename", "plain.txt"},
        {"name of the content type", "Content-Type: image/png; name=pic.png", "filename", "pic.png"},
        {"encoded file name", "Content-Disposition: inline; filename=\"=?UTF-8?Q?r=C3=A9sum=C3=A9.pdf?=\"", "filename",
         "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"disposition lower-cased", "Content-Disposition: ATTACHMENT; x=1", "disposition", "attachment"},
        {"transfer encoding trimmed and lower-cased", "Content-Transfer-Encoding:  BASE64 ", "transferEncoding",
         "base64"},
        {"parameter without '=' merges into the next name", "Content-Type: text/plain; format; charset=utf-8",
         "charset", ""},
        {"charset lower-cased, repeated parameter keeps the last",
         "Content-Type: text/plain; charset=ISO-8859-1; charset=\"UTF-8\"", "charset", "utf-8"},
        {"quoted value keeps blanks and ';'", "Content-Type: application/x; name=\" a;b  c \"; charset=x", "filename",
         " a;b  c "},
        {"unterminated quote runs to the end", "Content-Type: application/x; name=\"abc", "filename", "abc"},
        {"blank before the value", "Content-Type: text/plain; charset=\t\r\n  utf-8", "charset", "utf-8"},
        {"media type only blanks", "Content-Type:   ; charset=utf-8", "mediaType", "text/plain"},
        {"media type without slash", "Content-Type: Weird", "mediaType", "weird"},
    };
    for (const auto& c : cases) {
        // The row supplies the header lines without a final line end; the blank line and a body
        // are added here.
        const TavixNetMimeMessage msg = Parse(c.headers + "\r\n\r\nbody");
        const TavixNetMimePart& p = msg.root;
        const std::string actual = c.field == "contentId" ? p.contentId
            : c.field == "filename"                       ? p.filename
            : c.field == "disposition"                    ? p.disposition
            : c.field == "transferEncoding"               ? p.transferEncoding
            : c.field == "charset"                        ? p.charset
                                                          : p.mediaType;
        EXPECT_EQ(actual, c.expected) << c.what;
    }
}

// RFC 2231 parameter values: charset and percent escapes, continuations
// (encoded, plain and mixed), and the extended form winning over the plain.
TEST(MimeParse, Rfc2231Parameters)
{
    // Sections are joined by number, not by their order in the text, and only those marked with a
    // final '*' are percent-decoded. In the mixed row section 0 gives the letter from %C3%BC,
    // section 1 is plain and keeps "%41" as it stands, and section 2 turns %42 into "B". Joining
    // stops at the first gap: with sections 0 and 2 the value is "a". "filename*01" is not taken
    // as a section, so the plain filename is used.
    const struct {
        const char* what;
        std::string headers;
        std::string filename;
    } cases[] = {
        {"charset and escapes", "Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.png",
         "r\xC3\xA9sum\xC3\xA9.png"},
        {"language part", "Content-Disposition: attachment; filename*=UTF-8'en-us'a%20b.txt", "a b.txt"},
        {"latin-1 converted to UTF-8", "Content-Disposition: attachment; filename*=iso-8859-1''caf%E9.txt",
         "caf\xC3\xA9.txt"},
        {"quoted extended value", "Content-Disposition: attachment; filename*=\"utf-8''x%41y\"", "xAy"},
        {"encoded continuations",
         "Content-Disposition: attachment;\r\n filename*0*=utf-8''r%C3%A9sum;\r\n filename*1*=%C3%A9.png",
         "r\xC3\xA9sum\xC3\xA9.png"},
        {"plain continuations", "Content-Disposition: attachment; filename*0=\"long \"; filename*1=\"name.txt\"",
         "long name.txt"},
        {"mixed continuations, out of order",
         "Content-Disposition: attachment; filename*1=\"%41\"; filename*0*=utf-8''%C3%BC; filename*2*=%42",
         "\xC3\xBC%41"
         "B"},
        {"a missing section ends the value", "Content-Disposition: attachment; filename*0=a; filename*2=c", "a"},
        {"extended wins over plain", "Content-Disposition: attachment; filename=\"plain.txt\"; filename*=utf-8''x.txt",
         "x.txt"},
        {"on the content type's name", "Content-Type: image/png; name*=utf-8''%E2%82%AC.png", "\xE2\x82\xAC.png"},
        {"bad escape kept", "Content-Disposition: attachment; filename*=utf-8''100%zz.txt", "100%zz.txt"},
        {"no quotes: all text", "Content-Disposition: attachment; filename*=a%20b", "a b"},
        {"leading zero is no section", "Content-Disposition: attachment; filename*01=x; filename=y", "y"},
        {"decoded value is not read as encoded words",
         "Content-Disposition: attachment; filename*=utf-8''%3D%3FUTF-8%3FQ%3Fx%3F%3D", "=?UTF-8?Q?x?="},
    };
    for (const auto& c : cases) {
        const TavixNetMimeMessage msg = Parse(c.headers + "\r\n\r\nbody");
        EXPECT_EQ(msg.root.filename, c.filename) << c.what;
    }
    // Other parameters are decoded the same way.
    const TavixNetMimeMessage msg = Parse("Content-Type: text/plain; charset*=''UTF-8\r\n\r\nbody");
    // The charset and the language in front of the two quotes may both be empty. The value is
    // lower-cased after decoding, just like a plain charset parameter.
    EXPECT_EQ(msg.root.charset, "utf-8");
}

// To and Cc are cut like the IMAP helpers cut envelope addresses.
TEST(MimeParse, AddressListsAgreeWithTheImapHelpers)
{
    // The lists hold commas in quotes, in angle brackets and next to an escaped quote, empty
    // entries, and a group without members, which are the places where two splitters could come
    // apart.
    const std::string lists[] = {
        "\"Doe, John\" <j@x.org>, b@y.org",
        "<a,b@x.org>, c@y.org",
        "\"quote \\\" and, comma\" <q@x.org>,, ,d@y.org,",
        "Undisclosed recipients:;",
        "a@x.org",
    };
    // The two results are compared with each other and not with literals, so a change to the
    // splitting rules has to be made on both sides.
    for (const std::string& list : lists) {
        const TavixNetMimeMessage msg = Parse("To: " + list + "\r\nCc: " + list + "\r\n\r\n");
        TavixNetMailEnvelope envelope;
        tavixnet_imap::ParseEnvelopeHeaders("To: " + list + "\r\nCc: " + list + "\r\n", envelope);
        EXPECT_EQ(msg.to, envelope.to) << list;
        EXPECT_EQ(msg.cc, envelope.cc) << list;
    }
}

TEST(MimeParse, TransferEncodings)
{
    // Base64 skips line ends and characters outside its alphabet, so "SGV*sbG8!" still gives
    // "Hello". In quoted-printable a "=" at the end of a line joins it to the next one. Other
    // encodings pass the bytes through: under 8bit "raw=41" does not become "rawA". The last row
    // also shows that the body of a single entity keeps its final line end, unlike the body of a
    // multipart child.
    const struct {
        std::string encoding;
        std::string body;
        std::string decoded;
    } cases[] = {
        {" BASE64 ", "SGVs\r\nbG8=\r\n", "Hello"},
        {"base64", "SGV*sbG8!", "Hello"},
        {"quoted-printable", "Caf=C3=A9=\r\n time", "Caf\xC3\xA9 time"},
        {"8bit", "raw=41", "raw=41"},
        {"x-unknown", "SGVsbG8=", "SGVsbG8="},
        {"", "as is\r\n", "as is\r\n"},
    };
    for (const auto& c : cases) {
        const TavixNetMimeMessage msg = Parse("Content-Transfer-Encoding: " + c.encoding + "\r\n\r\n" + c.body);
        EXPECT_EQ(Body(msg.root), c.decoded) << c.encoding;
    }
}

TEST(MimeParse, DefaultMessageDiffersFromAnyParsedOne)
{
    const TavixNetMimeMessage fresh;
    EXPECT_EQ(fresh.root.mediaType, "");
    EXPECT_TRUE(fresh.root.children.empty());
    EXPECT_TRUE(fresh.to.empty());
    // Even a text without any field gets the default type, so an empty mediaType marks a message
    // that was never filled by the parser.
    EXPECT_EQ(Parse("x").root.mediaType, "text/plain");
}

TEST(MimeParse, CopyIsDeep)
{
    // Two levels of nesting are used so that the change is made in a grandchild. A copy that
    // shared its children at any level would show the change in the source.
    const std::string nested =
        "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
        "Content-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\nX: 1\r\n\r\ninner\r\n--i--\r\n"
        "--o--\r\n";
    const TavixNetMimeMessage source = Parse(nested);
    ASSERT_EQ(source.root.children.size(), 1u);
    ASSERT_EQ(source.root.children[0].children.size(), 1u);
    TavixNetMimeMessage copy = source;
    copy.root.children[0].children[0].body = {'c', 'h', 'a', 'n', 'g', 'e', 'd'};
    EXPECT_EQ(Body(source.root.children[0].children[0]), "inner");
}

// A message with depth nested multiparts around one text leaf; no boundary is
// a prefix of another.
std::string Boundary(int level)
{
    // The closing "z" keeps "b1z" from being the start of "b10z". Since delimiters match by
    // prefix, "--b1" would otherwise also match the line "--b10" of a deeper level.
    return "b" + std::to_string(level) + "z";
}

// Writes the opening header and delimiter of each level, then the leaf, then the closing
// delimiters. For depth 2 the boundaries come in the order b0z, b1z, leaf, b1z, b0z.
std::string NestedMessage(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "Content-Type: multipart/mixed; boundary=\"" + Boundary(i) + "\"\r\n\r\n--" + Boundary(i) + "\r\n";
    text += "Content-Type: text/plain\r\n\r\nleaf";
    // The closing delimiters run from the innermost level outwards, because each has to lie inside
    // the part of the level above it.
    for (int i = depth - 1; i >= 0; --i)
        text += "\r\n--" + Boundary(i) + "--";
    return text;
}

// Follows the only child of each multipart down to the first single entity and
// counts the multiparts passed.
const TavixNetMimePart& Innermost(const TavixNetMimePart& root, int& depth)
{
    // A pointer is used because the walk has to move on to another part, which a reference cannot
    // do. The result refers into the given tree, so the message must outlive it.
    const TavixNetMimePart* part = &root;
    depth = 0;
    // A multipart with no child or with several ends the walk as well, so the caller has to check
    // isMultipart on the part it gets back.
    while (part->isMultipart && part->children.size() == 1) {
        part = &part->children[0];
        ++depth;
    }
    return *part;
}

TEST(MimeParse, ModestNestingIsParsedCompletely)
{
    // The depth used here must not exceed TavixNetMimeMaxDepth, or the innermost part would be a
    // cut-off multipart and not the leaf.
    const TavixNetMimeMessage msg = Parse(NestedMessage(20));
    int depth = 0;
    const TavixNetMimePart& innermost = Innermost(msg.root, depth);
    EXPECT_EQ(depth, 20);
    EXPECT_FALSE(innermost.isMultipart);
    EXPECT_EQ(Body(innermost), "leaf");
    std::string body;
    bool isHtml = true;
    EXPECT_TRUE(TavixNet_MimeGetDisplayBody(msg, body, isHtml));
    EXPECT_EQ(body, "leaf");
}

TEST(MimeParse, HostileNestingStopsAtTheDepthLimit)
{
    const TavixNetMimeMessage msg = Parse(NestedMessage(10000));
    int depth = 0;
    const TavixNetMimePart* part = &Innermost(msg.root, depth);
    // Levels count from 0 at the root, so as many multiparts as the limit are opened, and the part
    // below them, whose level equals the limit, is the first one not split.
    EXPECT_EQ(depth, TavixNetMimeMaxDepth);
    EXPECT_FALSE(part->isMultipart);
    // The part at the limit is kept as a leaf holding its raw body.
    EXPECT_EQ(part->mediaType, "multipart/mixed");
    EXPECT_TRUE(part->children.empty());
    // The boundary of the part at the limit has the limit as its number, so its raw body starts
    // with that delimiter line.
    const std::string expectedStart = "--" + Boundary(TavixNetMimeMaxDepth) + "\r\n";
    // Only the start is compared, because the rest of the body holds all the deeper levels
    // unparsed.
    EXPECT_EQ(Body(*part).substr(0, expectedStart.size()), expectedStart);

    // Copying, searching and destroying the tree are safe too.
    const TavixNetMimeMessage copy = msg;
    std::string body;
    bool isHtml = true;
    // The text leaf lies below the limit and is not in the tree. The only part without children
    // has type multipart/mixed, so no body to display is found.
    EXPECT_FALSE(TavixNet_MimeGetDisplayBody(copy, body, isHtml));
    std::vector<TavixNetMimeAttachmentView> views;
    TavixNet_MimeCollectAttachments(copy, views, true);
    EXPECT_TRUE(views.empty());
}

TEST(MimeModule, LowerAndCommaJoin)
{
    // Only ASCII letters change. The bytes C3 89 are one UTF-8 letter and must stay as they are,
    // or the text would be altered byte by byte.
    EXPECT_EQ(tavixnet_internal::Lower("AbC-\xC3\x89z"), "abc-\xC3\x89z");
    // The separator stands only between items, so lists of none or one have no comma.
    EXPECT_EQ(tavixnet_internal::CommaJoin({}), "");
    EXPECT_EQ(tavixnet_internal::CommaJoin({"a"}), "a");
    EXPECT_EQ(tavixnet_internal::CommaJoin({"a", "b", "c"}), "a, b, c");
}

} // namespace

// Display body selection and attachment collection over parsed messages.
#include "TavixNetMime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A multipart/mixed message (boundary "m") of the given part texts.
std::string Mixed(const std::vector<std::string>& parts)
{
    // Each part brings its own headers, blank line and body. The CRLF added after a part belongs
    // to the next delimiter, so it does not become part of the body.
    std::string text = "Content-Type: multipart/mixed; boundary=m\r\n\r\n";
    for (const auto& part : parts)
        text += "--m\r\n" + part + "\r\n";
    return text + "--m--\r\n";
}

TavixNetMimeMessage ParseDisplayed(const std::string& text)
{
    TavixNetMimeMessage msg;
    EXPECT_TRUE(TavixNet_MimeParse(text, msg));
    return msg;
}

TEST(MimeDisplayBody, Selection)
{
    // In an alternative, HTML wins over plain text, and plain text marked as an attachment still
    // serves when there is no HTML. Elsewhere the first usable text part in document order wins,
    // so plain text before HTML is chosen. Outside an alternative a plain text attachment is
    // passed over while an HTML one is shown. An alternative without text does not end the search.
    // The body comes back as UTF-8: the Latin-1 byte E9 turns into C3 A9.
    const struct {
        const char* what;
        std::string text;
        bool found;
        std::string body;
        bool isHtml;
    } cases[] = {
        {"flat text", "Content-Type: text/plain; charset=utf-8\r\n\r\nHello body", true, "Hello body", false},
        {"no content type", "Subject: x\r\n\r\nplain", true, "plain", false},
        {"quoted-printable utf-8",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Caf=C3=A9 time",
         true, "Caf\xC3\xA9 time", false},
        {"latin-1 converted", "Content-Type: text/plain; charset=ISO-8859-1\r\n\r\nCaf\xE9", true, "Caf\xC3\xA9",
         false},
        {"windows-1252 converted", "Content-Type: text/plain; charset=windows-1252\r\n\r\n\x93q\x94 \x80", true,
         "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC", false},
        {"alternative prefers html",
         "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
         "--a\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--a--",
         true, "<p>html</p>", true},
        {"alternative falls back to plain",
         "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: image/png\r\n\r\nPNG\r\n"
         "--a\r\nContent-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nplain\r\n--a--",
         true, "plain", false},
        {"alternative without text goes on to the next part",
         Mixed({"Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: image/png\r\n\r\n"
                "PNG\r\n--a--",
                "Content-Type: text/plain\r\n\r\nafter"}),
         true, "after", false},
        {"first text in a mixed, not html",
         Mixed({"Content-Type: text/plain\r\n\r\nfirst", "Content-Type: text/html\r\n\r\n<b>second</b>"}), true,
         "first", false},
        {"text attachment skipped",
         Mixed({"Content-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nattached",
                "Content-Type: text/plain\r\n\r\nshown"}),
         true, "shown", false},
        {"html attachment still shown",
         Mixed({"Content-Type: image/png\r\n\r\nPNG",
                "Content-Type: text/html\r\nContent-Disposition: attachment\r\n\r\n<i>h</i>"}),
         true, "<i>h</i>", true},
        {"image only", "Content-Type: image/png\r\n\r\nPNG", false, "", false},
    };
    for (const auto& c : cases) {
        const TavixNetMimeMessage msg = ParseDisplayed(c.text);
        // Both outputs start with wrong values so that the call has to set them itself. The image
        // case relies on this, as it expects an empty body and false even though nothing is found.
        std::string body = "stale";
        bool isHtml = true;
        EXPECT_EQ(TavixNet_MimeGetDisplayBody(msg, body, isHtml), c.found) << c.what;
        EXPECT_EQ(body, c.body) << c.what;
        EXPECT_EQ(isHtml, c.isHtml) << c.what;
    }
}

TEST(MimeDisplayBody, UnparsedMessageYieldsNothing)
{
    // A message that never went through the parser has no body to offer, and the call must still
    // reset both outputs instead of leaving the old ones.
    const TavixNetMimeMessage fresh;
    std::string body = "stale";
    bool isHtml = true;
    EXPECT_FALSE(TavixNet_MimeGetDisplayBody(fresh, body, isHtml));
    EXPECT_EQ(body, "");
    EXPECT_FALSE(isHtml);
}

TEST(MimeCollectAttachments, Rows)
{
    // A part marked as an attachment, or an image with a file name, is collected either way and
    // not flagged inline, even if its disposition says inline. An image with just a content id, or
    // an unnamed part with inline disposition, is collected on request and flagged. A name or
    // content id alone does not make a text part an attachment. The isInline column is read only
    // where a view is expected.
    const struct {
        const char* what;
        std::string part;
        bool collectedWithoutInline;
        bool collectedWithInline;
        bool isInline;
    } cases[] = {
        {"disposition attachment", "Content-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nx", true, true,
         false},
        {"inline image with a file name",
         "Content-Type: image/png\r\nContent-Disposition: inline; filename=\"a.png\"\r\n\r\nx", true, true, false},
        {"image with content id only", "Content-Type: image/png\r\nContent-ID: <c1>\r\n\r\nx", false, true, true},
        {"inline text without a name", "Content-Type: text/plain\r\nContent-Disposition: inline\r\n\r\nx", false, true,
         true},
        {"text with a name, no disposition", "Content-Type: text/plain; name=\"n.txt\"\r\n\r\nx", false, false, false},
        {"text with a content id", "Content-Type: text/html\r\nContent-ID: <c2>\r\n\r\nx", false, false, false},
        {"bare image", "Content-Type: image/png\r\n\r\nx", false, false, false},
    };
    for (const auto& c : cases) {
        // The leading text part is the message body and must not be collected, so the count is 1
        // or 0 depending on the tested part alone.
        const TavixNetMimeMessage msg = ParseDisplayed(Mixed({"Content-Type: text/plain\r\n\r\nbody", c.part}));
        for (bool includeInline : {false, true}) {
            // Three leftover views go in, so a call that appended instead of replacing the
            // contents would fail the size check.
            std::vector<TavixNetMimeAttachmentView> views(3);
            TavixNet_MimeCollectAttachments(msg, views, includeInline);
            const bool expected = includeInline ? c.collectedWithInline : c.collectedWithoutInline;
            ASSERT_EQ(views.size(), expected ? 1u : 0u) << c.what << " inline " << includeInline;
            if (expected) {
                EXPECT_EQ(views[0].isInline, c.isInline) << c.what;
                EXPECT_EQ(std::string(views[0].data.begin(), views[0].data.end()), "x");
            }
        }
    }
}

TEST(MimeCollectAttachments, ViewsAreCopiesInDocumentOrder)
{
    std::vector<TavixNetMimeAttachmentView> views;
    {
        // The message lives only inside this block, so the checks after it read views that must
        // own their data. The GIF sits one level deeper, in a multipart/related, so collecting it
        // also shows that nested parts are visited.
        const TavixNetMimeMessage msg = ParseDisplayed(
            Mixed({"Content-Type: text/plain\r\n\r\nsee attached",
                   "Content-Type: application/pdf; name=\"doc.pdf\"\r\nContent-Disposition: attachment; "
                   "filename=\"doc.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERgD/EEI=",
                   "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: image/gif\r\n"
                   "Content-ID: <logo@x>\r\nContent-Disposition: inline\r\n\r\nGIF\r\n--r--"}));
        TavixNet_MimeCollectAttachments(msg, views, true);
    }
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].filename, "doc.pdf");
    EXPECT_EQ(views[0].mediaType, "application/pdf");
    EXPECT_FALSE(views[0].isInline);
    // JVBERgD/EEI= decodes to eight bytes, with 00 and FF among them, so the data is compared as
    // binary and not as text.
    EXPECT_EQ(views[0].data, (TavixNetBytes{'%', 'P', 'D', 'F', 0x00, 0xFF, 0x10, 'B'}));
    EXPECT_EQ(views[1].mediaType, "image/gif");
    // The angle brackets around the id in the header are not part of the stored value.
    EXPECT_EQ(views[1].contentId, "logo@x");
    EXPECT_TRUE(views[1].isInline);
}

} // namespace

// A multipart entity whose header block has no blank line after it: the body is
// empty and the entity has no children (the delimiter search must not run over
// an empty view).
#include "FormatsInternal.h"
#include "TavixNetMime.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// Checks the parser on multipart entities that name a boundary but carry no body, first at the top
// level and then as a nested part, and afterwards the byte search on empty and short texts. The
// parse tests expect success with the multipart flag set and no children, so a missing body does
// not count as a parse failure. The search test pins the results for an empty text and for start
// offsets up to and past the end.
TEST(MimeEmptyMultipart, HeaderWithoutBlankLineHasNoChildren)
{
    for (const char* text :
         {"Content-Type: multipart/mixed; boundary=x", "Content-Type: multipart/mixed; boundary=x\r\n",
          "Subject: s\nContent-Type: multipart/alternative; boundary=\"b\"\n",
          "Content-Type: multipart/mixed; boundary=x\r\n\r\n"}) {
        TavixNetMimeMessage message;
        ASSERT_TRUE(TavixNet_MimeParse(text, message)) << text;
        EXPECT_TRUE(message.root.isMultipart) << text;
        EXPECT_TRUE(message.root.children.empty()) << text;
        EXPECT_TRUE(message.root.body.empty()) << text;
    }
}

TEST(MimeEmptyMultipart, NestedPartWithoutBodyHasNoChildren)
{
    // The inner header line runs straight into the outer closing delimiter, so the child is cut
    // out as a header block alone.
    const std::string text = "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
                             "--outer\r\n"
                             "Content-Type: multipart/related; boundary=inner\r\n"
                             "--outer--\r\n";
    TavixNetMimeMessage message;
    ASSERT_TRUE(TavixNet_MimeParse(text, message));
    ASSERT_EQ(message.root.children.size(), 1u);
    EXPECT_TRUE(message.root.children[0].isMultipart);
    EXPECT_TRUE(message.root.children[0].children.empty());
}

TEST(MimeEmptyMultipart, FindBytesOnEmptyAndShortTexts)
{
    using tavixnet_internal::FindBytes;
    constexpr auto npos = std::string_view::npos;
    EXPECT_EQ(FindBytes(std::string_view(), "--x", 0), npos);
    EXPECT_EQ(FindBytes(std::string_view(), "", 0), 0u);
    EXPECT_EQ(FindBytes("--", "--x", 0), npos);
    // A match at the start offset itself counts. From offset 2 only "-x" is left, and offset 5
    // lies past the 4-character text, which must give npos.
    EXPECT_EQ(FindBytes("a--x", "--x", 1), 1u);
    EXPECT_EQ(FindBytes("a--x", "--x", 2), npos);
    EXPECT_EQ(FindBytes("a--x", "--x", 5), npos);
}

} // namespace

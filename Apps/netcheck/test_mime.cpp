// Base64, quoted-printable, encoded header words, parsing, display body,
// attachments and building.
#include "TavixNet.h"
#include "tavixnet_test.h"

#include <string>
#include <vector>

// Runs the library's mail functions on fixed samples and on whole messages, all in memory. Parsing
// cases give raw text to TavixNet_MimeParse and read the result, mostly through
// TavixNet_MimeGetDisplayBody and TavixNet_MimeCollectAttachments. Building cases start with
// TavixNet_MimeBuild and parse its output, so they test that the two agree. Accented text is
// written as UTF-8 byte escapes, which keeps the expected bytes independent of the source file's
// encoding.
TAVIXNET_TEST(mime_base64_roundtrip)
{
    TavixNetBytes data;
    for (int i = 0; i < 256; ++i)
        data.push_back(static_cast<std::uint8_t>(i));
    const std::string text = TavixNet_Base64Encode(data, true);
    TavixNetBytes decoded;
    TAVIXNET_REQUIRE(TavixNet_Base64Decode(text, decoded));
    TAVIXNET_REQUIRE(decoded == data);
    TavixNetBytes hello;
    // The line break falls inside the text, between "SGVs" (Hel) and "bG8=" (lo); the decoder has
    // to skip it and not stop there.
    TavixNet_Base64Decode("SGVs\r\nbG8=", hello);
    TAVIXNET_REQUIRE_EQ(std::string(hello.begin(), hello.end()), std::string{"Hello"});
}

TAVIXNET_TEST(mime_quoted_printable_decode)
{
    TAVIXNET_REQUIRE_EQ(TavixNet_QuotedPrintableDecode("a=3Db"), std::string{"a=b"});
    // "=20" is a space, while "=" at the end of a line is a soft break that goes away together
    // with its CRLF, so the two lines join.
    TAVIXNET_REQUIRE_EQ(TavixNet_QuotedPrintableDecode("Hello=20World=\r\nNext"), std::string{"Hello WorldNext"});
}

TAVIXNET_TEST(mime_quoted_printable_roundtrip)
{
    // The literal is in two pieces because a hex escape takes in every hex digit that follows:
    // "\x9Fe" would be read as one escape.
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x80\x94 caf\xC3\xA9";
    const std::string encoded = TavixNet_QuotedPrintableEncode(text);
    TAVIXNET_REQUIRE_EQ(TavixNet_QuotedPrintableDecode(encoded), text);
}

TAVIXNET_TEST(mime_decode_header_q_and_b)
{
    const std::string cafe = "Caf\xC3\xA9";
    TAVIXNET_REQUIRE_EQ(TavixNet_MimeDecodeHeader("=?UTF-8?Q?Caf=C3=A9?="), cafe);
    TAVIXNET_REQUIRE_EQ(TavixNet_MimeDecodeHeader("=?UTF-8?B?Q2Fmw6k=?="), cafe);
    // The letter is the single byte E9 in ISO-8859-1 but C3 A9 in UTF-8, so this passes only if
    // the named charset is acted on and the result converted to UTF-8.
    TAVIXNET_REQUIRE_EQ(TavixNet_MimeDecodeHeader("=?ISO-8859-1?Q?Caf=E9?="), cafe);
}

TAVIXNET_TEST(mime_decode_header_adjacent_words_collapse_ws)
{
    // White space between two encoded words only separates them and is dropped; next to plain
    // text, as in the line below, it belongs to the text and stays.
    TAVIXNET_REQUIRE_EQ(TavixNet_MimeDecodeHeader("=?UTF-8?Q?Hello?= =?UTF-8?Q?World?="), std::string{"HelloWorld"});
    TAVIXNET_REQUIRE_EQ(TavixNet_MimeDecodeHeader("A =?UTF-8?Q?b?= C"), std::string{"A b C"});
}

TAVIXNET_TEST(mime_encode_header_roundtrip)
{
    // Text that is already ASCII must come back as it is, with no encoded word around it.
    TAVIXNET_REQUIRE_EQ(TavixNet_MimeEncodeHeader("plain ascii", false), std::string{"plain ascii"});
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e";
    const std::string encoded = TavixNet_MimeEncodeHeader(text, false);
    // Searching backwards from position 0 is a starts-with test. Whether Q or B follows is left
    // open.
    TAVIXNET_REQUIRE(encoded.rfind("=?UTF-8?", 0) == 0);
    TAVIXNET_REQUIRE_EQ(TavixNet_MimeDecodeHeader(encoded), text);
}

TAVIXNET_TEST(mime_parse_flat_message)
{
    const std::string raw = "From: a@x.org\r\n"
                            "To: b@y.org\r\n"
                            "Subject: Hi there\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n"
                            "\r\n"
                            "Hello body";
    TavixNetMimeMessage msg;
    TAVIXNET_REQUIRE(TavixNet_MimeParse(raw, msg));
    TAVIXNET_REQUIRE_EQ(msg.subject, std::string{"Hi there"});
    TAVIXNET_REQUIRE_EQ(msg.to.size(), static_cast<std::size_t>(1));
    std::string body;
    // Starts as the opposite of what is expected, so the check shows that the call set it.
    bool isHtml = true;
    TAVIXNET_REQUIRE(TavixNet_MimeGetDisplayBody(msg, body, isHtml));
    TAVIXNET_REQUIRE(!isHtml);
    TAVIXNET_REQUIRE_EQ(body, std::string{"Hello body"});
}

TAVIXNET_TEST(mime_parse_alternative_prefers_html)
{
    // Both parts carry the same content, and multipart/alternative puts the richest form last, so
    // the HTML one is the one to show.
    const std::string raw = "Subject: alt\r\n"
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
    TavixNetMimeMessage msg;
    TAVIXNET_REQUIRE(TavixNet_MimeParse(raw, msg));
    std::string body;
    bool isHtml = false;
    TAVIXNET_REQUIRE(TavixNet_MimeGetDisplayBody(msg, body, isHtml));
    TAVIXNET_REQUIRE(isHtml);
    // A substring test leaves room for a line break at the end of the part.
    TAVIXNET_REQUIRE(body.find("the html part") != std::string::npos);
}

TAVIXNET_TEST(mime_parse_mixed_with_base64_attachment)
{
    // The zero byte and 0xFF would be cut off or changed by code that handled the attachment as
    // text.
    const TavixNetBytes bytes = {'%', 'P', 'D', 'F', 0x00, 0xFF, 0x10, 'B'};
    // In raw the closing boundary follows this text directly, and a boundary counts only at the
    // start of a line, so the encoder has to end its output with a line break here.
    const std::string b64 = TavixNet_Base64Encode(bytes, true);
    const std::string raw = "Subject: with attachment\r\n"
                            "Content-Type: multipart/mixed; boundary=\"Y\"\r\n"
                            "\r\n"
                            "--Y\r\n"
                            "Content-Type: text/plain\r\n"
                            "\r\n"
                            "see attached\r\n"
                            "--Y\r\n"
                            "Content-Type: application/pdf; name=\"doc.pdf\"\r\n"
                            "Content-Disposition: attachment; filename=\"doc.pdf\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n"
                            "\r\n" +
        b64 + "--Y--\r\n";
    TavixNetMimeMessage msg;
    TAVIXNET_REQUIRE(TavixNet_MimeParse(raw, msg));
    std::string body;
    bool isHtml = false;
    TAVIXNET_REQUIRE(TavixNet_MimeGetDisplayBody(msg, body, isHtml));
    TAVIXNET_REQUIRE(body.find("see attached") != std::string::npos);
    std::vector<TavixNetMimeAttachmentView> attachments;
    TavixNet_MimeCollectAttachments(msg, attachments, false);
    // The text part shown as the body must not be counted, so one entry is left.
    TAVIXNET_REQUIRE_EQ(attachments.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(attachments[0].filename, std::string{"doc.pdf"});
    TAVIXNET_REQUIRE_EQ(attachments[0].mediaType, std::string{"application/pdf"});
    TAVIXNET_REQUIRE(attachments[0].data == bytes);
}

TAVIXNET_TEST(mime_parse_quoted_printable_body)
{
    // Has neither sender nor subject: the parser must accept a message with nothing but content
    // headers.
    const std::string raw = "Content-Type: text/plain; charset=utf-8\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n"
                            "\r\n"
                            "Caf=C3=A9 time";
    TavixNetMimeMessage msg;
    TAVIXNET_REQUIRE(TavixNet_MimeParse(raw, msg));
    std::string body;
    bool isHtml = false;
    TAVIXNET_REQUIRE(TavixNet_MimeGetDisplayBody(msg, body, isHtml));
    TAVIXNET_REQUIRE_EQ(body, std::string{"Caf\xC3\xA9 time"});
}

TAVIXNET_TEST(mime_build_flat_roundtrip)
{
    TavixNetMimeBuildInput in;
    in.from = "a@x.org";
    in.to = {"b@y.org"};
    in.subject = "H\xC3\xA9llo w\xC3\xB6rld";
    in.bodyText = "Just a plain body.";
    // Boundary, date and message id are fixed, so none of the three varies from run to run.
    in.boundary = std::string{"B"};
    in.date = "Tue, 01 Jan 2026 00:00:00 +0000";
    in.messageId = "<fixed-id-1@tavixnet.invalid>";
    const std::string raw = TavixNet_MimeBuild(in);
    TavixNetMimeMessage msg;
    TAVIXNET_REQUIRE(TavixNet_MimeParse(raw, msg));
    // The accented subject passes through building and parsing and has to return byte for byte.
    TAVIXNET_REQUIRE_EQ(msg.subject, std::string{"H\xC3\xA9llo w\xC3\xB6rld"});
    std::string body;
    bool isHtml = true;
    TAVIXNET_REQUIRE(TavixNet_MimeGetDisplayBody(msg, body, isHtml));
    TAVIXNET_REQUIRE(!isHtml);
    TAVIXNET_REQUIRE(body.find("Just a plain body.") != std::string::npos);
}

TAVIXNET_TEST(mime_build_with_attachment_roundtrip)
{
    TavixNetMimeBuildInput in;
    in.from = "a@x.org";
    in.to = {"b@y.org"};
    in.subject = "report";
    in.bodyText = "body with file";
    in.date = "Tue, 01 Jan 2026 00:00:00 +0000";
    in.messageId = "<fixed-id-1@tavixnet.invalid>";
    TavixNetMimeBuildAttachment file;
    file.filename = "data.bin";
    file.mediaType = "application/octet-stream";
    // Includes a zero byte and one above 0x7F, which the transfer encoding has to carry through
    // unchanged.
    file.data = {0x01, 0x02, 0x03, 0x04, 0xFA, 0x00, 0x63};
    // The vector takes a copy, so file.data is still there for the comparison at the end.
    in.attachments.push_back(file);
    const std::string raw = TavixNet_MimeBuild(in);
    // No boundary was given in this case, so the builder has to supply one that the parser can
    // then find.
    TAVIXNET_REQUIRE(raw.find("multipart/mixed") != std::string::npos);
    TavixNetMimeMessage msg;
    TAVIXNET_REQUIRE(TavixNet_MimeParse(raw, msg));
    std::vector<TavixNetMimeAttachmentView> attachments;
    TavixNet_MimeCollectAttachments(msg, attachments, false);
    TAVIXNET_REQUIRE_EQ(attachments.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(attachments[0].filename, std::string{"data.bin"});
    TAVIXNET_REQUIRE(attachments[0].data == file.data);
}

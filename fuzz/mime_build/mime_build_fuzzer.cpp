// MIME building: a message built from any fields reads back, through the
// parser, with the same subject, sender, recipients, body and attachments.
#include "FuzzSupport.h"
#include "TavixNetMime.h"

namespace {

bool Plain(const std::string& text)
{
    // What a reader trims from a header value, or would decode as an encoded word.
    constexpr std::string_view blanks = " \t\r\n";
    if (text.find("=?") != std::string::npos)
        return false;
    return text.empty() ||
        (blanks.find(text.front()) == std::string_view::npos && blanks.find(text.back()) == std::string_view::npos);
}

// An address a reader cuts out of a list whole: no comma, no quote or
// backslash, and every '<' closed (a reader does not split inside quotes or
// angle brackets).
bool StandsAlone(const std::string& address)
{
    if (address.empty() || !Plain(address) || address.find_first_of(",\"\\") != std::string::npos)
        return false;
    int angle = 0;
    for (char c : address) {
        if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
    }
    return angle == 0;
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavix_fuzz::Input in(data, size);
    TavixNetMimeBuildInput input;
    input.date = "Mon, 01 Jan 2024 00:00:00 +0000";
    input.messageId = "<fuzz@tavixnet.invalid>";
    input.from = in.Text(64);
    for (std::uint32_t n = in.Below(4); n > 0; --n)
        input.to.push_back(in.Text(32));
    input.subject = in.Text(128);
    static const char* const kBodyTypes[] = {"text/plain", "text/html"};
    input.bodyContentType = kBodyTypes[in.Below(2)];
    if (in.Bool())
        input.boundary = in.Text(40);
    static const char* const kTypes[] = {"application/octet-stream", "image/png", "text/plain", "application/pdf"};
    for (std::uint32_t n = in.Below(4); n > 0; --n) {
        TavixNetMimeBuildAttachment attachment;
        attachment.filename = in.Text(48);
        attachment.mediaType = kTypes[in.Below(4)];
        attachment.isInline = in.Bool();
        attachment.contentId = in.Text(24);
        const std::string bytes = in.Text(200);
        attachment.data.assign(bytes.begin(), bytes.end());
        input.attachments.push_back(std::move(attachment));
    }
    input.bodyText = in.Rest();

    bool refused = HasLineBreak(input.from) || HasLineBreak(input.subject);
    for (const std::string& to : input.to)
        refused = refused || HasLineBreak(to);
    if (!input.attachments.empty()) {
        refused = refused || HasLineBreak(input.boundary);
        for (const TavixNetMimeBuildAttachment& a : input.attachments)
            refused = refused || HasLineBreak(a.filename) || (a.isInline && HasLineBreak(a.contentId));
    }
    TavixNetResult result;
    const std::string text = TavixNet_MimeBuild(input, &result);
    FUZZ_CHECK(text.empty() == !result.ok);
    if (refused)
        FUZZ_CHECK(!result.ok);
    // Recipients that would read back differently are refused too.
    bool oddTo = false;
    for (const std::string& to : input.to)
        oddTo = oddTo || !StandsAlone(to);
    if (!oddTo)
        FUZZ_CHECK(result.ok == !refused);
    if (!result.ok)
        return 0;

    TavixNetMimeMessage message;
    FUZZ_CHECK(TavixNet_MimeParse(text, message));
    if (Plain(input.subject))
        FUZZ_CHECK(message.subject == input.subject);
    if (Plain(input.from))
        FUZZ_CHECK(message.from == input.from);
    // An accepted list reads back whole, unless a recipient holds encoded words
    // or blanks at its ends (decoded and trimmed by the reader).
    bool plainTo = true;
    for (const std::string& to : input.to)
        plainTo = plainTo && Plain(to);
    if (plainTo && message.to != input.to) {
        for (const std::string& to : input.to)
            std::fprintf(stderr, "sent to [%s]\n", to.c_str());
        for (const std::string& to : message.to)
            std::fprintf(stderr, "read to [%s]\n", to.c_str());
        FUZZ_CHECK(message.to == input.to);
    }

    std::string body;
    bool isHtml = false;
    FUZZ_CHECK(TavixNet_MimeGetDisplayBody(message, body, isHtml));
    FUZZ_CHECK(body == input.bodyText);
    FUZZ_CHECK(isHtml == (input.bodyContentType == "text/html"));

    std::vector<TavixNetMimeAttachmentView> views;
    TavixNet_MimeCollectAttachments(message, views, true);
    FUZZ_CHECK(views.size() == input.attachments.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        const TavixNetMimeBuildAttachment& sent = input.attachments[i];
        FUZZ_CHECK(views[i].data == sent.data);
        FUZZ_CHECK(views[i].filename == sent.filename);
        FUZZ_CHECK(views[i].mediaType == sent.mediaType);
        // A named part that is not text counts as an attachment, inline or not.
        const bool named = !sent.filename.empty() && !sent.mediaType.starts_with("text/");
        FUZZ_CHECK(views[i].isInline == (sent.isInline && !named));
        if (sent.isInline && Plain(sent.contentId))
            FUZZ_CHECK(views[i].contentId == sent.contentId);
    }
    return 0;
}

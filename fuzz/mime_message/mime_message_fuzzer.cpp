// MIME messages: parsing, the body a reader sees and the attachments.
#include "FuzzSupport.h"
#include "TavixNetMime.h"

namespace {

// Walks the part tree depth first and returns how many leaves it holds; the root enters at depth
// 0, so a part at exactly TavixNetMimeMaxDepth still passes.
int Check(const TavixNetMimePart& part, int depth)
{
    FUZZ_CHECK(depth <= TavixNetMimeMaxDepth);
    FUZZ_CHECK(!part.mediaType.empty());
    if (part.isMultipart) {
        FUZZ_CHECK(part.mediaType.starts_with("multipart/"));
        FUZZ_CHECK(part.body.empty());
    } else {
        FUZZ_CHECK(part.children.empty());
    }
    // A multipart adds nothing itself: one holding a text part and a childless multipart gives 0 +
    // 1 + 0 = 1.
    int leaves = part.isMultipart ? 0 : 1;
    for (const TavixNetMimePart& child : part.children)
        leaves += Check(child, depth + 1);
    return leaves;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(tavix_fuzz::AsText(data, size));
    TavixNetMimeMessage message;
    if (!TavixNet_MimeParse(text, message)) {
        // Empty text is the only input the parser may refuse.
        FUZZ_CHECK(text.empty());
        return 0;
    }
    const int leaves = Check(message.root, 0);

    std::string body;
    // Starts true so that the check below proves a failed call resets it.
    bool isHtml = true;
    if (!TavixNet_MimeGetDisplayBody(message, body, isHtml)) {
        FUZZ_CHECK(body.empty() && !isHtml);
    }

    std::vector<TavixNetMimeAttachmentView> attachments;
    std::vector<TavixNetMimeAttachmentView> withInline;
    TavixNet_MimeCollectAttachments(message, attachments, false);
    TavixNet_MimeCollectAttachments(message, withInline, true);
    FUZZ_CHECK(attachments.size() <= withInline.size());
    // A leaf may yield one view at most, so Check's count bounds even the list with inline parts.
    FUZZ_CHECK(withInline.size() <= static_cast<std::size_t>(leaves));
    for (const TavixNetMimeAttachmentView& view : attachments)
        FUZZ_CHECK(!view.isInline);
    return 0;
}

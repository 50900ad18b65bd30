// The body a reader sees and the attachments of a parsed message.
#include "FormatsInternal.h"
#include "TavixNetMime.h"

namespace {

bool IsTextPart(const TavixNetMimePart& part)
{
    return part.mediaType.starts_with("text/");
}

// The first leaf below part, depth-first, whose media type is exactly mediaType.
const TavixNetMimePart* FindSpecificText(const TavixNetMimePart& part, const std::string& mediaType)
{
    if (!part.isMultipart)
        return part.mediaType == mediaType ? &part : nullptr;
    for (const auto& child : part.children) {
        if (const TavixNetMimePart* found = FindSpecificText(child, mediaType))
            return found;
    }
    return nullptr;
}

// Searches depth-first and returns the first part fit to show, or nullptr when there is none.
// isHtml is written only when a part is returned, so the caller must give it a starting value.
const TavixNetMimePart* FindDisplay(const TavixNetMimePart& part, bool& isHtml)
{
    if (part.isMultipart) {
        // All HTML leaves below an alternative outrank the plain ones, whatever their order: with
        // text/plain first and text/html second, the HTML part is returned.
        if (part.mediaType == "multipart/alternative") {
            if (const TavixNetMimePart* html = FindSpecificText(part, "text/html")) {
                isHtml = true;
                return html;
            }
            if (const TavixNetMimePart* plain = FindSpecificText(part, "text/plain")) {
                isHtml = false;
                return plain;
            }
            // The caller's loop then goes on with the next sibling of this alternative.
            return nullptr;
        }
        for (const auto& child : part.children) {
            if (const TavixNetMimePart* found = FindDisplay(child, isHtml))
                return found;
        }
        return nullptr;
    }
    if (part.mediaType == "text/html") {
        isHtml = true;
        return &part;
    }
    // A plain text part marked as an attachment is passed over, so a later sibling can still
    // become the body.
    if (part.mediaType == "text/plain" && part.disposition != "attachment") {
        isHtml = false;
        return &part;
    }
    return nullptr;
}

void WalkAttachments(const TavixNetMimePart& part, std::vector<TavixNetMimeAttachmentView>& out, bool includeInline)
{
    if (part.isMultipart) {
        for (const auto& child : part.children)
            WalkAttachments(child, out, includeInline);
        return;
    }
    bool collect = false;
    bool isInline = false;
    // Order matters here. An image with a file name is taken as an attachment even if its
    // disposition is inline. Without a name but with a content id it falls to the next branch and
    // needs includeInline. Text parts need an explicit disposition to be collected.
    if (part.disposition == "attachment" || (!part.filename.empty() && !IsTextPart(part))) {
        collect = true;
    } else if (part.disposition == "inline" || (!part.contentId.empty() && !IsTextPart(part))) {
        collect = includeInline;
        isInline = true;
    }
    if (!collect)
        return;
    TavixNetMimeAttachmentView view;
    view.filename = part.filename;
    view.mediaType = part.mediaType;
    view.contentId = part.contentId;
    view.isInline = isInline;
    view.data = part.body;
    out.push_back(std::move(view));
}

} // namespace

// Returns false with an empty body when no part can be shown. An empty but displayable part still
// gives true.
bool TavixNet_MimeGetDisplayBody(const TavixNetMimeMessage& message, std::string& body, bool& isHtml)
{
    body.clear();
    isHtml = false;
    bool html = false;
    const TavixNetMimePart* chosen = FindDisplay(message.root, html);
    if (chosen == nullptr)
        return false;
    const std::string_view raw(reinterpret_cast<const char*>(chosen->body.data()), chosen->body.size());
    body = tavixnet_internal::CharsetToUtf8(raw, chosen->charset);
    isHtml = html;
    return true;
}

void TavixNet_MimeCollectAttachments(const TavixNetMimeMessage& message, std::vector<TavixNetMimeAttachmentView>& out,
                                     bool includeInline)
{
    // WalkAttachments only appends, so results of an earlier call must go first.
    out.clear();
    WalkAttachments(message.root, out, includeInline);
}

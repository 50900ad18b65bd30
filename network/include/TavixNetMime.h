// TavixNet MIME: Base64 and quoted-printable, encoded header words, message
// parsing with display body and attachments, and message building.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Base64 of data; wrap true cuts it into CR LF-ended lines of 76 characters for a
// MIME body (the last line ends with CR LF too).
TAVIXNET_API std::string TavixNet_Base64Encode(const TavixNetBytes& data, bool wrap);
// Replaces out with the decoding of text (line breaks and other characters outside
// the alphabet are skipped). Always returns true; bad input never throws.
TAVIXNET_API bool TavixNet_Base64Decode(const std::string& text, TavixNetBytes& out);
// Quoted-printable with CR LF line ends and soft breaks after 75 characters.
TAVIXNET_API std::string TavixNet_QuotedPrintableEncode(const std::string& text);
TAVIXNET_API std::string TavixNet_QuotedPrintableDecode(const std::string& text);

// A UTF-8 header text that is not pure ASCII becomes one "=?UTF-8?B?...?=" or
// "=?UTF-8?Q?...?=" word; ASCII text comes back unchanged.
TAVIXNET_API std::string TavixNet_MimeEncodeHeader(const std::string& text, bool useBase64);
// Replaces every encoded word by its text (UTF-8 where the charset is known).
TAVIXNET_API std::string TavixNet_MimeDecodeHeader(const std::string& value);

// One MIME entity: the whole message or one body part of a multipart.
struct TavixNetMimePart {
    std::map<std::string, std::string> headers; // names as written; later equal names win
    std::string mediaType; // lower-case, without parameters
    std::string charset; // lower-case; empty when absent
    std::string transferEncoding; // lower-case; empty when absent
    std::string disposition; // lower-case; empty when absent
    std::string filename; // encoded words decoded
    std::string contentId; // without angle brackets
    bool isMultipart = false;
    TavixNetBytes body; // transfer encoding undone; empty for a multipart
    std::vector<TavixNetMimePart> children;
};

struct TavixNetMimeMessage {
    TavixNetMimePart root;
    std::string subject;
    std::string from;
    std::string date;
    std::string messageId;
    std::string inReplyTo;
    std::vector<std::string> to;
    std::vector<std::string> cc;
};

// Multiparts nested deeper than this are kept as single entities (their body
// undecoded into children), so hostile nesting cannot exhaust the stack.
inline constexpr int TavixNetMimeMaxDepth = 64;

// Parses a whole message. false (message untouched) for empty text, else true.
TAVIXNET_API bool TavixNet_MimeParse(const std::string& text, TavixNetMimeMessage& message);

struct TavixNetMimeAttachmentView {
    std::string filename;
    std::string mediaType;
    std::string contentId;
    bool isInline = false;
    TavixNetBytes data;
};

// The text a reader should see, in UTF-8; false when the message has none.
TAVIXNET_API bool TavixNet_MimeGetDisplayBody(const TavixNetMimeMessage& message, std::string& body, bool& isHtml);
// The attachments (and, with includeInline, the inline parts) in document order.
TAVIXNET_API void TavixNet_MimeCollectAttachments(const TavixNetMimeMessage& message,
                                                  std::vector<TavixNetMimeAttachmentView>& out, bool includeInline);

struct TavixNetMimeBuildAttachment {
    std::string filename;
    std::string mediaType = "application/octet-stream";
    TavixNetBytes data;
    bool isInline = false;
    std::string contentId; // without angle brackets; written for inline parts only
};

struct TavixNetMimeBuildInput {
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc; // never written
    std::string subject;
    std::map<std::string, std::string> extraHeaders;
    std::string bodyText;
    std::string bodyContentType = "text/plain";
    std::string charset = "utf-8";
    std::vector<TavixNetMimeBuildAttachment> attachments;
    std::string date; // empty: now
    std::string messageId; // with its angle brackets; empty: generated
    std::string boundary; // empty: generated
};

// Builds the raw message text. A CR or LF in any header field it would write
// (addresses, subject, date, message id, boundary, content types, charset, extra
// headers, file names, content ids) refuses the input: the result is "" and
// *result, when given, says which field (InvalidArgument). So does a To or Cc
// entry a reader would not cut back out of the list as itself: empty, an
// unbalanced '"' or '<', or a comma outside quotes and angle brackets. A boundary
// that occurs in the message's parts is replaced by a generated one.
TAVIXNET_API std::string TavixNet_MimeBuild(const TavixNetMimeBuildInput& input, TavixNetResult* result = nullptr);

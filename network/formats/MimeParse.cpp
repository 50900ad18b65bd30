// MIME message parser: header blocks, structured values, multipart trees.
#include "FormatsInternal.h"
#include "TavixNetImap.h"
#include "TavixNetMime.h"

#include "TavixCanvas/Base64.h"
#include "TavixCanvas/StringUtil.h"

#include <algorithm>
#include <utility>

namespace {

using tavixnet_internal::kMimeBlanks;
using tavixnet_internal::Lower;

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using ParamMap = std::map<std::string, std::string>;

// A fixed set of characters, so the answer does not depend on the locale and bytes above 127 are
// no problem.
bool IsParamBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns the fields in the order they stand in the block, repeated names included. Names keep
// their case, which is why the lookups lower them. Both CRLF and bare LF end a line.
HeaderList ParseHeaderList(std::string_view block)
{
    HeaderList list;
    std::string name;
    std::string value;
    // Stores the field gathered so far, if there is one. It can run only when the next line is
    // known not to be a continuation. The clears are needed because a moved-from string has no
    // defined content.
    auto endField = [&] {
        if (!name.empty())
            list.emplace_back(std::move(name), TavixCanvas::Trim(value, kMimeBlanks));
        name.clear();
        value.clear();
    };
    std::size_t pos = 0;
    while (pos < block.size()) {
        const std::size_t lf = block.find('\n', pos);
        std::string_view line = lf == std::string_view::npos ? block.substr(pos) : block.substr(pos, lf - pos);
        pos = lf == std::string_view::npos ? block.size() : lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A folded line is joined to the open value with a single space: "Subject: a" followed by
        // "   b" gives "a b". After a line without a colon no name is set, so its continuations
        // are gathered but dropped by endField.
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            value += ' ';
            value += TavixCanvas::Trim(line, kMimeBlanks);
            continue;
        }
        endField();
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos)
            continue;
        name = TavixCanvas::Trim(line.substr(0, colon), kMimeBlanks);
        value = TavixCanvas::Trim(line.substr(colon + 1), kMimeBlanks);
    }
    // The last field has no following line to close it.
    endField();
    return list;
}

// Splits "main/value; name=value; name="quoted"" into the lower-case main value
// and the parameters (names lower-case, values as written).
void ParseValueWithParams(std::string_view text, std::string& value, ParamMap& params)
{
    const std::size_t semi = text.find(';');
    value = Lower(TavixCanvas::Trim(text.substr(0, semi), kMimeBlanks));
    if (semi == std::string_view::npos)
        return;
    const std::string_view rest = text.substr(semi + 1);
    std::size_t pos = 0;
    while (true) {
        const std::size_t eq = rest.find('=', pos);
        if (eq == std::string_view::npos)
            return;
        const std::string name = Lower(TavixCanvas::Trim(rest.substr(pos, eq - pos), kMimeBlanks));
        // A repeated name keeps its last value, and a parameter without a name is dropped.
        auto store = [&](std::string paramValue) {
            if (!name.empty())
                params[name] = std::move(paramValue);
        };
        std::size_t v = eq + 1;
        while (v < rest.size() && IsParamBlank(rest[v]))
            ++v;
        // "name=" at the very end stores an empty value, so the parameter counts as present.
        if (v >= rest.size()) {
            store({});
            return;
        }
        std::size_t next;
        // A quoted value is cut at its closing quote before the next semicolon is looked for, so
        // "a;b" in quotes stays whole. Anything between the closing quote and that semicolon is
        // skipped. Without a closing quote, the rest of the text is the value.
        if (rest[v] == '"') {
            const std::size_t close = rest.find('"', v + 1);
            if (close == std::string_view::npos) {
                store(std::string(rest.substr(v + 1)));
                return;
            }
            store(std::string(rest.substr(v + 1, close - v - 1)));
            next = rest.find(';', close + 1);
        } else {
            next = rest.find(';', v);
            store(TavixCanvas::Trim(rest.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v),
                                    kMimeBlanks));
        }
        if (next == std::string_view::npos)
            return;
        pos = next + 1;
    }
}

// RFC 2231 section 4: charset'language'percent-encoded bytes.
std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must exist and be valid, otherwise the percent sign is copied as it
        // stands. "a%20b" gives 2 * 16 + 0 = 32, a space, while "%4" at the end stays "%4".
        if (text[i] == '%' && i + 2 < text.size() && tavixnet_internal::HexDigitValue(text[i + 1]) >= 0 &&
            tavixnet_internal::HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(tavixnet_internal::HexDigitValue(text[i + 1]) * 16 +
                                     tavixnet_internal::HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One parameter name taken apart: "name", "name*", "name*N" or "name*N*".
struct ParamName {
    std::string base;
    int section = -1; // N of a continuation, -1 for none
    bool encoded = false; // ends in "*": charset, language and percent escapes
};

// For "filename*1*" the base is "filename", the section 1 and encoded true. "filename*" has no
// section but is encoded. A name without a star, or with the star in front, is returned unchanged.
ParamName SplitParamName(const std::string& name)
{
    ParamName out;
    const std::size_t star = name.find('*');
    if (star == std::string::npos || star == 0) {
        out.base = name;
        return out;
    }
    std::string_view rest = std::string_view(name).substr(star + 1);
    out.base = name.substr(0, star);
    if (rest.empty()) {
        out.encoded = true;
        return out;
    }
    // The trailing star is taken off first so that only the section number is left for the digit
    // check.
    if (rest.back() == '*') {
        out.encoded = true;
        rest.remove_suffix(1);
    }
    // Sections are decimal without leading zeros (RFC 2231 section 3);
    // anything else is no continuation and stays an ordinary name.
    const bool digits = !rest.empty() && rest.size() <= 4 &&
        rest.find_first_not_of("0123456789") == std::string::npos && (rest.size() == 1 || rest[0] != '0');
    if (!digits) {
        // The encoded flag may already be set, so the result is reset before the full name is put
        // back as an ordinary one.
        out = ParamName{};
        out.base = name;
        return out;
    }
    out.section = std::stoi(std::string(rest));
    return out;
}

// Replaces the RFC 2231 forms of the parameters ("name*", "name*0",
// "name*0*", "name*1*" ...) by one decoded UTF-8 value under "name", which
// wins over a plain "name" given as well. Continuations are joined from
// section 0 up to the first missing one; the charset of the first section
// applies to all of them. Returns the names that were decoded this way.
std::vector<std::string> DecodeExtendedParams(ParamMap& params)
{
    struct Sections {
        // Keyed by number, so the sections come out in numeric order: 2 before 10, where the
        // parameter names themselves would sort "*10" before "*2".
        std::map<int, std::pair<bool, std::string>> parts; // section: encoded, raw value
        bool whole = false;
        std::string wholeValue;
    };
    std::map<std::string, Sections> extended;
    // First pass: moves the extended forms out of params and groups them by base name. erase
    // returns the next iterator, so the loop must not advance it again. The decoded values go in
    // only after this pass.
    for (auto it = params.begin(); it != params.end();) {
        const ParamName name = SplitParamName(it->first);
        if (!name.encoded && name.section < 0) {
            ++it;
            continue;
        }
        Sections& sections = extended[name.base];
        if (name.section < 0) {
            sections.whole = true;
            sections.wholeValue = it->second;
        } else {
            sections.parts[name.section] = {name.encoded, it->second};
        }
        it = params.erase(it);
    }
    std::vector<std::string> decoded;
    for (auto& [base, sections] : extended) {
        std::string bytes;
        std::string charset;
        // Returns the text after the second quote and sets charset as a side effect:
        // "utf-8'en'a%20b" sets "utf-8" and returns "a%20b". The language is dropped. The views
        // point into the sections' strings, which outlive them.
        auto takeCharset = [&](std::string_view value) {
            // charset'language'text; without both quotes the whole value is text.
            const std::size_t first = value.find('\'');
            const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
            if (second == std::string_view::npos)
                return value;
            charset = std::string(value.substr(0, first));
            return value.substr(second + 1);
        };
        // A single "name*" value wins over numbered sections of the same name.
        if (sections.whole) {
            bytes = PercentDecode(takeCharset(sections.wholeValue));
        } else {
            int expected = 0;
            for (const auto& [section, part] : sections.parts) {
                // With sections 0, 1 and 3 only the first two are joined, since 3 does not match
                // the expected 2.
                if (section != expected)
                    break;
                const auto& [encoded, raw] = part;
                // Encoding is marked per section: "name*0*=utf-8''a%20" and "name*1=b" give "a b".
                // Only section 0 carries the charset prefix, so quotes in later sections are plain
                // text.
                if (!encoded)
                    bytes += raw;
                else if (section == 0)
                    bytes += PercentDecode(takeCharset(raw));
                else
                    bytes += PercentDecode(raw);
                ++expected;
            }
            // Without a section 0 nothing is decoded. The stray sections are already erased, and a
            // plain "name" keeps its value.
            if (expected == 0)
                continue;
        }
        // The charset is applied once to the joined bytes, because a multibyte character may be
        // split between two sections.
        params[base] = tavixnet_internal::CharsetToUtf8(bytes, charset);
        decoded.push_back(base);
    }
    return decoded;
}

// Compares without regard to case and returns the first match in message order. A missing field
// and an empty one both give an empty string.
std::string GetHeader(const HeaderList& list, std::string_view name)
{
    const std::string wanted = Lower(name);
    for (const auto& [fieldName, fieldValue] : list) {
        if (Lower(fieldName) == wanted)
            return fieldValue;
    }
    return {};
}

// The name must be lower-case, as ParseValueWithParams stores its keys that way.
std::string GetParam(const ParamMap& params, const std::string& name)
{
    const auto it = params.find(name);
    return it == params.end() ? std::string{} : it->second;
}

// Cuts a multipart body at its delimiters; the preamble and the epilogue are
// left out. A last part without a closing delimiter is kept.
std::vector<std::string_view> SplitMultipart(std::string_view body, const std::string& boundary)
{
    std::vector<std::string_view> parts;
    const std::string delimiter = "--" + boundary;
    std::size_t at = tavixnet_internal::FindBytes(body, delimiter, 0);
    while (at != std::string_view::npos) {
        const std::size_t pos = at + delimiter.size();
        // Two more dashes mark the closing delimiter, so everything after it is epilogue. pos is
        // at most body.size(), so substr cannot throw.
        if (body.substr(pos, 2) == "--")
            break;
        const std::size_t lf = body.find('\n', pos);
        if (lf == std::string_view::npos)
            break;
        const std::size_t start = lf + 1;
        if (start >= body.size())
            break;
        const std::size_t next = tavixnet_internal::FindBytes(body, delimiter, start);
        if (next == std::string_view::npos) {
            // No closing delimiter (a cut-off message): the last part runs to
            // the end, less its final line end, unless nothing but line ends
            // is left.
            std::string_view rest = body.substr(start);
            if (rest.find_first_not_of("\r\n") == std::string_view::npos)
                break;
            if (rest.ends_with("\r\n"))
                rest.remove_suffix(2);
            else if (rest.ends_with('\n'))
                rest.remove_suffix(1);
            parts.push_back(rest);
            break;
        }
        // The line end before a delimiter belongs to the delimiter, so exactly one is removed and
        // earlier blank lines stay in the part. The length checks keep an empty part from reaching
        // back before start.
        std::size_t end = next;
        if (end - start >= 2 && body[end - 2] == '\r' && body[end - 1] == '\n')
            end -= 2;
        else if (end > start && body[end - 1] == '\n')
            end -= 1;
        parts.push_back(body.substr(start, end - start));
        at = next;
    }
    return parts;
}

// Fills a freshly constructed part from one entity's text and recurses for each multipart child.
// Media type, charset, transfer encoding and disposition are stored in lower case, so the
// comparisons here and in the display code can be exact.
void ParsePart(std::string_view text, TavixNetMimePart& part, int depth)
{
    std::string_view headerBlock = text;
    std::string_view body;
    // The first empty line ends the headers. CRLF is tried first and bare LF only if no CRLF pair
    // exists. If neither is found, the whole text is read as headers and the body stays empty.
    std::size_t sep = text.find("\r\n\r\n");
    if (sep != std::string_view::npos) {
        headerBlock = text.substr(0, sep);
        body = text.substr(sep + 4);
    } else if ((sep = text.find("\n\n")) != std::string_view::npos) {
        headerBlock = text.substr(0, sep);
        body = text.substr(sep + 2);
    }

    const HeaderList list = ParseHeaderList(headerBlock);
    // The map keeps the last value of a name repeated in the same case, while GetHeader reads the
    // list and takes the first.
    for (const auto& [name, value] : list)
        part.headers[name] = value;

    ParamMap typeParams;
    ParseValueWithParams(GetHeader(list, "content-type"), part.mediaType, typeParams);
    const std::vector<std::string> typeDecoded = DecodeExtendedParams(typeParams);
    // A part without a content type counts as plain text, so a simple message still has a body to
    // display.
    if (part.mediaType.empty())
        part.mediaType = "text/plain";
    // Read only after DecodeExtendedParams, so a charset given in an extended form is found as
    // well.
    part.charset = Lower(GetParam(typeParams, "charset"));
    part.transferEncoding = Lower(TavixCanvas::Trim(GetHeader(list, "content-transfer-encoding"), kMimeBlanks));

    ParamMap dispositionParams;
    ParseValueWithParams(GetHeader(list, "content-disposition"), part.disposition, dispositionParams);
    const std::vector<std::string> decodedDisposition = DecodeExtendedParams(dispositionParams);
    // The disposition's file name first, then the type's name. RFC 2231 values
    // are final; a plain value may hold RFC 2047 words (a common practice).
    auto fileName = [](const ParamMap& params, const std::vector<std::string>& decoded, const std::string& key,
                       std::string& out) {
        const auto it = params.find(key);
        if (it == params.end())
            return false;
        // A value that came from the extended forms is not decoded a second time, since text in it
        // that merely looks like an encoded word would be changed.
        const bool final = std::find(decoded.begin(), decoded.end(), key) != decoded.end();
        out = final ? it->second : tavixnet_internal::DecodeHeaderImpl(it->second);
        return true;
    };
    // A "filename" that is present but empty still counts, and the type's "name" is then not
    // consulted.
    if (!fileName(dispositionParams, decodedDisposition, "filename", part.filename))
        fileName(typeParams, typeDecoded, "name", part.filename);

    std::string contentId = TavixCanvas::Trim(GetHeader(list, "content-id"), kMimeBlanks);
    // "<img1>" becomes "img1"; a value without both brackets is kept as it is.
    if (!contentId.empty() && contentId.front() == '<' && contentId.back() == '>')
        contentId = contentId.size() >= 2 ? contentId.substr(1, contentId.size() - 2) : std::string{};
    part.contentId = std::move(contentId);

    // Below the depth limit a multipart stays one entity, so nesting cannot
    // exhaust the stack.
    const auto boundary = typeParams.find("boundary");
    // The root has depth 0. A multipart at the limit, or one without a boundary, goes on to the
    // code below: isMultipart stays false and its text is kept in part.body.
    if (part.mediaType.starts_with("multipart/") && boundary != typeParams.end() && depth < TavixNetMimeMaxDepth) {
        part.isMultipart = true;
        const std::vector<std::string_view> texts = SplitMultipart(body, boundary->second);
        part.children.reserve(texts.size());
        for (std::string_view childText : texts) {
            part.children.emplace_back();
            // The reference to the last child stays valid during the call, because the recursion
            // adds only to that child's own children.
            ParsePart(childText, part.children.back(), depth + 1);
        }
        // A multipart keeps no body of its own; its content is in the children, each of which
        // undoes its own transfer encoding.
        return;
    }

    if (part.transferEncoding == "base64") {
        part.body = TavixCanvas::Base64Decode(body);
    } else if (part.transferEncoding == "quoted-printable") {
        const std::string decoded = tavixnet_internal::QuotedPrintableDecodeView(body);
        part.body.assign(decoded.begin(), decoded.end());
    } else {
        // Any other transfer encoding, a missing one included, leaves the bytes as they are. The
        // charset is not applied here, only when the display body is fetched.
        part.body.assign(body.begin(), body.end());
    }
}

// The value of the first header whose name, lower-cased, is name (in key order).
std::string LookupMessageField(const std::map<std::string, std::string>& headers, std::string_view name)
{
    for (const auto& [key, value] : headers) {
        if (Lower(key) == name)
            return value;
    }
    return {};
}

// One address per entry, cut as the IMAP helpers cut envelopes (commas
// inside quoted names and angle brackets do not count), then decoded.
std::vector<std::string> CutAddresses(const std::string& value)
{
    std::vector<std::string> out;
    tavixnet_imap::SplitAddrList(value, out);
    // Decoding has to follow the split: an encoded word may hold "=2C", which turns into a comma
    // and would otherwise cut one name into two entries.
    for (std::string& address : out)
        address = tavixnet_internal::DecodeHeaderImpl(address);
    return out;
}

} // namespace

namespace tavixnet_internal {

std::string CommaJoin(const std::vector<std::string>& list)
{
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += list[i];
    }
    return out;
}

// Follows the cuts of tavixnet_imap::SplitAddrList, which reads the lists back.
std::string RecipientProblem(std::string_view address)
{
    bool quoted = false;
    int angle = 0;
    bool text = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        if (c != ' ' && c != '\t')
            text = true;
        if (quoted) {
            // Skips the escaped character, so \" does not end the quoted name.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            // Counts nesting, so a comma is accepted until every open bracket is closed. A ">"
            // with none open is ignored.
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (c == ',' && angle == 0) {
            return "holds a comma outside quotes and angle brackets (write one address per entry)";
        }
    }
    // Blanks alone count as empty. This comes before the balance checks, which need at least one
    // quote or bracket to fail.
    if (!text)
        return "is empty";
    if (quoted)
        return "has an unbalanced '\"' (quote the name and escape inner quotes as \\\")";
    if (angle > 0)
        return "has a '<' that is not closed";
    return {};
}

} // namespace tavixnet_internal

// Fails only on empty text, and then leaves message untouched. Any other input gives a result,
// however malformed, with missing fields left empty.
bool TavixNet_MimeParse(const std::string& text, TavixNetMimeMessage& message)
{
    if (text.empty())
        return false;
    // ParsePart adds to the headers and children it finds, so a reused message must be reset
    // first.
    message = TavixNetMimeMessage{};
    ParsePart(text, message.root, 0);
    const auto& headers = message.root.headers;
    // Subject and sender may hold encoded words and are decoded, while the date and the id fields
    // are kept as written.
    message.subject = tavixnet_internal::DecodeHeaderImpl(LookupMessageField(headers, "subject"));
    message.from = tavixnet_internal::DecodeHeaderImpl(LookupMessageField(headers, "from"));
    message.date = LookupMessageField(headers, "date");
    message.messageId = LookupMessageField(headers, "message-id");
    message.inReplyTo = LookupMessageField(headers, "in-reply-to");
    message.to = CutAddresses(LookupMessageField(headers, "to"));
    message.cc = CutAddresses(LookupMessageField(headers, "cc"));
    return true;
}

// MIME message parser: header blocks, structured values, multipart trees.
#include "FormatsInternal.h"
#include "TavixNetMime.h"

#include "TavixCanvas/Base64.h"
#include "TavixCanvas/StringUtil.h"

#include <utility>

namespace {

using tavixnet_internal::kMimeBlanks;
using tavixnet_internal::Lower;

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using ParamMap = std::map<std::string, std::string>;

std::string TrimBlanks(std::string_view text)
{
    return TavixCanvas::Trim(text, kMimeBlanks);
}

bool IsParamBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

HeaderList ParseHeaderList(std::string_view block)
{
    HeaderList list;
    std::string name;
    std::string value;
    auto endField = [&] {
        if (!name.empty())
            list.emplace_back(std::move(name), TrimBlanks(value));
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
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            value += ' ';
            value += TrimBlanks(line);
            continue;
        }
        endField();
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos)
            continue;
        name = TrimBlanks(line.substr(0, colon));
        value = TrimBlanks(line.substr(colon + 1));
    }
    endField();
    return list;
}

// Splits "main/value; name=value; name="quoted"" into the lower-case main value
// and the parameters (names lower-case, values as written).
void ParseValueWithParams(std::string_view text, std::string& value, ParamMap& params)
{
    const std::size_t semi = text.find(';');
    value = Lower(TrimBlanks(text.substr(0, semi)));
    if (semi == std::string_view::npos)
        return;
    const std::string_view rest = text.substr(semi + 1);
    std::size_t pos = 0;
    while (true) {
        const std::size_t eq = rest.find('=', pos);
        if (eq == std::string_view::npos)
            return;
        const std::string name = Lower(TrimBlanks(rest.substr(pos, eq - pos)));
        auto store = [&](std::string paramValue) {
            if (!name.empty())
                params[name] = std::move(paramValue);
        };
        std::size_t v = eq + 1;
        while (v < rest.size() && IsParamBlank(rest[v]))
            ++v;
        if (v >= rest.size()) {
            store({});
            return;
        }
        std::size_t next;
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
            store(TrimBlanks(rest.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v)));
        }
        if (next == std::string_view::npos)
            return;
        pos = next + 1;
    }
}

std::string GetHeader(const HeaderList& list, std::string_view name)
{
    const std::string wanted = Lower(name);
    for (const auto& [fieldName, fieldValue] : list) {
        if (Lower(fieldName) == wanted)
            return fieldValue;
    }
    return {};
}

std::string GetParam(const ParamMap& params, const std::string& name)
{
    const auto it = params.find(name);
    return it == params.end() ? std::string{} : it->second;
}

// Cuts a multipart body at its delimiters; the preamble, the epilogue and a last
// part without a following delimiter are left out.
std::vector<std::string_view> SplitMultipart(std::string_view body, const std::string& boundary)
{
    std::vector<std::string_view> parts;
    const std::string delimiter = "--" + boundary;
    std::size_t at = tavixnet_internal::FindBytes(body, delimiter, 0);
    while (at != std::string_view::npos) {
        const std::size_t pos = at + delimiter.size();
        if (body.substr(pos, 2) == "--")
            break;
        const std::size_t lf = body.find('\n', pos);
        if (lf == std::string_view::npos)
            break;
        const std::size_t start = lf + 1;
        if (start >= body.size() || body.size() - start < delimiter.size())
            break;
        const std::size_t next = tavixnet_internal::FindBytes(body, delimiter, start);
        if (next == std::string_view::npos)
            break;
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

void ParsePart(std::string_view text, TavixNetMimePart& part, int depth)
{
    std::string_view headerBlock = text;
    std::string_view body;
    std::size_t sep = text.find("\r\n\r\n");
    if (sep != std::string_view::npos) {
        headerBlock = text.substr(0, sep);
        body = text.substr(sep + 4);
    } else if ((sep = text.find("\n\n")) != std::string_view::npos) {
        headerBlock = text.substr(0, sep);
        body = text.substr(sep + 2);
    }

    const HeaderList list = ParseHeaderList(headerBlock);
    for (const auto& [name, value] : list)
        part.headers[name] = value;

    ParamMap typeParams;
    ParseValueWithParams(GetHeader(list, "content-type"), part.mediaType, typeParams);
    if (part.mediaType.empty())
        part.mediaType = "text/plain";
    part.charset = Lower(GetParam(typeParams, "charset"));
    part.transferEncoding = Lower(TrimBlanks(GetHeader(list, "content-transfer-encoding")));

    ParamMap dispositionParams;
    ParseValueWithParams(GetHeader(list, "content-disposition"), part.disposition, dispositionParams);
    std::string rawName;
    if (dispositionParams.count("filename*"))
        rawName = dispositionParams["filename*"];
    else if (dispositionParams.count("filename"))
        rawName = dispositionParams["filename"];
    else
        rawName = GetParam(typeParams, "name");
    part.filename = tavixnet_internal::DecodeHeaderImpl(rawName);

    std::string contentId = TrimBlanks(GetHeader(list, "content-id"));
    if (!contentId.empty() && contentId.front() == '<' && contentId.back() == '>')
        contentId = contentId.size() >= 2 ? contentId.substr(1, contentId.size() - 2) : std::string{};
    part.contentId = std::move(contentId);

    // Below the depth limit a multipart stays one entity, so nesting cannot
    // exhaust the stack.
    const auto boundary = typeParams.find("boundary");
    if (part.mediaType.starts_with("multipart/") && boundary != typeParams.end() &&
        depth < TavixNetMimeMaxDepth) {
        part.isMultipart = true;
        const std::vector<std::string_view> texts = SplitMultipart(body, boundary->second);
        part.children.reserve(texts.size());
        for (std::string_view childText : texts) {
            part.children.emplace_back();
            ParsePart(childText, part.children.back(), depth + 1);
        }
        return;
    }

    if (part.transferEncoding == "base64") {
        part.body = TavixCanvas::Base64Decode(body);
    } else if (part.transferEncoding == "quoted-printable") {
        const std::string decoded = tavixnet_internal::QuotedPrintableDecodeView(body);
        part.body.assign(decoded.begin(), decoded.end());
    } else {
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

std::vector<std::string> CutAddresses(const std::string& value)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= value.size()) {
        std::size_t comma = value.find(',', pos);
        if (comma == std::string::npos)
            comma = value.size();
        const std::string piece = TrimBlanks(std::string_view(value).substr(pos, comma - pos));
        if (!piece.empty())
            out.push_back(tavixnet_internal::DecodeHeaderImpl(piece));
        pos = comma + 1;
    }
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

} // namespace tavixnet_internal

bool TavixNet_MimeParse(const std::string& text, TavixNetMimeMessage& message)
{
    if (text.empty())
        return false;
    message = TavixNetMimeMessage{};
    ParsePart(text, message.root, 0);
    const auto& headers = message.root.headers;
    message.subject = tavixnet_internal::DecodeHeaderImpl(LookupMessageField(headers, "subject"));
    message.from = tavixnet_internal::DecodeHeaderImpl(LookupMessageField(headers, "from"));
    message.date = LookupMessageField(headers, "date");
    message.messageId = LookupMessageField(headers, "message-id");
    message.inReplyTo = LookupMessageField(headers, "in-reply-to");
    message.to = CutAddresses(LookupMessageField(headers, "to"));
    message.cc = CutAddresses(LookupMessageField(headers, "cc"));
    return true;
}

// Writing JSON text. Texts are checked as UTF-8 on the way out: a byte sequence
// that is not well-formed UTF-8 becomes U+FFFD, so the output is always valid.
#include "TavixCanvas/JSON.h"
#include "TavixCanvas/Utf8.h"

#include "JSONInternal.h"

#include <charconv>

namespace TavixCanvas {

namespace {

// Turns JSON values into text by appending to a single string, in two ways: a recursive writer for
// a finished value tree, and a chained one that emits text call by call. Both quote and escape
// through AppendString, and the chained one hands whole values to the recursive one. The chained
// one keeps only a comma flag and does not check structure, so callers must pair each begin with
// its end and give a key before each value in an object.
constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void AppendEscape16(std::string& out, unsigned unit)
{
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

void AppendString(std::string& out, std::string_view text, bool escapeNonAscii)
{
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of bytes written as they are, appended in one piece.
        const std::size_t run = i;
        while (i < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                break;
            ++i;
        }
        out.append(text.data() + run, i - run);
        if (i == text.size())
            break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    AppendEscape16(out, c);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        char32_t point = 0;
        std::size_t bad = 0;
        const std::size_t length = DecodeUtf8(text, i, point, &bad);
        if (length == 0) {
            if (escapeNonAscii)
                AppendEscape16(out, 0xFFFD);
            else
                out += kReplacement;
            // Skips the bytes reported as ill-formed, so each such report yields one replacement
            // character and reading resumes after it.
            i += bad;
            continue;
        }
        if (!escapeNonAscii) {
            out.append(text.substr(i, length));
        } else if (point < 0x10000) {
            AppendEscape16(out, static_cast<unsigned>(point));
        } else {
            // Points above 0xFFFF need a surrogate pair. For U+1F600, v is 0xF600: the upper bits
            // 0x3D give D83D and the low ten bits 0x200 give DE00.
            const char32_t v = point - 0x10000;
            AppendEscape16(out, static_cast<unsigned>(0xD800 + (v >> 10)));
            AppendEscape16(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        }
        i += length;
    }
    out += '"';
}

// Holds references to the options and the output string, so both must outlive it.
class Writer {
public:
    Writer(const JSONSerializeOptions& options, std::string& out) : out(out), options_(options) { }

    void Value(const JSONValue& value, std::uint32_t depth)
    {
        switch (value.GetKind()) {
        case JSONKind::Null: out += "null"; break;
        case JSONKind::Boolean: out += value.GetBoolean() ? "true" : "false"; break;
        case JSONKind::Integer: {
            // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the
            // conversion cannot run out of room.
            char digits[24];
            const auto written = std::to_chars(digits, digits + sizeof digits, value.GetInteger());
            out.append(digits, written.ptr);
            break;
        }
        case JSONKind::Number:
            // Nothing is appended for a NaN or infinity, so null takes its place and the text
            // stays valid JSON.
            if (!json_internal::AppendNumber(out, value.GetNumber()))
                out += "null";
            break;
        case JSONKind::String: AppendString(out, value.StringText(), options_.escapeNonAscii); break;
        case JSONKind::Array:
            // The root has depth 0, so a limit of 1 writes [[1]] as [null], and a limit of 0 turns
            // even a root container into null. This also bounds the recursion.
            if (depth >= options_.maxDepth) {
                out += "null";
                break;
            }
            Container('[', ']', value.Elements().size(), depth,
                      [&](std::size_t i) { Value(value.Elements()[i], depth + 1); });
            break;
        case JSONKind::Object:
            if (depth >= options_.maxDepth) {
                out += "null";
                break;
            }
            Container('{', '}', value.Members().size(), depth, [&](std::size_t i) {
                const JSONValue::Member& member = value.Members()[i];
                AppendString(out, member.first, options_.escapeNonAscii);
                out += options_.pretty ? ": " : ":";
                Value(member.second, depth + 1);
            });
            break;
        }
    }

    std::string& out;

private:
    // Pretty output with an indent of 2 puts each item of [1,2] on its own line after two spaces,
    // and the closing bracket on a line at the container's own depth. An empty container stays on
    // one line as [] or {}.
    template <typename Item> void Container(char open, char close, std::size_t count, std::uint32_t depth, Item item)
    {
        out += open;
        if (count == 0) {
            out += close;
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                out += ',';
            Break(depth + 1);
            item(i);
        }
        Break(depth);
        out += close;
    }

    void Break(std::uint32_t depth)
    {
        if (!options_.pretty)
            return;
        out += '\n';
        // A negative indent counts as 0; cast to size_t it would become a huge length.
        const std::int32_t indent = options_.indent > 0 ? options_.indent : 0;
        out.append(static_cast<std::size_t>(indent) * depth, ' ');
    }

    const JSONSerializeOptions& options_;
};

} // namespace

namespace JSON {

std::string Serialize(const JSONValue& value, const JSONSerializeOptions& options)
{
    std::string out;
    out.reserve(256);
    Writer(options, out).Value(value, 0);
    return out;
}

} // namespace JSON

// Puts a comma before an item that follows a finished one, then assumes this item will be finished
// too. Calls that open a container or write a key clear the flag again afterwards.
void JSONWriter::BeforeValue()
{
    if (afterValue_)
        out_ += ',';
    afterValue_ = true;
}

JSONWriter& JSONWriter::BeginObject()
{
    BeforeValue();
    out_ += '{';
    afterValue_ = false;
    return *this;
}

JSONWriter& JSONWriter::EndObject()
{
    out_ += '}';
    // Set here because an empty object leaves the flag cleared by BeginObject; without it, an
    // empty object followed by 1 in an array would give [{}1] instead of [{},1].
    afterValue_ = true;
    return *this;
}

JSONWriter& JSONWriter::BeginArray()
{
    BeforeValue();
    out_ += '[';
    afterValue_ = false;
    return *this;
}

JSONWriter& JSONWriter::EndArray()
{
    out_ += ']';
    afterValue_ = true;
    return *this;
}

JSONWriter& JSONWriter::Key(std::string_view key)
{
    // The comma between members is written before the key. Clearing the flag after the colon keeps
    // the value from getting one too, as in {"a":1,"b":2}.
    BeforeValue();
    AppendString(out_, key, false);
    out_ += ':';
    afterValue_ = false;
    return *this;
}

JSONWriter& JSONWriter::String(std::string_view text)
{
    BeforeValue();
    AppendString(out_, text, false);
    return *this;
}

JSONWriter& JSONWriter::Boolean(bool value)
{
    BeforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JSONWriter& JSONWriter::Integer(std::int64_t value)
{
    return Value(JSONValue::MakeInteger(value));
}

JSONWriter& JSONWriter::Value(const JSONValue& value)
{
    BeforeValue();
    // Default options apply, and depth counts from 0 here however many containers are already
    // open.
    const JSONSerializeOptions options;
    Writer(options, out_).Value(value, 0);
    return *this;
}

std::string JSONWriter::Take()
{
    std::string text = std::move(out_);
    // A moved-from string has unspecified content, so it is cleared; with the flag reset as well,
    // the writer can start a new text.
    out_.clear();
    afterValue_ = false;
    return text;
}

} // namespace TavixCanvas

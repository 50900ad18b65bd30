// Reading JSON text. A builder makes our values directly from reading events, so
// no second tree is built and nesting depth is checked as the text is read. Two
// readers feed it, neither recursing: a direct one for the common case (standard
// JSON that reads cleanly), and the event reader of nlohmann-json for everything
// else. The direct reader gives up at the first thing it does not take for
// certain, an error included, and the library's reader then reads the text anew
// and decides; so both give the same values, and errors always come from one.
#include "TavixCanvas/JSON.h"
#include "TavixCanvas/JSONEscape.h"
#include "TavixCanvas/StringUtil.h"
#include "TavixCanvas/Utf8.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <iterator>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>

namespace TavixCanvas {

class JSONBuilder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    explicit JSONBuilder(const JSONParseOptions& options) : options_(options) { }

    bool null() { return Put(JSONValue()); }
    bool boolean(bool value) { return Put(JSONValue(value)); }
    bool number_integer(number_integer_t value) { return Put(JSONValue::MakeInteger(value)); }
    bool number_unsigned(number_unsigned_t value)
    {
        if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return Put(JSONValue::MakeInteger(static_cast<std::int64_t>(value)));
        return Put(JSONValue::MakeNumber(static_cast<double>(value)));
    }
    bool number_float(number_float_t value, const string_t&) { return Put(JSONValue::MakeNumber(value)); }
    bool string(string_t& value) { return Put(JSONValue(std::move(value))); }
    bool binary(binary_t&) { return Fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return Open(JSONKind::Object, members_.size()); }
    bool key(string_t& key)
    {
        // Room for common replies at once instead of growing step by step (here
        // and for elements); below 1 KB, which the allocator serves quickly.
        if (members_.capacity() == 0)
            members_.reserve(1000 / sizeof(JSONValue::Member));
        members_.emplace_back(std::move(key), JSONValue());
        return true;
    }
    bool end_object()
    {
        JSONValue object = JSONValue::MakeObject();
        Close(members_, object.members_);
        if (!MergeDuplicateKeys(object))
            return false;
        return Put(std::move(object));
    }
    bool start_array(std::size_t) { return Open(JSONKind::Array, elements_.size()); }
    bool end_array()
    {
        JSONValue array = JSONValue::MakeArray();
        Close(elements_, array.elements_);
        return Put(std::move(array));
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        // The library's messages start with "[json.exception.<kind>.<id>] ".
        std::string text = error.what();
        if (!text.empty() && text.front() == '[') {
            const std::size_t close = text.find("] ");
            if (close != std::string::npos)
                text.erase(0, close + 2);
        }
        error_ = text;
        offset_ = position > 0 ? position - 1 : 0;
        return false;
    }

    JSONValue TakeRoot() { return std::move(root_); }
    // Whether a container is open, and whether the innermost one is an object.
    bool Inside() const { return !open_.empty(); }
    bool InsideObject() const { return !open_.empty() && open_.back().kind == JSONKind::Object; }
    const std::string& Error() const { return error_; }
    std::size_t Offset() const { return offset_; }

private:
    bool Fail(const std::string& message)
    {
        error_ = message;
        return false;
    }

    bool Open(JSONKind kind, std::size_t first)
    {
        if (open_.size() >= options_.maxDepth)
            return Fail("nesting deeper than " + std::to_string(options_.maxDepth) + " levels");
        if (open_.capacity() == 0)
            open_.reserve(8);
        open_.push_back({kind, first});
        return true;
    }

    // Moves the pending members or elements of the innermost container into
    // `into`, in one allocation, and closes it.
    template <typename Item> void Close(std::vector<Item>& pending, std::vector<Item>& into)
    {
        const auto first = pending.begin() + static_cast<std::ptrdiff_t>(open_.back().first);
        into.assign(std::make_move_iterator(first), std::make_move_iterator(pending.end()));
        pending.erase(first, pending.end());
        open_.pop_back();
    }

    bool Put(JSONValue value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
        } else if (open_.back().kind == JSONKind::Object) {
            members_.back().second = std::move(value);
        } else {
            if (elements_.capacity() == 0)
                elements_.reserve(1000 / sizeof(JSONValue));
            elements_.push_back(std::move(value));
        }
        return true;
    }

    // A key given twice keeps its first place and its last value, in one pass.
    bool MergeDuplicateKeys(JSONValue& object)
    {
        std::vector<JSONValue::Member>& members = object.members_;
        if (members.size() < 2)
            return true;
        bool duplicates = false;
        if (members.size() <= 16) {
            for (std::size_t i = 1; i < members.size() && !duplicates; ++i)
                for (std::size_t j = 0; j < i && !duplicates; ++j)
                    duplicates = members[i].first == members[j].first;
        } else {
            std::unordered_map<std::string_view, std::size_t> seen;
            seen.reserve(members.size());
            for (const JSONValue::Member& member : members)
                if (!seen.emplace(member.first, 0).second) {
                    duplicates = true;
                    break;
                }
        }
        if (!duplicates)
            return true;
        if (options_.rejectDuplicateKeys)
            return Fail("duplicate key in object");
        std::vector<JSONValue::Member> merged;
        std::unordered_map<std::string, std::size_t> place;
        for (JSONValue::Member& member : members) {
            const auto [it, inserted] = place.emplace(member.first, merged.size());
            if (inserted)
                merged.push_back(std::move(member));
            else
                merged[it->second].second = std::move(member.second);
        }
        members = std::move(merged);
        return true;
    }

    // An open container: its kind, and where its members or elements start in
    // the pending ones below. Each container's are moved into it in one piece
    // when it closes, so its vector is allocated once, at its final size.
    struct Level {
        JSONKind kind;
        std::size_t first;
    };

    const JSONParseOptions& options_;
    std::vector<Level> open_;
    std::vector<JSONValue::Member> members_;
    std::vector<JSONValue> elements_;
    JSONValue root_;
    std::string error_;
    std::size_t offset_ = 0;
};

namespace {

// Standard JSON read straight into the builder. Read() is true when the whole
// text was read and built; false means "not taken": an error, a byte order mark,
// a comment, an integer of more than 18 digits, a number out of range, a lone
// surrogate escape, or a limit of the builder. The caller then reads the text
// with the library's reader.
// ASCII bytes that stand for themselves inside a string.
constexpr std::array<bool, 256> kPlainByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

class DirectReader {
public:
    DirectReader(std::string_view text, JSONBuilder& builder)
        : p_(text.data()), end_(text.data() + text.size()), builder_(builder)
    { }

    bool Read()
    {
        for (;;) {
            // A value.
            SkipBlanks();
            if (p_ == end_)
                return false;
            switch (*p_) {
            case '{':
            case '[': {
                bool empty = false;
                if (!OpenContainer(*p_ == '{', empty))
                    return false;
                if (!empty)
                    continue;
                break;
            }
            case '"': {
                std::string value;
                if (!String(value) || !builder_.string(value))
                    return false;
                break;
            }
            case 't':
                if (!Literal("true") || !builder_.boolean(true))
                    return false;
                break;
            case 'f':
                if (!Literal("false") || !builder_.boolean(false))
                    return false;
                break;
            case 'n':
                if (!Literal("null") || !builder_.null())
                    return false;
                break;
            default:
                if (!Number())
                    return false;
                break;
            }
            // After a value: close what ends here, up to the next value.
            for (;;) {
                SkipBlanks();
                if (!builder_.Inside())
                    return p_ == end_;
                if (p_ == end_)
                    return false;
                const char c = *p_++;
                const bool object = builder_.InsideObject();
                if (c == ',') {
                    if (object && !Key())
                        return false;
                    break;
                }
                if (c != (object ? '}' : ']') || !(object ? builder_.end_object() : builder_.end_array()))
                    return false;
            }
        }
    }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void SkipBlanks()
    {
        while (p_ != end_ && IsBlank(*p_))
            ++p_;
    }

    // A container at its opening bracket. `empty` tells whether it closed at
    // once; otherwise its first value follows (after an object's first key).
    bool OpenContainer(bool object, bool& empty)
    {
        ++p_;
        constexpr auto kUnknownSize = static_cast<std::size_t>(-1);
        if (!(object ? builder_.start_object(kUnknownSize) : builder_.start_array(kUnknownSize)))
            return false;
        SkipBlanks();
        empty = p_ != end_ && *p_ == (object ? '}' : ']');
        if (empty) {
            ++p_;
            return object ? builder_.end_object() : builder_.end_array();
        }
        return !object || Key();
    }

    // A member's key and its colon.
    bool Key()
    {
        SkipBlanks();
        if (p_ == end_ || *p_ != '"')
            return false;
        std::string key;
        if (!String(key) || !builder_.key(key))
            return false;
        SkipBlanks();
        if (p_ == end_ || *p_ != ':')
            return false;
        ++p_;
        return true;
    }

    bool Literal(std::string_view word)
    {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // Length of the well-formed UTF-8 sequence at p_ (lead byte 0x80 or above),
    // or 0. The ranges are those of RFC 3629, as the library checks them.
    std::size_t Utf8Length() const
    {
        char32_t point = 0;
        return DecodeUtf8(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0, point);
    }

    // One escape after its backslash.
    bool Escape(std::string& out)
    {
        const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        std::size_t pos = 0;
        if (!DecodeJsonEscape(rest, pos, out))
            return false;
        p_ += pos;
        return true;
    }

    // A string at its opening quote; runs of plain bytes are copied whole.
    bool String(std::string& out)
    {
        ++p_;
        for (;;) {
            const char* run = p_;
            for (;;) {
                const char* p = p_;
                while (p != end_ && kPlainByte[static_cast<unsigned char>(*p)])
                    ++p;
                p_ = p;
                if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x80)
                    break;
                const std::size_t length = Utf8Length();
                if (length == 0)
                    return false;
                p_ += length;
            }
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_)
                return false;
            const char c = *p_++;
            if (c == '"')
                return true;
            if (c != '\\' || !Escape(out))
                return false;
        }
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // A number: integers of up to 18 digits exactly, others through a correctly
    // rounded conversion, as the library reads them.
    bool Number()
    {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative)
            ++p_;
        if (p_ == end_ || !IsDigit(*p_))
            return false;
        const char* digits = p_;
        if (*p_ == '0')
            ++p_;
        else
            while (p_ != end_ && IsDigit(*p_))
                ++p_;
        const std::size_t integerDigits = static_cast<std::size_t>(p_ - digits);
        bool fraction = false;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !IsDigit(*p_))
                return false;
            while (p_ != end_ && IsDigit(*p_))
                ++p_;
            fraction = true;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ == end_ || !IsDigit(*p_))
                return false;
            while (p_ != end_ && IsDigit(*p_))
                ++p_;
            fraction = true;
        }
        if (!fraction) {
            if (integerDigits > 18)
                return false;
            std::int64_t value = 0;
            for (const char* d = digits; d != p_; ++d)
                value = value * 10 + (*d - '0');
            return negative ? builder_.number_integer(-value)
                            : builder_.number_unsigned(static_cast<std::uint64_t>(value));
        }
        double value = 0;
        const auto [stop, error] = std::from_chars(start, p_, value);
        if (error != std::errc() || stop != p_ || !std::isfinite(value))
            return false;
        static const JSONBuilder::string_t kUnused;
        return builder_.number_float(value, kUnused);
    }

    const char* p_;
    const char* const end_;
    JSONBuilder& builder_;
};

} // namespace

namespace JSON {

JSONValue Parse(std::string_view text, JSONParseResult* result, const JSONParseOptions& options)
{
    JSONParseResult local;
    JSONParseResult& out = result != nullptr ? *result : local;
    out = JSONParseResult();
    try {
        {
            JSONBuilder direct(options);
            if (DirectReader(text, direct).Read()) {
                out.success = true;
                return direct.TakeRoot();
            }
        }
        JSONBuilder builder(options);
        const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                                  nlohmann::json::input_format_t::json, true, options.allowComments);
        if (!ok) {
            out.error = builder.Error().empty() ? std::string("invalid JSON") : builder.Error();
            // The reader counts one past the end when the text ends inside a // comment.
            out.offset = std::min(builder.Offset(), text.size());
            return JSONValue();
        }
        out.success = true;
        return builder.TakeRoot();
    } catch (const std::bad_alloc&) {
        out.error = "out of memory while reading JSON";
    } catch (const std::exception& error) {
        out.error = error.what();
    }
    return JSONValue();
}

} // namespace JSON

} // namespace TavixCanvas

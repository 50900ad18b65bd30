// Reading JSON text: the event reader of nlohmann-json feeds a builder that makes
// our values directly, so no second tree is built and nesting depth is checked as
// the text is read (the event reader itself does not recurse).
#include "TavixCanvas/JSON.h"

#include <algorithm>
#include <nlohmann/json.hpp>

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

    explicit JSONBuilder(const JSONParseOptions& options) : options_(options) {}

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

    bool start_object(std::size_t) { return Open(JSONValue::MakeObject()); }
    bool key(string_t& key)
    {
        keys_.push_back(std::move(key));
        return true;
    }
    bool end_object()
    {
        JSONValue object = std::move(open_.back());
        open_.pop_back();
        if (!MergeDuplicateKeys(object))
            return false;
        return Put(std::move(object));
    }
    bool start_array(std::size_t) { return Open(JSONValue::MakeArray()); }
    bool end_array()
    {
        JSONValue array = std::move(open_.back());
        open_.pop_back();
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
    const std::string& Error() const { return error_; }
    std::size_t Offset() const { return offset_; }

private:
    bool Fail(const std::string& message)
    {
        error_ = message;
        return false;
    }

    bool Open(JSONValue container)
    {
        if (open_.size() >= options_.maxDepth)
            return Fail("nesting deeper than " + std::to_string(options_.maxDepth) + " levels");
        open_.push_back(std::move(container));
        return true;
    }

    bool Put(JSONValue value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        JSONValue& parent = open_.back();
        if (parent.kind_ == JSONKind::Object) {
            parent.members_.emplace_back(std::move(keys_.back()), std::move(value));
            keys_.pop_back();
        } else {
            parent.elements_.push_back(std::move(value));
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

    const JSONParseOptions& options_;
    std::vector<JSONValue> open_;
    std::vector<std::string> keys_;
    JSONValue root_;
    std::string error_;
    std::size_t offset_ = 0;
};

namespace JSON {

JSONValue Parse(std::string_view text, JSONParseResult* result, const JSONParseOptions& options)
{
    JSONParseResult local;
    JSONParseResult& out = result != nullptr ? *result : local;
    out = JSONParseResult();
    try {
        JSONBuilder builder(options);
        const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                                  nlohmann::json::input_format_t::json, true,
                                                  options.allowComments);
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

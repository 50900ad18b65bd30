// The JSON value type: construction, members, elements and typed reads.
#include "TavixCanvas/JSON.h"

#include "JSONInternal.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace TavixCanvas {

namespace {

// Get and At return references, so a miss needs an object that outlives the call. This one is
// built on first use and stays for the rest of the program. Being shared by every miss, it has to
// remain const.
const JSONValue& NullValue()
{
    static const JSONValue kNull;
    return kNull;
}

} // namespace

namespace {

// A text that is one number and nothing else (blanks around allowed), or the fallback.
template <typename T> T ParseWhole(std::string_view text, T fallback)
{
    // For an integer T, " 42\n" gives 42, while "12abc" and "1.5" give the fallback because
    // from_chars stops before the end. A leading plus sign or a value out of range for T also
    // gives the fallback.
    text = json_internal::TrimBlanks(text);
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end ? value : fallback;
}

} // namespace

namespace json_internal {

// Appends a finite double in the shortest form that reads back as the same value. On false, `out`
// is unchanged, since each failure returns before the first append.
bool AppendNumber(std::string& out, double value)
{
    if (!std::isfinite(value))
        return false;
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return false;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out.append(text);
    // A whole value such as 3 comes out of to_chars as "3", which would read back as an integer.
    // The suffix makes it "3.0"; "1e+30" already shows it is a floating-point number and stays as
    // it is.
    if (text.find_first_of(".eE") == std::string_view::npos)
        out.append(".0");
    return true;
}

// The result is a view into the caller's text, so it must not outlive that text. For "  42\n",
// first is 2 and last is 3, which gives a length of 2.
std::string_view TrimBlanks(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

} // namespace json_internal

JSONValue::JSONValue(const std::string& text) : kind_(JSONKind::String), string_(text)
{ }
JSONValue::JSONValue(std::string&& text) : kind_(JSONKind::String), string_(std::move(text))
{ }
// Without this overload a string literal would pick the bool constructor, because pointer to bool
// is a built-in conversion and ranks above one to a class. A null pointer becomes the empty
// string, not a null value.
JSONValue::JSONValue(const char* text) : kind_(JSONKind::String), string_(text != nullptr ? text : "")
{ }
JSONValue::JSONValue(std::string_view text) : kind_(JSONKind::String), string_(text)
{ }
JSONValue::JSONValue(bool value) : kind_(JSONKind::Boolean), bool_(value)
{ }

JSONValue JSONValue::MakeInteger(std::int64_t value)
{
    JSONValue v;
    v.kind_ = JSONKind::Integer;
    v.integer_ = value;
    return v;
}

JSONValue JSONValue::MakeNumber(double value)
{
    JSONValue v;
    v.kind_ = JSONKind::Number;
    v.number_ = value;
    return v;
}

JSONValue JSONValue::MakeObject()
{
    JSONValue v;
    v.kind_ = JSONKind::Object;
    return v;
}

JSONValue JSONValue::MakeArray()
{
    JSONValue v;
    v.kind_ = JSONKind::Array;
    return v;
}

JSONValue& JSONValue::Set(std::string_view key, JSONValue value)
{
    // Setting a member on any other kind discards the old value and starts an empty object.
    if (kind_ != JSONKind::Object)
        *this = MakeObject();
    for (Member& member : members_) {
        // An existing key keeps its position and only its value is replaced, so keys set through
        // here stay unique and in order of first insertion.
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    if (members_.empty())
        members_.reserve(4);
    members_.emplace_back(std::string(key), std::move(value));
    return *this;
}

// The reference points into this object's own storage, so a later Set or Remove may invalidate it.
const JSONValue& JSONValue::Get(std::string_view key) const
{
    if (kind_ == JSONKind::Object)
        for (const Member& member : members_)
            if (member.first == key)
                return member.second;
    return NullValue();
}

// Tells a member that holds null from a missing one, which Get alone cannot do.
bool JSONValue::Contains(std::string_view key) const
{
    if (kind_ == JSONKind::Object)
        for (const Member& member : members_)
            if (member.first == key)
                return true;
    return false;
}

bool JSONValue::Remove(std::string_view key)
{
    if (kind_ != JSONKind::Object)
        return false;
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (it->first == key) {
            // The erase invalidates the iterator, so the loop has to end here. Later members move
            // up and keep their order.
            members_.erase(it);
            return true;
        }
    }
    return false;
}

JSONValue& JSONValue::Append(JSONValue value)
{
    // As in Set, a value of another kind is dropped and replaced by an empty container, here an
    // array.
    if (kind_ != JSONKind::Array)
        *this = MakeArray();
    elements_.push_back(std::move(value));
    return *this;
}

const JSONValue& JSONValue::At(std::uint64_t index) const
{
    // The index is compared in 64 bits before it is narrowed, so a huge index cannot wrap round to
    // a valid element.
    if (kind_ == JSONKind::Array && index < elements_.size())
        return elements_[static_cast<std::size_t>(index)];
    return NullValue();
}

std::uint64_t JSONValue::GetSize() const
{
    if (kind_ == JSONKind::Array)
        return elements_.size();
    if (kind_ == JSONKind::Object)
        return members_.size();
    return 0;
}

std::string JSONValue::GetString(const std::string& fallback) const
{
    switch (kind_) {
    case JSONKind::String: return string_;
    case JSONKind::Integer: return std::to_string(integer_);
    case JSONKind::Number: {
        std::string text;
        // Infinity and NaN have no text form in AppendNumber and give the fallback; 2.0 gives
        // "2.0".
        return json_internal::AppendNumber(text, number_) ? text : fallback;
    }
    case JSONKind::Boolean: return bool_ ? "true" : "false";
    default: return fallback;
    }
}

std::int64_t JSONValue::GetInteger(std::int64_t fallback) const
{
    switch (kind_) {
    case JSONKind::Integer: return integer_;
    case JSONKind::Number:
        // -2^63 and 2^63 are exact doubles: the range is [-2^63, 2^63).
        if (std::isfinite(number_) && number_ >= -9223372036854775808.0 && number_ < 9223372036854775808.0)
            return static_cast<std::int64_t>(number_);
        return fallback;
    case JSONKind::Boolean: return bool_ ? 1 : 0;
    case JSONKind::String: return ParseWhole(string_, fallback);
    default: return fallback;
    }
}

double JSONValue::GetNumber(double fallback) const
{
    switch (kind_) {
    // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
    case JSONKind::Integer: return static_cast<double>(integer_);
    case JSONKind::Number: return number_;
    case JSONKind::String: return ParseWhole(string_, fallback);
    default: return fallback;
    }
}

bool JSONValue::GetBoolean(bool fallback) const
{
    switch (kind_) {
    case JSONKind::Boolean: return bool_;
    case JSONKind::Integer: return integer_ != 0;
    case JSONKind::Number: return number_ != 0.0;
    case JSONKind::String:
        // Only these exact spellings count: "TRUE", "1" and " true" all give the fallback.
        if (string_ == "true")
            return true;
        if (string_ == "false")
            return false;
        return fallback;
    default: return fallback;
    }
}

bool JSONValue::operator==(const JSONValue& other) const
{
    // Kinds are not converted for comparison, so integer 1 and number 1.0 are unequal.
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case JSONKind::Null: return true;
    case JSONKind::Boolean: return bool_ == other.bool_;
    case JSONKind::Integer: return integer_ == other.integer_;
    // NaN counts as equal to NaN here, so a copy of a value that holds one still equals its
    // source.
    case JSONKind::Number: return number_ == other.number_ || (std::isnan(number_) && std::isnan(other.number_));
    case JSONKind::String: return string_ == other.string_;
    case JSONKind::Array: return elements_ == other.elements_;
    // Members are compared in stored order, so two objects with the same members set in a
    // different order are unequal.
    case JSONKind::Object: return members_ == other.members_;
    }
    return false;
}

} // namespace TavixCanvas

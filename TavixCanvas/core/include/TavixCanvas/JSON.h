// JSON values: a plain value type, a lenient reader and a writer.
//
// Reading is forgiving for callers that chain lookups: Get, At and the typed
// getters never fail, they answer with a null value or the caller's fallback.
// Parse of a text that is not JSON gives a null value (every Get reads null and
// GetSize is 0) and, when asked for, a result record with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "TavixCanvas/Export.h"

namespace TavixCanvas {

// The numbers are fixed: callers test for Null (0) and Object (5).
enum class JSONKind : std::uint8_t {
    Null = 0,
    Boolean = 1,
    Integer = 2,
    Number = 3,
    String = 4,
    Object = 5,
    Array = 6,
};

class TAVIXCANVAS_API JSONValue {
public:
    using Member = std::pair<std::string, JSONValue>;

    JSONValue() = default;
    JSONValue(const std::string& text);
    JSONValue(std::string&& text);
    JSONValue(const char* text);
    JSONValue(std::string_view text);
    JSONValue(bool value);
    // A bare number would otherwise become a boolean.
    template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) JSONValue(T)
    = delete;
    // Numbers are made explicitly, so that a literal never turns into a boolean
    // or a text by accident.
    static JSONValue MakeInteger(std::int64_t value);
    static JSONValue MakeNumber(double value);
    static JSONValue MakeObject();
    static JSONValue MakeArray();

    JSONValue(const JSONValue&) = default;
    JSONValue(JSONValue&&) noexcept = default;
    JSONValue& operator=(const JSONValue&) = default;
    JSONValue& operator=(JSONValue&&) noexcept = default;
    ~JSONValue() = default;

    JSONKind GetKind() const { return kind_; }
    bool IsNull() const { return kind_ == JSONKind::Null; }
    bool IsBoolean() const { return kind_ == JSONKind::Boolean; }
    bool IsInteger() const { return kind_ == JSONKind::Integer; }
    bool IsNumber() const { return kind_ == JSONKind::Integer || kind_ == JSONKind::Number; }
    bool IsString() const { return kind_ == JSONKind::String; }
    bool IsObject() const { return kind_ == JSONKind::Object; }
    bool IsArray() const { return kind_ == JSONKind::Array; }

    // Object members. Set turns a value of another kind into an object first and
    // replaces the value of a key that is already there (keeping its place).
    JSONValue& Set(std::string_view key, JSONValue value);
    // The member's value, or a null value when the key is missing or this is no object.
    const JSONValue& Get(std::string_view key) const;
    bool Contains(std::string_view key) const;
    // Removes the key; false when it was not there.
    bool Remove(std::string_view key);
    const std::vector<Member>& Members() const { return members_; }

    // Array elements. Append turns a value of another kind into an array first.
    JSONValue& Append(JSONValue value);
    // The element, or a null value when the index is out of range or this is no array.
    const JSONValue& At(std::uint64_t index) const;
    const std::vector<JSONValue>& Elements() const { return elements_; }

    // Elements of an array, members of an object, 0 for every other kind.
    std::uint64_t GetSize() const;

    // Typed reads. A null value gives the fallback, and so does a kind that has no
    // sensible reading:
    //   GetString:  a string as is; an integer or number in its JSON spelling;
    //               a boolean as "true" or "false".
    //   GetInteger: an integer as is; a finite number in range truncated toward 0;
    //               a string that is a whole base-10 integer (blanks around allowed);
    //               a boolean as 1 or 0.
    //   GetNumber:  an integer or number; a string that is a whole number.
    //   GetBoolean: a boolean as is; an integer or number as "not 0";
    //               the strings "true" and "false".
    std::string GetString(const std::string& fallback = std::string()) const;
    // The text of a string value, without a copy; empty for every other kind.
    const std::string& StringText() const { return string_; }
    std::int64_t GetInteger(std::int64_t fallback = 0) const;
    double GetNumber(double fallback = 0.0) const;
    bool GetBoolean(bool fallback = false) const;

    // Deep, kind-aware equality (an integer 1 and a number 1.0 differ; members
    // compare in order).
    bool operator==(const JSONValue& other) const;

private:
    JSONKind kind_ = JSONKind::Null;
    bool bool_ = false;
    std::uint8_t reserved_ = 0;
    std::int64_t integer_ = 0;
    double number_ = 0.0;
    std::string string_;
    std::vector<JSONValue> elements_;
    std::vector<Member> members_;

    friend class JSONBuilder;
};

struct JSONParseOptions {
    // Accept // and /* */ comments between tokens.
    bool allowComments = false;
    // Duplicate keys in one object: false keeps the last value (at the place of the
    // first); true makes the text invalid.
    bool rejectDuplicateKeys = false;
    // Arrays and objects nested deeper than this make the text invalid; the reader
    // never recurses, so any depth is refused cleanly.
    std::uint32_t maxDepth = 512;
};

struct JSONSerializeOptions {
    // Line breaks and indentation by `indent` blanks per level.
    bool pretty = false;
    std::int32_t indent = 4;
    // Write every character outside ASCII as \u escapes.
    bool escapeNonAscii = false;
    // Arrays and objects deeper than this are written as null.
    std::uint32_t maxDepth = 512;
};

struct JSONParseResult {
    bool success = false;
    std::string error;
    // Byte offset in the text where reading stopped on an error.
    std::size_t offset = 0;
};

// Writes compact JSON text straight from calls, without building values: the
// text JSON::Serialize gives with its default options for the value that Set
// and Append calls in the same order would build. Each key is written as given,
// so write a key once per object. Texts are written as Serialize writes them
// (malformed UTF-8 as U+FFFD).
class TAVIXCANVAS_API JSONWriter {
public:
    JSONWriter& BeginObject();
    JSONWriter& EndObject();
    JSONWriter& BeginArray();
    JSONWriter& EndArray();
    // The key of the next member, inside an object before each value.
    JSONWriter& Key(std::string_view key);
    JSONWriter& String(std::string_view text);
    JSONWriter& Boolean(bool value);
    JSONWriter& Integer(std::int64_t value);
    // A whole value, written as Serialize writes it.
    JSONWriter& Value(const JSONValue& value);
    // The text written so far; the writer starts anew afterwards.
    std::string Take();

private:
    void BeforeValue();

    std::string out_;
    bool afterValue_ = false;
};

namespace JSON {

// Reads standard JSON (RFC 8259) in UTF-8. A text that does not parse, is empty,
// or nests too deeply gives a null value; `result`, when given, tells which.
TAVIXCANVAS_API JSONValue Parse(std::string_view text, JSONParseResult* result = nullptr,
                                const JSONParseOptions& options = JSONParseOptions());

// Writes standard JSON. Never throws for bad content: malformed UTF-8 in texts and
// keys is written as U+FFFD, and numbers that are not finite as null.
TAVIXCANVAS_API std::string Serialize(const JSONValue& value,
                                      const JSONSerializeOptions& options = JSONSerializeOptions());

} // namespace JSON

} // namespace TavixCanvas

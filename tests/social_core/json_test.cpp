// JSON values: lenient reads, round trips, deep nesting refused cleanly, and a
// writer that always produces valid UTF-8.
#include "TavixCanvas/JSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using TavixCanvas::JSONKind;
using TavixCanvas::JSONParseOptions;
using TavixCanvas::JSONParseResult;
using TavixCanvas::JSONSerializeOptions;
using TavixCanvas::JSONValue;
namespace JSON = TavixCanvas::JSON;

namespace {

// Serializes with the default options and reads the text back. A failed parse is recorded by
// EXPECT, which doesn't stop the test, so the caller still compares whatever Parse returned.
JSONValue RoundTrip(const JSONValue& value)
{
    JSONParseResult result;
    JSONValue back = JSON::Parse(JSON::Serialize(value), &result);
    EXPECT_TRUE(result.success) << result.error;
    return back;
}

// Whether `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool IsValidUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // n is the length of the whole sequence, lead byte included, and point gathers the payload
        // bits, starting with those left in the lead byte once its length marker is masked off.
        std::size_t n = 0;
        char32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            point = c & 0x07;
        } else {
            // Reached by 0x80 to 0xBF, which can only continue a sequence, and by 0xF8 to 0xFF,
            // which no sequence contains.
            return false;
        }
        // Has to come before the loop, which reads up to text[i + n - 1]. For E2 82 at the end of
        // the text, n is 3 with two bytes left, so the text is refused.
        if (i + n > text.size())
            return false;
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits. For E2 82 AC the lead leaves 0x2, then 0x82
            // makes it 0x82, and 0xAC makes it 0x20AC, the euro sign.
            point = (point << 6) | (d & 0x3F);
        }
        // The smallest code point that needs n bytes; anything below it is an overlong form. C0 AF
        // decodes to 0x2F, which is under 0x80 and so refused.
        const char32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        // The upper bound is needed because leads F5 to F7 pass the four-byte mask above: F5
        // already gives at least 0x140000.
        if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

} // namespace

TEST(JsonValue, DefaultIsNullAndKindsHaveTheirNumbers)
{
    EXPECT_EQ(JSONValue().GetKind(), JSONKind::Null);
    // Pins the numeric values, so a change to the enumeration that renumbers Null or Object fails
    // here.
    EXPECT_EQ(static_cast<int>(JSONKind::Null), 0);
    EXPECT_EQ(static_cast<int>(JSONKind::Object), 5);
    EXPECT_EQ(JSONValue::MakeObject().GetKind(), JSONKind::Object);
    // A string literal converts to bool by a standard conversion, which C++ prefers to the
    // user-defined one to std::string. A change to the constructors could therefore turn text into
    // a Boolean, and this line would catch it.
    EXPECT_EQ(JSONValue("x").GetKind(), JSONKind::String);
    EXPECT_EQ(JSONValue(true).GetKind(), JSONKind::Boolean);
    EXPECT_EQ(JSONValue::MakeArray().GetSize(), 0u);
}

TEST(JsonValue, ChainedLookupsOnMissingThingsReadNull)
{
    const JSONValue value = JSON::Parse(R"({"a":{"b":[1,2]}})");
    // Indexes start at zero, so At(1) is the 2. The fallback of -1 differs from both elements and
    // would give a missed lookup away.
    EXPECT_EQ(value.Get("a").Get("b").At(1).GetInteger(-1), 2);
    // A failed lookup yields a null value that can itself be looked into, so a chain needs no
    // check at each step.
    EXPECT_TRUE(value.Get("x").Get("y").At(7).IsNull());
    EXPECT_TRUE(value.At(0).IsNull()) << "an object is no array";
    EXPECT_TRUE(value.Get("a").Get("b").Get("c").IsNull()) << "an array is no object";
    EXPECT_EQ(value.Get("missing").GetString("fallback"), "fallback");
    EXPECT_EQ(value.Get("missing").GetInteger(42), 42);
    EXPECT_TRUE(value.Get("missing").GetBoolean(true));
    EXPECT_TRUE(value.Contains("a"));
    // Contains looks at the object's own members only; "b" exists one level down, inside "a".
    EXPECT_FALSE(value.Contains("b"));
}

TEST(JsonValue, SetReplacesAnExistingKeyInPlaceAndChains)
{
    JSONValue object = JSONValue::MakeObject();
    // Set returns the object itself, which is what makes the chain fill one object with three
    // members.
    object.Set("access_token", "old").Set("refresh_token", "r1").Set("sub", "me");
    object.Set("access_token", "new");
    // ASSERT rather than EXPECT, because the next line indexes Members()[0], which must exist.
    ASSERT_EQ(object.GetSize(), 3u);
    EXPECT_EQ(object.Members()[0].first, "access_token");
    EXPECT_EQ(object.Get("access_token").GetString(), "new");
    EXPECT_EQ(JSON::Serialize(object), R"({"access_token":"new","refresh_token":"r1","sub":"me"})");
}

TEST(JsonValue, CopiesAreDeep)
{
    JSONValue original = JSONValue::MakeObject();
    original.Set("list", JSONValue::MakeArray().Append("a"));
    JSONValue copy = original;
    // Takes a separate copy of the list, so the Append below reaches neither object until Set puts
    // the longer list into copy. The original must still hold one element afterwards.
    JSONValue list = copy.Get("list");
    list.Append("b");
    copy.Set("list", list);
    EXPECT_EQ(original.Get("list").GetSize(), 1u);
    EXPECT_EQ(copy.Get("list").GetSize(), 2u);
}

TEST(JsonValue, TypedReadsOfOtherKinds)
{
    struct Case {
        const char* json;
        std::string asString;
        std::int64_t asInteger;
        bool asBoolean;
    };
    // A string holding a number reads as that integer with the blanks around it ignored, though
    // GetString keeps them. Fractions are cut toward zero, so -2.75 gives -2 and not -3. 1e300
    // doesn't fit 64 bits and gives the fallback -1, yet it still counts as true because it isn't
    // zero.
    const Case cases[] = {
        {"\"text\"", "text", -1, false},
        {"\" 42 \"", " 42 ", 42, false},
        {"\"true\"", "true", -1, true},
        {"17", "17", 17, true},
        {"0", "0", 0, false},
        {"2.75", "2.75", 2, true},
        {"-2.75", "-2.75", -2, true},
        {"1e300", "1e+300", -1, true},
        {"true", "true", 1, true},
        {"false", "false", 0, false},
        {"null", "fb", -1, false},
        {"[1]", "fb", -1, false},
        {"{}", "fb", -1, false},
    };
    for (const Case& c : cases) {
        const JSONValue v = JSON::Parse(c.json);
        // The fallbacks are "fb", -1 and false. "fb" and -1 in the table thus mean that the kind
        // has no such reading, while false may be either the value's own reading or the fallback.
        EXPECT_EQ(v.GetString("fb"), c.asString) << c.json;
        EXPECT_EQ(v.GetInteger(-1), c.asInteger) << c.json;
        EXPECT_EQ(v.GetBoolean(false), c.asBoolean) << c.json;
    }
}

TEST(JsonParse, RoundTripsEveryKind)
{
    // Picks values that are easily lost on the way: both ends of the 64-bit integer range, the
    // smallest positive double (5e-324), control characters, and characters of two, three and four
    // UTF-8 bytes.
    JSONValue value = JSONValue::MakeObject();
    value.Set("null", JSONValue())
        .Set("yes", true)
        .Set("no", false)
        .Set("int", JSONValue::MakeInteger(std::numeric_limits<std::int64_t>::min()))
        .Set("max", JSONValue::MakeInteger(std::numeric_limits<std::int64_t>::max()))
        .Set("pi", JSONValue::MakeNumber(3.141592653589793))
        .Set("whole", JSONValue::MakeNumber(2.0))
        .Set("tiny", JSONValue::MakeNumber(5e-324))
        .Set("text", "quote \" backslash \\ tab \t nl \n ctrl \x01 del \x7f")
        .Set("unicode", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80")
        .Set("empty", "")
        .Set("list", JSONValue::MakeArray().Append(JSONValue::MakeArray()).Append(JSONValue::MakeObject()));
    const JSONValue back = RoundTrip(value);
    EXPECT_EQ(back, value);
    // Written as a bare 2, the value would come back as an Integer, so the writer has to keep a
    // sign in the text that it is a double.
    EXPECT_EQ(back.Get("whole").GetKind(), JSONKind::Number) << "a whole double stays a number";
    EXPECT_EQ(back.Get("max").GetKind(), JSONKind::Integer);

    JSONSerializeOptions pretty;
    pretty.pretty = true;
    JSONParseResult result;
    EXPECT_EQ(JSON::Parse(JSON::Serialize(value, pretty), &result), value);
    EXPECT_TRUE(result.success);
    JSONSerializeOptions ascii;
    ascii.escapeNonAscii = true;
    const std::string escaped = JSON::Serialize(value, ascii);
    for (const char c : escaped)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    // U+1F600 lies beyond four hex digits and needs a surrogate pair. Less 0x10000 it is 0xF600;
    // the upper ten bits, 0x3D, give d83d and the lower ten, 0x200, give de00. The search also
    // fixes lowercase hex digits.
    EXPECT_NE(escaped.find("\\ud83d\\ude00"), std::string::npos);
    EXPECT_EQ(JSON::Parse(escaped), value);
}

TEST(JsonParse, PrettyLayout)
{
    JSONValue value = JSONValue::MakeObject();
    value.Set("a", JSONValue::MakeArray().Append(JSONValue::MakeInteger(1))).Set("b", JSONValue::MakeObject());
    JSONSerializeOptions pretty;
    pretty.pretty = true;
    pretty.indent = 2;
    // Elements and members get a line each, two spaces deeper per level, while an empty object
    // stays {} on its line. No newline follows the last brace.
    EXPECT_EQ(JSON::Serialize(value, pretty), "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}");
}

TEST(JsonParse, TextsThatDoNotParseGiveNullWithAReason)
{
    // Besides broken grammar, the list holds a C3 lead byte followed by "(", which can't continue
    // it, a number beyond the range of a double (1e400), a second value after the first, and a
    // comment while comments are off.
    const char* bad[] = {"",          "   ",
                         "{",         "[1,]",
                         "{\"a\" 1}", "nul",
                         "01",        "\"unterminated",
                         "{} {}",     "\"bad \xC3\x28 utf8\"",
                         "1e400",     "// comment\n1",
                         "'single'"};
    for (const char* text : bad) {
        JSONParseResult result;
        // Set to true beforehand, so the check fails if Parse leaves the result untouched on an
        // error.
        result.success = true;
        const JSONValue value = JSON::Parse(text, &result);
        EXPECT_FALSE(result.success) << text;
        EXPECT_FALSE(result.error.empty()) << text;
        EXPECT_TRUE(value.IsNull()) << text;
        EXPECT_EQ(value.GetSize(), 0u) << text;
        EXPECT_TRUE(value.Get("path").IsNull()) << text;
    }
    // Comments are read once the option is on, both before the value and inside the array, and
    // they don't count as elements.
    JSONParseOptions comments;
    comments.allowComments = true;
    JSONParseResult result;
    EXPECT_EQ(JSON::Parse("// comment\n[1 /* two */]", &result, comments).GetSize(), 1u);
    EXPECT_TRUE(result.success) << result.error;
}

TEST(JsonParse, ScalarsAndSurrogatePairsAtTheTop)
{
    EXPECT_EQ(JSON::Parse("\"\\ud83d\\ude00\"").GetString(), "\xF0\x9F\x98\x80");
    // This is 2^64 - 1, too large for a signed 64-bit integer, so it is kept as a double instead
    // of wrapping or failing.
    EXPECT_EQ(JSON::Parse(" 18446744073709551615 ").GetKind(), JSONKind::Number);
    // The fallback 7 shows that the 0 was really read.
    EXPECT_EQ(JSON::Parse("-0").GetInteger(7), 0);
    // A parsed null and a failed parse return the same null value; only result.success tells them
    // apart.
    JSONParseResult result;
    EXPECT_TRUE(JSON::Parse("null", &result).IsNull());
    EXPECT_TRUE(result.success) << "a null that parsed is a success";
}

TEST(JsonParse, DuplicateKeysKeepTheLastValueAtTheFirstPlace)
{
    const JSONValue small = JSON::Parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_EQ(small.GetSize(), 2u);
    EXPECT_EQ(small.Members()[0].first, "a");
    EXPECT_EQ(small.Get("a").GetInteger(), 3);

    // A hundred different keys, k0 to k99, then k5 once more. The loop leaves a comma at the end,
    // which the repeated member needs before it. 101 members are read and 100 remain, with 500 in
    // k5's old place at index 5.
    std::string big = "{";
    for (int i = 0; i < 100; ++i)
        big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k5\":500}";
    const JSONValue merged = JSON::Parse(big);
    EXPECT_EQ(merged.GetSize(), 100u);
    EXPECT_EQ(merged.Get("k5").GetInteger(), 500);
    EXPECT_EQ(merged.Members()[5].first, "k5");

    JSONParseOptions strict;
    strict.rejectDuplicateKeys = true;
    JSONParseResult result;
    EXPECT_TRUE(JSON::Parse(R"({"a":1,"a":2})", &result, strict).IsNull());
    EXPECT_FALSE(result.success);
}

TEST(JsonParse, HundredThousandNestedBracketsFailCleanly)
{
    // Nests arrays, then objects, without closing them. The error must name the depth limit and
    // not the missing end, which shows that reading stopped at the limit instead of going 100000
    // levels down, where a recursive reader could run out of stack.
    for (const char* open : {"[", "{\"a\":"}) {
        std::string text;
        for (int i = 0; i < 100000; ++i)
            text += open;
        JSONParseResult result;
        const JSONValue value = JSON::Parse(text, &result);
        EXPECT_FALSE(result.success);
        EXPECT_NE(result.error.find("nesting deeper than 512"), std::string::npos) << result.error;
        EXPECT_TRUE(value.IsNull());
    }
    // Closed nesting: 512 levels read, 513 do not.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // One result serves both parses, so the second must overwrite the success left by the first.
    JSONParseResult result;
    EXPECT_FALSE(JSON::Parse(nested(512), &result).IsNull());
    EXPECT_TRUE(result.success) << result.error;
    EXPECT_TRUE(JSON::Parse(nested(513), &result).IsNull());
    EXPECT_FALSE(result.success);
}

TEST(JsonSerialize, MalformedUtf8IsWrittenAsReplacementCharacters)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string R = "\xEF\xBF\xBD";
    // The number of replacements follows how far a sequence was valid. One that is merely cut
    // short, such as E2 82, becomes a single character. In E0 80 AF the 80 may not follow E0, so
    // each of the three bytes is replaced by itself.
    const Case cases[] = {
        {"a\xFF"
         "b",
         "a" + R + "b"}, // byte that never starts a sequence
        {"\x80", R}, // lone continuation byte
        {"\xC3", R}, // truncated at the end
        {"\xC3(", R + "("}, // truncated before ASCII
        {"\xC0\xAF", R + R}, // overlong two-byte form
        {"\xE0\x80\xAF", R + R + R}, // overlong three-byte form
        {"\xED\xA0\x80", R + R + R}, // UTF-16 surrogate
        {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
        {"\xE2\x82", R}, // two bytes of a three-byte form
        {"\xF0\x9F\x98", R}, // three bytes of a four-byte form
        {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC"}, // well-formed stays
    };
    for (const Case& c : cases) {
        JSONValue object = JSONValue::MakeObject();
        // The same bytes serve as key and value, since both have to be repaired.
        object.Set(c.in, c.in);
        std::string text;
        EXPECT_NO_THROW(text = JSON::Serialize(object));
        EXPECT_TRUE(IsValidUtf8(text)) << text;
        JSONParseResult result;
        const JSONValue back = JSON::Parse(text, &result);
        // Members()[0] below needs an object that was really read, so a failed parse ends the test
        // here.
        ASSERT_TRUE(result.success) << result.error;
        EXPECT_EQ(back.Members()[0].first, c.out);
        EXPECT_EQ(back.Members()[0].second.GetString(), c.out);
    }
}

TEST(JsonSerialize, NumbersThatAreNotFiniteAndTooDeepValuesBecomeNull)
{
    JSONValue list = JSONValue::MakeArray();
    // JSON has no notation for NaN or infinity; null keeps their places in the array.
    list.Append(JSONValue::MakeNumber(std::nan(""))).Append(JSONValue::MakeNumber(INFINITY));
    EXPECT_EQ(JSON::Serialize(list), "[null,null]");

    // Wrapping an empty array three times gives four levels. With maxDepth 2 the outer two are
    // written and the third is replaced by null, while the default depth writes all four.
    JSONValue deep = JSONValue::MakeArray();
    for (int i = 0; i < 3; ++i)
        deep = JSONValue::MakeArray().Append(deep);
    JSONSerializeOptions shallow;
    shallow.maxDepth = 2;
    EXPECT_EQ(JSON::Serialize(deep, shallow), "[[null]]");
    EXPECT_EQ(JSON::Serialize(deep), "[[[[]]]]");
}

namespace {

// The value nlohmann-json's own tree reader makes of a text, in our terms: the
// reference the reader must agree with, value for value.
JSONValue FromLibrary(const nlohmann::ordered_json& json)
{
    using Type = nlohmann::ordered_json::value_t;
    // ordered_json keeps members in the order of the text, where plain nlohmann::json would sort
    // them by key, so the converted object has the same order as the text.
    switch (json.type()) {
    case Type::boolean: return JSONValue(json.get<bool>());
    case Type::number_integer: return JSONValue::MakeInteger(json.get<std::int64_t>());
    // The library gives integers without a minus sign this type. Up to 2^63 - 1 they become an
    // Integer; above it, as with 18446744073709551615, a double, which is the rule Parse is held
    // to.
    case Type::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return JSONValue::MakeInteger(static_cast<std::int64_t>(value));
        return JSONValue::MakeNumber(static_cast<double>(value));
    }
    case Type::number_float: return JSONValue::MakeNumber(json.get<double>());
    case Type::string: return JSONValue(json.get<std::string>());
    case Type::array: {
        JSONValue array = JSONValue::MakeArray();
        for (const auto& element : json)
            array.Append(FromLibrary(element));
        return array;
    }
    case Type::object: {
        JSONValue object = JSONValue::MakeObject();
        for (const auto& [key, value] : json.items())
            object.Set(key, FromLibrary(value));
        return object;
    }
    // A JSON null ends up here.
    default: return JSONValue();
    }
}

// Parse agrees with the library: the same value for a text it reads, a failure
// for a text it refuses.
void ExpectSameAsLibrary(const std::string& text)
{
    JSONParseResult result;
    const JSONValue ours = JSON::Parse(text, &result);
    nlohmann::ordered_json reference;
    bool accepted = true;
    // The library reports a refusal by throwing: parse_error for bad grammar, out_of_range for a
    // number too large for a double. Catching their common base covers both.
    try {
        reference = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::ordered_json::exception&) {
        accepted = false;
    }
    // A failed ASSERT leaves only this helper, so the caller goes on with its next text.
    ASSERT_EQ(result.success, accepted) << text << " / " << result.error;
    if (accepted)
        EXPECT_TRUE(ours == FromLibrary(reference)) << text;
    else
        EXPECT_FALSE(result.error.empty()) << text;
}

} // namespace

TEST(JsonParse, AgreesWithTheLibraryOnEveryTextAndItsDamagedForms)
{
    const std::string seeds[] = {
        R"({"id":"1234","url":"https://x.example/@a/1234","created_at":"2026-03-02T09:05:03.000Z","n":null})",
        R"({"ok":true,"result":{"message_id":42,"chat":{"id":-1001234567890,"title":"Caf\u00e9"},"date":1700000000}})",
        R"([1, -0, 0.5, -1.25e-3, 1E5, 1e+5, 123456789012345678, 1234567890123456789, 18446744073709551615])",
        R"([18446744073709551616, -9223372036854775808, 1.7976931348623157e308, 4.9e-324, 1e-400, 2.5E+10])",
        R"(["\"\\\/\b\f\n\r\t", "\u0000", "\ud83d\ude00", "\u00e9\u20ac", "caf\u00C9"])",
        "[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\"]",
        R"({"a":{"b":[{"c":[]},{}],"d":""},"a":[true,false]})",
        " \t\r\n[ ] ",
        R"("just a string")",
        "-12",
        R"({"json":{"errors":[["RATELIMIT","slow down","ratelimit"]],"data":{}}})",
    };
    // Bytes that make or break the grammar when put anywhere.
    const std::string inserts[] = {
        "\"",       "\\",      ",",      ":", "]", "}",    "[",    "{",    "0",    "-",
        ".",        "e",       "u",      "/", " ", "\x01", "\x7F", "\x80", "\xC3", "\xED\xA0\x80",
        "\xC0\xAF", "\\ud83d", "\\udc00"};
    // Each seed is tried whole, cut off at each position, with each single byte removed, and with
    // each insert at each position. The three bytes of "-12" alone give 1 + 4 + 3 + 4 * 23 = 100
    // texts.
    for (const std::string& seed : seeds) {
        ExpectSameAsLibrary(seed);
        // Runs up to and including the size, so that inserts are also put after the last byte.
        for (std::size_t at = 0; at <= seed.size(); ++at) {
            ExpectSameAsLibrary(seed.substr(0, at));
            // There is no byte to remove at the end, and substr(at + 1) would throw there because
            // it starts past the size.
            if (at < seed.size())
                ExpectSameAsLibrary(seed.substr(0, at) + seed.substr(at + 1));
            for (const std::string& insert : inserts)
                ExpectSameAsLibrary(seed.substr(0, at) + insert + seed.substr(at));
        }
    }
    // Cases the damaged seeds may not reach. A complete UTF-8 byte order mark is skipped by the
    // library, one cut after two bytes is refused, and Parse must do the same. The rest are
    // incomplete numbers and words, unpaired surrogates, bad escapes and misplaced punctuation.
    const std::string texts[] = {"\xEF\xBB\xBF{}",
                                 "\xEF\xBB{}",
                                 "{\"a\":1}x",
                                 "[1 2]",
                                 "01",
                                 "1.",
                                 ".5",
                                 "+1",
                                 "-",
                                 "1e",
                                 "1e+",
                                 "tru",
                                 "nulll",
                                 "\"\\ud83d\"",
                                 "\"\\ude00\"",
                                 "\"\\ud83d\\u0041\"",
                                 "\"\\uZZZZ\"",
                                 "\"\\x\"",
                                 "\"\x1F\"",
                                 "\"\xF4\x90\x80\x80\"",
                                 "\"\xF0\x9F\x98\"",
                                 "[1,]",
                                 "{\"a\":}",
                                 "{\"a\" 1}",
                                 "{1:2}",
                                 "[] []",
                                 ""};
    for (const std::string& text : texts)
        ExpectSameAsLibrary(text);
}

TEST(JsonWriter, WritesWhatSerializeWritesForTheSameValue)
{
    // Mixes characters that need escaping with bytes that aren't UTF-8. Used as text and as key,
    // it makes the writer escape and repair in both places exactly as Serialize does.
    const std::string odd = "caf\xC3\xA9 \"quoted\" \\ tab\t nl\n bad \xFF\xC3 ctl \x01";
    JSONValue media = JSONValue::MakeArray();
    media.Append("1").Append(JSONValue::MakeInteger(-7)).Append(JSONValue::MakeNumber(0.5));
    JSONValue value = JSONValue::MakeObject();
    value.Set("text", odd);
    value.Set(odd, true);
    value.Set("empty", JSONValue::MakeArray());
    value.Set("nested", JSONValue::MakeObject().Set("a", JSONValue::MakeObject()).Set("b", false));
    value.Set("media", media);
    value.Set("count", JSONValue::MakeInteger(42));
    value.Set("list", JSONValue::MakeArray().Append(JSONValue::MakeObject()).Append(JSONValue::MakeArray()));

    // The calls must follow the order of the Set calls above, because the two outputs are compared
    // as text. Inside an object each value follows its Key, and each Begin has its End. The media
    // array goes in through Value as a finished tree, which checks that one can be mixed with
    // streamed parts.
    TavixCanvas::JSONWriter writer;
    writer.BeginObject()
        .Key("text")
        .String(odd)
        .Key(odd)
        .Boolean(true)
        .Key("empty")
        .BeginArray()
        .EndArray()
        .Key("nested")
        .BeginObject()
        .Key("a")
        .BeginObject()
        .EndObject()
        .Key("b")
        .Boolean(false)
        .EndObject()
        .Key("media")
        .Value(media)
        .Key("count")
        .Integer(42)
        .Key("list")
        .BeginArray()
        .BeginObject()
        .EndObject()
        .BeginArray()
        .EndArray()
        .EndArray()
        .EndObject();
    EXPECT_EQ(writer.Take(), JSON::Serialize(value));

    // Take starts anew: a top-level value of every kind.
    EXPECT_EQ(writer.String("x").Take(), "\"x\"");
    // The commas come from the writer, whether an element is streamed or handed over as a value.
    EXPECT_EQ(writer.BeginArray().Integer(1).String("2").Value(JSONValue()).EndArray().Take(), "[1,\"2\",null]");
    EXPECT_EQ(writer.Take(), "");
}

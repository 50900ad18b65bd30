// Value conversions, row and result-set accessors, result records.
#include "DbTestSupport.h"

#include <iterator>
#include <cmath>
#include <limits>

using namespace dbtest;

namespace {

// Builds a Bool whose stored integer can be something other than 0 or 1, such as 2, which FromBool
// cannot express. The tests use it to see which conversions keep the raw number.
TavixDbValue Bool(std::int64_t raw)
{
    TavixDbValue v;
    v.type = TavixDbValueType::Bool;
    v.SetIntValue(raw);
    return v;
}

// Takes the length from the string, so embedded zero bytes are kept and no terminator is added.
TavixDbBytes Bytes(const std::string& s)
{
    return TavixDbBytes(s.begin(), s.end());
}

// Pins the numeric value of each type, so reordering the enumerators fails here. A default value
// is Null and reads as zero or empty through each accessor.
TEST(Value, TypeNumbersAndDefaults)
{
    EXPECT_EQ(static_cast<int>(TavixDbValueType::Null), 0);
    EXPECT_EQ(static_cast<int>(TavixDbValueType::Bool), 1);
    EXPECT_EQ(static_cast<int>(TavixDbValueType::Int64), 2);
    EXPECT_EQ(static_cast<int>(TavixDbValueType::Double), 3);
    EXPECT_EQ(static_cast<int>(TavixDbValueType::Text), 4);
    EXPECT_EQ(static_cast<int>(TavixDbValueType::Blob), 5);
    const TavixDbValue v;
    EXPECT_EQ(v.type, TavixDbValueType::Null);
    EXPECT_EQ(v.IntValue(), 0);
    EXPECT_EQ(v.DoubleValue(), 0.0);
    EXPECT_TRUE(v.TextView().empty());
    EXPECT_TRUE(v.BlobView().empty());
    EXPECT_EQ(I(7).type, TavixDbValueType::Int64);
    EXPECT_EQ(TavixDbValue::FromBool(true).IntValue(), 1);
}

// The match is exact, with no trimming and no general case folding: "yes" counts but "Yes" does
// not, and "1" counts but " 1" does not.
TEST(Value, TextToBoolAcceptsOnlyTheFiveTexts)
{
    for (const char* yes : {"1", "true", "True", "TRUE", "yes"})
        EXPECT_TRUE(T(yes).AsBool()) << yes;
    for (const char* no : {"tRUE", "Yes", "YES", "on", "0", "false", " 1", "", "true "})
        EXPECT_FALSE(T(no).AsBool()) << '"' << no << '"';
}

TEST(Value, AsBoolOfOtherTypes)
{
    // NaN counts as true because it does not equal zero, while -0.0 does equal zero and is false.
    EXPECT_TRUE(D(std::nan("")).AsBool());
    EXPECT_FALSE(D(-0.0).AsBool());
    EXPECT_TRUE(D(0.25).AsBool());
    // A blob is judged by its length, not its content: one zero byte is true, no bytes is false.
    EXPECT_TRUE(B({0}).AsBool());
    EXPECT_FALSE(B({}).AsBool());
    EXPECT_TRUE(Bool(2).AsBool());
    EXPECT_FALSE(Bool(0).AsBool());
    EXPECT_TRUE(I(-1).AsBool());
    EXPECT_FALSE(TavixDbValue().AsBool());
}

TEST(Value, TextToInt64FollowsStrtoll)
{
    // Leading space and a sign are accepted, parsing stops at the first other character, and
    // overflow clamps to the nearest limit. The last case is three bytes, 5, zero and 9, and gives
    // 5 because the zero ends the number.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"42abc", 42},
        {" -7", -7},
        {"abc", 0},
        {"", 0},
        {"+12", 12},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
        {std::string("5\0"
                     "9",
                     3),
         5},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(T(text).AsInt64(), expected) << text;
}

TEST(Value, AsInt64OfOtherTypes)
{
    // Fractions are cut toward zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(D(-2.9).AsInt64(), -2);
    EXPECT_EQ(D(2.9).AsInt64(), 2);
    EXPECT_EQ(Bool(2).AsInt64(), 2);
    // A blob is not parsed as a number, even when its bytes spell one.
    EXPECT_EQ(B(Bytes("12")).AsInt64(), 0);
    EXPECT_EQ(TavixDbValue().AsInt64(), 0);
}

// In C++ a plain cast of NaN or of an out-of-range double to an integer is undefined, so the
// conversion must sort these out before casting.
TEST(Value, AsInt64OfNanAndOutOfRangeDoublesIsDefined)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(D(std::nan("")).AsInt64(), 0);
    // NaN with its sign flipped must still give 0 and not be taken for a large negative number.
    EXPECT_EQ(D(-std::nan("")).AsInt64(), 0);
    EXPECT_EQ(D(1e300).AsInt64(), kMax);
    EXPECT_EQ(D(std::numeric_limits<double>::infinity()).AsInt64(), kMax);
    // 2^63 is one more than kMax, but kMax itself rounds up to 2^63 as a double. A test for
    // "greater than kMax" done in doubles would let this value through to the cast.
    EXPECT_EQ(D(0x1p63).AsInt64(), kMax);
    EXPECT_EQ(D(-1e300).AsInt64(), kMin);
    EXPECT_EQ(D(-std::numeric_limits<double>::infinity()).AsInt64(), kMin);
    EXPECT_EQ(D(-0x1p63).AsInt64(), kMin);
    // The largest double below 2^63 still converts exactly.
    EXPECT_EQ(D(0x1.fffffffffffffp62).AsInt64(), 9223372036854774784LL);
}

TEST(Value, AsDouble)
{
    EXPECT_EQ(I(3).AsDouble(), 3.0);
    // As with integers, the longest numeric prefix counts, and text without one gives zero.
    EXPECT_EQ(T("2.5kg").AsDouble(), 2.5);
    EXPECT_EQ(T(" -1e3").AsDouble(), -1000.0);
    EXPECT_EQ(T("kg").AsDouble(), 0.0);
    EXPECT_EQ(T("").AsDouble(), 0.0);
    EXPECT_EQ(Bool(2).AsDouble(), 2.0);
    EXPECT_EQ(B(Bytes("1.5")).AsDouble(), 0.0);
}

TEST(Value, AsString)
{
    // Doubles are written in fixed notation with six decimals, never with an exponent, whatever
    // their size.
    EXPECT_EQ(D(1.0).AsString(), "1.000000");
    EXPECT_EQ(D(0.125).AsString(), "0.125000");
    EXPECT_EQ(D(-2.5).AsString(), "-2.500000");
    EXPECT_EQ(D(1e20).AsString(), "100000000000000000000.000000");
    // 301 digits stand before the point, and the point with six decimals adds 7, so the text has
    // 308 characters. A small fixed buffer would not hold it.
    EXPECT_EQ(D(1e300).AsString().size(), 301u + 7u);
    EXPECT_EQ(Bool(2).AsString(), "true");
    EXPECT_EQ(Bool(0).AsString(), "false");
    EXPECT_EQ(I(-5).AsString(), "-5");
    EXPECT_EQ(I(std::numeric_limits<std::int64_t>::min()).AsString(), "-9223372036854775808");
    EXPECT_EQ(TavixDbValue().AsString(), "");
    // The explicit length matters: built from the bare literal, the expected string would end at
    // the zero byte.
    EXPECT_EQ(B({'a', 0, 'b'}).AsString(), std::string("a\0b", 3));
    EXPECT_EQ(T(std::string("x\0y", 3)).AsString(), std::string("x\0y", 3));
}

TEST(Value, AsBlob)
{
    // Numbers and booleans become the bytes of their AsString text, while text and blobs hand over
    // their own bytes.
    EXPECT_EQ(I(12).AsBlob(), Bytes("12"));
    EXPECT_EQ(Bool(0).AsBlob(), Bytes("false"));
    EXPECT_EQ(D(0.5).AsBlob(), Bytes("0.500000"));
    EXPECT_EQ(T(std::string("a\0b", 3)).AsBlob(), (TavixDbBytes{'a', 0, 'b'}));
    EXPECT_EQ(B({1, 2, 0}).AsBlob(), (TavixDbBytes{1, 2, 0}));
    EXPECT_TRUE(TavixDbValue().AsBlob().empty());
}

TEST(Value, UnknownTypeTagConvertsToNothing)
{
    TavixDbValue text = T("123");
    TavixDbValue number = I(5);
    TavixDbValue real = D(2.0);
    TavixDbValue blob = B({1});
    for (TavixDbValue* v : {&text, &number, &real, &blob}) {
        // No type has the number 9. The payload is still in place, so getting 0 instead of 123
        // shows that the tag alone decides.
        v->type = static_cast<TavixDbValueType>(9);
        EXPECT_FALSE(v->AsBool());
        EXPECT_EQ(v->AsInt64(), 0);
        EXPECT_EQ(v->AsDouble(), 0.0);
        EXPECT_EQ(v->AsString(), "");
        EXPECT_TRUE(v->AsBlob().empty());
    }
}

// Payloads of every size around the inline limit survive copies, moves,
// self-assignment and replacement, embedded zero bytes included.
TEST(Value, PayloadsSurviveCopiesMovesAndReplacement)
{
    for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 64u, 5000u}) {
        std::string text(size, 'x');
        // Puts zero bytes at positions 3, 10, 17 and so on. Code that treated the payload as a C
        // string would cut it short there.
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>(i % 7 == 3 ? 0 : 'a' + i % 26);
        const TavixDbBytes bytes(text.begin(), text.end());
        const TavixDbValue t = T(text);
        const TavixDbValue b = B(bytes);
        TavixDbValue copy = t;
        EXPECT_EQ(copy.TextView(), text) << size;
        TavixDbValue moved = std::move(copy);
        EXPECT_EQ(moved.AsString(), text) << size;
        EXPECT_EQ(copy.type, TavixDbValueType::Text); // a moved-from value keeps its tag, loses its bytes
        EXPECT_TRUE(copy.TextView().empty());
        // Assigns the value to itself through a reference. An assignment that released the old
        // bytes before copying would lose them here.
        const TavixDbValue& self = moved;
        moved = self;
        EXPECT_EQ(moved.TextView(), text) << size;
        moved = b;
        EXPECT_EQ(moved.type, TavixDbValueType::Blob);
        EXPECT_EQ(moved.AsBlob(), bytes) << size;
        // TextView goes by the tag, so the bytes now held as a blob are not shown as text.
        EXPECT_TRUE(moved.TextView().empty());
        // A value's own bytes as its new payload.
        moved.SetTextValue(std::string_view(reinterpret_cast<const char*>(moved.BlobView().data()), size / 2));
        // The tag is set here because TextView shows nothing under the Blob tag. The new text was
        // a view into the value's own storage, so the setter must not release that storage before
        // reading it. With size 17, the first 8 bytes remain.
        moved.type = TavixDbValueType::Text;
        EXPECT_EQ(moved.TextView(), text.substr(0, size / 2)) << size;
        moved = I(9);
        EXPECT_EQ(moved.AsInt64(), 9);
        EXPECT_TRUE(moved.TextView().empty());
        // The vector ends up as t, b, b, b, t, so index 0 is the inserted text and index 3 the
        // last of the three blobs.
        std::vector<TavixDbValue> many(3, b);
        many.push_back(t);
        many.insert(many.begin(), t); // moves every element
        EXPECT_EQ(many[0].AsString(), text);
        EXPECT_EQ(many[3].AsBlob(), bytes);
    }
}

TEST(Value, TextConversionsStopAtTheFirstZeroByte)
{
    // The literal is split because "\034" would be read as a single octal escape. The five bytes
    // are 1, 2, zero, 3 and 4.
    EXPECT_EQ(T(std::string("12\0"
                            "34",
                            5))
                  .AsInt64(),
              12);
    EXPECT_EQ(T(std::string("2.5\0"
                            "9",
                            5))
                  .AsDouble(),
              2.5);
    // Forty ones are far beyond the 64-bit range, so the result clamps even though a letter
    // follows.
    EXPECT_EQ(T(std::string(40, '1') + "x").AsInt64(), std::numeric_limits<std::int64_t>::max());
}

// Does not check that there are as many values as names. The tests below use this to make a row
// with a named column but no value.
TavixDbRow MakeRow(std::vector<std::string> names, std::vector<TavixDbValue> values)
{
    TavixDbRow row;
    row.columns = std::make_shared<TavixDbColumnList>(std::move(names));
    row.values.assign(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    return row;
}

TEST(Row, AccessByIndexAndName)
{
    const TavixDbRow row = MakeRow({"id", "name", "id"}, {I(1), T("a"), I(3)});
    EXPECT_EQ(row[0].AsInt64(), 1);
    EXPECT_EQ(row[1].AsString(), "a");
    EXPECT_EQ(row["name"].AsString(), "a");
    EXPECT_EQ(row.IndexOf("name"), 1);
    // The first of two columns of one name wins.
    EXPECT_EQ(row.IndexOf("id"), 0);
    EXPECT_EQ(row["id"].AsInt64(), 1);
}

// The tests compare addresses, since a lookup that fails returns a reference to one shared null
// object instead of creating a value or throwing.
TEST(Row, MissingColumnsAndIndexesGiveTheSharedNull)
{
    const TavixDbRow row = MakeRow({"id", "extra"}, {I(1)});
    EXPECT_EQ(&row[1], &TavixDbRow::kNull);
    // This is also what -1 becomes as an unsigned 64-bit index, so the "not found" result of
    // IndexOf leads to the shared null too.
    EXPECT_EQ(&row[std::numeric_limits<std::uint64_t>::max()], &TavixDbRow::kNull);
    EXPECT_EQ(&row["Id"], &TavixDbRow::kNull);
    EXPECT_EQ(row.IndexOf("Id"), -1);
    EXPECT_EQ(row.IndexOf(" id"), -1);
    // A name whose index is past the values.
    EXPECT_EQ(&row["extra"], &TavixDbRow::kNull);
    EXPECT_EQ(row["nope"].AsString(), "");
    EXPECT_EQ(row["nope"].AsInt64(), 0);
    EXPECT_EQ(TavixDbRow::kNull.type, TavixDbValueType::Null);
}

// Without a column list the names are unknown, but access by index still works since it needs the
// values alone.
TEST(Row, NoColumnListFindsNothing)
{
    TavixDbRow row;
    row.values = {I(1)};
    EXPECT_TRUE(row.Columns().empty());
    EXPECT_EQ(row.IndexOf(""), -1);
    EXPECT_EQ(&row["id"], &TavixDbRow::kNull);
    EXPECT_EQ(row[0].AsInt64(), 1);

    row.columns = std::make_shared<TavixDbColumnList>();
    EXPECT_EQ(row.IndexOf(""), -1);
}

TEST(ResultSet, NewSetOwnsAnEmptyListOfItsOwn)
{
    const TavixDbResultSet a;
    const TavixDbResultSet b;
    ASSERT_NE(a.columns, nullptr);
    // Two sets must not share a list, or filling the columns of one would change the other.
    EXPECT_NE(a.columns, b.columns);
    EXPECT_TRUE(a.Columns().empty());
    EXPECT_TRUE(a.rows.empty());

    TavixDbResultSet c;
    // A caller may drop the list altogether; Columns() then gives an empty list and does not
    // follow the null pointer.
    c.columns.reset();
    EXPECT_TRUE(c.Columns().empty());
}

// A fresh record reads as success, so code that fails has to fill in the error itself.
TEST(Result, DefaultIsSuccess)
{
    const TavixDbResult r;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.code, TavixDbResultCode::Ok);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.affectedRows, 0);
    EXPECT_EQ(r.lastInsertId, 0);
    EXPECT_EQ(r.extraValue, 0.0);
}

TEST(Result, Error)
{
    const TavixDbResult r = TavixDbResult::Error(TavixDbResultCode::NoDriver, "no driver", "");
    EXPECT_FALSE(r.ok);
    // Pins the number of NoDriver, so inserting a code ahead of it fails here.
    EXPECT_EQ(static_cast<int>(r.code), 3);
    EXPECT_EQ(r.message, "no driver");
    EXPECT_EQ(r.driver, "");
    EXPECT_EQ(r.detail, "");
    EXPECT_EQ(r.affectedRows, 0);
    EXPECT_EQ(r.lastInsertId, 0);
    EXPECT_EQ(r.extraValue, 0.0);
    EXPECT_EQ(TavixDbResult::Error(TavixDbResultCode::Busy, "m", "sqlite").driver, "sqlite");
}

} // namespace

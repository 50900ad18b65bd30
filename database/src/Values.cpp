// Value conversions, row and result-set accessors, result records.
#include "TavixDbTypes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Converts a tagged value to the type a caller asks for and manages the bytes of texts and blobs,
// which sit inside the value when short and in a heap block it owns when longer. Conversions do
// not report failure: a value with no sensible reading gives false, zero or an empty result. Row
// lookups follow the same pattern, answering a missing column with a shared null value. The empty
// column list here serves rows and sets that have no list, so a reference to it stays valid after
// they are gone.
const TavixDbColumnList kEmptyColumns;

// Only these exact spellings count: "Yes", "2" and " 1" are all false.
bool TextIsTrue(std::string_view text)
{
    return text == "1" || text == "true" || text == "True" || text == "TRUE" || text == "yes";
}

// Truncates toward zero; NaN gives 0 and values beyond the int64 range the
// nearest limit, so no input is undefined.
std::int64_t DoubleToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // 2^63 is one past the largest int64 and exact as a double, while the largest int64 itself is
    // not, hence >= here. The lower limit -2^63 fits in an int64, so that test is a strict <.
    if (d >= 0x1p63)
        return std::numeric_limits<std::int64_t>::max();
    if (d < -0x1p63)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Six decimals, so 1.5 gives "1.500000" and 1e-9 gives "0.000000". snprintf returns the full
// length even when the buffer is too short; a large value such as 1e300 is therefore formatted
// again into a string of that size, with one extra byte for the terminator that is cut off
// afterwards.
std::string FormatDouble(double d)
{
    char small[64];
    const int n = std::snprintf(small, sizeof small, "%f", d);
    if (n < 0)
        return std::string();
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%f", d);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TavixDbBytes ToBytes(std::string_view s)
{
    return TavixDbBytes(s.begin(), s.end());
}

// strtoll and strtod stop at the first zero byte; the view has none at its end.
std::string TerminatedCopy(std::string_view text)
{
    // Without a zero byte, find gives npos and substr keeps the whole text.
    return std::string(text.substr(0, text.find('\0')));
}

} // namespace

const TavixDbValue TavixDbRow::kNull{};

// Clearing `onHeap_` first keeps SetBytes from reusing or releasing the block, which still belongs
// to `other`.
void TavixDbValue::CopyHeapBytes(const TavixDbValue& other)
{
    // Called by the copy constructor, which copied the pointer: replace it.
    onHeap_ = false;
    smallSize_ = 0;
    SetBytes(other.kind_, other.payload_.heap.data, other.payload_.heap.size);
}

TavixDbValue& TavixDbValue::operator=(const TavixDbValue& other)
{
    if (this == &other)
        return *this;
    type = other.type;
    // Bytes are copied, so two values never own the same heap block; the other kinds have nothing
    // to own and their payload is copied as it is.
    if (other.kind_ == Kind::Text || other.kind_ == Kind::Blob) {
        SetBytes(other.kind_, other.Bytes(), other.Size());
        return *this;
    }
    Release();
    kind_ = other.kind_;
    smallSize_ = 0;
    payload_ = other.payload_;
    return *this;
}

// Replaces the bytes and `kind_` but leaves `type` to the caller. `data` may point into this
// value's own storage, so each path finishes reading it before the old block is released.
void TavixDbValue::SetBytes(Kind kind, const void* data, std::size_t size)
{
    if (size <= kInline) {
        // Copy first: `data` may point into this value's own heap block.
        char small[kInline];
        if (size > 0)
            std::memcpy(small, data, size);
        Release();
        std::memcpy(payload_.small, small, size);
        smallSize_ = static_cast<std::uint8_t>(size);
    } else if (onHeap_ && payload_.heap.size == size) {
        // A block of exactly the right size is reused; memmove because source and target may
        // overlap.
        std::memmove(payload_.heap.data, data, size);
    } else {
        // Allocating before the release also means that a throwing `new` leaves the old bytes
        // intact.
        char* block = new char[size];
        std::memcpy(block, data, size);
        Release();
        payload_.heap.data = block;
        payload_.heap.size = size;
        onHeap_ = true;
    }
    kind_ = kind;
}

// A blob is true when it has any bytes, even if they are all zero; NaN is true as well, since it
// differs from 0.0.
bool TavixDbValue::AsBool() const
{
    switch (type) {
    case TavixDbValueType::Bool:
    case TavixDbValueType::Int64: return IntValue() != 0;
    case TavixDbValueType::Double: return DoubleValue() != 0.0;
    case TavixDbValueType::Text: return TextIsTrue(TextView());
    case TavixDbValueType::Blob: return !BlobView().empty();
    default: return false;
    }
}

// Text is read as a leading decimal number: "12abc" gives 12 and "abc" gives 0. Blobs and nulls
// give 0.
std::int64_t TavixDbValue::AsInt64() const
{
    switch (type) {
    case TavixDbValueType::Bool:
    case TavixDbValueType::Int64: return IntValue();
    case TavixDbValueType::Double: return DoubleToInt64(DoubleValue());
    case TavixDbValueType::Text: {
        // strtoll stops at the first zero byte of the text, and saturates.
        const std::string text = TerminatedCopy(TextView());
        return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
    }
    default: return 0;
    }
}

double TavixDbValue::AsDouble() const
{
    switch (type) {
    case TavixDbValueType::Bool:
    case TavixDbValueType::Int64: return static_cast<double>(IntValue());
    case TavixDbValueType::Double: return DoubleValue();
    case TavixDbValueType::Text: {
        const std::string text = TerminatedCopy(TextView());
        return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
    }
    default: return 0.0;
    }
}

std::string TavixDbValue::AsString() const
{
    switch (type) {
    case TavixDbValueType::Bool: return IntValue() != 0 ? "true" : "false";
    case TavixDbValueType::Int64: return std::to_string(IntValue());
    case TavixDbValueType::Double: return FormatDouble(DoubleValue());
    case TavixDbValueType::Text: return std::string(TextView());
    case TavixDbValueType::Blob: {
        const std::span<const std::uint8_t> bytes = BlobView();
        return std::string(bytes.begin(), bytes.end());
    }
    default: return std::string();
    }
}

// Numbers become the characters of their text form, not their binary form: the integer 42 gives
// the two bytes '4' and '2'.
TavixDbBytes TavixDbValue::AsBlob() const
{
    switch (type) {
    case TavixDbValueType::Bool:
    case TavixDbValueType::Int64:
    case TavixDbValueType::Double: return ToBytes(AsString());
    case TavixDbValueType::Text: return ToBytes(TextView());
    case TavixDbValueType::Blob: {
        const std::span<const std::uint8_t> bytes = BlobView();
        return TavixDbBytes(bytes.begin(), bytes.end());
    }
    default: return TavixDbBytes();
    }
}

// The match is case-sensitive and the first one wins, so a later column with the same name can be
// reached only by index.
int TavixDbRow::IndexOf(const std::string& name) const
{
    if (!columns)
        return -1;
    const TavixDbColumnList& names = *columns;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

const TavixDbValue& TavixDbRow::operator[](std::uint64_t index) const
{
    return index < values.size() ? values[index] : kNull;
}

const TavixDbValue& TavixDbRow::operator[](const std::string& name) const
{
    const int index = IndexOf(name);
    if (index < 0)
        return kNull;
    // The cast selects the index overload, whose bounds check covers a row with fewer values than
    // column names.
    return (*this)[static_cast<std::uint64_t>(index)];
}

const TavixDbColumnList& TavixDbRow::Columns() const
{
    return columns ? *columns : kEmptyColumns;
}

const TavixDbColumnList& TavixDbResultSet::Columns() const
{
    return columns ? *columns : kEmptyColumns;
}

TavixDbResult TavixDbResult::Error(TavixDbResultCode code, const std::string& message, const std::string& driver)
{
    TavixDbResult r;
    r.code = code;
    r.ok = false;
    r.message = message;
    r.driver = driver;
    return r;
}

// Value conversions, row and result-set accessors, result records.
#include "TavixDbTypes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

const TavixDbColumnList kEmptyColumns;

bool TextIsTrue(const std::string& text)
{
    return text == "1" || text == "true" || text == "True" || text == "TRUE" || text == "yes";
}

// Truncates toward zero; NaN gives 0 and values beyond the int64 range the
// nearest limit, so no input is undefined.
std::int64_t DoubleToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 0x1p63)
        return std::numeric_limits<std::int64_t>::max();
    if (d < -0x1p63)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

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

TavixDbBytes ToBytes(const std::string& s)
{
    return TavixDbBytes(s.begin(), s.end());
}

} // namespace

const TavixDbValue TavixDbRow::kNull{};

bool TavixDbValue::AsBool() const
{
    switch (type) {
    case TavixDbValueType::Bool:
    case TavixDbValueType::Int64:
        return intValue != 0;
    case TavixDbValueType::Double:
        return doubleValue != 0.0;
    case TavixDbValueType::Text:
        return TextIsTrue(textValue);
    case TavixDbValueType::Blob:
        return !blobValue.empty();
    default:
        return false;
    }
}

std::int64_t TavixDbValue::AsInt64() const
{
    switch (type) {
    case TavixDbValueType::Bool:
    case TavixDbValueType::Int64:
        return intValue;
    case TavixDbValueType::Double:
        return DoubleToInt64(doubleValue);
    case TavixDbValueType::Text:
        // strtoll stops at the first zero byte of the text, and saturates.
        return textValue.empty() ? 0 : std::strtoll(textValue.c_str(), nullptr, 10);
    default:
        return 0;
    }
}

double TavixDbValue::AsDouble() const
{
    switch (type) {
    case TavixDbValueType::Bool:
    case TavixDbValueType::Int64:
        return static_cast<double>(intValue);
    case TavixDbValueType::Double:
        return doubleValue;
    case TavixDbValueType::Text:
        return textValue.empty() ? 0.0 : std::strtod(textValue.c_str(), nullptr);
    default:
        return 0.0;
    }
}

std::string TavixDbValue::AsString() const
{
    switch (type) {
    case TavixDbValueType::Bool:
        return intValue != 0 ? "true" : "false";
    case TavixDbValueType::Int64:
        return std::to_string(intValue);
    case TavixDbValueType::Double:
        return FormatDouble(doubleValue);
    case TavixDbValueType::Text:
        return textValue;
    case TavixDbValueType::Blob:
        return std::string(blobValue.begin(), blobValue.end());
    default:
        return std::string();
    }
}

TavixDbBytes TavixDbValue::AsBlob() const
{
    switch (type) {
    case TavixDbValueType::Bool:
    case TavixDbValueType::Int64:
    case TavixDbValueType::Double:
        return ToBytes(AsString());
    case TavixDbValueType::Text:
        return ToBytes(textValue);
    case TavixDbValueType::Blob:
        return blobValue;
    default:
        return TavixDbBytes();
    }
}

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

TavixDbResult TavixDbResult::Error(TavixDbResultCode code, const std::string& message,
                                   const std::string& driver)
{
    TavixDbResult r;
    r.code = code;
    r.ok = false;
    r.message = message;
    r.driver = driver;
    return r;
}

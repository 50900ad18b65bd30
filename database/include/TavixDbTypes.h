// TavixDb records: typed values, rows, result sets, status results and
// connection settings. Plain data with no locks; copy and read them anywhere.
#pragma once

#include "TavixDbExport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using TavixDbBytes = std::vector<std::uint8_t>;

// Column names of one result, shared by the set and all of its rows.
using TavixDbColumnList = std::vector<std::string>;
using TavixDbColumns = std::shared_ptr<TavixDbColumnList>;

// The numbers are fixed.
enum class TavixDbValueType : std::int32_t {
    Null = 0,
    Bool = 1,
    Int64 = 2,
    Double = 3,
    Text = 4,
    Blob = 5,
};

// A tagged value: the tag says which field is meaningful, the others keep
// their defaults.
struct TAVIXDB_API TavixDbValue {
    TavixDbValueType type = TavixDbValueType::Null;
    std::int64_t intValue = 0;
    double doubleValue = 0.0;
    std::string textValue;
    TavixDbBytes blobValue;

    static TavixDbValue Null() { return TavixDbValue{}; }
    static TavixDbValue FromBool(bool v)
    {
        TavixDbValue r;
        r.type = TavixDbValueType::Bool;
        r.intValue = v ? 1 : 0;
        return r;
    }
    static TavixDbValue FromInt64(std::int64_t v)
    {
        TavixDbValue r;
        r.type = TavixDbValueType::Int64;
        r.intValue = v;
        return r;
    }
    static TavixDbValue FromDouble(double v)
    {
        TavixDbValue r;
        r.type = TavixDbValueType::Double;
        r.doubleValue = v;
        return r;
    }
    static TavixDbValue FromText(std::string v)
    {
        TavixDbValue r;
        r.type = TavixDbValueType::Text;
        r.textValue = std::move(v);
        return r;
    }
    static TavixDbValue FromBlob(TavixDbBytes v)
    {
        TavixDbValue r;
        r.type = TavixDbValueType::Blob;
        r.blobValue = std::move(v);
        return r;
    }

    // Never fail: every tag and payload converts to something.
    bool AsBool() const;
    std::int64_t AsInt64() const;
    double AsDouble() const;
    std::string AsString() const;
    TavixDbBytes AsBlob() const;
};

struct TAVIXDB_API TavixDbRow {
    TavixDbColumns columns;
    std::vector<TavixDbValue> values;

    // Returned by reference for a missing column or index; never changes.
    static const TavixDbValue kNull;

    // First column whose name equals `name` byte for byte, or -1.
    int IndexOf(const std::string& name) const;
    const TavixDbValue& operator[](std::uint64_t index) const;
    const TavixDbValue& operator[](const std::string& name) const;
    const TavixDbColumnList& Columns() const;
};

struct TAVIXDB_API TavixDbResultSet {
    TavixDbColumns columns = std::make_shared<TavixDbColumnList>();
    std::vector<TavixDbRow> rows;

    const TavixDbColumnList& Columns() const;
};

// The numbers are fixed.
enum class TavixDbResultCode : std::int32_t {
    Ok = 0,
    InvalidArgument = 1,
    UnknownConnection = 2,
    NoDriver = 3,
    CannotOpen = 4,
    SqlError = 5,
    Constraint = 6,
    TypeMismatch = 7,
    NotFound = 8,
    Busy = 9,
    Misuse = 10,
};

// Status of every database operation; a default record is a success.
// `driver` is empty for failures of the layer itself.
struct TAVIXDB_API TavixDbResult {
    TavixDbResultCode code = TavixDbResultCode::Ok;
    bool ok = true;
    std::string message;
    std::string driver;
    std::string detail;
    std::int64_t affectedRows = 0;
    std::int64_t lastInsertId = 0;
    double extraValue = 0.0;

    static TavixDbResult Error(TavixDbResultCode code, const std::string& message,
                               const std::string& driver = std::string());
};

// Settings of a named connection. host, port, user, password, the driver
// parameters and options are carried to the driver; the built-in driver
// reads only `database` and `readOnly`.
struct TavixDbConnectionConfig {
    std::string name;
    std::string driver = "sqlite";
    std::string database;
    std::string host;
    std::int32_t port = 0;
    std::string user;
    std::string password;
    std::int32_t driverParam1 = 3;
    bool readOnly = false;
    std::int32_t driverParam2 = 1;
    std::map<std::string, std::string> options;
};

struct TavixDbConnectionInfo {
    std::string name;
    std::string driver;
    std::string database;
    bool connected = false;
    bool readOnly = false;
};

// One schema step: brings the database to `version` by running `sql`
// (which may hold several statements).
struct TavixDbMigration {
    std::int32_t version = 0;
    std::string name;
    std::string sql;
};

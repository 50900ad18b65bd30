// TavixDb records: typed values, rows, result sets, status results and
// connection settings. Plain data with no locks; copy and read them anywhere.
#pragma once

#include "TavixDbExport.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// A tagged value: the tag says which payload is meaningful. One value is
// 24 bytes: numbers, and texts and blobs of up to 16 bytes, live inside it;
// only a longer text or blob has a heap block of its own. The payload is
// one of an integer, a double, a text or a blob; setting one replaces the
// other and leaves the tag alone, and a payload the tag does not name reads
// as empty (0, 0.0, no bytes).
struct TAVIXDB_API TavixDbValue {
    TavixDbValueType type = TavixDbValueType::Null;

    TavixDbValue() noexcept { payload_.number = 0; }
    TavixDbValue(const TavixDbValue& other)
        : type(other.type), kind_(other.kind_), smallSize_(other.smallSize_), payload_(other.payload_)
    {
        if (other.onHeap_)
            CopyHeapBytes(other);
    }
    TavixDbValue(TavixDbValue&& other) noexcept
        : type(other.type), kind_(other.kind_), onHeap_(other.onHeap_), smallSize_(other.smallSize_),
          payload_(other.payload_)
    {
        other.Forget();
    }
    TavixDbValue& operator=(const TavixDbValue& other);
    TavixDbValue& operator=(TavixDbValue&& other) noexcept
    {
        if (this != &other) {
            Release();
            type = other.type;
            kind_ = other.kind_;
            onHeap_ = other.onHeap_;
            smallSize_ = other.smallSize_;
            payload_ = other.payload_;
            other.Forget();
        }
        return *this;
    }
    ~TavixDbValue() { Release(); }

    static TavixDbValue Null() { return TavixDbValue{}; }
    static TavixDbValue FromBool(bool v) { return Tagged(TavixDbValueType::Bool).WithInt(v ? 1 : 0); }
    static TavixDbValue FromInt64(std::int64_t v) { return Tagged(TavixDbValueType::Int64).WithInt(v); }
    static TavixDbValue FromDouble(double v)
    {
        TavixDbValue r = Tagged(TavixDbValueType::Double);
        r.SetDoubleValue(v);
        return r;
    }
    static TavixDbValue FromText(std::string_view v)
    {
        TavixDbValue r = Tagged(TavixDbValueType::Text);
        r.SetTextValue(v);
        return r;
    }
    static TavixDbValue FromBlob(const TavixDbBytes& v) { return FromBlob(v.data(), v.size()); }
    static TavixDbValue FromBlob(const std::uint8_t* data, std::size_t size)
    {
        TavixDbValue r = Tagged(TavixDbValueType::Blob);
        r.SetBlobValue(data, size);
        return r;
    }

    // The payloads as stored, without conversion: 0, 0.0 or no bytes when
    // the value holds another payload. The views live as long as the value
    // and its payload are unchanged.
    std::int64_t IntValue() const { return kind_ == Kind::Int ? payload_.number : 0; }
    double DoubleValue() const { return kind_ == Kind::Double ? payload_.real : 0.0; }
    std::string_view TextView() const
    {
        return kind_ == Kind::Text ? std::string_view(Bytes(), Size()) : std::string_view();
    }
    std::span<const std::uint8_t> BlobView() const
    {
        return kind_ == Kind::Blob
            ? std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(Bytes()), Size())
            : std::span<const std::uint8_t>();
    }

    // Replace the payload; the tag stays as it is.
    void SetIntValue(std::int64_t v)
    {
        Release();
        kind_ = Kind::Int;
        payload_.number = v;
    }
    void SetDoubleValue(double v)
    {
        Release();
        kind_ = Kind::Double;
        payload_.real = v;
    }
    void SetTextValue(std::string_view v) { SetShortOrBytes(Kind::Text, v.data(), v.size()); }
    void SetBlobValue(const std::uint8_t* data, std::size_t size) { SetShortOrBytes(Kind::Blob, data, size); }

    // Never fail: every tag and payload converts to something.
    bool AsBool() const;
    std::int64_t AsInt64() const;
    double AsDouble() const;
    std::string AsString() const;
    TavixDbBytes AsBlob() const;

private:
    enum class Kind : std::uint8_t { Int, Double, Text, Blob };
    static constexpr std::size_t kInline = 16;

    static TavixDbValue Tagged(TavixDbValueType t)
    {
        TavixDbValue r;
        r.type = t;
        return r;
    }
    TavixDbValue&& WithInt(std::int64_t v) &&
    {
        SetIntValue(v);
        return std::move(*this);
    }
    const char* Bytes() const { return onHeap_ ? payload_.heap.data : payload_.small; }
    std::size_t Size() const { return onHeap_ ? payload_.heap.size : smallSize_; }
    void SetBytes(Kind kind, const void* data, std::size_t size);
    // A short payload into a value without a heap block is copied in place
    // here (`data` may be its own bytes); anything else goes to SetBytes.
    void SetShortOrBytes(Kind kind, const void* data, std::size_t size)
    {
        if (size > kInline || onHeap_) {
            SetBytes(kind, data, size);
            return;
        }
        if (size > 0)
            std::memmove(payload_.small, data, size);
        smallSize_ = static_cast<std::uint8_t>(size);
        kind_ = kind;
    }
    void CopyHeapBytes(const TavixDbValue& other);
    // After a move: the tag stays, the payload is an integer 0.
    void Forget() noexcept
    {
        onHeap_ = false;
        kind_ = Kind::Int;
        payload_.number = 0;
    }
    void Release() noexcept
    {
        if (onHeap_)
            delete[] payload_.heap.data;
        onHeap_ = false;
    }

    Kind kind_ = Kind::Int;
    bool onHeap_ = false;
    std::uint8_t smallSize_ = 0;
    union {
        std::int64_t number;
        double real;
        char small[kInline];
        struct {
            char* data;
            std::size_t size;
        } heap;
    } payload_;
};

// Memory for the values of the rows a driver reads: one block per result set,
// sized once the rows are counted, so reading a large result makes two
// allocations instead of one per row. The block lives as long as the last row
// (or moved value list) that uses it.
class TavixDbValueBlock {
public:
    explicit TavixDbValueBlock(std::size_t values)
        : begin_(values ? static_cast<TavixDbValue*>(::operator new(values * sizeof(TavixDbValue))) : nullptr),
          next_(begin_), end_(begin_ + values)
    { }
    TavixDbValueBlock(const TavixDbValueBlock&) = delete;
    TavixDbValueBlock& operator=(const TavixDbValueBlock&) = delete;
    ~TavixDbValueBlock() { ::operator delete(begin_); }

    // The next `n` slots, or null when the block has no room left.
    TavixDbValue* Take(std::size_t n) noexcept
    {
        if (static_cast<std::size_t>(end_ - next_) < n)
            return nullptr;
        TavixDbValue* p = next_;
        next_ += n;
        return p;
    }
    bool Holds(const void* p) const noexcept
    {
        const auto* v = static_cast<const TavixDbValue*>(p);
        return v >= begin_ && v < end_;
    }

private:
    TavixDbValue* begin_;
    TavixDbValue* next_;
    TavixDbValue* end_;
};

// The allocator of a row's values: slots of a shared block when it has one,
// the heap otherwise. A copied list always goes to the heap.
template <typename T> class TavixDbValueAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_copy_assignment = std::false_type;
    using is_always_equal = std::false_type;

    TavixDbValueAllocator() noexcept = default;
    explicit TavixDbValueAllocator(std::shared_ptr<TavixDbValueBlock> block) noexcept : block_(std::move(block)) { }
    template <typename U> TavixDbValueAllocator(const TavixDbValueAllocator<U>& other) noexcept : block_(other.Block())
    { }

    T* allocate(std::size_t n)
    {
        if constexpr (std::is_same_v<T, TavixDbValue>) {
            if (block_) {
                if (T* p = block_->Take(n))
                    return p;
            }
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (block_ && block_->Holds(p))
            return; // freed with the block
        std::allocator<T>().deallocate(p, n);
    }
    TavixDbValueAllocator select_on_container_copy_construction() const noexcept { return {}; }

    const std::shared_ptr<TavixDbValueBlock>& Block() const noexcept { return block_; }
    template <typename U> bool operator==(const TavixDbValueAllocator<U>& other) const noexcept
    {
        return block_ == other.Block();
    }

private:
    std::shared_ptr<TavixDbValueBlock> block_;
};

// A row's values: a vector of values whose storage may be a slice of its
// result set's block.
using TavixDbValueList = std::vector<TavixDbValue, TavixDbValueAllocator<TavixDbValue>>;

struct TAVIXDB_API TavixDbRow {
    TavixDbColumns columns;
    TavixDbValueList values;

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

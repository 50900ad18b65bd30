// What the fuzz harnesses share: a property check that stops the run like a
// crash, and a reader that draws structured values from the fuzzer's bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tavix_fuzz {

[[noreturn]] inline void PropertyFailed(const char* file, int line, const char* what)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::abort();
}

// A broken property is a finding like a crash: the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                          \
    ((condition) ? static_cast<void>(0) : ::tavix_fuzz::PropertyFailed(__FILE__, __LINE__, #condition))

inline std::string_view AsText(const std::uint8_t* data, std::size_t size)
{
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

// Reads values off the front of the input; once it is used up every value is 0
// (or empty), so any input gives some well-formed result.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) { }

    bool Empty() const { return pos_ >= size_; }
    std::size_t Remaining() const { return size_ - pos_; }

    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool Bool() { return (Byte() & 1) != 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | (static_cast<std::uint32_t>(U16()) << 16); }

    // A value in [0, count); 0 when count is 0.
    std::uint32_t Below(std::uint32_t count)
    {
        if (count == 0)
            return 0;
        const std::uint32_t raw = count <= 256 ? Byte() : count <= 65536 ? U16() : U32();
        return raw % count;
    }

    // One of the enumeration's first `count` values.
    template <typename Enum> Enum Pick(std::uint32_t count) { return static_cast<Enum>(Below(count)); }

    // A text of at most `limit` bytes: a length byte, then that many bytes.
    std::string Text(std::size_t limit = 255)
    {
        std::size_t length = Byte();
        length = std::min({length, limit, Remaining()});
        std::string out(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        return out;
    }

    // Everything not read yet.
    std::string Rest()
    {
        std::string out(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
        pos_ = size_;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace tavix_fuzz

// Table-driven Base64 codec.
#include "TavixCanvas/Base64.h"

#include <array>
#include <cstring>

namespace TavixCanvas {
namespace {

// Encodes bytes to padded Base64, optionally in CRLF-ended lines, and decodes leniently, passing
// over characters outside the alphabet. Both directions derive their lookup tables from this one
// string at compile time. Encoding sizes the result first and EncodeRun fills it; decoding
// alternates between a loop over whole quanta and a per-character path for line breaks, padding
// and leftovers.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineChars = 76;
// 57 bytes: a multiple of 3, so padding can appear only at the end of the last line.
constexpr std::size_t kLineBytes = kLineChars / 4 * 3;

// Decode table: 0..63 for the alphabet, kPad for '=', kSkip for everything else.
constexpr std::uint8_t kPad = 0x40;
constexpr std::uint8_t kSkip = 0x80;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable()
{
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table)
        v = kSkip;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    table['='] = kPad;
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = MakeDecodeTable();

// The decode table shifted into place for each of the four characters of a
// quantum; a character outside the alphabet sets bit 31.
constexpr std::uint32_t kBad = 0x80000000u;

constexpr std::array<std::uint32_t, 256> MakeShiftedTable(int shift)
{
    std::array<std::uint32_t, 256> table{};
    // '=' becomes kBad too, so padding also leaves the fast loop. Shifted values stay below bit 24
    // and cannot set bit 31 themselves.
    for (std::size_t i = 0; i < 256; ++i)
        table[i] = kDecode[i] < 64 ? std::uint32_t{kDecode[i]} << shift : kBad;
    return table;
}

constexpr std::array<std::uint32_t, 256> kDecode0 = MakeShiftedTable(18);
constexpr std::array<std::uint32_t, 256> kDecode1 = MakeShiftedTable(12);
constexpr std::array<std::uint32_t, 256> kDecode2 = MakeShiftedTable(6);
constexpr std::array<std::uint32_t, 256> kDecode3 = MakeShiftedTable(0);

// Two output characters for each 12-bit value, so a 3-byte group takes two lookups.
struct CharPairs {
    char pairs[4096][2];
};

constexpr CharPairs MakeCharPairs()
{
    CharPairs table{};
    for (int i = 0; i < 4096; ++i) {
        table.pairs[i][0] = kAlphabet[i >> 6];
        table.pairs[i][1] = kAlphabet[i & 0x3F];
    }
    return table;
}

constexpr CharPairs kPairs = MakeCharPairs();

// Writes the Base64 of n bytes (padded) at out; returns the end of what it wrote.
char* EncodeRun(const std::uint8_t* in, std::size_t n, char* out)
{
    const std::uint8_t* end = in + n - n % 3;
    for (; in != end; in += 3) {
        // For "Man", v is 0x4D616E: the upper 12 bits (0x4D6) give "TW", the lower (0x16E) "Fu".
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, kPairs.pairs[v >> 12], 2);
        std::memcpy(out + 2, kPairs.pairs[v & 0xFFF], 2);
        out += 4;
    }
    // `in` now stands at the one or two bytes left over; 0x4D alone becomes "TQ==".
    switch (n % 3) {
    case 1:
        out[0] = kAlphabet[in[0] >> 2];
        out[1] = kAlphabet[(in[0] & 0x03) << 4];
        out[2] = '=';
        out[3] = '=';
        out += 4;
        break;
    case 2:
        out[0] = kAlphabet[in[0] >> 2];
        out[1] = kAlphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        out[2] = kAlphabet[(in[1] & 0x0F) << 2];
        out[3] = '=';
        out += 4;
        break;
    default: break;
    }
    return out;
}

} // namespace

std::string Base64Encode(std::span<const std::uint8_t> data, bool wrap)
{
    std::size_t n = data.size();
    if (n == 0)
        return {};
    const std::size_t chars = (n + 2) / 3 * 4;
    // Rounded up, since a short last line gets its CRLF too: 58 bytes make 80 characters on 2
    // lines, 84 in all.
    const std::size_t lines = wrap ? (chars + kLineChars - 1) / kLineChars : 0;
    std::string out(chars + 2 * lines, '\0');
    const std::uint8_t* in = data.data();
    char* o = out.data();
    if (!wrap) {
        EncodeRun(in, n, o);
        return out;
    }
    while (n > 0) {
        const std::size_t take = n < kLineBytes ? n : kLineBytes;
        o = EncodeRun(in, take, o);
        *o++ = '\r';
        *o++ = '\n';
        in += take;
        n -= take;
    }
    return out;
}

std::string Base64Encode(std::string_view data, bool wrap)
{
    return Base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                        wrap);
}

std::vector<std::uint8_t> Base64Decode(std::string_view text)
{
    // Four characters yield at most 3 bytes and a remainder at most 2, so the unchecked writes
    // below stay inside; the excess is cut at the end.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 4);
    std::uint8_t* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    std::uint32_t acc = 0;
    int count = 0;

    // Emits what a partial quantum of count characters holds.
    auto flush = [&] {
        // Two characters carry 12 bits, of which the low 4 are dropped; three carry 18 and lose 2.
        // A lone character has too few bits for a byte and is discarded.
        if (count == 2) {
            *o++ = static_cast<std::uint8_t>(acc >> 4);
        } else if (count == 3) {
            *o++ = static_cast<std::uint8_t>(acc >> 10);
            *o++ = static_cast<std::uint8_t>(acc >> 2);
        }
        acc = 0;
        count = 0;
    };

    while (p < end) {
        // Only between quanta: the fast loop bypasses `acc`, so entering it with characters
        // pending would put bytes out of order.
        if (count == 0) {
            // Fast path: whole quanta of alphabet characters.
            while (end - p >= 4) {
                const std::uint32_t v = kDecode0[p[0]] | kDecode1[p[1]] | kDecode2[p[2]] | kDecode3[p[3]];
                // `p` has not moved, so the per-character path reads these four again.
                if (v & kBad)
                    break;
                o[0] = static_cast<std::uint8_t>(v >> 16);
                o[1] = static_cast<std::uint8_t>(v >> 8);
                o[2] = static_cast<std::uint8_t>(v);
                o += 3;
                p += 4;
            }
            if (p >= end)
                break;
        }
        const std::uint8_t v = kDecode[*p++];
        if (v < 64) {
            acc = (acc << 6) | v;
            if (++count == 4) {
                *o++ = static_cast<std::uint8_t>(acc >> 16);
                *o++ = static_cast<std::uint8_t>(acc >> 8);
                *o++ = static_cast<std::uint8_t>(acc);
                acc = 0;
                count = 0;
            }
        } else if (v == kPad) {
            // Decoding goes on after padding, so "TQ==TQ==" gives two bytes; the second '=' finds
            // count 0 and emits nothing.
            flush();
        }
    }
    // Unpadded text ends with its last characters still pending.
    flush();
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

} // namespace TavixCanvas

// OAuth 2.0 random source, base64url, SHA-256, state and PKCE generation.
#include "OAuth2Internal.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include <sys/random.h>

namespace {

// Turns system randomness into OAuth state values and PKCE pairs. FillRandom collects the bytes,
// from the kernel first and from a second source if a draw fails, and Base64Url makes URL-ready
// text of them. In a PKCE pair the verifier is that text, and the challenge is the base64url form
// of the SHA-256 digest of the verifier's characters, not of the random bytes behind them. Sha256
// cuts its message into 64-byte blocks and feeds them in order to Compress. The functions share
// only constant tables, so nothing carries over from one call to the next.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t kInitialHash[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// n must stay between 1 and 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value. The callers here pass constants from 2 to 25.
inline std::uint32_t RotateRight(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// One 64-byte block into the running hash.
void Compress(std::uint32_t state[8], const std::uint8_t block[64])
{
    std::uint32_t w[64];
    // Words are read high byte first whatever the host's byte order: 61 62 63 80 becomes
    // 0x61626380.
    for (int i = 0; i < 16; ++i) {
        w[i] = (static_cast<std::uint32_t>(block[i * 4]) << 24) | (static_cast<std::uint32_t>(block[i * 4 + 1]) << 16) |
            (static_cast<std::uint32_t>(block[i * 4 + 2]) << 8) | static_cast<std::uint32_t>(block[i * 4 + 3]);
    }
    // Each new word needs those 2, 7, 15 and 16 places back, so the schedule has to be filled
    // upwards. The unsigned sums wrap modulo 2^32, as the hash requires.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
        const std::uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The shift runs from h up to a so that each value is copied before it is overwritten; t1
        // and t2 were taken from the old values first.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The result is added to the old state, not stored over it, which chains each block to those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

namespace tavixnet_internal {

// True only if all four bytes arrived; on false the value must not be used.
bool SystemRandomDraw(std::uint32_t& value)
{
    ssize_t n;
    // A signal can interrupt the call before it delivers anything, so EINTR alone is tried again;
    // other errors end the loop.
    do {
        n = ::getrandom(&value, sizeof value, 0);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof value);
}

// std::random_device reports failure by throwing, which becomes false here. The buffer may then be
// partly written, and FillRandomFrom wipes it.
bool DeviceRandomFill(std::uint8_t* buffer, std::size_t count)
{
    try {
        std::random_device device;
        for (std::size_t i = 0; i < count; ++i)
            buffer[i] = static_cast<std::uint8_t>(device() & 0xFFu);
        return true;
    } catch (...) {
        return false;
    }
}

bool FillRandomFrom(std::uint8_t* buffer, std::size_t count, RandomDraw primary, RandomFill fallback)
{
    if (count == 0)
        return true;
    for (std::size_t offset = 0; offset < count; offset += 4) {
        std::uint32_t value = 0;
        if (!primary(value)) {
            // The fallback refills the whole buffer from its start, so a result never mixes bytes
            // of the two sources.
            if (fallback(buffer, count))
                return true;
            // Leaves no half-random bytes behind for a caller to mistake for a result.
            std::memset(buffer, 0, count);
            return false;
        }
        // The last draw may be used in part: for 10 bytes the three draws give 4, 4 and 2.
        const std::size_t take = count - offset < 4 ? count - offset : 4;
        for (std::size_t i = 0; i < take; ++i)
            buffer[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return true;
}

bool FillRandom(std::uint8_t* buffer, std::size_t count)
{
    return FillRandomFrom(buffer, count, &SystemRandomDraw, &DeviceRandomFill);
}

// Writes no "=" padding, so 16 bytes give 22 characters and 32 bytes give 43.
std::string Base64Url(const std::uint8_t* bytes, std::size_t count)
{
    std::string out;
    if (count == 0)
        return out;
    out.reserve(4 * ((count + 2) / 3));
    std::size_t i = 0;
    // Three bytes make 24 bits, read as four six-bit indexes: 4D 61 6E gives 19, 22, 5 and 46,
    // which is "TWFu".
    for (; i + 3 <= count; i += 3) {
        const std::uint32_t group = (static_cast<std::uint32_t>(bytes[i]) << 16) |
            (static_cast<std::uint32_t>(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kBase64UrlAlphabet[(group >> 18) & 0x3F];
        out += kBase64UrlAlphabet[(group >> 12) & 0x3F];
        out += kBase64UrlAlphabet[(group >> 6) & 0x3F];
        out += kBase64UrlAlphabet[group & 0x3F];
    }
    const std::size_t rest = count - i;
    // One leftover byte needs two characters and two need three; the unused low bits are zero.
    if (rest == 1) {
        const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        out += kBase64UrlAlphabet[(group >> 18) & 0x3F];
        out += kBase64UrlAlphabet[(group >> 12) & 0x3F];
    } else if (rest == 2) {
        const std::uint32_t group =
            (static_cast<std::uint32_t>(bytes[i]) << 16) | (static_cast<std::uint32_t>(bytes[i + 1]) << 8);
        out += kBase64UrlAlphabet[(group >> 18) & 0x3F];
        out += kBase64UrlAlphabet[(group >> 12) & 0x3F];
        out += kBase64UrlAlphabet[(group >> 6) & 0x3F];
    }
    return out;
}

void Sha256(const std::uint8_t* message, std::size_t length, std::uint8_t digest[32])
{
    std::uint32_t state[8];
    std::memcpy(state, kInitialHash, sizeof state);
    std::size_t offset = 0;
    // The offset moves only while 64 or more bytes remain, so the subtraction cannot wrap below
    // zero.
    for (; length - offset >= 64; offset += 64)
        Compress(state, message + offset);

    // The tail, the 0x80 marker, zeros up to 56 mod 64 and the bit length.
    std::uint8_t tail[128] = {};
    const std::size_t rest = length - offset;
    if (rest > 0)
        std::memcpy(tail, message + offset, rest);
    tail[rest] = 0x80;
    // The marker and the 8 length bytes must fit behind the rest: 55 + 1 + 8 fills one block
    // exactly, while a rest of 56 needs a second.
    const std::size_t tailLength = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8u;
    // The length goes in high byte first, ending at the last byte: a 3-byte message has 24 bits,
    // so tail[63] is 0x18.
    for (int i = 0; i < 8; ++i)
        tail[tailLength - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    Compress(state, tail);
    if (tailLength == 128)
        Compress(state, tail + 64);

    for (int i = 0; i < 8; ++i) {
        digest[i * 4] = static_cast<std::uint8_t>(state[i] >> 24);
        digest[i * 4 + 1] = static_cast<std::uint8_t>(state[i] >> 16);
        digest[i * 4 + 2] = static_cast<std::uint8_t>(state[i] >> 8);
        digest[i * 4 + 3] = static_cast<std::uint8_t>(state[i]);
    }
}

bool ConstantTimeEquals(const std::string& actual, const std::string& expected)
{
    // Differences are only ever OR-ed in, so a length mismatch noted here cannot be cancelled
    // later. Without it, "ab" would equal "ab" followed by a zero byte, since missing characters
    // count as 0.
    unsigned char diff = actual.size() == expected.size() ? 0 : 1;
    const std::size_t have = actual.size();
    // Runs through all of expected even after a mismatch, so the time taken does not tell where
    // the first difference lies.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char a = i < have ? static_cast<unsigned char>(actual[i]) : 0;
        diff |= static_cast<unsigned char>(a ^ static_cast<unsigned char>(expected[i]));
    }
    return diff == 0;
}

} // namespace tavixnet_internal

std::string TavixNet_OAuth2GenerateState(std::int32_t bytes)
{
    return tavixnet_internal::GuardValue(
        [bytes]() -> std::string {
            // Clamped to 16..128 while still signed: a negative count cast to size_t would ask for
            // a huge buffer. A request for 0 thus gives 16 bytes, or 22 characters.
            std::int32_t n = bytes > 128 ? 128 : bytes;
            if (n < 16)
                n = 16;
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(n), 0);
            if (!tavixnet_internal::FillRandom(buffer.data(), buffer.size()))
                return {};
            return tavixnet_internal::Base64Url(buffer.data(), buffer.size());
        },
        std::string{});
}

TavixNetOAuth2Pkce TavixNet_OAuth2GeneratePkce()
{
    return tavixnet_internal::GuardValue(
        []() -> TavixNetOAuth2Pkce {
            TavixNetOAuth2Pkce pkce;
            std::uint8_t bytes[32] = {};
            // Without random bytes the record goes back as constructed, so callers must check that
            // the verifier is filled before using it.
            if (!tavixnet_internal::FillRandom(bytes, sizeof bytes))
                return pkce;
            // 32 bytes give 43 characters, the shortest verifier PKCE accepts. It must be set
            // before the next line, which hashes it.
            pkce.codeVerifier = tavixnet_internal::Base64Url(bytes, sizeof bytes);
            pkce.codeChallenge = TavixNet_OAuth2ChallengeFromVerifier(pkce.codeVerifier);
            pkce.method = "S256";
            return pkce;
        },
        TavixNetOAuth2Pkce{});
}

std::string TavixNet_OAuth2ChallengeFromVerifier(const std::string& verifier)
{
    return tavixnet_internal::GuardValue(
        [&verifier]() -> std::string {
            std::uint8_t digest[32];
            tavixnet_internal::Sha256(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size(), digest);
            return tavixnet_internal::Base64Url(digest, sizeof digest);
        },
        std::string{});
}

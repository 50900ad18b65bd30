// Records, random source, base64url, SHA-256, state and PKCE generation.
#include "OAuth2Internal.h"
#include "TavixNet.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace tavixnet_internal;

bool IsBase64UrlText(const std::string& text)
{
    for (char c : text) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

TEST(OAuth2Records, Defaults)
{
    TavixNetOAuth2Config config;
    EXPECT_TRUE(config.usePkce);
    EXPECT_FALSE(config.clientSecretInBody);
    EXPECT_TRUE(config.scopes.empty());
    EXPECT_TRUE(config.extraAuthParams.empty());

    // IsValid asks for a verifier and a challenge but ignores the method, so a caller that needs
    // S256 has to check that itself.
    TavixNetOAuth2Pkce pkce;
    EXPECT_EQ(pkce.method, "S256");
    EXPECT_FALSE(pkce.IsValid());
    pkce.codeVerifier = "v";
    EXPECT_FALSE(pkce.IsValid()); // challenge still empty
    pkce.codeChallenge = "c";
    pkce.method.clear();
    EXPECT_TRUE(pkce.IsValid()); // the method is not looked at

    TavixNetOAuth2Token token;
    EXPECT_EQ(token.expiresInSeconds, 0);
    EXPECT_FALSE(token.IsValid());
    // A refresh token and a type do not make a token valid; only the access token counts.
    token.refreshToken = "r";
    token.tokenType = "Bearer";
    EXPECT_FALSE(token.IsValid());
    token.accessToken = "a";
    EXPECT_TRUE(token.IsValid());

    TavixNetOAuth2CallbackResult cb;
    EXPECT_FALSE(cb.HasCode());
    cb.code = "c";
    EXPECT_TRUE(cb.HasCode());
    cb.error = "access_denied";
    EXPECT_FALSE(cb.HasCode());
}

// The byte count is clamped to 16..128 and then encoded without padding, which takes 4n/3
// characters rounded up: 16 bytes give 22, 17 give 23, 32 give 43 and 128 give 171. Negative and
// huge requests end up at the nearer limit.
TEST(OAuth2State, LengthFollowsTheClampedByteCount)
{
    const struct {
        std::int32_t bytes;
        std::size_t length;
    } cases[] = {
        {0, 22},  {1, 22},  {-7, 22},   {15, 22},   {16, 22},     {17, 23},
        {18, 24}, {32, 43}, {128, 171}, {129, 171}, {10000, 171},
    };
    for (const auto& c : cases) {
        const std::string state = TavixNet_OAuth2GenerateState(c.bytes);
        EXPECT_EQ(state.size(), c.length) << c.bytes;
        EXPECT_TRUE(IsBase64UrlText(state)) << state;
        EXPECT_EQ(state.find('='), std::string::npos);
    }
}

TEST(OAuth2State, EveryCallDiffers)
{
    // A set drops repeats, so 200 entries mean 200 different values. With 16 random bytes in each,
    // a chance repeat is practically impossible.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(TavixNet_OAuth2GenerateState(16));
    EXPECT_EQ(seen.size(), 200u);
}

TEST(OAuth2Pkce, GeneratedPairIsConsistentAndFresh)
{
    const TavixNetOAuth2Pkce a = TavixNet_OAuth2GeneratePkce();
    const TavixNetOAuth2Pkce b = TavixNet_OAuth2GeneratePkce();
    EXPECT_TRUE(a.IsValid());
    // 43 characters are what 32 bytes encode to, and also the shortest verifier that RFC 7636
    // allows.
    EXPECT_EQ(a.codeVerifier.size(), 43u);
    EXPECT_TRUE(IsBase64UrlText(a.codeVerifier));
    EXPECT_EQ(a.method, "S256");
    EXPECT_EQ(a.codeChallenge, TavixNet_OAuth2ChallengeFromVerifier(a.codeVerifier));
    EXPECT_NE(a.codeVerifier, b.codeVerifier);
}

TEST(OAuth2Pkce, ChallengeKnownValues)
{
    // RFC 7636 appendix B.
    EXPECT_EQ(TavixNet_OAuth2ChallengeFromVerifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // SHA-256 of the empty message.
    EXPECT_EQ(TavixNet_OAuth2ChallengeFromVerifier(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    // No trimming: a blank changes the challenge.
    EXPECT_NE(TavixNet_OAuth2ChallengeFromVerifier("abc "), TavixNet_OAuth2ChallengeFromVerifier("abc"));
    // The challenge encodes a 32-byte digest, so its length stays 43 however long the verifier is.
    EXPECT_EQ(TavixNet_OAuth2ChallengeFromVerifier(std::string(200, 'x')).size(), 43u);
}

TEST(OAuth2Sha256, MatchesOpenSslAcrossBlockBoundaries)
{
    std::string message;
    // Lengths up to 300 cross several 64-byte blocks and the padding edge in each: 55 bytes still
    // fit in one block with the marker and the 8-byte length, 56 need a second.
    for (std::size_t length = 0; length <= 300; ++length) {
        std::uint8_t ours[32];
        std::uint8_t theirs[32];
        Sha256(reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), ours);
        SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), theirs);
        ASSERT_EQ(std::string(ours, ours + 32), std::string(theirs, theirs + 32)) << "length " << length;
        // Adds one byte per round for the next length, starting 7, 138, 13, so that neighbouring
        // bytes differ and a misplaced one changes the digest.
        message += static_cast<char>((length * 131 + 7) & 0xFF);
    }
}

// One leftover byte gives two characters and two give three, with no '=' added. FB FF splits into
// 62, 63 and 60, that is '-', '_' and '8', which covers both characters that differ from plain
// base64.
TEST(OAuth2Base64Url, EncodesWithoutPadding)
{
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{'f'}, "Zg"},
        {{'f', 'o'}, "Zm8"},
        {{'f', 'o', 'o'}, "Zm9v"},
        {{'f', 'o', 'o', 'b'}, "Zm9vYg"},
        {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE"},
        {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
        {{0xFB, 0xFF}, "-_8"},
        {{0xFF, 0xFF, 0xFF}, "____"},
        {{0x00, 0x00, 0x00}, "AAAA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Url(c.bytes.data(), c.bytes.size()), c.text);
}

// Test sources for FillRandomFrom.
int g_draws = 0;
bool TwoDrawsThenFail(std::uint32_t& value)
{
    // The refused call is counted as well, so `g_draws` stands at 3 after the first failure.
    if (g_draws++ >= 2)
        return false;
    // Four different bytes, so the order in which they are stored can be read from the buffer.
    value = 0x04030201;
    return true;
}
bool CountingDraw(std::uint32_t& value)
{
    value = 0x04030201;
    ++g_draws;
    return true;
}
bool AlwaysFailDraw(std::uint32_t&)
{
    return false;
}
bool PatternFill(std::uint8_t* buffer, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        buffer[i] = 0xAB;
    return true;
}
bool FailingFill(std::uint8_t* buffer, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        buffer[i] = 0xCD; // written, then refused: must not survive
    return false;
}

TEST(OAuth2Random, DrawsFourBytesAtATimeLowestFirst)
{
    g_draws = 0;
    std::uint8_t buffer[6] = {};
    // FailingFill is the fallback here, so any use of it would make the call fail: the draws alone
    // must fill the buffer. Six bytes take two draws, and the upper half of the second is
    // discarded.
    ASSERT_TRUE(FillRandomFrom(buffer, sizeof buffer, &CountingDraw, &FailingFill));
    EXPECT_EQ(g_draws, 2);
    const std::uint8_t expected[6] = {1, 2, 3, 4, 1, 2};
    EXPECT_EQ(std::string(buffer, buffer + 6), std::string(expected, expected + 6));
}

TEST(OAuth2Random, FailedDrawRefillsTheWholeBufferFromTheFallback)
{
    g_draws = 0;
    std::uint8_t buffer[16] = {};
    // 16 bytes would take four draws and the third one fails, so half of the buffer is already
    // written when the fallback takes over.
    ASSERT_TRUE(FillRandomFrom(buffer, sizeof buffer, &TwoDrawsThenFail, &PatternFill));
    for (std::uint8_t b : buffer)
        EXPECT_EQ(b, 0xAB); // the 8 bytes of the first draws are overwritten too
}

TEST(OAuth2Random, BothSourcesFailingIsReportedAndLeavesNoBytes)
{
    // Filled with ones so that the zeros below can only come from the function clearing the
    // buffer, both of this content and of the 0xCD that the refused fallback wrote.
    std::uint8_t buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_FALSE(FillRandomFrom(buffer, sizeof buffer, &AlwaysFailDraw, &FailingFill));
    for (std::uint8_t b : buffer)
        EXPECT_EQ(b, 0);
    EXPECT_TRUE(FillRandomFrom(buffer, 0, &AlwaysFailDraw, &FailingFill)); // nothing to fill
}

TEST(OAuth2Random, BothRealSourcesDeliver)
{
    std::uint8_t a[64] = {};
    std::uint8_t b[64] = {};
    ASSERT_TRUE(DeviceRandomFill(a, sizeof a));
    ASSERT_TRUE(FillRandom(b, sizeof b));
    // The strings are built with explicit lengths, so zero bytes are compared too. 64 random bytes
    // that are all zero, or equal in both buffers, are out of the question in practice.
    EXPECT_NE(std::string(a, a + 64), std::string(64, '\0'));
    EXPECT_NE(std::string(b, b + 64), std::string(64, '\0'));
    EXPECT_NE(std::string(a, a + 64), std::string(b, b + 64));
}

// Covers the results only; no timing is measured. Texts of different length are unequal even when
// one begins with the other.
TEST(OAuth2ConstantTime, ComparesWholeTexts)
{
    EXPECT_TRUE(ConstantTimeEquals("", ""));
    EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEquals("", "abc"));
    EXPECT_FALSE(ConstantTimeEquals("abc", ""));
    EXPECT_FALSE(ConstantTimeEquals("ab", "abc"));
    EXPECT_FALSE(ConstantTimeEquals("abcd", "abc"));
    EXPECT_FALSE(ConstantTimeEquals("abd", "abc"));
    // The embedded zero byte counts: three bytes against two, although both would look the same as
    // C strings.
    EXPECT_FALSE(ConstantTimeEquals(std::string("ab\0", 3), "ab"));
}

} // namespace

// Encoded header words and the charset step to UTF-8.
#include "FormatsInternal.h"
#include "TavixNetMime.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

namespace {

using tavixnet_internal::CharsetToUtf8;

TEST(MimeEncodeHeader, AsciiStaysAndOtherTextBecomesOneWord)
{
    const struct {
        std::string text;
        bool base64;
        std::string out;
    } cases[] = {
        {"plain ascii", false, "plain ascii"},
        {"", true, ""},
        {"has =?x?Q?y?= inside\t", false, "has =?x?Q?y?= inside\t"},
        {"a b_c?\xC3\xA9", false, "=?UTF-8?Q?a_b=5Fc=3F=C3=A9?="},
        {"\tx=\x7F\xC3\xA9", false, "=?UTF-8?Q?=09x=3D=7F=C3=A9?="},
        {"\xC3\xA9", true, "=?UTF-8?B?w6k=?="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavixNet_MimeEncodeHeader(c.text, c.base64), c.out) << c.text;
}

TEST(MimeEncodeHeader, BothFormsRoundTrip)
{
    for (const std::string text :
         {"Gr\xC3\xBC\xC3\x9F"
          "e",
          "a long subject with \xE2\x80\x94 dashes and_under?scores", "\xE6\x97\xA5\xE6\x9C\xAC"}) {
        for (bool base64 : {false, true}) {
            const std::string word = TavixNet_MimeEncodeHeader(text, base64);
            EXPECT_TRUE(word.starts_with(base64 ? "=?UTF-8?B?" : "=?UTF-8?Q?")) << word;
            EXPECT_EQ(TavixNet_MimeDecodeHeader(word), text);
        }
    }
}

TEST(MimeDecodeHeader, WordsAndTheTextAroundThem)
{
    const std::string cafe = "Caf\xC3\xA9";
    const struct {
        std::string value;
        std::string out;
    } cases[] = {
        {"=?UTF-8?Q?Caf=C3=A9?=", cafe},
        {"=?UTF-8?B?Q2Fmw6k=?=", cafe},
        {"=?ISO-8859-1?Q?Caf=E9?=", cafe},
        {"=?utf-8?q?Caf=C3=A9?=", cafe},
        {"=?iso-8859-1?b?Q2Fm6Q==?=", cafe},
        {"=?UTF-8?Q?Hello?= =?UTF-8?Q?World?=", "HelloWorld"},
        {"A =?UTF-8?Q?b?= C", "A b C"},
        {"=?UTF-8?Q?a?=  x", "a  x"},
        {"=?UTF-8?Q?a?=   ", "a   "},
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
        {"=?UTF8Q?abc?=", "=?UTF8Q?abc?="},
        {"=?KOI8-R?Q?=C1?=", "\xC1"},
        {"=?UTF-8?Q?"
         "?=",
         ""},
        {"=?UTF-8?Q?a?b?=", "a?b"},
        {"=?UTF-8?Q?a=4?=", "a=4"},
        {"=?UTF-8?Q?x_y=5f?=", "x y_"},
        {"=?", "=?"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavixNet_MimeDecodeHeader(c.value), c.out) << c.value;
}

TEST(MimeDecodeHeader, CharacterSplitAcrossWordsAndConsecutiveBWords)
{
    const struct {
        std::string value;
        std::string out;
    } cases[] = {
        // é (C3 A9) cut between two Q words and between two B words.
        {"=?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9?=", "caf\xC3\xA9"},
        {"=?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=", "\xC3\xA9"},
        // An em dash (E2 80 94) cut after two bytes, the words on folded lines.
        {"=?UTF-8?B?4oA=?=\r\n =?UTF-8?B?lA==?=", "\xE2\x80\x94"},
        // Consecutive B words, a B word next to a Q word, tabs and folding between.
        {"=?UTF-8?B?SGVsbG8=?=\r\n\t=?UTF-8?B?V29ybGQ=?=", "HelloWorld"},
        {"=?UTF-8?B?SGVsbG8=?= =?UTF-8?Q?_there?= end", "Hello there end"},
        {"x =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?V29ybGQ=?= y", "x HelloWorld y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavixNet_MimeDecodeHeader(c.value), c.out) << c.value;
}

// Many word starts without any "?=" after them: all stay plain text, and the
// value is scanned once rather than once per start.
TEST(MimeDecodeHeader, ManyUnterminatedWordsStayPlain)
{
    std::string value;
    for (int i = 0; i < 40000; ++i)
        value += "=?a?Q? ";
    value += "=?UTF-8?Q?end";
    EXPECT_EQ(TavixNet_MimeDecodeHeader(value), value);
    // With an end at last, the first start opens one word that runs to it.
    EXPECT_EQ(TavixNet_MimeDecodeHeader(value + "?="), value.substr(6));
}

TEST(CharsetToUtf8, NamesAndConversions)
{
    const struct {
        std::string data;
        std::string charset;
        std::string out;
    } cases[] = {
        {"\x80", " Windows-1252 ", "\xE2\x82\xAC"},
        {"\x93q\x94", "cp1252", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"\x81\x8D\x8F\x90\x9D", "windows-1252", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"\x80\xE9", "iso-8859-1", "\xC2\x80\xC3\xA9"},
        {"\xE9", "ISO8859-1", "\xC3\xA9"},
        {"\xE9", "latin1", "\xC3\xA9"},
        {"\xE9", "iso-8859-1*fr", "\xC3\xA9"},
        {"\xE9", "windows-1252", "\xC3\xA9"},
        {"\xFF\xFE", "utf-8", "\xFF\xFE"},
        {"\xFF", "UTF8", "\xFF"},
        {"\xFF", "us-ascii", "\xFF"},
        {"\xFF", "", "\xFF"},
        {"\xC1", "koi8-r", "\xC1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharsetToUtf8(c.data, c.charset), c.out) << c.charset;
}

// glibc's own windows-1252 converter as the reference, for every byte it defines.
TEST(CharsetToUtf8, Windows1252MatchesIconv)
{
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "no CP1252 converter in this C library";
    for (int b = 0; b < 256; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char* inPtr = in;
        char* outPtr = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            continue; // undefined in windows-1252
        EXPECT_EQ(CharsetToUtf8(std::string(in, 1), "windows-1252"), std::string(out, outPtr)) << "byte " << b;
    }
    iconv_close(cd);
}

TEST(MimeDecodeHeader, Windows1252Word)
{
    EXPECT_EQ(TavixNet_MimeDecodeHeader("=?windows-1252?Q?=80_5?="), "\xE2\x82\xAC 5");
}

} // namespace

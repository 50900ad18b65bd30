// Base64 and Trim of TavixCanvas, and the library's Base64 and quoted-printable.
#include "TavixCanvas/Base64.h"
#include "TavixCanvas/StringUtil.h"
#include "TavixNetMime.h"
#include "tavix_test/TestValues.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using tavix_test::Bytes;

std::string Text(const TavixNetBytes& b)
{
    return std::string(b.begin(), b.end());
}

// Covers NUL and the bytes above 127. The count of 256 is one more than a multiple of 3, so the
// Base64 form also needs padding.
TavixNetBytes AllByteValues()
{
    TavixNetBytes data;
    for (int i = 0; i < 256; ++i)
        data.push_back(static_cast<std::uint8_t>(i));
    return data;
}

// Splits at CRLF only; a lone CR or LF stays inside its line. A final CRLF adds no empty line:
// "a\r\n" gives one entry, while "a\r\n\r\n" gives "a" and "".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

TEST(Base64, StandardVectors)
{
    // The first rows go through all three padding lengths. The bytes FB FF are there for the last
    // two characters of the alphabet: their bits begin with 62 and 63, which are + and /.
    const struct {
        std::string data;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TavixNet_Base64Encode(Bytes(c.data), false), c.text);
        // The output starts with old content to show that decoding replaces it and does not
        // append.
        TavixNetBytes out = Bytes("stale");
        EXPECT_TRUE(TavixNet_Base64Decode(c.text, out));
        EXPECT_EQ(Text(out), c.data);
    }
}

TEST(Base64, AllByteValuesRoundTripInBothForms)
{
    const TavixNetBytes data = AllByteValues();
    for (bool wrap : {false, true}) {
        const std::string text = TavixNet_Base64Encode(data, wrap);
        TavixNetBytes out;
        EXPECT_TRUE(TavixNet_Base64Decode(text, out));
        EXPECT_EQ(out, data) << "wrap " << wrap;
        EXPECT_EQ(text.find_first_of("\r\n") != std::string::npos, wrap);
    }
}

TEST(Base64, WrappedLinesHold76CharactersAndAllEndWithCrLf)
{
    // 57 bytes are 19 groups of three and so fill 76 characters exactly; a 58th byte starts a new
    // line of 4. For 256 bytes four full lines take 228, and the other 28 need ten groups, or 40
    // characters.
    const struct {
        std::size_t bytes;
        std::vector<std::size_t> lineLengths;
    } cases[] = {
        {1, {4}}, {56, {76}}, {57, {76}}, {58, {76, 4}}, {114, {76, 76}}, {256, {76, 76, 76, 76, 40}},
    };
    for (const auto& c : cases) {
        const TavixNetBytes data(c.bytes, 0xA5);
        const std::string text = TavixNet_Base64Encode(data, true);
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << c.bytes;
        std::vector<std::size_t> lengths;
        for (const auto& line : Lines(text))
            lengths.push_back(line.size());
        EXPECT_EQ(lengths, c.lineLengths) << c.bytes;
    }
    // Empty input has no line, so even the wrapped form gets no CRLF.
    EXPECT_EQ(TavixNet_Base64Encode({}, true), "");
}

TEST(Base64, DecoderIsLenientAndNeverThrows)
{
    // Padding closes a group without ending the text, so Zg==Zm8= gives "f" and then "fo". A
    // single left-over character holds only six bits, too few for a byte, and is dropped.
    const struct {
        std::string text;
        std::string data;
    } cases[] = {
        {"SGVs\r\nbG8=", "Hello"}, // line break between characters
        {"SGVs\nbG8=\r\n", "Hello"}, // bare LF, trailing line end
        {" SGVs\tbG8= ", "Hello"}, // blanks
        {"SGVsbG8", "Hello"}, // padding missing
        {"Zm9v!*YmFy", "foobar"}, // characters outside the alphabet
        {"Zg==Zm8=", "ffo"}, // two padded texts in a row
        {"Zg=", "f"}, // short padding
        {"Z", ""}, // a single dangling character
        {"====", ""}, // padding only
        {"=Zm9v", "foo"}, // stray '=' before data
        {"-_", ""}, // URL-safe alphabet is not this alphabet
        {"", ""},
    };
    for (const auto& c : cases) {
        TavixNetBytes out = Bytes("old");
        // The result is true for every row, junk included, so callers cannot use it to tell
        // whether the text was well formed.
        EXPECT_NO_THROW(EXPECT_TRUE(TavixNet_Base64Decode(c.text, out)));
        EXPECT_EQ(Text(out), c.data) << c.text;
    }
}

TEST(Base64, RandomDataRoundTripsAndJunkIsSkipped)
{
    // The fixed seed makes a failing run repeat with the same data.
    std::mt19937 rng(12345);
    // Sizes 0 to 299 meet every remainder by 3 and cross the 57-byte line limit several times.
    for (std::size_t size = 0; size < 300; ++size) {
        TavixNetBytes data(size);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng());
        for (bool wrap : {false, true}) {
            const std::string text = TavixCanvas::Base64Encode(data, wrap);
            // Any number is divisible by 1, so this tests only the unwrapped form, whose length
            // must be a multiple of 4.
            EXPECT_EQ(text.size() % (wrap ? 1 : 4), 0u);
            EXPECT_EQ(TavixCanvas::Base64Decode(text), data) << size;
            // Junk spliced in anywhere changes nothing.
            std::string noisy;
            for (char ch : text) {
                // Roughly one character in seven gets a byte before it that is neither in the
                // alphabet nor the padding sign. An = here could close a group early and change
                // the data.
                if (rng() % 7 == 0)
                    noisy += "\x01 .\xFF"[rng() % 4];
                noisy += ch;
            }
            EXPECT_EQ(TavixCanvas::Base64Decode(noisy), data) << size;
        }
    }
    // Arbitrary bytes as text: no crash, no throw (the sanitizers watch the bounds).
    for (int round = 0; round < 2000; ++round) {
        std::string junk(rng() % 64, '\0');
        for (auto& ch : junk)
            ch = static_cast<char>(rng());
        EXPECT_NO_THROW(TavixCanvas::Base64Decode(junk));
    }
}

TEST(Base64, StringOverloadMatchesBytes)
{
    EXPECT_EQ(TavixCanvas::Base64Encode(std::string_view("Hello"), false), "SGVsbG8=");
    // Wrapping ends even a single short line with CRLF.
    EXPECT_EQ(TavixCanvas::Base64Encode(std::string_view("Hello"), true), "SGVsbG8=\r\n");
}

TEST(Trim, RemovesGivenCharactersAtBothEndsOnly)
{
    // The second argument is the complete set of characters to remove, with no built-in blanks
    // added: an empty set changes nothing, and an x between other letters stays.
    const struct {
        std::string text;
        std::string chars;
        std::string out;
    } cases[] = {
        {"  a b \t", " \t", "a b"},
        {"\r\n value\r\n", " \t\r\n", "value"},
        {"xxaxbxx", "x", "axb"},
        {"   ", " ", ""},
        {"", " ", ""},
        {"abc", "", "abc"},
        {" \xC3\xA9 ", " ", "\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavixCanvas::Trim(c.text, c.chars), c.out) << '"' << c.text << '"';
}

TEST(QuotedPrintable, EncodeTable)
{
    // Line ends are brought to CRLF: a lone LF gains a CR and a lone CR is dropped. The last row
    // passes its length because the text starts with NUL, which would otherwise end it at once.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"a=b", "a=3Db"},
        {"caf\xC3\xA9", "caf=C3=A9"},
        {"x\ny", "x\r\ny"},
        {"x\ry", "xy"},
        {"x\r\ny", "x\r\ny"},
        {"tab\t and space ", "tab\t and space "},
        {std::string("\0\x7F~!", 4), "=00=7F~!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavixNet_QuotedPrintableEncode(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, SoftBreaksKeepLinesAt76AndNeverSplitEscapes)
{
    // 75 characters and the = of a soft break fill the 76 allowed, so 200 letters split into 75,
    // 75 and 50.
    const std::string a75(75, 'a');
    EXPECT_EQ(TavixNet_QuotedPrintableEncode(std::string(200, 'a')),
              a75 + "=\r\n" + a75 + "=\r\n" + std::string(50, 'a'));
    // After 74 letters the three characters of =C3 would reach 77, so the break comes before the
    // whole escape. After 72 they reach 75 and stay on the line.
    EXPECT_EQ(TavixNet_QuotedPrintableEncode(std::string(74, 'a') + "\xC3"), std::string(74, 'a') + "=\r\n=C3");
    EXPECT_EQ(TavixNet_QuotedPrintableEncode(std::string(72, 'a') + "="), std::string(72, 'a') + "=3D");
    EXPECT_EQ(TavixNet_QuotedPrintableEncode(std::string(75, 'a')), a75);
    // A real line end starts the count again, so two lines of 75 need no soft break.
    EXPECT_EQ(TavixNet_QuotedPrintableEncode(std::string(75, 'a') + "\n" + std::string(75, 'b')),
              a75 + "\r\n" + std::string(75, 'b'));

    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::string text(rng() % 400, '\0');
        for (auto& ch : text) {
            // CR and LF are left out because the encoder rewrites them, so a text with a lone one
            // would not come back the same.
            do
                ch = static_cast<char>(rng());
            while (ch == '\r' || ch == '\n');
        }
        const std::string encoded = TavixNet_QuotedPrintableEncode(text);
        for (const auto& line : Lines(encoded))
            EXPECT_LE(line.size(), 76u);
        EXPECT_EQ(TavixNet_QuotedPrintableDecode(encoded), text);
    }
}

TEST(QuotedPrintable, DecodeTable)
{
    // An = before CRLF, LF or CR disappears together with that line end. An = not followed by two
    // hex digits stays as text, as in =4 and =G1, and hex digits may be lower case.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a=3Db", "a=b"}, {"Hello=20World=\r\nNext", "Hello WorldNext"},
        {"=41=42", "AB"}, {"=3d=c3=A9", "=\xC3\xA9"},
        {"=4", "=4"},     {"=", "="},
        {"a=\nb", "ab"},  {"a=\rb", "ab"},
        {"a=\r", "a"},    {"=G1", "=G1"},
        {"= x", "= x"},   {"line\r\nnext  ", "line\r\nnext  "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavixNet_QuotedPrintableDecode(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, Utf8TextRoundTrips)
{
    // The literal is split after \x9F because the following e is a hex digit and would be read as
    // part of the escape.
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x80\x94 caf\xC3\xA9, na\xC3\xAFve: 100% = ok!";
    EXPECT_EQ(TavixNet_QuotedPrintableDecode(TavixNet_QuotedPrintableEncode(text)), text);
}

} // namespace

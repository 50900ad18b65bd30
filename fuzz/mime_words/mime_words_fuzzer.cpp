// Encoded header words, Base64 and quoted-printable: decoding any text, and
// round trips of encoding.
#include "FuzzSupport.h"
#include "TavixNetMime.h"

#include "TavixCanvas/Base64.h"

namespace {

// Every CR LF-ended line of text is at most `limit` characters long.
bool LinesWithin(const std::string& text, std::size_t limit)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end - start > limit)
            return false;
        start = end + 2;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(tavix_fuzz::AsText(data, size));
    const TavixNetBytes bytes(data, data + size);

    // Encoded words: any value decodes; non-ASCII text comes back from either form.
    TavixNet_MimeDecodeHeader(text);
    for (bool base64 : {false, true}) {
        const std::string word = TavixNet_MimeEncodeHeader(text, base64);
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
        if (ascii)
            FUZZ_CHECK(word == text);
        else
            FUZZ_CHECK(TavixNet_MimeDecodeHeader(word) == text);
    }

    // Base64: exact round trip in both forms; lines of 76 characters when wrapped.
    for (bool wrap : {false, true}) {
        const std::string encoded = TavixNet_Base64Encode(bytes, wrap);
        TavixNetBytes decoded;
        FUZZ_CHECK(TavixNet_Base64Decode(encoded, decoded));
        FUZZ_CHECK(decoded == bytes);
        FUZZ_CHECK(wrap ? LinesWithin(encoded, 76) : encoded.find('\n') == std::string::npos);
    }
    // Lenient decoding of any text is stable under a round trip.
    const std::vector<std::uint8_t> lenient = TavixCanvas::Base64Decode(text);
    FUZZ_CHECK(TavixCanvas::Base64Decode(TavixCanvas::Base64Encode(lenient, false)) == lenient);

    // Quoted-printable: line ends become CR LF, the rest comes back exactly.
    std::string withoutCr;
    std::string crlf;
    for (char c : text) {
        if (c == '\r')
            continue;
        withoutCr += c;
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const std::string qp = TavixNet_QuotedPrintableEncode(withoutCr);
    FUZZ_CHECK(LinesWithin(qp, 76));
    FUZZ_CHECK(TavixNet_QuotedPrintableDecode(qp) == crlf);
    TavixNet_QuotedPrintableDecode(text);
    return 0;
}

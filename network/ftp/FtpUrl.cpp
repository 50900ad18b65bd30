// URL pieces of the FTP client: parent and name, percent decoding and encoding.
#include "ftp/FtpInternal.h"

#include <string_view>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool KeptInName(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // Unreserved marks and the sub-delimiters a path segment may hold; ';' is
    // left out because the backend reads ";type=" in FTP paths.
    return std::string_view("-._~!$&'()*+,=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

namespace tavixnet_internal::ftp {

bool SplitParentAndName(const std::string& url, std::string& parent, std::string& name)
{
    if (url.empty())
        return false;
    const std::size_t slash = url.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos && scheme + 2 >= slash)
        return false;
    parent = url.substr(0, slash + 1);
    name = url.substr(slash + 1);
    return !name.empty();
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string PercentEncodeName(const std::string& name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (KeptInName(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

} // namespace tavixnet_internal::ftp

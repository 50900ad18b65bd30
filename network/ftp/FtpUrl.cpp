// URL pieces of the FTP client: parent and name, percent decoding and encoding.
#include "ftp/FtpInternal.h"
#include "TavixCanvas/StringUtil.h"

#include <string_view>

namespace {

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
    return TavixCanvas::PercentDecode(text);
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

// FTP listings: MLSD and long-format LIST lines, and the URL pieces made from
// listed names.
#include "FuzzSupport.h"
#include "TavixNetFtp.h"
#include "ftp/FtpInternal.h"

namespace ftp = tavixnet_internal::ftp;

namespace {

bool SameEntry(const TavixNetFtpEntry& a, const TavixNetFtpEntry& b)
{
    return a.name == b.name && a.url == b.url && a.type == b.type && a.size == b.size &&
        a.modificationTime == b.modificationTime && a.permissions == b.permissions && a.owner == b.owner &&
        a.group == b.group;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(tavix_fuzz::AsText(data, size));
    TavixNetFtpEntry untouched;
    untouched.name = "untouched";
    untouched.size = -7;

    for (const std::string& line : ftp::SplitLines(text)) {
        FUZZ_CHECK(!line.empty() && line.find('\n') == std::string::npos);
        TavixNetFtpEntry mlsd;
        if (ftp::ParseMlsdLine(line, mlsd))
            FUZZ_CHECK(!mlsd.name.empty());

        TavixNetFtpEntry unix = untouched;
        if (ftp::ParseUnixLine(line, unix)) {
            // The size column is read as strtoll would, sign included.
            FUZZ_CHECK(!unix.name.empty() && !unix.permissions.empty());
        } else {
            FUZZ_CHECK(SameEntry(unix, untouched));
        }

        // A listed name, encoded into a URL, decodes back and splits off again.
        const std::string encoded = ftp::PercentEncodeName(line);
        FUZZ_CHECK(encoded.find('/') == std::string::npos);
        FUZZ_CHECK(ftp::PercentDecode(encoded) == line);
        std::string parent;
        std::string name;
        FUZZ_CHECK(ftp::SplitParentAndName("ftp://host/dir/" + encoded, parent, name));
        FUZZ_CHECK(parent == "ftp://host/dir/" && name == encoded);
    }

    std::string parent;
    std::string name;
    if (ftp::SplitParentAndName(text, parent, name))
        FUZZ_CHECK(parent + name == text && !name.empty() && parent.back() == '/');
    ftp::PercentDecode(text);
    return 0;
}

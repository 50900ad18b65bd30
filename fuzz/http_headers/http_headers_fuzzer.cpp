// HTTP status lines and header lines as libcurl hands them to the header
// receiver, one call per line; then lookups in the header list they fill.
#include "FuzzSupport.h"
#include "core/Internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(tavix_fuzz::AsText(data, size));
    TavixNetResponse response;
    std::size_t expected = 0; // header lines since the last status line
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        start = end;
        FUZZ_CHECK(tavixnet_internal::HeaderCallback(line.data(), 1, line.size(), &response) == line.size());
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.starts_with("HTTP/"))
            expected = 0;
        else if (line.find(':') != std::string::npos)
            ++expected;
    }
    FUZZ_CHECK(tavixnet_internal::HeaderCallback(nullptr, 1, 0, &response) == 0);

    const TavixNetHttpHeaders& headers = response.headers;
    FUZZ_CHECK(headers.Entries().size() == expected);
    for (const auto& [name, value] : headers.Entries()) {
        FUZZ_CHECK(name.find(':') == std::string::npos);
        FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t'));
        FUZZ_CHECK(value.find('\n') == std::string::npos);
        FUZZ_CHECK(value.empty() || value.back() != '\r');
        // Lookups ignore ASCII case and give the first of equal names.
        std::string upper = name;
        for (char& c : upper)
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        FUZZ_CHECK(headers.Has(upper));
        const std::vector<std::string> all = headers.GetAll(upper);
        FUZZ_CHECK(!all.empty() && headers.Get(name) == all.front());
    }
    return 0;
}

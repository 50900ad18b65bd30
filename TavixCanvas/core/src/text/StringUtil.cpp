// Small text helpers.
#include "TavixCanvas/StringUtil.h"

namespace TavixCanvas {

// Returns a copy without the leading and trailing characters found in `chars`; text made only of
// them gives an empty string.
std::string Trim(std::string_view text, std::string_view chars)
{
    const std::size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(chars);
    return std::string(text.substr(first, last - first + 1));
}

} // namespace TavixCanvas

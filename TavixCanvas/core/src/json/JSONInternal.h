// Helpers shared by the JSON value, reader and writer.
#pragma once

#include <string>
#include <string_view>

namespace TavixCanvas::json_internal {

// Shortest text that reads back as the same double, always with a fraction or an
// exponent so that it reads back as a number and not as an integer. False (and
// nothing appended) for a value that is not finite.
bool AppendNumber(std::string& out, double value);

// Trims ASCII blanks (space, TAB, CR, LF) at both ends.
std::string_view TrimBlanks(std::string_view text);

} // namespace TavixCanvas::json_internal

// Small helpers shared by the MIME tests.
#pragma once

#include <string>

namespace mime_test {

inline std::string Repeat(const std::string& piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

} // namespace mime_test

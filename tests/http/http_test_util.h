// Small helpers shared by the HTTP tests.
#pragma once

#include "TavixNet.h"

#include <string>

namespace http_test {

inline TavixNetBytes Bytes(const std::string& text)
{
    return TavixNetBytes(text.begin(), text.end());
}

inline std::string Text(const TavixNetBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Names of the headers in the order they were received, lower-cased.
template <typename HeaderList> std::string NamesInOrder(const HeaderList& headers)
{
    std::string out;
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        for (char& c : lower)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        out += (out.empty() ? "" : ",") + lower;
    }
    return out;
}

// A configuration with short time-outs so that failing cases end quickly.
inline TavixNetConfig QuickConfig()
{
    TavixNetConfig c = TavixNetConfig::Default();
    c.timeoutMs = 10000;
    c.connectTimeoutMs = 5000;
    return c;
}

} // namespace http_test
